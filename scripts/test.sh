#!/usr/bin/env bash
# Installs what is missing, builds from scratch, starts the test sound servers and runs every test:
#   1. GCC build with warnings as errors: unit, widget and real-server tests
#   2. Clang build with AddressSanitizer + UBSan: the same tests, then each fuzz target for a while
#   After the gcc tests: the Debian package of the gcc build, unpacked, installed with apt, started
#   and purged (scripts/check-package.sh --apt)
# Environment: VOPA_FUZZ_SECONDS (default 20) per fuzz target; VOPA_SKIP_ASAN=1 skips stage 2.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/install-deps.sh
JOBS=$(nproc)
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
export CCACHE_MAXSIZE=5G
# Paths inside the checkout count relative to it, so another clone of the same sources (CI's
# fresh clone) reuses what an earlier build compiled.
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1

echo "== configure and build (gcc, warnings as errors)"
cmake -S . -B build/ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOPA_WERROR=ON >/dev/null
cmake --build build/ci -j"$JOBS"

if [ "${VOPA_SKIP_ASAN:-0}" != 1 ]; then
  echo "== configure and build (clang, AddressSanitizer + UBSan, fuzz targets)"
  CC=clang CXX=clang++ cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVOPA_SANITIZE=ON -DVOPA_FUZZ=ON -DVOPA_BENCH=OFF >/dev/null
  cmake --build build/asan -j"$JOBS"
fi

# shellcheck source=scripts/test-services.sh
source scripts/test-services.sh start
trap vopa_services_stop EXIT

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
# Sound tests measure real output on a shared machine; a test that fails gets one more run, and
# every failure (also one that passed on the second run) stays in the log above the summary.
CTEST_RETRY="--repeat until-pass:2"
echo "== tests (gcc build)"
ctest --test-dir build/ci --output-on-failure $CTEST_RETRY -j"$JOBS" || status=1

# The Debian package of the gcc build (nothing is compiled again), unpacked and checked.
echo "== Debian package (from the gcc build)"
if VOPA_PACKAGE_BUILD=build/ci bash scripts/package.sh; then
  # --apt: also installed with apt here, started once from /usr/bin, then purged again.
  bash scripts/check-package.sh --apt || status=1
else
  status=1
fi

if [ "${VOPA_SKIP_ASAN:-0}" != 1 ]; then
  echo "== tests (sanitizer build)"
  ctest --test-dir build/asan --output-on-failure $CTEST_RETRY -j"$JOBS" || status=1

  echo "== fuzz targets (${VOPA_FUZZ_SECONDS:-20} s each)"
  for fuzzer in build/asan/tests/fuzz/fuzz_*; do
    [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus="build/asan/fuzz-corpus/$name"
    mkdir -p "$corpus"
    seeds="tests/fuzz/seeds/$name"
    [ -d "$seeds" ] || seeds=""
    if "$fuzzer" -max_total_time="${VOPA_FUZZ_SECONDS:-20}" -rss_limit_mb=2048 -print_final_stats=0 \
        "$corpus" $seeds >"build/asan/$name.log" 2>&1; then
      echo "fuzz $name: ok"
    else
      echo "fuzz $name: FAILED"; tail -n 40 "build/asan/$name.log"; status=1
    fi
  done
fi

exit $status

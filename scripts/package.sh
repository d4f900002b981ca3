#!/usr/bin/env bash
# Builds the Debian package of VOPA-Live into build/package/ with CPack.
# It packages the build folder the CI builds (build/ci, gcc, warnings as errors), so after
# scripts/test.sh nothing is compiled again. VOPA_PACKAGE_BUILD names another build folder.
# Then: sudo apt install ./build/package/vopa-live_*.deb   (scripts/check-package.sh checks it)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD="${VOPA_PACKAGE_BUILD:-build/ci}"
OUT="$ROOT/build/package"

bash scripts/install-deps.sh
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOPA_WERROR=ON >/dev/null
else
  # Picks up new install rules and a rsvg-convert installed since the last configure.
  cmake "$BUILD" >/dev/null
fi
# CPack installs from the build folder; everything it installs must be built.
cmake --build "$BUILD" -j"$(nproc)" --target vopa-live vopa-tool vopa-io-sim make-demo-station vopa_install_data

rm -rf "$OUT"
mkdir -p "$OUT"
# CPack installs what is built above into its staging folder and packs it.
(cd "$BUILD" && cpack -G DEB -B "$OUT" >"$OUT/cpack.log" 2>&1) || {
  cat "$OUT/cpack.log"
  exit 1
}
rm -rf "$OUT/_CPack_Packages"
ls "$OUT"/vopa-live_*.deb

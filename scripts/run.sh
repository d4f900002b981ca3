#!/usr/bin/env bash
# Installs what is missing, builds VOPA-Live and starts it.
# On the very first start (no settings file yet) a demo station is generated and the
# settings point at it, so that a newcomer meets a working station.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVOPA_TESTS=OFF -DVOPA_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
BIN=build/release/src/vopa-live
if [ ! -f build/release/src/settings.ini ] && [ -x build/release/tools/make-demo-station ]; then
  DEMO="$PWD/build/demo-station"
  [ -f "$DEMO/Vopa-Audio.db" ] || build/release/tools/make-demo-station "$DEMO"
  build/release/tools/make-demo-station --settings "$DEMO" build/release/src/settings.ini || true
fi
exec "$BIN"

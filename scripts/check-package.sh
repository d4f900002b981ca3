#!/usr/bin/env bash
# "test && ok ... || bad ..." below: ok only prints, so bad runs only when the test failed.
# shellcheck disable=SC2015
# Checks the Debian package made by scripts/package.sh, unpacked into a throw-away root:
#   the files sit where the desktop looks for them and pass desktop-file-validate and
#   appstreamcli validate; lintian finds nothing (tags we accept are overridden, with reasons,
#   in packaging/debian/lintian-overrides); no binary points back into the build (RPATH,
#   build paths); vopa-tool and vopa-live start from the unpacked tree and report their
#   version; the first start of vopa-live asks the language and keeps its settings in
#   $XDG_CONFIG_HOME/vopa-live, never beside the program.
# With --apt the package is also installed with apt on this computer, the installed program is
# started the same way (as a user whose home is a throw-away folder), and the package is
# removed again (when it was not installed before).
# Usage: scripts/check-package.sh [--apt] [PACKAGE.deb]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

APT=0
if [ "${1:-}" = "--apt" ]; then APT=1; shift; fi
DEB="${1:-}"
if [ -z "$DEB" ]; then
  DEB=$(find build/package -maxdepth 1 -name 'vopa-live_*.deb' 2>/dev/null | head -n 1 || true)
fi
[ -f "$DEB" ] || { echo "no package: run scripts/package.sh first" >&2; exit 1; }
DEB=$(readlink -f "$DEB")

WORK=$(mktemp -d /tmp/vopa-package-check.XXXXXX)
# shellcheck disable=SC2317 # called by the trap
cleanup() { rm -rf "$WORK"; }
trap cleanup EXIT
fail=0
bad() { echo "FAILED: $*"; fail=1; }
ok() { echo "ok: $*"; }

APP_ID=$(sed -n 's/^VOPA_APP_ID:STRING=//p' build/ci/CMakeCache.txt 2>/dev/null || true)
[ -n "$APP_ID" ] || APP_ID=$(sed -n 's/.*set(VOPA_APP_ID "\([^"]*\)".*/\1/p' CMakeLists.txt)
VERSION=$(sed -n 's/^project(VOPA-Live VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# ---- the unpacked tree ----
R="$WORK/root"
dpkg-deb -x "$DEB" "$R"
expected=(
  usr/bin/vopa-live usr/bin/vopa-tool usr/bin/vopa-io-sim usr/bin/make-demo-station
  usr/lib/udev/rules.d/70-vopa-streamdeck.rules
  "usr/share/applications/$APP_ID.desktop"
  "usr/share/metainfo/$APP_ID.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$APP_ID.svg"
  usr/share/doc/vopa-live/copyright usr/share/doc/vopa-live/changelog.Debian.gz
  usr/share/man/man1/vopa-live.1.gz usr/share/man/man1/vopa-tool.1.gz
  usr/share/lintian/overrides/vopa-live
)
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png")
done
missing=0
for f in "${expected[@]}"; do
  [ -e "$R/$f" ] || { bad "missing /$f"; missing=1; }
done
[ $missing = 0 ] && ok "every file in its place (${#expected[@]} checked)"
for size in 16 48 256; do
  png="$R/usr/share/icons/hicolor/${size}x${size}/apps/$APP_ID.png"
  dims=$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png" 2>/dev/null || echo "?")
  [ "$dims" = "${size}x${size}" ] || bad "icon $png is $dims, not ${size}x${size}"
done

desktop="$R/usr/share/applications/$APP_ID.desktop"
if desktop-file-validate "$desktop"; then ok "desktop-file-validate"; else bad "desktop-file-validate"; fi
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$R/usr/bin/$exec_name" ] || bad "Exec=$exec_name is not an installed program"
[ "$icon_name" = "$APP_ID" ] || bad "Icon=$icon_name is not $APP_ID"

metainfo="$R/usr/share/metainfo/$APP_ID.metainfo.xml"
if appstreamcli validate --no-net --explain "$metainfo"; then ok "appstreamcli validate"; else bad "appstreamcli validate"; fi
grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$metainfo" || bad "metainfo does not launch $APP_ID.desktop"
# The USB IDs of the AppStream data are those the installed udev rule opens.
rule_ids=$(sed -n 's/^SUBSYSTEM=="hidraw", ATTRS{idVendor}=="\([0-9a-f]*\)", ATTRS{idProduct}=="\([0-9a-f]*\)".*/\1:\2/p' \
  "$R/usr/lib/udev/rules.d/70-vopa-streamdeck.rules" | sort)
meta_ids=$(sed -n 's/.*<modalias>usb:v\([0-9A-F]*\)p\([0-9A-F]*\)d\*<\/modalias>.*/\1:\2/p' "$metainfo" | tr 'A-F' 'a-f' | sort)
if [ -n "$rule_ids" ] && [ "$rule_ids" = "$meta_ids" ]; then ok "AppStream provides = udev rule ($(paste -sd' ' <<<"$rule_ids"))"
else bad "AppStream provides ($(paste -sd' ' <<<"$meta_ids")) differ from the udev rule ($(paste -sd' ' <<<"$rule_ids"))"; fi

# Nothing points back into the build: no RPATH/RUNPATH, no source or build folder inside.
for b in "$R"/usr/bin/*; do
  if readelf -d "$b" | grep -Eq 'RPATH|RUNPATH'; then bad "$(basename "$b") has an RPATH: $(readelf -d "$b" | grep -E 'RPATH|RUNPATH')"; fi
  if grep -aqF "$ROOT" "$b"; then bad "$(basename "$b") names the source folder $ROOT"; fi
  if grep -aqF "/build/ci" "$b"; then bad "$(basename "$b") names a build folder"; fi
done
ok "no RPATH and no build paths in the programs"

# Runtime libraries all resolve on this computer (the package's dependencies bring them).
for b in "$R"/usr/bin/*; do
  if ldd "$b" | grep -q "not found"; then bad "$(basename "$b"): $(ldd "$b" | grep 'not found')"; fi
done

# ---- lintian ----
if lintian --fail-on error,warning --display-info --info "$DEB" >"$WORK/lintian.txt" 2>&1; then
  ok "lintian: no errors or warnings (accepted tags are explained in packaging/debian/lintian-overrides)"
  grep -v "running with root privileges" "$WORK/lintian.txt" || true
else
  bad "lintian"; cat "$WORK/lintian.txt"
fi

# ---- the programs start and report their version ----
# Runs vopa-live as a presenter would for the first time: offscreen, messages on standard
# output, answers the language question with "en", stops it once the window is up.
first_start() { # PROGRAM HOME
  local program=$1 home=$2 out=$2/out.txt
  mkdir -p "$home/run" && chmod 700 "$home/run"
  local fifo=$home/answer
  mkfifo "$fifo"
  env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$home/run" QT_QPA_PLATFORM=offscreen \
    VOPA_MESSAGES_TO_STDOUT=1 PULSE_SERVER="unix:$home/no-sound-server" JACK_NO_START_SERVER=1 \
    "$program" <"$fifo" >"$out" 2>"$home/err.txt" &
  local pid=$!
  exec 9>"$fifo"
  local asked=0 shown=0
  for _ in $(seq 600); do
    if [ $asked = 0 ] && grep -q "language? (nl, fr, en, de)" "$out"; then
      asked=1
      [ -e "$home/.config/vopa-live/settings.ini" ] && bad "settings written before the language was chosen"
      echo en >&9
    fi
    grep -q "No station database set up" "$out" && { shown=1; break; }
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM $pid 2>/dev/null || true
  wait $pid || true
  exec 9>&-
  [ $asked = 1 ] && ok "$program asked the language" || bad "$program did not ask the language: $(cat "$out" "$home/err.txt")"
  grep -q "VOPA-Live: version $VERSION" "$out" && grep -q "VOPA-Live: main window shown" "$out" && ok "$program started and reported version $VERSION" \
    || bad "$program did not show its window with version $VERSION: $(cat "$out" "$home/err.txt")"
  [ $shown = 1 ] && ok "the first start says how to point the program at a station" || bad "no notice about the station database"
  local settings=$home/.config/vopa-live/settings.ini
  if [ -f "$settings" ] && grep -q '^Taal=en' "$settings" && grep -q '^Gebruiken=0' "$settings"; then
    ok "settings written to $settings (language en, database off)"
  else
    bad "no settings with the language in $settings"
  fi
  [ -e "$(dirname "$program")/settings.ini" ] && bad "settings written beside the program"
  return 0
}

mkdir -p "$WORK/home-tool/run" && chmod 700 "$WORK/home-tool/run"
tool_out=$(env -i PATH="$PATH" HOME="$WORK/home-tool" XDG_RUNTIME_DIR="$WORK/home-tool/run" "$R/usr/bin/vopa-tool" --version | head -n 1 || true)
[ "$tool_out" = "VOPA-Live $VERSION" ] && ok "vopa-tool --version: $tool_out" || bad "vopa-tool --version said: $tool_out"
json=$(env -i PATH="$PATH" HOME="$WORK/home-tool" XDG_RUNTIME_DIR="$WORK/home-tool/run" "$R/usr/bin/vopa-tool" version --json || true)
echo "$json" | grep -q "\"installed\":true" && echo "$json" | grep -q "\"settings\":\"$WORK/home-tool/.config/vopa-live/settings.ini\"" \
  && ok "vopa-tool knows the installed settings file" || bad "vopa-tool version --json said: $json"
first_start "$R/usr/bin/vopa-live" "$WORK/home-unpacked"

# ---- installed with apt ----
if [ $APT = 1 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  was_installed=0
  dpkg-query -W -f='${Status}' vopa-live 2>/dev/null | grep -q "install ok installed" && was_installed=1
  if DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$DEB" >"$WORK/apt.txt" 2>&1; then
    ok "apt install $(basename "$DEB")"
    first_start /usr/bin/vopa-live "$WORK/home-installed"
    if [ $was_installed = 0 ]; then
      DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq vopa-live >"$WORK/apt-remove.txt" 2>&1 \
        && ok "apt purge vopa-live" || { bad "apt purge vopa-live"; cat "$WORK/apt-remove.txt"; }
      [ -e /usr/bin/vopa-live ] && bad "/usr/bin/vopa-live is still there after removal"
    fi
  else
    bad "apt install"; cat "$WORK/apt.txt"
  fi
fi

[ $fail = 0 ] && echo "package check: all passed ($(basename "$DEB"))" || echo "package check: FAILED"
exit $fail

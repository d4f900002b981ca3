#!/usr/bin/env bash
# Installs every Debian package VOPA-Live needs to build, run and test.
# Idempotent: does nothing (and prints nothing) when everything is present.
set -euo pipefail

PACKAGES=(
  g++ clang clang-format libclang-rt-14-dev cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev qt6-translations-l10n
  libsqlite3-dev sqlite3 libebur128-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev
  libsoundtouch-dev soundstretch
  libtag1-dev
  libpulse-dev pulseaudio pulseaudio-utils
  libjack-jackd2-dev jackd2
  libhidapi-dev libjpeg62-turbo-dev
  libsodium-dev
  qt6-websockets-dev liblo-dev liblo-tools
  postgresql-15 postgresql-client-15 libpq-dev mariadb-server mariadb-client libmariadb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  ffmpeg sox espeak-ng xvfb xauth icecast2
  fonts-dejavu-core fonts-noto-color-emoji fonts-noto-core
  python3 python3-fusepy tzdata
  chromium chromium-driver python3-selenium
  file dpkg-dev lintian desktop-file-utils appstream librsvg2-bin
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks about real-time priority; answer it up front.
echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
# icecast2 offers to set up the system-wide server; the tests start their own.
echo "icecast2 icecast2/icecast-setup boolean false" | $SUDO debconf-set-selections
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

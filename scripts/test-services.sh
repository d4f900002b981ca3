#!/usr/bin/env bash
# Starts (or stops) the servers the tests use:
#   a PulseAudio server with a null sink "vopa_test" (description "Test_Output")
#   a JACK server with the dummy driver (48000 Hz, 512 frames, 8 playback ports)
#   an Icecast 2 server with a live mount (services/icecast.sh)
#   a PostgreSQL and a MariaDB server with the station's roles (services/sqlservers.sh)
# All run on this machine only (sockets in a private runtime folder, TCP on loopback), only while
# the tests run.
# Usage: source scripts/test-services.sh start   (exports the environment the tests need)
#        scripts/test-services.sh stop
set -u
# shellcheck source=scripts/services/icecast.sh
source "$(dirname "${BASH_SOURCE[0]}")/services/icecast.sh"
# shellcheck source=scripts/services/sqlservers.sh
source "$(dirname "${BASH_SOURCE[0]}")/services/sqlservers.sh"

vopa_services_start() {
  export VOPA_TEST_RUNTIME="${VOPA_TEST_RUNTIME:-$(mktemp -d /tmp/vopa-test-runtime.XXXXXX)}"
  mkdir -p "$VOPA_TEST_RUNTIME" && chmod 700 "$VOPA_TEST_RUNTIME"
  export XDG_RUNTIME_DIR="$VOPA_TEST_RUNTIME"
  export PULSE_RUNTIME_PATH="$VOPA_TEST_RUNTIME/pulse"
  export PULSE_STATE_PATH="$VOPA_TEST_RUNTIME/pulse-state"
  export HOME_FOR_PULSE="$VOPA_TEST_RUNTIME"
  unset PULSE_SERVER
  mkdir -p "$PULSE_RUNTIME_PATH" "$PULSE_STATE_PATH"
  pulseaudio -n --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
    --system=false --log-target=file:"$VOPA_TEST_RUNTIME/pulse.log" \
    -L "module-null-sink sink_name=vopa_test sink_properties=device.description=Test_Output" \
    -L "module-native-protocol-unix" -L "module-stream-restore" \
    >/dev/null 2>&1 || echo "warning: PulseAudio did not start (see $VOPA_TEST_RUNTIME/pulse.log)" >&2
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink vopa_test >/dev/null 2>&1 || true

  export JACK_NO_AUDIO_RESERVATION=1
  # A private server name lets several checkouts run their tests side by side.
  export JACK_DEFAULT_SERVER="${JACK_DEFAULT_SERVER:-vopa$$}"
  jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 512 -P 8 -C 0 >"$VOPA_TEST_RUNTIME/jack.log" 2>&1 &
  echo $! >"$VOPA_TEST_RUNTIME/jack.pid"
  for _ in $(seq 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
  jack_lsp >/dev/null 2>&1 || echo "warning: JACK did not start (see $VOPA_TEST_RUNTIME/jack.log)" >&2
  vopa_icecast_start
  vopa_sqlservers_start
  export VOPA_TEST_SERVICES=1
}

vopa_services_stop() {
  vopa_sqlservers_stop
  [ -n "${VOPA_TEST_RUNTIME:-}" ] || return 0
  vopa_icecast_stop
  export XDG_RUNTIME_DIR="$VOPA_TEST_RUNTIME"
  export PULSE_RUNTIME_PATH="$VOPA_TEST_RUNTIME/pulse"
  pulseaudio --kill >/dev/null 2>&1 || true
  if [ -f "$VOPA_TEST_RUNTIME/jack.pid" ]; then
    kill "$(cat "$VOPA_TEST_RUNTIME/jack.pid")" >/dev/null 2>&1 || true
    wait "$(cat "$VOPA_TEST_RUNTIME/jack.pid")" 2>/dev/null || true
  fi
  rm -rf "$VOPA_TEST_RUNTIME"
}

case "${1:-}" in
  start) vopa_services_start ;;
  stop) vopa_services_stop ;;
  *) echo "usage: source $0 start | $0 stop" >&2 ;;
esac

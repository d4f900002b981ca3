#!/usr/bin/env bash
# An Icecast 2 server for the now-playing tests: on loopback only, on a free port, with a
# configuration and passwords made for this run, and one mount fed by ffmpeg with a generated tone
# (MP3) for as long as the services run. Sourced by scripts/test-services.sh, which calls
# vopa_icecast_start and vopa_icecast_stop.
#
# Exports for the tests: VOPA_ICECAST_PORT, VOPA_ICECAST_MOUNT, VOPA_ICECAST_ADMIN_USER,
# VOPA_ICECAST_ADMIN_PASSWORD. Without them (icecast2 or ffmpeg missing, or the server did not
# come up) the Icecast tests skip, or fail when CI=true.
#
# Icecast refuses to run as root: as root the server drops to the icecast2 user (made by the
# Debian package) through its changeowner setting, so its folder lives outside the private
# runtime folder (mode 700) and belongs to that user.

VOPA_ICECAST_MOUNT_NAME=/live.mp3

# A TCP port below the kernel's range for outgoing connections that nobody uses at the moment
# (the server is asked to take it right after; a start that finds it taken tries another).
# Plain bash and /proc: a busy test machine takes seconds to start an interpreter.
vopa_icecast_free_port() {
  local port hex
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 12000))
    hex=$(printf '%04X' "$port")
    if ! cat /proc/net/tcp /proc/net/tcp6 2>/dev/null | awk -v h="$hex" '{ split($2, a, ":"); if (a[2] == h) f = 1 } END { exit !f }'; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

vopa_icecast_secret() {
  head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n'
}

# The server's status page (JSON), or nothing when it does not answer within 3 s.
# shellcheck disable=SC2016 # the inner shell expands its own argument
vopa_icecast_status() {
  timeout 3 bash -c 'exec 3<>"/dev/tcp/127.0.0.1/$1" &&
    printf "GET /status-json.xsl HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n" >&3 && cat <&3' \
    vopa-icecast-status "$1" 2>/dev/null
}

# Waits (at most $2 tenths of a second) until the status page of the server on port $1 answers;
# with a mount $3, until the page lists it (it then has a source); with a process $4, only while
# that runs.
vopa_icecast_wait() {
  for _ in $(seq "$2"); do
    if [ -n "${4:-}" ] && ! kill -0 "$4" 2>/dev/null; then
      return 1
    fi
    case "$(vopa_icecast_status "$1")" in
      *'"icestats"'*"${3:+\"listenurl\":\"http://127.0.0.1:$1$3\"}"*) return 0 ;;
    esac
    sleep 0.1
  done
  return 1
}

vopa_icecast_write_config() { # folder port source-password admin-password user group
  local owner=""
  [ -n "$5" ] && owner="<changeowner><user>$5</user><group>$6</group></changeowner>"
  cat >"$1/icecast.xml" <<XML
<icecast>
  <location>test</location>
  <admin>test@localhost</admin>
  <limits>
    <clients>20</clients>
    <sources>4</sources>
    <queue-size>524288</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout>
    <burst-size>65535</burst-size>
  </limits>
  <authentication>
    <source-password>$3</source-password>
    <admin-user>admin</admin-user>
    <admin-password>$4</admin-password>
  </authentication>
  <hostname>127.0.0.1</hostname>
  <listen-socket>
    <port>$2</port>
    <bind-address>127.0.0.1</bind-address>
  </listen-socket>
  <fileserve>1</fileserve>
  <paths>
    <basedir>$1</basedir>
    <logdir>$1</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
    <pidfile>$1/icecast.pid</pidfile>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
  </logging>
  <security>
    <chroot>0</chroot>
    $owner
  </security>
</icecast>
XML
}

vopa_icecast_start() {
  if ! command -v icecast2 >/dev/null 2>&1 || ! command -v ffmpeg >/dev/null 2>&1; then
    echo "warning: icecast2 or ffmpeg missing: no Icecast test server" >&2
    return 0
  fi
  local user="" group="" dir port source_pw admin_pw
  # A server left by an earlier start in the same runtime folder goes first.
  vopa_icecast_stop
  if [ "$(id -u)" -eq 0 ]; then
    if id icecast2 >/dev/null 2>&1; then
      user=icecast2
    else
      user=nobody
    fi
    group=$(id -gn "$user")
  fi
  dir=$(mktemp -d /tmp/vopa-icecast.XXXXXX) || return 0
  echo "$dir" >"$VOPA_TEST_RUNTIME/icecast.dir"
  source_pw=$(vopa_icecast_secret)
  admin_pw=$(vopa_icecast_secret)
  # The port may be taken between the look and the bind: a few tries.
  for _ in 1 2 3; do
    port=$(vopa_icecast_free_port) || break
    vopa_icecast_write_config "$dir" "$port" "$source_pw" "$admin_pw" "$user" "$group"
    chmod 600 "$dir/icecast.xml"
    if [ -n "$user" ]; then chown -R "$user:$group" "$dir"; fi
    icecast2 -c "$dir/icecast.xml" >"$dir/stdout.log" 2>&1 &
    echo $! >"$VOPA_TEST_RUNTIME/icecast.pid"
    if vopa_icecast_wait "$port" 100 "" "$(cat "$VOPA_TEST_RUNTIME/icecast.pid")"; then
      break
    fi
    kill "$(cat "$VOPA_TEST_RUNTIME/icecast.pid")" >/dev/null 2>&1 || true
    wait "$(cat "$VOPA_TEST_RUNTIME/icecast.pid")" 2>/dev/null || true
    rm -f "$VOPA_TEST_RUNTIME/icecast.pid"
    port=""
  done
  if [ -z "$port" ]; then
    echo "warning: Icecast did not start (see $dir/error.log and $dir/stdout.log)" >&2
    return 0
  fi

  # The source: an endless tone, sent in real time; started again should the connection drop.
  bash -c 'trap "kill \$child 2>/dev/null; wait \$child 2>/dev/null; exit 0" TERM
    while :; do
      ffmpeg -nostdin -hide_banner -loglevel error -re -f lavfi -i "sine=frequency=440:sample_rate=44100" \
        -c:a libmp3lame -b:a 64k -content_type audio/mpeg -ice_name "VOPA test" -f mp3 "$1" &
      child=$!
      wait $child
      sleep 0.5
    done' vopa-icecast-source "icecast://source:$source_pw@127.0.0.1:$port$VOPA_ICECAST_MOUNT_NAME" \
    >"$dir/ffmpeg.log" 2>&1 &
  echo $! >"$VOPA_TEST_RUNTIME/icecast-source.pid"
  if ! vopa_icecast_wait "$port" 100 "$VOPA_ICECAST_MOUNT_NAME"; then
    echo "warning: the Icecast mount did not come up (see $dir/ffmpeg.log and $dir/error.log)" >&2
    return 0
  fi
  export VOPA_ICECAST_PORT="$port"
  export VOPA_ICECAST_MOUNT="$VOPA_ICECAST_MOUNT_NAME"
  export VOPA_ICECAST_ADMIN_USER=admin
  export VOPA_ICECAST_ADMIN_PASSWORD="$admin_pw"
}

vopa_icecast_stop() {
  local f pid pids=()
  for f in icecast-source.pid icecast.pid; do
    [ -f "$VOPA_TEST_RUNTIME/$f" ] || continue
    pid=$(cat "$VOPA_TEST_RUNTIME/$f")
    kill "$pid" >/dev/null 2>&1 || true
    pids+=("$pid")
    rm -f "$VOPA_TEST_RUNTIME/$f"
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
    # Not a child when stop runs in another shell than start: wait for it to be gone.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  if [ -f "$VOPA_TEST_RUNTIME/icecast.dir" ]; then
    rm -rf "$(cat "$VOPA_TEST_RUNTIME/icecast.dir")"
    rm -f "$VOPA_TEST_RUNTIME/icecast.dir"
  fi
  unset VOPA_ICECAST_PORT VOPA_ICECAST_MOUNT VOPA_ICECAST_ADMIN_USER VOPA_ICECAST_ADMIN_PASSWORD
}

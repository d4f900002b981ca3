# Database servers for the tests: a PostgreSQL 15 and a MariaDB server on loopback, each in a
# temporary folder, on a free TCP port, with an admin role (fills databases) and a read-only role
# (what the program uses; SELECT only). Sourced by scripts/test-services.sh.
# Both speak TLS with a certificate for 127.0.0.1 made for this run, signed by a certificate
# authority made for this run: the program's default (encrypted, certificate checked) is the path
# the tests take.
#
# Exports (only for a server that started):
#   VOPA_TEST_SQL_CA_FILE (the authority's certificate, PEM) VOPA_TEST_SQL_TLSDIR
#   VOPA_TEST_PG_HOST VOPA_TEST_PG_PORT VOPA_TEST_PG_ADMIN VOPA_TEST_PG_ADMIN_PASSWORD
#   VOPA_TEST_PG_READER VOPA_TEST_PG_READER_PASSWORD VOPA_TEST_PG_DATADIR VOPA_TEST_PG_BIN
#   VOPA_TEST_MARIADB_HOST VOPA_TEST_MARIADB_PORT VOPA_TEST_MARIADB_ADMIN ... (same names)
#   VOPA_TEST_MARIADB_SOCKET
# Both servers refuse to run as root: under root they run as the system users "postgres" and
# "mysql" (created by the Debian packages) in a folder of /tmp those users own.

vopa_sql_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Runs a command as the server's user when we are root, else as ourselves.
vopa_sql_as() {
  local user=$1
  shift
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}

vopa_sql_folder() {
  local user=$1 dir
  dir=$(mktemp -d /tmp/vopa-sql.XXXXXX)
  if [ "$(id -u)" -eq 0 ]; then
    chown "$user" "$dir"
  fi
  chmod 700 "$dir"
  echo "$dir"
}

# A certificate authority and a server certificate for 127.0.0.1 / localhost, both valid for two
# days; the keys never leave the run's folder.
vopa_sql_make_certs() {
  command -v openssl >/dev/null 2>&1 || { echo "warning: openssl is missing: no TLS for the test servers" >&2; return 1; }
  local dir
  dir=$(mktemp -d /tmp/vopa-sqltls.XXXXXX)
  chmod 755 "$dir"
  if ! (
    cd "$dir" &&
      openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=VOPA test CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -keyout ca.key -out ca.crt &&
      openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
        -keyout server.key -out server.csr &&
      printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
        "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" >server.ext &&
      openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext \
        -out server.crt
  ) >"$dir/openssl.log" 2>&1; then
    echo "warning: the test certificates could not be made (see $dir/openssl.log)" >&2
    return 1
  fi
  chmod 644 "$dir/ca.crt"
  export VOPA_TEST_SQL_TLSDIR="$dir" VOPA_TEST_SQL_CA_FILE="$dir/ca.crt"
}

# Copies the server certificate and key into a server's folder, owned by its user (the servers
# refuse a key others can read).
vopa_sql_install_cert() {
  local user=$1 dir=$2
  cp "$VOPA_TEST_SQL_TLSDIR/server.crt" "$VOPA_TEST_SQL_TLSDIR/server.key" "$VOPA_TEST_SQL_TLSDIR/ca.crt" "$dir/"
  chmod 600 "$dir/server.key"
  if [ "$(id -u)" -eq 0 ]; then
    chown "$user" "$dir/server.crt" "$dir/server.key" "$dir/ca.crt"
  fi
}

vopa_pg_start() {
  local bin=/usr/lib/postgresql/15/bin
  if [ ! -x "$bin/postgres" ]; then
    echo "warning: PostgreSQL 15 is not installed (scripts/install-deps.sh)" >&2
    return 0
  fi
  if [ "$(id -u)" -eq 0 ] && ! id postgres >/dev/null 2>&1; then
    echo "warning: no user postgres to run the PostgreSQL server as" >&2
    return 0
  fi
  local dir port pw_admin pw_reader
  dir=$(vopa_sql_folder postgres)
  port=$(vopa_sql_free_port)
  pw_admin="admin-$RANDOM$RANDOM"
  pw_reader="reader-$RANDOM$RANDOM"
  printf '%s\n' "$pw_admin" >"$dir/pw"
  [ "$(id -u)" -eq 0 ] && chown postgres "$dir/pw"
  if ! vopa_sql_as postgres "$bin/initdb" -D "$dir/data" -U vopa_admin --pwfile="$dir/pw" \
    --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1; then
    echo "warning: PostgreSQL initdb failed (see $dir/initdb.log)" >&2
    return 0
  fi
  rm -f "$dir/pw"
  mkdir -p "$dir/sock" && [ "$(id -u)" -eq 0 ] && chown postgres "$dir/sock"
  local tls=""
  if [ -n "${VOPA_TEST_SQL_TLSDIR:-}" ]; then
    vopa_sql_install_cert postgres "$dir"
    tls="-c ssl=on -c ssl_cert_file=$dir/server.crt -c ssl_key_file=$dir/server.key"
  fi
  if ! vopa_sql_as postgres "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-p $port -k $dir/sock -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off -c max_connections=60 $tls" \
    start >/dev/null 2>&1; then
    echo "warning: PostgreSQL did not start (see $dir/server.log)" >&2
    return 0
  fi
  # The reader may connect and read; tables made later by the admin are readable by default.
  if ! vopa_sql_as postgres "$bin/psql" -X -q -h "$dir/sock" -p "$port" -U vopa_admin -d postgres -v ON_ERROR_STOP=1 \
    >>"$dir/setup.log" 2>&1 <<SQL; then
CREATE ROLE vopa_reader LOGIN PASSWORD '$pw_reader';
CREATE DATABASE vopa_test;
\\c vopa_test
GRANT USAGE ON SCHEMA public TO vopa_reader;
ALTER DEFAULT PRIVILEGES FOR ROLE vopa_admin IN SCHEMA public GRANT SELECT ON TABLES TO vopa_reader;
SQL
    echo "warning: PostgreSQL roles could not be made (see $dir/setup.log)" >&2
    return 0
  fi
  export VOPA_TEST_PG_BIN="$bin" VOPA_TEST_PG_DATADIR="$dir" VOPA_TEST_PG_HOST=127.0.0.1 VOPA_TEST_PG_PORT="$port"
  export VOPA_TEST_PG_ADMIN=vopa_admin VOPA_TEST_PG_ADMIN_PASSWORD="$pw_admin"
  export VOPA_TEST_PG_READER=vopa_reader VOPA_TEST_PG_READER_PASSWORD="$pw_reader"
}

vopa_pg_stop() {
  local dir=${VOPA_TEST_PG_DATADIR:-}
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  vopa_sql_as postgres "${VOPA_TEST_PG_BIN:-/usr/lib/postgresql/15/bin}/pg_ctl" -D "$dir/data" -m immediate -w stop \
    >/dev/null 2>&1 || true
  rm -rf "$dir"
  unset VOPA_TEST_PG_DATADIR VOPA_TEST_PG_PORT
}

vopa_mariadb_start() {
  local server
  server=$(command -v mariadbd || echo /usr/sbin/mariadbd)
  if [ ! -x "$server" ] || ! command -v mariadb-install-db >/dev/null 2>&1; then
    echo "warning: MariaDB is not installed (scripts/install-deps.sh)" >&2
    return 0
  fi
  if [ "$(id -u)" -eq 0 ] && ! id mysql >/dev/null 2>&1; then
    echo "warning: no user mysql to run the MariaDB server as" >&2
    return 0
  fi
  local dir port pw_admin pw_reader user
  user=$(id -un)
  [ "$(id -u)" -eq 0 ] && user=mysql
  dir=$(vopa_sql_folder mysql)
  port=$(vopa_sql_free_port)
  pw_admin="admin-$RANDOM$RANDOM"
  pw_reader="reader-$RANDOM$RANDOM"
  # --no-defaults everywhere: the machine's own /etc/mysql configuration is not ours.
  if ! vopa_sql_as "$user" mariadb-install-db --no-defaults --datadir="$dir/data" --auth-root-authentication-method=socket \
    --skip-test-db --skip-name-resolve >"$dir/install.log" 2>&1; then
    echo "warning: mariadb-install-db failed (see $dir/install.log)" >&2
    return 0
  fi
  local tls=()
  if [ -n "${VOPA_TEST_SQL_TLSDIR:-}" ]; then
    vopa_sql_install_cert "$user" "$dir"
    tls=(--ssl-cert="$dir/server.crt" --ssl-key="$dir/server.key" --ssl-ca="$dir/ca.crt")
  fi
  vopa_sql_as "$user" "$server" --no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" --port="$port" "${tls[@]}" \
    --bind-address=127.0.0.1 --pid-file="$dir/mysqld.pid" --log-error="$dir/server.log" --skip-name-resolve \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=16M --innodb-flush-log-at-trx-commit=0 --skip-log-bin \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci --max-connections=60 \
    >/dev/null 2>&1 &
  local i
  for i in $(seq 300); do
    [ -S "$dir/mysqld.sock" ] && vopa_sql_as "$user" mariadb --no-defaults -S "$dir/mysqld.sock" -u "$user" -e 'SELECT 1' \
      >/dev/null 2>&1 && break
    sleep 0.1
  done
  # The installer gives the OS user that ran it socket access as a database user of the same name.
  if ! vopa_sql_as "$user" mariadb --no-defaults -S "$dir/mysqld.sock" -u "$user" >>"$dir/setup.log" 2>&1 <<SQL; then
CREATE USER 'vopa_admin'@'127.0.0.1' IDENTIFIED BY '$pw_admin';
CREATE USER 'vopa_admin'@'localhost' IDENTIFIED BY '$pw_admin';
GRANT ALL PRIVILEGES ON *.* TO 'vopa_admin'@'127.0.0.1' WITH GRANT OPTION;
GRANT ALL PRIVILEGES ON *.* TO 'vopa_admin'@'localhost' WITH GRANT OPTION;
CREATE USER 'vopa_reader'@'127.0.0.1' IDENTIFIED BY '$pw_reader';
CREATE DATABASE vopa_test CHARACTER SET utf8mb4;
GRANT SELECT ON vopa_test.* TO 'vopa_reader'@'127.0.0.1';
FLUSH PRIVILEGES;
SQL
    echo "warning: MariaDB did not start or its roles could not be made (see $dir/server.log, $dir/setup.log)" >&2
    return 0
  fi
  export VOPA_TEST_MARIADB_DATADIR="$dir" VOPA_TEST_MARIADB_HOST=127.0.0.1 VOPA_TEST_MARIADB_PORT="$port"
  export VOPA_TEST_MARIADB_SOCKET="$dir/mysqld.sock"
  export VOPA_TEST_MARIADB_ADMIN=vopa_admin VOPA_TEST_MARIADB_ADMIN_PASSWORD="$pw_admin"
  export VOPA_TEST_MARIADB_READER=vopa_reader VOPA_TEST_MARIADB_READER_PASSWORD="$pw_reader"
}

vopa_mariadb_stop() {
  local dir=${VOPA_TEST_MARIADB_DATADIR:-}
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  if [ -f "$dir/mysqld.pid" ]; then
    local pid i
    pid=$(cat "$dir/mysqld.pid")
    kill "$pid" >/dev/null 2>&1 || true
    for i in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  unset VOPA_TEST_MARIADB_DATADIR VOPA_TEST_MARIADB_PORT
}

vopa_sqlservers_start() {
  vopa_sql_make_certs || true
  vopa_pg_start
  vopa_mariadb_start
  # So that "test-services.sh stop" (or a test run) in a shell without these variables still finds
  # the servers. The runtime folder is private to this user.
  if [ -n "${VOPA_TEST_RUNTIME:-}" ] && [ -d "$VOPA_TEST_RUNTIME" ]; then
    local v
    for v in $(compgen -e | grep -E '^VOPA_TEST_(PG|MARIADB|SQL)_'); do
      printf 'export %s=%q\n' "$v" "${!v}"
    done >"$VOPA_TEST_RUNTIME/sqlservers.env"
  fi
}

vopa_sqlservers_stop() {
  if [ -z "${VOPA_TEST_PG_DATADIR:-}${VOPA_TEST_MARIADB_DATADIR:-}" ] && [ -f "${VOPA_TEST_RUNTIME:-/nonexistent}/sqlservers.env" ]; then
    # shellcheck disable=SC1091
    source "$VOPA_TEST_RUNTIME/sqlservers.env"
  fi
  vopa_pg_stop
  vopa_mariadb_stop
  if [ -n "${VOPA_TEST_SQL_TLSDIR:-}" ] && [ -d "$VOPA_TEST_SQL_TLSDIR" ]; then
    rm -rf "$VOPA_TEST_SQL_TLSDIR"
  fi
  unset VOPA_TEST_SQL_TLSDIR VOPA_TEST_SQL_CA_FILE
}

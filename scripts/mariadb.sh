# A private MariaDB server on a temporary folder and a loopback port, for the tests.
# shellcheck shell=bash

vy_mariadb_start() {
  VY_MARIADB_DIR=$(mktemp -d /tmp/vynode-mariadb.XXXXXX)
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mariadb-install-db --no-defaults --datadir="$VY_MARIADB_DIR/data" --user="$(id -un)" \
    --auth-root-authentication-method=normal --skip-test-db >"$VY_MARIADB_DIR/install.log" 2>&1 ||
    { cat "$VY_MARIADB_DIR/install.log"; return 1; }
  # Its own temporary folder: other servers and test runs share /tmp and may clean it.
  mkdir -p "$VY_MARIADB_DIR/tmp"
  mariadbd --no-defaults --datadir="$VY_MARIADB_DIR/data" --socket="$VY_MARIADB_DIR/sock" \
    --tmpdir="$VY_MARIADB_DIR/tmp" \
    --port="$port" --bind-address=127.0.0.1 --user="$(id -un)" --skip-name-resolve \
    --character-set-server=utf8mb4 --max-connections=500 \
    --pid-file="$VY_MARIADB_DIR/pid" >"$VY_MARIADB_DIR/server.log" 2>&1 &
  VY_MARIADB_PID=$!
  local i
  for i in $(seq 1 100); do
    mariadb --no-defaults --socket="$VY_MARIADB_DIR/sock" -uroot -e 'select 1' >/dev/null 2>&1 && break
    sleep 0.2
  done
  mariadb --no-defaults --socket="$VY_MARIADB_DIR/sock" -uroot -e "
    CREATE USER 'vytest'@'127.0.0.1' IDENTIFIED BY 'vytest';
    GRANT ALL PRIVILEGES ON *.* TO 'vytest'@'127.0.0.1' WITH GRANT OPTION;" ||
    { cat "$VY_MARIADB_DIR/server.log"; return 1; }
  export VYNODE_TEST_MYSQL_HOST=127.0.0.1 VYNODE_TEST_MYSQL_PORT=$port
  export VYNODE_TEST_MYSQL_USER=vytest VYNODE_TEST_MYSQL_PASSWORD=vytest
  echo "mariadb on 127.0.0.1:$port"
}

vy_mariadb_stop() {
  [ -n "${VY_MARIADB_PID:-}" ] || return 0
  kill "$VY_MARIADB_PID" 2>/dev/null || true
  wait "$VY_MARIADB_PID" 2>/dev/null || true
  rm -rf "$VY_MARIADB_DIR"
  VY_MARIADB_PID=
}

#!/usr/bin/env bash
# Gateway requests per second for `getparameter` (made exempt, so no token is needed) on a
# node over SQLite, and over MariaDB when VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a
# server; then bench_registry_rates for the same read and the counter raises through the
# layer beside the bare driver. Loopback only; every load is bounded in time.
#   bench/getparameter_gateway.sh [CLIENTS] [SECONDS]     (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
clients=${1:-64}
seconds=${2:-5}
tmp=$(mktemp -d)
node_pid=
mysql_database=

mysql_client() {
  MYSQL_PWD=$VYNODE_TEST_MYSQL_PASSWORD mariadb --no-defaults -h "$VYNODE_TEST_MYSQL_HOST" \
    -P "${VYNODE_TEST_MYSQL_PORT:-3306}" -u "$VYNODE_TEST_MYSQL_USER" "$@"
}

stop_node() {
  [ -n "$node_pid" ] || return 0
  kill "$node_pid" 2>/dev/null || true
  wait "$node_pid" 2>/dev/null || true
  node_pid=
}

clean_up() {
  stop_node
  [ -z "$mysql_database" ] || mysql_client -e "DROP DATABASE IF EXISTS \`$mysql_database\`" || true
  rm -rf "$tmp"
}
trap clean_up EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# data={"functionname":"getparameter","parametername":"maxroomid"}
body='data=%7B%22functionname%22%3A%22getparameter%22%2C%22parametername%22%3A%22maxroomid%22%7D'

# Starts a node on the database section given, waits until it answers, loads it, stops it.
load_node() {
  local label=$1 database_section=$2 port
  port=$(free_port)
  cat >"$tmp/$label.toml" <<TOML
[server]
bind = "127.0.0.1"
web_port = $port
${IO_THREADS:+io_threads = $IO_THREADS}
${WORKERS:+workers = $WORKERS}
[auth]
type = "jwt"
key = "bench-key"
url = "localhost"
exempt = ["fun_getparameter"]
$database_section
TOML
  mkdir -p "$tmp/$label"
  "$build/vynode" --config "$tmp/$label.toml" --workdir "$tmp/$label" >"$tmp/$label.log" 2>&1 &
  node_pid=$!
  local _
  for _ in $(seq 300); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    kill -0 "$node_pid" 2>/dev/null || { cat "$tmp/$label.log"; return 1; }
    sleep 0.1
  done
  local reply
  reply=$(curl -s --max-time 5 -d "$body" "http://127.0.0.1:$port/route")
  case $reply in
    *'"parametervalue"'*) ;;
    *) echo "$label: getparameter did not answer with the parameter: $reply" >&2; cat "$tmp/$label.log" >&2; return 1 ;;
  esac
  echo "$label gateway getparameter ($clients clients, ${seconds}s):"
  timeout $((seconds + 60)) "$build/bench_gateway_load" "$port" /route "$body" "$clients" "$seconds" |
    sed "s/^/$label gateway_getparameter /"
  stop_node
}

load_node sqlite "[database]
type = \"sqlite3\"
[database.conn]
path = \"$tmp/sqlite/vydb.sqlite3\""

if [ -n "${VYNODE_TEST_MYSQL_HOST:-}" ]; then
  mysql_database=vyb_$(openssl rand -hex 6)
  mysql_client -e "CREATE DATABASE \`$mysql_database\` CHARACTER SET utf8mb4"
  load_node mariadb "[database]
type = \"mysql\"
[database.conn]
server = \"$VYNODE_TEST_MYSQL_HOST\"
port = ${VYNODE_TEST_MYSQL_PORT:-3306}
database = \"$mysql_database\"
user = \"$VYNODE_TEST_MYSQL_USER\"
password = \"$VYNODE_TEST_MYSQL_PASSWORD\""
fi

echo "layer and bare driver, same statements (bench_registry_rates):"
timeout 300 "$build/bench_registry_rates"

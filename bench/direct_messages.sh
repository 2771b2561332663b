#!/usr/bin/env bash
# Direct messages through the gateway of a node over SQLite, and over MariaDB when
# VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server: many logged-in users with bound
# websocket links send to each other; bench_direct_messages prints messages per second,
# the p50/p99 time from the POST to the receiver's frame and frames received over expected.
#   bench/direct_messages.sh [USERS] [SENDERS] [MESSAGES]   (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
users=${1:-200}
senders=${2:-64}
messages=${3:-20000}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

# load_node LABEL DATABASE_SECTION DRIVER_ARGS...: a node on that database, loaded, stopped.
load_node() {
  local label=$1 database_section=$2
  shift 2
  start_bench_node "$build/vynode" "$tmp/$label" fun_loginfortype "$database_section"
  echo "$label direct messages:"
  timeout 600 "$build/bench_direct_messages" --port "$bench_node_port" --users "$users" --senders "$senders" \
    --messages "$messages" "$@" | sed "s/^/$label /"
  stop_bench_node
}

load_node sqlite "$(sqlite_section "$tmp/sqlite/vydb.sqlite3")" --db sqlite --path "$tmp/sqlite/vydb.sqlite3"

if [ -n "${VYNODE_TEST_MYSQL_HOST:-}" ]; then
  create_bench_mysql_database
  load_node mariadb "$(mysql_section)" \
    --db mysql --server "$VYNODE_TEST_MYSQL_HOST" --dbport "${VYNODE_TEST_MYSQL_PORT:-3306}" \
    --database "$bench_mysql_database" --user "$VYNODE_TEST_MYSQL_USER" --password "$VYNODE_TEST_MYSQL_PASSWORD"
fi

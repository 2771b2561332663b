#!/usr/bin/env bash
# Points transfers through the gateway of a node over SQLite, and over MariaDB when
# VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server: many logged-in users pay each
# other 0.1 points; bench_points_transfers prints vouchers per second, the p50/p99 reply
# times and whether the totals stayed exact.
#   bench/points_transfers.sh [USERS] [SENDERS] [TRANSFERS]   (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
users=${1:-200}
senders=${2:-32}
transfers=${3:-10000}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

# load_node LABEL DATABASE_SECTION DRIVER_ARGS...: a node on that database, loaded, stopped.
load_node() {
  local label=$1 database_section=$2
  shift 2
  start_bench_node "$build/vynode" "$tmp/$label" fun_loginfortype "$database_section"
  echo "$label points transfers:"
  timeout 600 "$build/bench_points_transfers" --port "$bench_node_port" --users "$users" --senders "$senders" \
    --transfers "$transfers" "$@" | sed "s/^/$label /"
  stop_bench_node
}

load_node sqlite "$(sqlite_section "$tmp/sqlite/vydb.sqlite3")" --db sqlite --path "$tmp/sqlite/vydb.sqlite3"

if [ -n "${VYNODE_TEST_MYSQL_HOST:-}" ]; then
  create_bench_mysql_database
  load_node mariadb "$(mysql_section)" \
    --db mysql --server "$VYNODE_TEST_MYSQL_HOST" --dbport "${VYNODE_TEST_MYSQL_PORT:-3306}" \
    --database "$bench_mysql_database" --user "$VYNODE_TEST_MYSQL_USER" --password "$VYNODE_TEST_MYSQL_PASSWORD"
fi

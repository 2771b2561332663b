#!/usr/bin/env bash
# The organisation directory through the gateway of a node over SQLite, and over MariaDB when
# VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server: ORGS approved organisations in TYPES
# types, a city filter selecting SELECTED of them; bench_org_directory prints directory reads
# per second, p50/p99 and failed reads.
#   bench/org_directory.sh [ORGS] [TYPES] [SELECTED] [CLIENTS] [REQUESTS]   (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
orgs=${1:-10000}
types=${2:-20}
selected=${3:-200}
clients=${4:-32}
requests=${5:-20000}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

# load_node LABEL DATABASE_SECTION DRIVER_ARGS...: a node on that database, read, stopped.
load_node() {
  local label=$1 database_section=$2
  shift 2
  start_bench_node "$build/vynode" "$tmp/$label" fun_loginfortype "$database_section"
  echo "$label organisation directory:"
  timeout 900 "$build/bench_org_directory" --port "$bench_node_port" --orgs "$orgs" --types "$types" \
    --selected "$selected" --clients "$clients" --requests "$requests" "$@" | sed "s/^/$label /"
  stop_bench_node
}

load_node sqlite "$(sqlite_section "$tmp/sqlite/vydb.sqlite3")" --db sqlite --path "$tmp/sqlite/vydb.sqlite3"

if [ -n "${VYNODE_TEST_MYSQL_HOST:-}" ]; then
  create_bench_mysql_database
  load_node mariadb "$(mysql_section)" \
    --db mysql --server "$VYNODE_TEST_MYSQL_HOST" --dbport "${VYNODE_TEST_MYSQL_PORT:-3306}" \
    --database "$bench_mysql_database" --user "$VYNODE_TEST_MYSQL_USER" --password "$VYNODE_TEST_MYSQL_PASSWORD"
fi

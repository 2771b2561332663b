#!/usr/bin/env bash
# Conversation lists and history pages through the gateway of a node over SQLite, and over
# MariaDB when VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server: users with
# CONVERSATIONS conversations each among MESSAGES stored messages read their lists and pages;
# bench_conversation_reads prints reads per second, p50/p99 and the reads' query plans.
#   bench/conversation_reads.sh [USERS] [CONVERSATIONS] [MESSAGES] [READERS]   (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
users=${1:-1000}
conversations=${2:-200}
messages=${3:-200000}
readers=${4:-32}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

# load_node LABEL DATABASE_SECTION DRIVER_ARGS...: a node on that database, read, stopped.
load_node() {
  local label=$1 database_section=$2
  shift 2
  start_bench_node "$build/vynode" "$tmp/$label" fun_loginfortype "$database_section"
  echo "$label conversation reads:"
  timeout 900 "$build/bench_conversation_reads" --port "$bench_node_port" --users "$users" \
    --conversations "$conversations" --messages "$messages" --readers "$readers" "$@" | sed "s/^/$label /"
  stop_bench_node
}

load_node sqlite "$(sqlite_section "$tmp/sqlite/vydb.sqlite3")" --db sqlite --path "$tmp/sqlite/vydb.sqlite3"

if [ -n "${VYNODE_TEST_MYSQL_HOST:-}" ]; then
  create_bench_mysql_database
  load_node mariadb "$(mysql_section)" \
    --db mysql --server "$VYNODE_TEST_MYSQL_HOST" --dbport "${VYNODE_TEST_MYSQL_PORT:-3306}" \
    --database "$bench_mysql_database" --user "$VYNODE_TEST_MYSQL_USER" --password "$VYNODE_TEST_MYSQL_PASSWORD"
fi

#!/usr/bin/env bash
# Gateway requests per second for `getparameter` (made exempt, so no token is needed) on a
# node over SQLite, and over MariaDB when VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a
# server, each beside an exempt operation that touches no database (a name the dispatch table
# does not hold, answered with the bare reply) on the same node, and their ratio; then
# bench_registry_rates for the same read and the counter raises through the layer beside the
# bare driver. Loopback only; every load is bounded in time.
#   bench/getparameter_gateway.sh [CLIENTS] [SECONDS]     (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
clients=${1:-64}
seconds=${2:-5}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

# data={"functionname":"getparameter","parametername":"maxroomid"}
body='data=%7B%22functionname%22%3A%22getparameter%22%2C%22parametername%22%3A%22maxroomid%22%7D'
# data={"functionname":"bench_nothing"}
no_database_body='data=%7B%22functionname%22%3A%22bench_nothing%22%7D'

# load LABEL OPERATION PORT BODY: the load's lines, labelled, also kept in $tmp/LABEL.OPERATION.
load() {
  timeout $((seconds + 60)) "$build/bench_gateway_load" "$3" /route "$4" "$clients" "$seconds" |
    sed "s/^/$1 gateway_$2 /" | tee "$tmp/$1.$2"
}

rate() { awk '$3 == "requests_per_second" {print $4}' "$tmp/$1.$2"; }

# Starts a node on the database section given, checks it answers, loads it, stops it.
load_node() {
  local label=$1 database_section=$2
  start_bench_node "$build/vynode" "$tmp/$label" "fun_getparameter fun_bench_nothing" "$database_section"
  local port=$bench_node_port
  local reply
  reply=$(curl -s --max-time 5 -d "$body" "http://127.0.0.1:$port/route")
  case $reply in
    *'"parametervalue"'*) ;;
    *) echo "$label: getparameter did not answer with the parameter: $reply" >&2; cat "$tmp/$label/node.log" >&2; return 1 ;;
  esac
  echo "$label gateway getparameter, then the no-database operation ($clients clients, ${seconds}s each):"
  load "$label" getparameter "$port" "$body"
  load "$label" no_database "$port" "$no_database_body"
  awk -v label="$label" -v db="$(rate "$label" getparameter)" -v none="$(rate "$label" no_database)" \
    'BEGIN {printf "%s getparameter_over_no_database_operation %.2f\n", label, (none > 0 ? db / none : 0)}'
  stop_bench_node
}

load_node sqlite "$(sqlite_section "$tmp/sqlite/vydb.sqlite3")"

if [ -n "${VYNODE_TEST_MYSQL_HOST:-}" ]; then
  create_bench_mysql_database
  load_node mariadb "$(mysql_section)"
fi

echo "layer and bare driver, same statements (bench_registry_rates):"
timeout 300 "$build/bench_registry_rates"

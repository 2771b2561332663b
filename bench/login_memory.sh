#!/usr/bin/env bash
# The node's resident memory fresh, after password logins and a few seconds later, on a
# node over SQLite, and over MariaDB when VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a
# server; bench_login_memory prints the sizes and the logins per second.
#   bench/login_memory.sh [LOGINS] [CLIENTS]   (after a build into build/, or BUILD=dir)
# LD_PRELOAD given to the script is handed to the node only (to try another allocator).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
logins=${1:-1000}
clients=${2:-16}
node_preload=${LD_PRELOAD:-}
unset LD_PRELOAD
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

# measure_node LABEL DATABASE_SECTION DATABASE_ARGS...: a node on that database, measured, stopped.
measure_node() {
  local label=$1 database_section=$2
  shift 2
  LD_PRELOAD=$node_preload start_bench_node "$build/vynode" "$tmp/$label" fun_loginfortype "$database_section"
  echo "$label login memory:"
  timeout 900 "$build/bench_login_memory" --port "$bench_node_port" --pid "$bench_node_pid" \
    --logins "$logins" --clients "$clients" "$@" | sed "s/^/$label /"
  stop_bench_node
}

on_each_database measure_node

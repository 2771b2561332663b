#!/usr/bin/env bash
# Room messages through the gateway of a node over SQLite, and over MariaDB when
# VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server: one chat group whose members are
# all logged in with bound websocket links; posters send to it concurrently and
# bench_room_messages prints room messages per second, the p50/p99 time from the POST to the
# last member's frame and frames received over expected. Beside each, bench_raw_messages
# writes the same rows with the bare driver (as many MariaDB connections as posters) and the
# node's rate over the raw one is printed.
#   bench/room_messages.sh [MEMBERS] [POSTERS] [MESSAGES] [LINKS]   (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
members=${1:-500}
posters=${2:-16}
messages=${3:-1000}
links=${4:-2}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

# The node and the bench each hold a descriptor per link.
ulimit -n "$(ulimit -Hn)"

# load_node LABEL DATABASE_SECTION DRIVER_ARGS...: a node on that database, loaded, stopped.
load_node() {
  local label=$1 database_section=$2
  shift 2
  start_bench_node "$build/vynode" "$tmp/$label" fun_loginfortype "$database_section"
  echo "$label room messages:"
  timeout 900 "$build/bench_room_messages" --port "$bench_node_port" --members "$members" --links "$links" \
    --posters "$posters" --messages "$messages" "$@" | tee "$tmp/$label.out" | sed "s/^/$label /"
  stop_bench_node
  beside_raw "$label" "$tmp/$label.out"
}

raw_rate_name=room_messages_per_second
raw_args=(--kind room --members "$members" --messages "$messages" --connections "$posters")

on_each_database load_node

#!/usr/bin/env bash
# The relay's cost: gateway requests (`getparameter`, exempt) through a front node beside the
# same requests on its central node (SQLite), requests per second and p99 for both.
# Loopback only; every load is bounded in time.
#   bench/relay_gateway.sh [CLIENTS] [SECONDS]     (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
clients=${1:-64}
seconds=${2:-5}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

central_pid=
stop_both() {
  stop_bench_node
  bench_node_pid=$central_pid
  clean_up_bench "$tmp"
}
trap stop_both EXIT

# data={"functionname":"getparameter","parametername":"maxroomid"}
body='data=%7B%22functionname%22%3A%22getparameter%22%2C%22parametername%22%3A%22maxroomid%22%7D'

central_tcp=$(free_port)
TCP_PORT=$central_tcp start_bench_node "$build/vynode" "$tmp/central" fun_getparameter \
  "$(sqlite_section "$tmp/central/vydb.sqlite3")" $'[transit]\nenable = false\nfronts = ["127.0.0.1"]'
central_port=$bench_node_port
central_pid=$bench_node_pid
start_bench_node "$build/vynode" "$tmp/front" fun_getparameter "$(sqlite_section "$tmp/front/vydb.sqlite3")" \
  "$(printf '[transit]\nenable = true\nhost = "127.0.0.1"\nport = %s\ntimeout = 30' "$central_tcp")"
front_port=$bench_node_port

for target in "central:$central_port" "front:$front_port"; do
  label=${target%%:*} port=${target#*:}
  reply=$(curl -s --max-time 5 -d "$body" "http://127.0.0.1:$port/route")
  case $reply in
    *'"parametervalue"'*) ;;
    *) echo "$label: getparameter did not answer with the parameter: $reply" >&2; exit 1 ;;
  esac
done

for target in "central:$central_port" "front:$front_port"; do
  label=${target%%:*} port=${target#*:}
  echo "$label gateway getparameter ($clients clients, ${seconds}s):"
  timeout $((seconds + 60)) "$build/bench_gateway_load" "$port" /route "$body" "$clients" "$seconds" |
    sed "s/^/$label gateway_getparameter /"
done

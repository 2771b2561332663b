#!/usr/bin/env bash
# Type-3 requests mapped through a dapp's operation map to `getparameter`, beside the same
# read asked by name, through the gateway of a node over SQLite, and over MariaDB when
# VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server. Prints both rates and the mapped
# rate as a share of the named one. Loopback only; every load is bounded in time.
#   bench/dapp_map_gateway.sh [CLIENTS] [SECONDS]     (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
clients=${1:-64}
seconds=${2:-5}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

appid=0123456789abcdef0123456789abcdef
form() { python3 -c 'import sys, urllib.parse; print("data=" + urllib.parse.quote(sys.argv[1], safe=""))' "$1"; }
named=$(form '{"functionname":"getparameter","parametername":"maxroomid"}')
mapped=$(form '{"protocoltype":3,"operation":{"prot_opercode":1,"prot_appid":"'$appid'"},"protocol":{"parametername":"maxroomid"}}')

# The dapp and its map row, written once the node has made its tables; a few hundred other
# dapps with maps of their own stand beside it.
map_sql() {
  echo "INSERT INTO dapp (sid, appid, title) VALUES ('bench-dapp', '$appid', 'bench');"
  echo "INSERT INTO dapp_operation (sid, appid, opercode, modulename, functionname) VALUES ('bench-op', '$appid', 1, 'fun', 'getparameter');"
  for i in $(seq 500); do
    echo "INSERT INTO dapp (sid, appid, title) VALUES ('d$i', 'app$i', 'other');"
    echo "INSERT INTO dapp_operation (sid, appid, opercode, modulename, functionname) VALUES ('o$i', 'app$i', 1, 'fun', 'getparameter');"
  done
}

# rate LABEL PORT BODY NAME: loads the node with BODY and prints its requests per second.
rate() {
  local label=$1 port=$2 body=$3 name=$4
  local reply
  reply=$(curl -s --max-time 5 -d "$body" "http://127.0.0.1:$port/route")
  case $reply in
    *'"parametervalue"'*) ;;
    *) echo "$label $name: no parameter in the reply: $reply" >&2; return 1 ;;
  esac
  timeout $((seconds + 60)) "$build/bench_gateway_load" "$port" /route "$body" "$clients" "$seconds" |
    sed "s/^/$label $name /" | tee "$tmp/$label-$name.out" >&2
  awk '$3 == "requests_per_second" { print $4 }' "$tmp/$label-$name.out"
}

# load_node LABEL DATABASE_SECTION WRITE_COMMAND...: a node on that database, the map written
# with the command (reading SQL on its input), both loads, stopped.
load_node() {
  local label=$1 database_section=$2
  shift 2
  start_bench_node "$build/vynode" "$tmp/$label" fun_getparameter "$database_section"
  map_sql | "$@"
  echo "$label ($clients clients, ${seconds}s each):"
  local by_name by_map
  by_name=$(rate "$label" "$bench_node_port" "$named" named)
  by_map=$(rate "$label" "$bench_node_port" "$mapped" mapped)
  python3 -c 'import sys; n, m = float(sys.argv[2]), float(sys.argv[3]); print(f"{sys.argv[1]} named {n:.0f}/s mapped {m:.0f}/s mapped/named {m / n:.2f}")' \
    "$label" "$by_name" "$by_map"
  stop_bench_node
}

load_node sqlite "$(sqlite_section "$tmp/sqlite/vydb.sqlite3")" sqlite3 "$tmp/sqlite/vydb.sqlite3"

if [ -n "${VYNODE_TEST_MYSQL_HOST:-}" ]; then
  create_bench_mysql_database
  load_node mariadb "$(mysql_section)" mysql_client "$bench_mysql_database"
fi

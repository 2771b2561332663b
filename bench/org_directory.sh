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

bench_on_each_database "organisation directory" bench_org_directory --orgs "$orgs" --types "$types" \
  --selected "$selected" --clients "$clients" --requests "$requests"

#!/usr/bin/env bash
# Activity lists through the gateway of a node over SQLite, and over MariaDB when
# VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server: ACTIVITIES activities of which the
# viewers see VISIBLE; bench_activity_lists prints pages per second, p50/p99 and failed reads.
#   bench/activity_lists.sh [ACTIVITIES] [VISIBLE] [CLIENTS] [REQUESTS]   (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
activities=${1:-100000}
visible=${2:-2000}
clients=${3:-16}
requests=${4:-4000}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

bench_on_each_database "activity lists" bench_activity_lists --activities "$activities" --visible "$visible" \
  --clients "$clients" --requests "$requests"

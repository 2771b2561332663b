#!/usr/bin/env bash
# The moments feed through the gateway of a node over SQLite, and over MariaDB when
# VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server: MOMENTS moments of which the viewer
# may see VISIBLE; bench_moments_feed prints pages per second, p50/p99 and failed pages.
#   bench/moments_feed.sh [MOMENTS] [VISIBLE] [CLIENTS] [REQUESTS]   (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
moments=${1:-100000}
visible=${2:-2000}
clients=${3:-16}
requests=${4:-5000}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

bench_on_each_database "moments feed" bench_moments_feed --moments "$moments" --visible "$visible" \
  --clients "$clients" --requests "$requests"

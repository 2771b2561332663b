#!/usr/bin/env bash
# Likes toggled and pages of 20 comments read through the gateway of a node over SQLite, and
# over MariaDB when VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server, on an item with
# 10,000 comments and 50,000 votes; bench_item_reactions prints toggles per second, the
# p50/p99 toggle and page times and whether the stored like count matches the like rows.
#   bench/item_reactions.sh [TOGGLES] [PAGES] [SENDERS]   (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
toggles=${1:-10000}
pages=${2:-2000}
senders=${3:-32}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

bench_on_each_database "item reactions" bench_item_reactions --toggles "$toggles" --pages "$pages" --senders "$senders"

#!/usr/bin/env bash
# Points transfers through the gateway of a node over SQLite, and over MariaDB when
# VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server: many logged-in users pay each
# other 0.1 points; bench_points_transfers prints vouchers per second, the p50/p99 reply
# times and whether the totals stayed exact.
#   bench/points_transfers.sh [USERS] [SENDERS] [TRANSFERS]   (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
users=${1:-200}
senders=${2:-32}
transfers=${3:-10000}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

bench_on_each_database "points transfers" bench_points_transfers --users "$users" --senders "$senders" --transfers "$transfers"

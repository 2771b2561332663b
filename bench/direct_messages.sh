#!/usr/bin/env bash
# Direct messages through the gateway of a node over SQLite, and over MariaDB when
# VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server: many logged-in users with bound
# websocket links send to each other; bench_direct_messages prints messages per second,
# the p50/p99 time from the POST to the receiver's frame and frames received over expected.
# Beside each, bench_raw_messages writes the same rows with the bare driver (as many MariaDB
# connections as senders) and the node's rate over the raw one is printed.
#   bench/direct_messages.sh [USERS] [SENDERS] [MESSAGES]   (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
users=${1:-200}
senders=${2:-64}
messages=${3:-20000}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

raw_rate_name=messages_per_second
raw_args=(--kind direct --users "$users" --messages "$messages" --connections "$senders")
bench_on_each_database "direct messages" bench_direct_messages --users "$users" --senders "$senders" --messages "$messages"

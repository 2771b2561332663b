#!/usr/bin/env bash
# Conversation lists and history pages through the gateway of a node over SQLite, and over
# MariaDB when VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server: users with
# CONVERSATIONS conversations each among MESSAGES stored messages read their lists and pages;
# bench_conversation_reads prints reads per second, p50/p99 and the reads' query plans.
#   bench/conversation_reads.sh [USERS] [CONVERSATIONS] [MESSAGES] [READERS]   (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
users=${1:-1000}
conversations=${2:-200}
messages=${3:-200000}
readers=${4:-32}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"

trap 'clean_up_bench "$tmp"' EXIT

bench_on_each_database "conversation reads" bench_conversation_reads --users "$users" --conversations "$conversations" \
  --messages "$messages" --readers "$readers"

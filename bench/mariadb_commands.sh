#!/usr/bin/env bash
# The commands and statements a MariaDB server gets per direct message: two short runs of
# bench_direct_messages on a fresh node each, the server's global counters read around each,
# the difference of the two runs divided by the difference of their message counts (so the
# logins and the set-up cancel out). Needs a server of its own (nothing else on it), named by
# VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD.
#   bench/mariadb_commands.sh [MESSAGES]     (after a build into build/, or BUILD=dir)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
messages=${1:-2000}
users=50
senders=16
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"
trap 'clean_up_bench "$tmp"' EXIT
[ -n "${VYNODE_TEST_MYSQL_HOST:-}" ] || { echo "VYNODE_TEST_MYSQL_HOST names no server" >&2; exit 1; }

counters="Questions Com_stmt_prepare Com_stmt_execute Com_stmt_close Com_stmt_reset Com_admin_commands Com_begin
Com_commit Com_rollback Com_select Com_insert Com_set_option"

read_counters() {
  local names
  names=$(printf "'%s'," $counters)
  mysql_client -N -e "SHOW GLOBAL STATUS WHERE Variable_name IN (${names%,})" | sort
}

# run_counted MESSAGES FILE: the counters' growth over one run, "name delta" per line.
run_counted() {
  local before after
  create_bench_mysql_database
  before=$(read_counters)
  bench_on_node mariadb "$(mysql_section)" "direct messages" bench_direct_messages --users "$users" \
    --senders "$senders" --messages "$1" --db mysql --server "$VYNODE_TEST_MYSQL_HOST" \
    --dbport "${VYNODE_TEST_MYSQL_PORT:-3306}" --database "$bench_mysql_database" \
    --user "$VYNODE_TEST_MYSQL_USER" --password "$VYNODE_TEST_MYSQL_PASSWORD" >/dev/null
  after=$(read_counters)
  mysql_client -e "DROP DATABASE \`$bench_mysql_database\`"
  bench_mysql_database=
  join <(echo "$before") <(echo "$after") | awk '{print $1, $3 - $2}' >"$2"
  rm -rf "$tmp/mariadb"
}

run_counted "$messages" "$tmp/short"
run_counted $((messages * 2)) "$tmp/long"
echo "mariadb commands per direct message ($users users, $senders senders; $messages messages more in the second run):"
join "$tmp/short" "$tmp/long" | awk -v n="$messages" '{printf "mariadb %s_per_message %.2f\n", $1, ($3 - $2) / n}'

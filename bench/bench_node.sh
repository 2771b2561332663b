# Shared by the gateway benchmarks: starts and stops a node on loopback.
# shellcheck shell=bash

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

bench_node_pid=

# start_bench_node BINARY FOLDER EXEMPT_KEYS DATABASE_SECTION [MORE_TOML]: a node whose exempt
# operations are EXEMPT_KEYS (separated by spaces), with MORE_TOML added to its settings and
# its node TCP port $TCP_PORT (default: any); sets bench_node_port once it answers.
start_bench_node() {
  local binary=$1 folder=$2 exempt=$3 database_section=$4 more_toml=${5:-}
  bench_node_port=$(free_port)
  mkdir -p "$folder"
  cat >"$folder/site.toml" <<TOML
[server]
bind = "127.0.0.1"
web_port = $bench_node_port
port = ${TCP_PORT:-0}
udp_port = 0
${IO_THREADS:+io_threads = $IO_THREADS}
${WORKERS:+workers = $WORKERS}
[auth]
type = "jwt"
key = "bench-key"
url = "localhost"
exempt = [$(printf '"%s", ' $exempt)]
$database_section
$more_toml
TOML
  "$binary" --config "$folder/site.toml" --workdir "$folder" >"$folder/node.log" 2>&1 &
  bench_node_pid=$!
  local _
  for _ in $(seq 300); do
    curl -s -o /dev/null "http://127.0.0.1:$bench_node_port/" && return 0
    kill -0 "$bench_node_pid" 2>/dev/null || { cat "$folder/node.log"; return 1; }
    sleep 0.1
  done
  echo "node did not answer" >&2
  return 1
}

stop_bench_node() {
  [ -n "$bench_node_pid" ] || return 0
  kill "$bench_node_pid" 2>/dev/null || true
  wait "$bench_node_pid" 2>/dev/null || true
  bench_node_pid=
}

sqlite_section() {
  printf '[database]\ntype = "sqlite3"\n[database.conn]\npath = "%s"\n' "$1"
}

mysql_client() {
  MYSQL_PWD=$VYNODE_TEST_MYSQL_PASSWORD mariadb --no-defaults -h "$VYNODE_TEST_MYSQL_HOST" \
    -P "${VYNODE_TEST_MYSQL_PORT:-3306}" -u "$VYNODE_TEST_MYSQL_USER" "$@"
}

bench_mysql_database=

# A fresh database on the test server named by VYNODE_TEST_MYSQL_*; mysql_section names it.
create_bench_mysql_database() {
  bench_mysql_database=vyb_$(openssl rand -hex 6)
  mysql_client -e "CREATE DATABASE \`$bench_mysql_database\` CHARACTER SET utf8mb4"
}

mysql_section() {
  printf '[database]\ntype = "mysql"\n[database.conn]\nserver = "%s"\nport = %s\ndatabase = "%s"\nuser = "%s"\npassword = "%s"\n' \
    "$VYNODE_TEST_MYSQL_HOST" "${VYNODE_TEST_MYSQL_PORT:-3306}" "$bench_mysql_database" \
    "$VYNODE_TEST_MYSQL_USER" "$VYNODE_TEST_MYSQL_PASSWORD"
}

# Set by a script that puts the node beside bench_raw_messages: the node program's figure to
# compare and the raw program's arguments (without its database).
raw_rate_name=
raw_args=()
raw_mysql_database=

# beside_raw LABEL NODE_OUTPUT: when raw_rate_name is set, bench_raw_messages writes the same
# rows on a fresh database of the label's kind; prints its rate and the node's over it.
beside_raw() {
  local label=$1 node_output=$2 raw_output
  [ -n "$raw_rate_name" ] || return 0
  local database=(--db sqlite --path "$tmp/raw-sqlite.sqlite3")
  if [ "$label" = mariadb ]; then
    raw_mysql_database=vyb_$(openssl rand -hex 6)
    mysql_client -e "CREATE DATABASE \`$raw_mysql_database\` CHARACTER SET utf8mb4"
    database=(--db mysql --server "$VYNODE_TEST_MYSQL_HOST" --dbport "${VYNODE_TEST_MYSQL_PORT:-3306}"
      --database "$raw_mysql_database" --user "$VYNODE_TEST_MYSQL_USER" --password "$VYNODE_TEST_MYSQL_PASSWORD")
  fi
  raw_output=$(timeout 900 "$build/bench_raw_messages" "${raw_args[@]}" "${database[@]}")
  echo "$raw_output" | sed "s/^/$label /"
  awk -v label="$label" -v name="$raw_rate_name" '
    FILENAME == "-" && $1 == "raw_messages_per_second" { raw = $2 }
    FILENAME != "-" && $1 == name { node = $2 }
    END { if (raw > 0) printf "%s node_over_raw %.2f\n", label, node / raw }' "$node_output" - <<<"$raw_output"
}

# clean_up_bench FOLDER: stops the node, drops the bench databases, removes the folder.
clean_up_bench() {
  stop_bench_node
  local database
  for database in "$bench_mysql_database" "$raw_mysql_database"; do
    [ -z "$database" ] || mysql_client -e "DROP DATABASE IF EXISTS \`$database\`" || true
  done
  rm -rf "$1"
}

# on_each_database FUNCTION ARGS...: FUNCTION LABEL DATABASE_SECTION ARGS... DRIVER_ARGS... for a
# fresh SQLite file, then for a fresh MariaDB database when VYNODE_TEST_MYSQL_HOST names a
# server; DRIVER_ARGS name the database to a bench program. Needs $tmp.
on_each_database() {
  local function=$1
  shift
  "$function" sqlite "$(sqlite_section "$tmp/sqlite/vydb.sqlite3")" "$@" --db sqlite --path "$tmp/sqlite/vydb.sqlite3"
  if [ -n "${VYNODE_TEST_MYSQL_HOST:-}" ]; then
    create_bench_mysql_database
    "$function" mariadb "$(mysql_section)" "$@" \
      --db mysql --server "$VYNODE_TEST_MYSQL_HOST" --dbport "${VYNODE_TEST_MYSQL_PORT:-3306}" \
      --database "$bench_mysql_database" --user "$VYNODE_TEST_MYSQL_USER" --password "$VYNODE_TEST_MYSQL_PASSWORD"
  fi
}

# bench_on_each_database TITLE PROGRAM ARGS...: build/PROGRAM against a fresh node on each
# database (on_each_database); each line it prints is labelled with the database. Needs $build.
bench_on_each_database() { on_each_database bench_on_node "$@"; }

# bench_on_node LABEL DATABASE_SECTION TITLE PROGRAM ARGS...: one node on that database, the
# program run against it (at most 15 minutes), the node stopped.
bench_on_node() {
  local label=$1 database_section=$2 title=$3 program=$4
  shift 4
  start_bench_node "$build/vynode" "$tmp/$label" fun_loginfortype "$database_section"
  echo "$label $title:"
  timeout 900 "$build/$program" --port "$bench_node_port" "$@" | tee "$tmp/$label.out" | sed "s/^/$label /"
  stop_bench_node
  beside_raw "$label" "$tmp/$label.out"
}

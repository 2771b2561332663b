#!/usr/bin/env bash
# Requests per second of the gateway (an exempt operation that touches no database) beside
# nginx serving a static reply of the same size, both with Connection: close, in one run.
#   bench/gateway_vs_nginx.sh [CLIENTS] [SECONDS]     (after a build into build/, or BUILD=dir)
# NGINX_WORKERS sets nginx's worker processes (default auto: one a core); IO_THREADS and
# WORKERS set the node's I/O threads and workers (default: its own). To compare on fewer
# cores, run it under taskset, e.g. taskset -c 0-7.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
clients=${1:-64}
seconds=${2:-5}
tmp=$(mktemp -d)
source "$root/bench/bench_node.sh"
trap 'stop_bench_node; [ -f $tmp/nginx.pid ] && kill $(cat $tmp/nginx.pid) 2>/dev/null; rm -rf $tmp' EXIT

start_bench_node "$build/vynode" "$tmp/node" fun_bench_nothing "$(sqlite_section "$tmp/node/vydb.sqlite3")"
node_port=$bench_node_port
nginx_port=$(free_port)
body='data=%7B%22functionname%22%3A%22bench_nothing%22%7D'
reply=$(curl -s -d "$body" "http://127.0.0.1:$node_port/route")

# nginx answers every POST with the same bytes the gateway sends as its body.
printf '%s' "$reply" >"$tmp/reply.json"
cat >"$tmp/nginx.conf" <<NGINX
worker_processes ${NGINX_WORKERS:-auto};
pid $tmp/nginx.pid;
error_log $tmp/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 '$(cat "$tmp/reply.json" | tr -d '\n')'; }
  }
}
NGINX
nginx -c "$tmp/nginx.conf" -p "$tmp"
sleep 0.3

echo "gateway (vynode, io_threads ${IO_THREADS:-default}, workers ${WORKERS:-default}; $clients clients, ${seconds}s):"
"$build/bench_gateway_load" "$node_port" /route "$body" "$clients" "$seconds"
echo "nginx static reply of the same size (worker_processes ${NGINX_WORKERS:-auto}):"
"$build/bench_gateway_load" "$nginx_port" /route "$body" "$clients" "$seconds"

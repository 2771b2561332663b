#!/usr/bin/env bash
# Starts a node exactly as scripts/run does, on a fresh working folder, runs the README's
# first-steps commands against it, then starts it a second time on the same folder.
# Usage: first_steps_test.sh VYNODE_BINARY
set -euo pipefail
binary=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
workdir=$tmp/run
node_group=
link=
cleanup() {
  if [ -n "$link" ]; then kill "$link" 2>/dev/null || true; fi
  if [ -n "$node_group" ]; then kill -TERM -- "-$node_group" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*"
  echo "--- node console"; cat "$tmp/node.log" 2>/dev/null || true
  echo "--- command output"; cat "$tmp/steps.log" 2>/dev/null || true
  exit 1
}

read -r web_port tcp_port udp_port sms_port < <(python3 -c '
import socket
socks = [socket.socket() for _ in range(4)]
for s in socks: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in socks))')

# start_node: scripts/run in a process group of its own, until the node prints its ports.
start_node() {
  : >"$tmp/node.log"
  VYNODE_BINARY=$binary VYNODE_WORKDIR=$workdir VYNODE_WEB_PORT=$web_port VYNODE_TCP_PORT=$tcp_port \
    VYNODE_UDP_PORT=$udp_port VYNODE_SMS_PORT=$sms_port setsid "$root/scripts/run" >"$tmp/node.log" 2>&1 &
  node_group=$!
  for _ in $(seq 100); do
    grep -q "web port $web_port" "$tmp/node.log" && grep -q "sms stand-in on" "$tmp/node.log" && return 0
    kill -0 "$node_group" 2>/dev/null || fail "scripts/run stopped"
    sleep 0.2
  done
  fail "the node did not start"
}
stop_node() {
  kill -TERM -- "-$node_group"
  while kill -0 "$node_group" 2>/dev/null; do sleep 0.1; done
  node_group=
}

start_node
[ -f "$workdir/var/vynode.sqlite3" ] || fail "no database file under the working folder"
grep -q '^key = "[0-9a-f]\{64\}"$' "$workdir/vynode.toml" || fail "no generated auth.key"

# The README's commands, each run in this shell so the variables they set carry over; a code
# placeholder takes the last code the SMS stand-in printed.
mapfile -t steps < <(awk '/^## First steps/ {on = 1; next} /^## / {on = 0} on && /^    [^ #]/' "$root/README.md")
[ ${#steps[@]} -ge 8 ] || fail "the README's first-steps commands were not found"
: >"$tmp/steps.log"
for step in "${steps[@]}"; do
  step=${step/#    /}
  step=${step//127.0.0.1:10504/127.0.0.1:$web_port}
  if [[ $step == *NNNN* ]]; then
    code=$(grep -o '验证码是[0-9]*' "$tmp/node.log" | tail -n 1 | grep -o '[0-9]*$')
    [ -n "$code" ] || fail "no SMS code on the console"
    step=${step//NNNN/$code}
  fi
  eval "$step" >>"$tmp/steps.log" 2>&1 || fail "$step"
  [[ $step == *'&' ]] && link=$!
  last_step=$step
done
[ -n "${BOB_ID:-}" ] && [ "$BOB_ID" != null ] || fail "Bob's account was not created"
[[ ${ALICE:-} == Bearer* ]] || fail "Alice did not log in"

# The bind may still be on its way when the message goes: a later message reaches the link.
for _ in $(seq 10); do
  grep -q '"msg":"hello Bob"' "$tmp/steps.log" && break
  sleep 1
  eval "$last_step" >>"$tmp/steps.log" 2>&1
done
grep -q '"msg":"hello Bob"' "$tmp/steps.log" || fail "Bob's link got no frame"
grep -q "\"tovyid\":$BOB_ID" "$tmp/steps.log" || fail "the frame does not name Bob"

# A second run keeps the settings, the key and the accounts.
key=$(grep '^key = ' "$workdir/vynode.toml")
stop_node
start_node
grep -q "new auth.key" "$tmp/node.log" && fail "the second run wrote new settings"
[ "$(grep '^key = ' "$workdir/vynode.toml")" = "$key" ] || fail "the second run changed the key"
login=$(curl -s "127.0.0.1:$web_port/route" --data-urlencode \
  'data={"functionname":"loginfortype","logintype":0,"username":"13800000001","password":"First-steps1"}')
[ "$(jq -r .code <<<"$login")" = 0 ] || fail "Alice cannot log in after the second start: $login"
echo "first steps: passed"

#!/usr/bin/env bash
# handshake_demo_test.sh DEMO SANDBOX
#
# Runs inside a sandbox: an owner process and a member that attaches in the same network
# namespace complete the handshake; a member in a nested sandbox (another network namespace)
# hears nothing and gives up, and the owner never hears of it.
set -euo pipefail
demo=$1
sandbox=$2
work=$(mktemp -d)
trap 'kill "$owner" 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- owner:"; cat "$work/owner"; exit 1; }

"$demo" owner "isolation check" > "$work/owner" &
owner=$!
for _ in $(seq 100); do
    grep -q "^owner: attached to the bus" "$work/owner" && break
    sleep 0.05
done
grep -q "^owner: assumed ownership of DemoValueMessage_10" "$work/owner" || fail "owner did not start"

if "$sandbox" "$demo" attach > "$work/elsewhere"; then
    fail "a member in another network namespace received: $(cat "$work/elsewhere")"
fi
grep -q "^attach: no owner answered within 5 s" "$work/elsewhere" || fail "unexpected: $(cat "$work/elsewhere")"
if grep -q "peer" "$work/owner"; then
    fail "the owner heard a member of another network namespace"
fi

"$demo" attach > "$work/here" || fail "attach failed: $(cat "$work/here")"
grep -q '^attach: received from the owner: "isolation check" (serial 1)$' "$work/here" || fail "$(cat "$work/here")"
pid=$(sed -n 's/^attach: attached to the bus as process \([0-9]*\) .*/\1/p' "$work/here")
for _ in $(seq 100); do
    grep -q "^owner: peer $pid started, re-sending \"isolation check\"" "$work/owner" && break
    sleep 0.05
done
grep -q "^owner: peer $pid started" "$work/owner" || fail "owner did not see peer $pid"

if "$demo" bogus 2> "$work/usage"; then fail "a bad role was accepted"; fi
grep -q "^usage: bus_handshake_demo owner \[TEXT\] | attach$" "$work/usage" || fail "no usage text"
echo "PASS"

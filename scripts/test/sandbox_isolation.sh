#!/usr/bin/env bash
# Runs inside scripts/sandbox: the appliance's trees are fresh and private, only the
# loopback interface exists, and this shell is alone in its PID namespace.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }

for d in /quorin /tavix /etc/quorin /usr/local/etc /data; do
    [ -d "$d" ] || fail "$d missing"
    [ -z "$(ls -A "$d")" ] || fail "$d not empty"
done
[ -z "$(ls -A /tmp)" ] || case "$(pwd -P)" in /tmp/*) ;; *) fail "/tmp not empty" ;; esac
links=$(ip -o link show | awk -F': ' '{print $2}')
[ "$links" = "lo" ] || fail "interfaces: $links"
[ -f /etc/passwd ] || fail "host /etc not visible"
touch /quorin/probe /etc/quorin/probe || fail "appliance trees not writable"
[ "$(ps -e --no-headers | wc -l)" -lt 10 ] || fail "host processes visible"
echo "sandbox isolation: ok"

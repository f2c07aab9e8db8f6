#!/usr/bin/env bash
# netif-pair inside the sandbox: default and given addresses, a labelled alias, the peer
# in a child namespace, carrier changes, removal, and the refusal to touch foreign links.
set -euo pipefail
N=$(dirname "$0")/../netif-pair
fail() { echo "FAIL: $*" >&2; exit 1; }

"$N" add
ip -o -4 addr show eth0 | grep -q 'inet 169.254.50.1/24' || fail "default address of eth0"
ip -o -4 addr show eth0peer | grep -q 'inet 169.254.50.2/24' || fail "default address of eth0peer"
ip route show 224.0.0.0/4 | grep -q 'dev eth0' || fail "multicast route"
[ "$(cat /proc/sys/net/ipv4/conf/eth0/accept_local)" = 1 ] || fail "accept_local"
[ "$(cat /proc/sys/net/ipv4/conf/eth0peer/rp_filter)" = 0 ] || fail "rp_filter"

"$N" carrier eth0 off
sleep 0.1
[ "$(cat /sys/class/net/eth0/carrier)" = 0 ] || fail "carrier off"
"$N" carrier eth0 on
for _ in $(seq 50); do [ "$(cat /sys/class/net/eth0/carrier)" = 1 ] && break; sleep 0.05; done
[ "$(cat /sys/class/net/eth0/carrier)" = 1 ] || fail "carrier on"
"$N" del eth0
[ ! -e /sys/class/net/eth0 ] || fail "del"

"$N" add eth0 eth1 --addr 192.0.2.10/24 --peer-addr 198.51.100.10/24 --alias eth0:1=192.0.2.11/24
ip -o -4 addr show eth0 | grep -q 'inet 192.0.2.11/24 .* eth0:1' || fail "alias label"
ip -o -4 addr show eth1 | grep -q 'inet 198.51.100.10/24' || fail "peer address"

"$N" add eth2 eth2peer --addr 169.254.60.1/24 --peer-addr 169.254.60.2/24 --peer-netns
[ ! -e /sys/class/net/eth2peer ] || fail "peer left in the sandbox's namespace"
"$N" exec eth2 ip -o -4 addr show eth2peer | grep -q 'inet 169.254.60.2/24' || fail "peer address in its namespace"
# A datagram crosses from the sandbox's namespace to the peer's.
"$N" exec eth2 python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("169.254.60.2", 9999)); s.settimeout(5)
open("/tmp/ready", "w").close()
print(s.recv(64).decode())' > /tmp/received &
for _ in $(seq 100); do [ -e /tmp/ready ] && break; sleep 0.05; done
python3 -c 'import socket; socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"hello", ("169.254.60.2", 9999))'
wait
[ "$(cat /tmp/received)" = hello ] || fail "peer not reachable"
"$N" carrier eth2 off
sleep 0.1
[ "$(cat /sys/class/net/eth2/carrier)" = 0 ] || fail "carrier off across namespaces"
"$N" del eth2

ip link add stranger type veth peer name stranger2
if "$N" add eth5 2> /tmp/err; then fail "a foreign link was not refused"; fi
grep -q 'refusing to run: link stranger' /tmp/err || fail "refusal message"
echo "netif-pair: all checks passed"

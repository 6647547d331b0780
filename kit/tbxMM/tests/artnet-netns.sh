#!/usr/bin/env bash
# Runs an Art-Net test program inside a network of its own: two network
# namespaces joined by a veth pair on a /24, so that broadcasts are real
# and nothing leaves the machine. The program runs in the first namespace
# and learns of the second through ARTNET_PEER_NS, ARTNET_HOST, ARTNET_PEER
# and ARTNET_IFACE. Where namespaces cannot be made (no privilege), it runs
# on the loopback with ARTNET_HOST=127.0.0.1 and no peer namespace.
set -uo pipefail

ns=orxan$$
a=${ns}a b=${ns}b
host=10.201.7.1 peer=10.201.7.2

cleanup() {
  ip netns del "$a" 2>/dev/null
  ip netns del "$b" 2>/dev/null
}
trap cleanup EXIT

make_net() {
  ip netns add "$a" && ip netns add "$b" &&
    ip link add "${ns}x" type veth peer name "${ns}y" &&
    ip link set "${ns}x" netns "$a" && ip link set "${ns}y" netns "$b" &&
    ip -n "$a" addr add "$host/24" broadcast + dev "${ns}x" &&
    ip -n "$b" addr add "$peer/24" broadcast + dev "${ns}y" &&
    ip -n "$a" link set lo up && ip -n "$b" link set lo up &&
    ip -n "$a" link set "${ns}x" up && ip -n "$b" link set "${ns}y" up
}

if make_net 2>/dev/null; then
  ip netns exec "$a" env ARTNET_PEER_NS="$b" ARTNET_HOST="$host" ARTNET_PEER="$peer" ARTNET_IFACE="${ns}x" "$@"
else
  cleanup
  echo "network namespaces unavailable: loopback only" >&2
  env ARTNET_PEER_NS= ARTNET_HOST=127.0.0.1 ARTNET_PEER=127.0.0.1 ARTNET_IFACE=lo "$@"
fi

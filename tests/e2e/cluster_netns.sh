#!/usr/bin/env bash
# A cluster of three machines on one bridge, each in a network namespace of
# its own (198.51.100.1 the server, .2 a listed client, .3 an instance the
# server does not list), all inside a private network and mount namespace of
# this script, so real broadcasts to 255.255.255.255 happen and stay inside.
#
#   tests/e2e/cluster_netns.sh ZARN_BINARY [HELPER_BINARY]
#
# Checks: the client builds the server's boygrouped graph (nodes, the link,
# the value 0.25); after the server is killed and started again the running
# client reconnects, clears what it built and ends with as many nodes again;
# the server rejects .3; a data frame sent from .3 to the client's UDP port
# changes nothing there; a listed client at .4 that sends 20,000 requests for
# the graph at once gets at most one dump between two of the server's flushes
# (one a frame). Needs root (ip, bridges, namespaces).
set -euo pipefail
# How long an event may take before it counts as never coming: the program
# here is the sanitizer build, which a busy machine may take tens of seconds
# to start and connect.
PATIENCE=${ZARN_NETNS_PATIENCE:-120}

ZARN=${1:?usage: cluster_netns.sh ZARN_BINARY [HELPER_BINARY]}
HELPER=${2:-}
ZARN=$(readlink -f "$ZARN")
. "$(dirname "$(readlink -f "$0")")/cluster_common.sh"
[ -n "$HELPER" ] && HELPER=$(readlink -f "$HELPER")

if [ "$(id -u)" != 0 ]; then
    echo "cluster_netns: needs root, skipped"
    exit 0
fi
if [ -z "${ZARN_CLUSTER_E2E_INNER:-}" ]; then
    exec unshare --net --mount env ZARN_CLUSTER_E2E_INNER=1 "$0" "$ZARN" "$HELPER"
fi

T=$(mktemp -d /tmp/zarn-cluster-e2e.XXXXXX)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$T"
}
trap cleanup EXIT

# The namespaces' names live in this script's own mount namespace.
mount --make-rprivate /
mkdir -p /run/netns
mount -t tmpfs zarn-netns /run/netns
ip link set lo up
ip link add zbr0 type bridge
ip link set zbr0 up
for i in 1 2 3; do
    ip netns add zc$i
    ip link add zv$i type veth peer name zp$i
    ip link set zp$i netns zc$i
    ip link set zv$i master zbr0 up
    ip netns exec zc$i ip link set lo up
    ip netns exec zc$i ip addr add 198.51.100.$i/24 dev zp$i
    ip netns exec zc$i ip link set zp$i up
    ip netns exec zc$i ip route add default dev zp$i
done
# A second listed client on the machine at .2.
ip netns exec zc2 ip addr add 198.51.100.4/24 dev zp2

fail() {
    if [ -n "${ZARN_E2E_KEEP:-}" ]; then cp "$T"/*.log "$T"/*.out "$ZARN_E2E_KEEP"/ 2>/dev/null || true; fi
    zarn_fail cluster_netns "$T" 40 "received \(flush\|ping\) message" "$*"
}

patch_head='<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >'
cat > "$T/sub.znp" <<XML
$patch_head
   <PATCH nodename="sub.znp">
      <NODE id="0" nodename="IOBox (Value Advanced)">
         <PIN pinname="Y Input Value" slicecount="1" values="0.25"/>
      </NODE>
      <NODE id="1" nodename="IOBox (Value Advanced)">
      </NODE>
      <LINK srcnodeid="0" srcpinname="Y Output Value" dstnodeid="1" dstpinname="Y Input Value"/>
   </PATCH>
XML
cat > "$T/server.znp" <<XML
$patch_head
   <PATCH nodename="server.znp">
      <NODE id="0" nodename="Boygroup (ZARN Server)">
         <PIN pinname="Clients" slicecount="2" values="198.51.100.2,198.51.100.4"/>
         <PIN pinname="Log to TTY" slicecount="1" values="Connection"/>
      </NODE>
      <NODE id="1" nodename="LogFile (ZARN)">
         <PIN pinname="Filename" slicecount="1" values="$T/server.log"/>
         <PIN pinname="Threshold" slicecount="1" values="Debug"/>
      </NODE>
      <NODE id="2" nodename="sub.znp" managers="boygroup">
      </NODE>
   </PATCH>
XML
watch() {
    cat > "$T/$1.znp" <<XML
$patch_head
   <PATCH nodename="$1.znp">
      <NODE id="0" nodename="Boygroup (ZARN Client)">
         <PIN pinname="Log to TTY" slicecount="1" values="Full"/>
      </NODE>
      <NODE id="1" nodename="LogFile (ZARN)">
         <PIN pinname="Filename" slicecount="1" values="$T/$1.log"/>
         <PIN pinname="Threshold" slicecount="1" values="Debug"/>
      </NODE>
   </PATCH>
XML
}
watch c1
watch c3
mkdir -p "$T/c1" "$T/c3"

run_in() {
    local ns=$1
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= ip netns exec "$ns" "$ZARN" /allowmultiple "$@" \
        >>"$T/$ns.out" 2>&1 &
    PIDS+=($!)
}

run_in zc1 /server /o "$T/server.znp"
SERVER=$!
run_in zc2 /client 198.51.100.1 "$T/c1" /o "$T/c1.znp"
CLIENT=$!

zarn_wait_for "$T/c1.log" "received create node IOBox (Value Advanced)" "$PATIENCE" || fail "the client built no node"
zarn_wait_for "$T/c1.log" "received connect" "$PATIENCE" || fail "the client made no link"
zarn_wait_for "$T/c1.log" "= 0.25" "$PATIENCE" || fail "the client received no value 0.25"
built=$(grep -c "received create node" "$T/c1.log")

# The instance at .3 is not on the server's list.
run_in zc3 /client 198.51.100.1 "$T/c3" /o "$T/c3.znp"
zarn_wait_for "$T/server.log" "Network rejects connection request from host 198.51.100.3" "$PATIENCE" ||
    fail "the server did not reject 198.51.100.3"

# A data frame from .3 to the client's cluster port: a create node packet
# followed by a flush. The client hears only its server.
if [ -n "$HELPER" ]; then
    ip netns exec zc3 "$HELPER" 198.51.100.2 3333 "Boygroup (ZARN Client)" || fail "the helper could not send"
fi

# The server dies (no orderly quit that would take its nodes down on the
# clients) and comes back; the client keeps running.
kill -KILL "$SERVER"
wait "$SERVER" 2>/dev/null || true
zarn_wait_for "$T/c1.log" "NOT connected" "$PATIENCE" || fail "the client did not notice the server leaving"
run_in zc1 /server /o "$T/server.znp"
zarn_wait_for "$T/c1.log" "clearing graph with $built nodes" "$PATIENCE" || fail "the client did not clear its $built nodes"
zarn_wait_for "$T/c1.log" "graph cleared" "$PATIENCE" || fail "the client did not finish clearing"
for _ in $(seq $((PATIENCE * 10))); do
    # Nodes built since the last clear.
    after=$(tac "$T/c1.log" | sed '/graph cleared/q' | grep -c "received create node" || true)
    [ "$after" -ge "$built" ] && break
    sleep 0.1
done
[ "$after" = "$built" ] || fail "the client built $after nodes after reconnecting, not $built"
if [ -n "$HELPER" ] && grep -q "received create node Boygroup (ZARN Client)" "$T/c1.log"; then
    fail "the client took a frame from 198.51.100.3"
fi
kill -0 "$CLIENT" 2>/dev/null || fail "the client ended"

# A client that repeats its request for the graph: the requests of a frame
# give one dump, so no two clear graphs come without a flush between them.
if [ -n "$HELPER" ]; then
    flood=$(ip netns exec zc2 "$HELPER" --flood-dumps 198.51.100.4 198.51.100.1 3333 20000) ||
        fail "the flooding client could not run"
    echo "cluster_netns: $flood"
    most=$(echo "$flood" | sed -n 's/.*between two flushes \([0-9]*\)$/\1/p')
    clears=$(echo "$flood" | sed -n 's/^clear graphs \([0-9]*\),.*/\1/p')
    [ -n "$most" ] && [ "$most" -le 1 ] || fail "the server answered more than one request a frame: $flood"
    [ -n "$clears" ] && [ "$clears" -ge 1 ] || fail "the server did not answer the requests: $flood"
    kill -0 "$CLIENT" 2>/dev/null || fail "the client ended during the flood"
fi
echo "cluster_netns: the client built $built nodes, rebuilt them after the server came back"
echo "1 passed, 0 failed"

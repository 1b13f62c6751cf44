#!/usr/bin/env bash
# Network listeners under a flood, inside a network namespace of this script
# with only loopback: patch-run at the program's own pace runs a patch of
# NODES UDP (Network Server) nodes (CASE "udp") or TCP (Network Server) nodes
# (CASE "tcp") while net-flood floods them from 127.0.0.1 (UDP: 65,000-byte
# datagrams to the ports in turn; TCP: PEERS connections to each port that
# write as fast as they can and never read). The control is the same patch
# with one such node under the same flood, measured in the same run. The
# flooded run must keep at least half the control's frames, hold no frame
# much longer than the control did, and take not much more memory.
#
#   tests/e2e/network_flood_netns.sh PATCH_RUN NET_FLOOD CASE
#
# ZARN_FLOOD_NODES (UDP 100, TCP 50), ZARN_FLOOD_PEERS (8), ZARN_FLOOD_SECONDS
# (each run, 5), ZARN_FLOOD_KEEP (a folder to keep the runs' files in). Needs root (namespaces); says so and passes without it.
set -euo pipefail

PATCH_RUN=$(readlink -f "${1:?usage: network_flood_netns.sh PATCH_RUN NET_FLOOD CASE}")
FLOOD=$(readlink -f "${2:?usage: network_flood_netns.sh PATCH_RUN NET_FLOOD CASE}")
CASE=${3:?usage: network_flood_netns.sh PATCH_RUN NET_FLOOD CASE}
if [ "$CASE" = udp ]; then NODES=${ZARN_FLOOD_NODES:-100}; else NODES=${ZARN_FLOOD_NODES:-50}; fi
PEERS=${ZARN_FLOOD_PEERS:-8}
SECONDS_EACH=${ZARN_FLOOD_SECONDS:-5}
FIRST_PORT=20000

. "$(dirname "$(readlink -f "$0")")/netns_enter.sh"
. "$(dirname "$(readlink -f "$0")")/cluster_common.sh"
zarn_enter_netns network_flood_netns "$0" "$PATCH_RUN" "$FLOOD" "$CASE"

T=$(mktemp -d /tmp/zarn-network-flood.XXXXXX)
RUN=
FLOODER=
cleanup() {
    for pid in $RUN $FLOODER; do kill -KILL "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    if [ -n "${ZARN_FLOOD_KEEP:-}" ]; then cp -r "$T" "$ZARN_FLOOD_KEEP"; fi
    rm -rf "$T"
}
trap cleanup EXIT

fail() { zarn_fail network_flood_netns "$T" 20 "^frame " "$*"; }

# The patch of COUNT listener nodes on the ports from FIRST_PORT on.
patch() {
    local name=$1 count=$2 class
    if [ "$CASE" = udp ]; then class="UDP (Network Server)"; else class="TCP (Network Server)"; fi
    {
        echo '<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >'
        echo "   <PATCH nodename=\"$name.znp\">"
        for i in $(seq 0 $((count - 1))); do
            echo "      <NODE id=\"$((i + 1))\" nodename=\"$class\">"
            echo "         <PIN pinname=\"Local Port\" slicecount=\"1\" values=\"$((FIRST_PORT + i))\"/>"
            echo "      </NODE>"
        done
        echo "   </PATCH>"
    } >"$T/$name.znp"
}

# One run: writes "frames F longest G peak K" to NAME.result (frames within
# the run's seconds, the longest time between two frames in microseconds, the
# peak memory in KB).
round() {
    local name=$1 count=$2 each
    patch "$name" "$count"
    if [ "$CASE" = udp ]; then each=${ZARN_FLOOD_BYTES:-65000}; else each=$PEERS; fi
    "$PATCH_RUN" --own-pace --seconds "$SECONDS_EACH" --frames 100000000 --timings --peak-memory "$T/$name.znp" \
        >"$T/$name.frames" 2>"$T/$name.log" &
    RUN=$!
    "$FLOOD" "$CASE" "$FIRST_PORT" "$count" "$each" "$((SECONDS_EACH + 60))" >"$T/$name.flood" 2>&1 &
    FLOODER=$!
    wait "$RUN" || fail "patch-run failed on the $name patch"
    RUN=
    kill -KILL "$FLOODER" 2>/dev/null || true
    wait "$FLOODER" 2>/dev/null || true
    FLOODER=
    grep -q "runtime error\|Sanitizer" "$T/$name.log" && fail "the $name run reported a fault"
    awk -v end="$SECONDS_EACH" '
        /^frame / { clock = $(NF - 1); if (clock <= end) frames++; if (seen && clock - last > longest) longest = clock - last; last = clock; seen = 1 }
        /^peak memory/ { peak = $3 }
        END { printf "frames %d longest %d peak %d\n", frames, longest * 1000000, peak }' "$T/$name.frames" \
        >"$T/$name.result"
}

round control 1
round flooded "$NODES"
control=$(cat "$T/control.result")
run=$(cat "$T/flooded.result")
echo "network_flood_netns: $CASE control (1 node): $control"
echo "network_flood_netns: $CASE flooded ($NODES nodes): $run"
field() { echo "$1" | sed -n "s/.*$2 \([0-9]*\).*/\1/p"; }
controlFrames=$(field "$control" frames)
controlLongest=$(field "$control" longest)
controlPeak=$(field "$control" peak)
frames=$(field "$run" frames)
longest=$(field "$run" longest)
peak=$(field "$run" peak)
[ "$controlFrames" -ge 10 ] || fail "the control ran $controlFrames frames"
[ $((frames * 2)) -ge "$controlFrames" ] ||
    fail "$NODES flooded nodes ran $frames frames, one flooded node $controlFrames"
# A frame may wait a few of the control's frame times longer than in the
# control, not for the flood.
mean=$((SECONDS_EACH * 1000000 / controlFrames))
held=$((controlLongest * 3 + mean * 20))
[ "$longest" -le "$held" ] ||
    fail "$NODES flooded nodes held a frame for $longest us, one flooded node for $controlLongest us"
# What waits for the frame is bounded: the nodes' queues hold what one loop
# reads between two frames, not what every node could hold.
[ "$peak" -le $((controlPeak * 2 + 262144)) ] ||
    fail "$NODES flooded nodes took $peak KB at the peak, one flooded node $controlPeak KB"
echo "1 passed, 0 failed"

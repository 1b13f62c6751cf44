#!/usr/bin/env bash
# A quiet peer's round trip through a running patch, beside floods into other
# nodes of the same program, end to end: the program, headless, runs its
# frames at its own pace while a quiet peer (net-flood ask) writes a short
# request to a TCP (Network Server) node of the patch and waits for the
# answer, which the patch sends back: the node's "Output" is linked into a UDP
# (Network Client) that sends it to the peer in the same frame. The request
# goes through the socket loop, the frame takes it from the node's queue and
# the answer leaves from the frame's thread. One request waits at a time, the
# next 10-30 ms after the answer, so requests meet the frames at every point
# of their period (1/120 s).
#
# Four situations, each its own program and patch, in this order:
# - alone: the quiet nodes only. The round trip alone is the baseline of the
#   three others: they do the same work, with a flood beside it;
# - udp1: beside 65,000-byte datagrams from 2 senders (net-flood udp) into one
#   UDP (Network Server) node;
# - udp50: the same flood spread over 50 UDP (Network Server) nodes;
# - tcp4: beside 4 TCP connections (net-flood tcp) writing without end into
#   a TCP (Network Server) node.
# Each situation runs RUNS times (the runs take turns, so that the machine's
# load reaches them alike); each run prints the round trips' median, 95th and
# 99th percentile and longest (ms), the frames the patch ran in 3 s of the
# timed stretch (it sends net-flood count a datagram a frame) with the
# longest gap between two, and the processor share of the frame's thread and
# of the busiest thread beside it (the socket loop) over the timed stretch.
# The end gives each situation's range over its runs.
#
# Measured on an 8-core machine while builds beside it kept its load between
# 30 and 68 (release program, two sittings of RUNS=3, ms, median / p99):
# alone 5.2-5.7 / 9.9-36; udp1 5.6-6.6 / 10.8-67; udp50 9.4-15.8 / 22-45;
# tcp4 5.1-5.5 / 11.5-16. The frames kept their pace in every situation
# (about 112 a second: the 1/120 s period and the main loop's 1 ms idle
# sleep). Alone, a request waits for the next frame (half a period on
# average) and the machine's load; udp1 and tcp4 add under a millisecond
# (with udp1 the socket loop makes about 4,900 turns a second). udp50 adds
# the socket loop's turn: each reads up to 256 KB from each of the 50
# flooded sockets before it comes back to the quiet one, about 210 turns a
# second, the loop's time going to copying the datagrams out of the system
# (35%) and into the nodes' queues (38%).
#
# Runs inside a network namespace of its own with only loopback (needs root;
# says so and ends without it): nothing is sent to another address.
#
# usage: bench/socket-loop-round-trip.sh PROGRAM NET_FLOOD
#   PROGRAM: the program (zarn) of a build without sanitizers (a release
#   build's); NET_FLOOD: the net-flood of a build with the tests.
#   ZARN_ROUND_TRIP_RUNS (3), ZARN_ROUND_TRIP_COUNT (timed round trips a run,
#   300), ZARN_ROUND_TRIP_WARM (seconds of untimed round trips first, 2),
#   ZARN_ROUND_TRIP_ONLY (the situations to run, e.g. "alone udp50").
set -euo pipefail

usage="usage: bench/socket-loop-round-trip.sh PROGRAM NET_FLOOD"
PROGRAM=$(readlink -f "${1:?$usage}")
FLOOD=$(readlink -f "${2:?$usage}")
for tool in "$PROGRAM" "$FLOOD"; do
    [ -x "$tool" ] || { echo "socket-loop-round-trip: $tool is missing" >&2; exit 2; }
done
RUNS=${ZARN_ROUND_TRIP_RUNS:-3}
COUNT=${ZARN_ROUND_TRIP_COUNT:-300}
WARM=${ZARN_ROUND_TRIP_WARM:-2}
SITUATIONS=${ZARN_ROUND_TRIP_ONLY:-alone udp1 udp50 tcp4}
ASK_PORT=19700
REPLY_PORT=19701
COUNT_PORT=19699
FIRST_PORT=20000

E2E=$(dirname "$(readlink -f "$0")")/../tests/e2e
. "$E2E/netns_enter.sh"
. "$E2E/cluster_common.sh"
zarn_enter_netns socket-loop-round-trip "$(readlink -f "$0")" "$PROGRAM" "$FLOOD"

T=$(mktemp -d /tmp/zarn-round-trip.XXXXXX)
STARTED=()
stop_all() {
    for pid in "${STARTED[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${STARTED[@]}"; do wait "$pid" 2>/dev/null || true; done
    STARTED=()
}
trap 'stop_all; rm -rf "$T"' EXIT
fail() { zarn_fail socket-loop-round-trip "$T" 20 "^$" "$*"; }

# The patch of a situation: the quiet nodes, a datagram a frame to the frame
# counter, and COUNT flooded nodes of CLASS on the ports from FIRST_PORT on.
patch() {
    local name=$1 class=$2 count=$3
    {
        echo '<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >'
        echo "   <PATCH nodename=\"$name.znp\">"
        echo '      <NODE id="0" nodename="TCP (Network Server)">'
        echo "         <PIN pinname=\"Local Port\" slicecount=\"1\" values=\"$ASK_PORT\"/>"
        echo '      </NODE>'
        zarn_udp_sender_node 1 "$REPLY_PORT"
        zarn_udp_sender_node 2 "$COUNT_PORT" frame
        for i in $(seq 0 $((count - 1))); do
            echo "      <NODE id=\"$((i + 3))\" nodename=\"$class\">"
            echo "         <PIN pinname=\"Local Port\" slicecount=\"1\" values=\"$((FIRST_PORT + i))\"/>"
            echo "      </NODE>"
        done
        echo '      <LINK srcnodeid="0" srcpinname="Output" dstnodeid="1" dstpinname="Input"/>'
        echo "   </PATCH>"
    } >"$T/$name.znp"
}

# Each thread of process PID: "TID TICKS" (user and system clock ticks so far).
threads() {
    for stat in /proc/"$1"/task/*/stat; do
        sed 's/^\([0-9]*\) .*) /\1 /' "$stat" 2>/dev/null | awk '{ print $1, $13 + $14 }'
    done
}

# One run of a situation: writes NAME.line.
round() {
    local situation=$1 name="$1-$2" class="" count=0
    case $situation in
        alone) ;;
        udp1) class="UDP (Network Server)" count=1 ;;
        udp50) class="UDP (Network Server)" count=50 ;;
        tcp4) class="TCP (Network Server)" count=1 ;;
        *) echo "unknown situation $situation" >&2; exit 2 ;;
    esac
    patch "$name" "$class" "$count"
    # The floods first (the TCP one connects once the node listens); they
    # outlast the run, which ends them.
    case $situation in
        udp*)
            for sender in 1 2; do
                "$FLOOD" udp "$FIRST_PORT" "$count" 65000 3600 >"$T/$name.flood$sender" 2>&1 &
                STARTED+=($!)
            done ;;
        tcp4)
            "$FLOOD" tcp "$FIRST_PORT" 1 4 3600 >"$T/$name.flood" 2>&1 &
            STARTED+=($!) ;;
    esac
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$PROGRAM" /allowmultiple /o "$T/$name.znp" \
        >"$T/$name.log" 2>&1 &
    local run=$!
    STARTED+=("$run")
    "$FLOOD" ask "$ASK_PORT" "$REPLY_PORT" "$WARM" "$COUNT" >"$T/$name.peer" 2>&1 &
    local peer=$!
    STARTED+=("$peer")
    zarn_wait_for "$T/$name.peer" measuring 120 || fail "the $name run never answered"
    local start=$SECONDS
    threads "$run" >"$T/$name.before"
    "$FLOOD" count "$COUNT_PORT" 3 >"$T/$name.frames" 2>&1 &
    local counter=$!
    STARTED+=("$counter")
    wait "$peer" || fail "the $name peer failed: $(cat "$T/$name.peer")"
    threads "$run" >"$T/$name.after"
    local elapsed=$((SECONDS - start))
    wait "$counter" || fail "no frame of the $name run was counted"
    kill -0 "$run" 2>/dev/null || fail "the $name run ended"
    stop_all
    local ticks
    ticks=$(awk -v main="$run" -v seconds="$elapsed" -v hz="$(getconf CLK_TCK)" '
        NR == FNR { before[$1] = $2; next }
        { used = $2 - before[$1]; if ($1 == main) frame = used; else if (used > beside) beside = used }
        END { printf "frame thread %d%%, beside it %d%% of a core", 100 * frame / (seconds * hz), 100 * beside / (seconds * hz) }
    ' "$T/$name.before" "$T/$name.after")
    awk -v name="$name" -v ticks="$ticks" '
        NR == FNR && /^round trips/ { printf "%-8s median %.2f p95 %.2f p99 %.2f longest %.2f ms, lost %d", name, $5 / 1000, $7 / 1000, $9 / 1000, $11 / 1000, $13 }
        /^frames/ { printf "; %d frames in 3 s, longest gap %.1f ms; %s\n", $2, $4 / 1000, ticks }
    ' "$T/$name.peer" "$T/$name.frames" | tee "$T/$name.line"
}

for run in $(seq "$RUNS"); do
    for situation in $SITUATIONS; do round "$situation" "$run"; done
done
echo "ranges over $RUNS runs (ms):"
for situation in $SITUATIONS; do
    cat "$T/$situation"-*.line | awk -v name="$situation" '
        function range(lo, hi) { return sprintf("%.2f-%.2f", lo, hi) }
        { for (k = 3; k <= 9; k += 2) { v = $k + 0; if (NR == 1 || v < lo[k]) lo[k] = v; if (NR == 1 || v > hi[k]) hi[k] = v } }
        END { printf "%-6s median %s, p95 %s, p99 %s, longest %s\n", name, range(lo[3], hi[3]), range(lo[5], hi[5]), range(lo[7], hi[7]), range(lo[9], hi[9]) }'
done

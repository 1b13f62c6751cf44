#!/usr/bin/env bash
# The frames of a running patch of 100 UDP (Network Server) nodes while two
# peers flood them with datagrams of growing sizes, end to end, against the
# same patch without a flood (the baseline): the program, headless at its own
# pace, and the two flooding peers (net-flood udp, each sending to the ports
# in turn as fast as the socket takes it) share two cores, as on a machine
# whose cores the flood takes. The patch sends a datagram a frame to net-flood
# count, which counts the frames of SECONDS after WARM seconds of flood.
#
# Each situation runs RUNS times (the runs take turns, so that the machine's
# load reaches them alike); each run prints its frames a second, the longest
# gap between two frames, and the processor share of the frame's thread and
# of the busiest thread beside it (the socket loop) over the counted seconds.
# The end gives each situation's range over its runs.
#
# Story: the patch at 65,000 bytes ran 38-47 frames a second against the
# baseline's 111-114 (the longest gap 1.0-1.6 s), where the wave before it
# kept at least half the baseline.
#
# Measured on an 8-core machine at load 10-55 (other builds beside it), one
# run each, frames a second at no flood / 1,000 / 65,000 bytes: the tree
# before the queue blocks were given back beside the frame 109.8 / 102.9 /
# 109.0 (the socket loop 54% of a core at 65,000), after it 111.3 / 110.5 /
# 110.6 (32%); without the limit 111 / 103 / 104 and, beside four busy loops
# a core, 68 / - / 72. The story's 38-47 was not met on this machine.
#
# Runs inside a network namespace of its own with only loopback (needs root;
# says so and ends without it): nothing is sent to another address.
#
# usage: bench/udp-flood-frames.sh PROGRAM NET_FLOOD
#   PROGRAM: the program (zarn) of a build without sanitizers (a release
#   build's); NET_FLOOD: the net-flood of a build with the tests.
#   ZARN_FLOOD_RUNS (2), ZARN_FLOOD_SECONDS (counted a run, 10),
#   ZARN_FLOOD_WARM (5), ZARN_FLOOD_SIZES ("0 1000 8000 32000 65000"; 0 is the
#   baseline without a flood), ZARN_FLOOD_CORES (the two cores, "0,1"),
#   ZARN_FLOOD_LIMIT (the program's address-space limit in bytes, 2 GB, as a user
#   short of memory runs it: its memory account is then 1,024 MB; "none":
#   no limit).
set -euo pipefail

usage="usage: bench/udp-flood-frames.sh PROGRAM NET_FLOOD"
PROGRAM=$(readlink -f "${1:?$usage}")
FLOOD=$(readlink -f "${2:?$usage}")
for tool in "$PROGRAM" "$FLOOD"; do
    [ -x "$tool" ] || { echo "udp-flood-frames: $tool is missing" >&2; exit 2; }
done
RUNS=${ZARN_FLOOD_RUNS:-2}
COUNTED=${ZARN_FLOOD_SECONDS:-10}
WARM=${ZARN_FLOOD_WARM:-5}
SIZES=${ZARN_FLOOD_SIZES:-0 1000 8000 32000 65000}
CORES=${ZARN_FLOOD_CORES:-0,1}
LIMIT=${ZARN_FLOOD_LIMIT:-2147483648}
limit=()
[ "$LIMIT" = none ] || limit=(prlimit "--as=$LIMIT" --)
NODES=100
COUNT_PORT=19699
FIRST_PORT=20000

E2E=$(dirname "$(readlink -f "$0")")/../tests/e2e
. "$E2E/netns_enter.sh"
. "$E2E/cluster_common.sh"
zarn_enter_netns udp-flood-frames "$(readlink -f "$0")" "$PROGRAM" "$FLOOD"

T=$(mktemp -d /tmp/zarn-flood-frames.XXXXXX)
STARTED=()
stop_all() {
    for pid in "${STARTED[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    for pid in "${STARTED[@]}"; do wait "$pid" 2>/dev/null || true; done
    STARTED=()
}
trap 'stop_all; rm -rf "$T"' EXIT
fail() { zarn_fail udp-flood-frames "$T" 20 "^$" "$*"; }

{
    echo '<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >'
    echo '   <PATCH nodename="flood.znp">'
    zarn_udp_sender_node 0 "$COUNT_PORT" frame
    for i in $(seq 0 $((NODES - 1))); do
        echo "      <NODE id=\"$((i + 1))\" nodename=\"UDP (Network Server)\">"
        echo "         <PIN pinname=\"Local Port\" slicecount=\"1\" values=\"$((FIRST_PORT + i))\"/>"
        echo "      </NODE>"
    done
    echo "   </PATCH>"
} >"$T/flood.znp"

# Each thread of process PID: "TID TICKS" (user and system clock ticks so far).
threads() {
    for stat in /proc/"$1"/task/*/stat; do
        sed 's/^\([0-9]*\) .*) /\1 /' "$stat" 2>/dev/null | awk '{ print $1, $13 + $14 }'
    done
}

# One run at SIZE bytes a datagram (0: no flood): writes NAME.line.
round() {
    local size=$1 name="$1-$2"
    if [ "$size" -gt 0 ]; then
        for sender in 1 2; do
            taskset -c "$CORES" "$FLOOD" udp "$FIRST_PORT" "$NODES" "$size" 3600 >"$T/$name.flood$sender" 2>&1 &
            STARTED+=($!)
        done
    fi
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= taskset -c "$CORES" "${limit[@]}" "$PROGRAM" /allowmultiple \
        /o "$T/flood.znp" >"$T/$name.log" 2>&1 &
    local run=$!
    STARTED+=("$run")
    "$FLOOD" count "$COUNT_PORT" "$WARM" >"$T/$name.warm" 2>&1 || fail "no frame of the $name run"
    threads "$run" >"$T/$name.before"
    "$FLOOD" count "$COUNT_PORT" "$COUNTED" >"$T/$name.frames" 2>&1 || fail "no frame of the $name run was counted"
    threads "$run" >"$T/$name.after"
    kill -0 "$run" 2>/dev/null || fail "the $name run ended"
    stop_all
    local ticks
    ticks=$(awk -v main="$run" -v seconds="$COUNTED" -v hz="$(getconf CLK_TCK)" '
        NR == FNR { before[$1] = $2; next }
        { used = $2 - before[$1]; if ($1 == main) frame = used; else if (used > beside) beside = used }
        END { printf "frame thread %d%%, beside it %d%% of a core", 100 * frame / (seconds * hz), 100 * beside / (seconds * hz) }
    ' "$T/$name.before" "$T/$name.after")
    awk -v name="$name" -v ticks="$ticks" -v seconds="$COUNTED" '
        /^frames/ { printf "%-9s %5.1f frames/s, longest gap %6.1f ms; %s\n", name, $2 / seconds, $4 / 1000, ticks }
    ' "$T/$name.frames" | tee "$T/$name.line"
}

for run in $(seq "$RUNS"); do
    for size in $SIZES; do round "$size" "$run"; done
done
echo "ranges over $RUNS runs (bytes a datagram: frames a second, longest gap in ms; 0: no flood):"
for size in $SIZES; do
    cat "$T/$size"-*.line | awk -v size="$size" '
        { f = $2 + 0; g = $6 + 0; if (NR == 1 || f < flo) flo = f; if (NR == 1 || f > fhi) fhi = f
          if (NR == 1 || g < glo) glo = g; if (NR == 1 || g > ghi) ghi = g }
        END { printf "%6d: %.1f-%.1f frames/s, longest gap %.1f-%.1f ms\n", size, flo, fhi, glo, ghi }'
done

#!/usr/bin/env bash
# Network listeners under a flood, inside a network namespace of this script
# with only loopback: the program (headless) or patch-run, at the program's
# own pace, runs a patch of NODES UDP (Network Server) nodes (CASE "udp"),
# TCP (Network Server) nodes (CASE "tcp") or TCP (Network Client) nodes (CASE
# "tcpclient", each with PEERS slices connected to its own port) while
# net-flood floods them from 127.0.0.1 (UDP: 65,000-byte datagrams to the
# ports in turn; TCP: PEERS connections to each port, or servers on each port
# for the clients, that write as fast as they can and never read).
# The patch sends a datagram each frame, which net-flood counts. The control
# is the same patch with one such node under the same flood, measured in the
# same run; for UDP the frames' processor time is judged against a second
# control, the same NODES listeners handed one datagram each a frame (the
# copies a flooded frame hands on, without the flood). Each run is measured over the same number of frames, however long
# they take: a window of time gave a flooded run on a loaded machine 2
# frames against the control's 231, and every verdict compared the two. The
# flooded run's frames may take not much more of the frame thread's time than
# the control's, the run not much more memory, and its frames may not wait on
# the threads beside them much more often than the control's; the frame
# thread is judged by its own time, per ten frames, against the control's
# (zarn_judge_frames): its processor time, and the time it neither ran nor
# waited for a processor, never by the wall clock (a loaded machine holds
# every thread).
#
#   tests/e2e/network_flood_netns.sh PROGRAM NET_FLOOD CASE
#
# PROGRAM: zarn or patch-run. ZARN_FLOOD_NODES (UDP 100, TCP 50),
# ZARN_FLOOD_PEERS (8), ZARN_FLOOD_FRAMES (each run, 300), ZARN_FLOOD_BYTES
# (each datagram, 65000), ZARN_FLOOD_KEEP (a folder to keep the runs' files
# in). Needs root (namespaces); says so and passes without it.
set -euo pipefail

PROGRAM=$(readlink -f "${1:?usage: network_flood_netns.sh PROGRAM NET_FLOOD CASE}")
FLOOD=$(readlink -f "${2:?usage: network_flood_netns.sh PROGRAM NET_FLOOD CASE}")
CASE=${3:?usage: network_flood_netns.sh PROGRAM NET_FLOOD CASE}
if [ "$CASE" = udp ]; then NODES=${ZARN_FLOOD_NODES:-100}; else NODES=${ZARN_FLOOD_NODES:-50}; fi
[ "$CASE" = udp ] || [ "$CASE" = tcp ] || [ "$CASE" = tcpclient ] || { echo "unknown case $CASE"; exit 2; }
PEERS=${ZARN_FLOOD_PEERS:-8}
FRAMES_EACH=${ZARN_FLOOD_FRAMES:-300}
# The floods go on until their run is measured (they end with it).
FLOOD_SECONDS=86400
FIRST_PORT=20000
COUNT_PORT=19999

. "$(dirname "$(readlink -f "$0")")/netns_enter.sh"
. "$(dirname "$(readlink -f "$0")")/cluster_common.sh"
zarn_enter_netns network_flood_netns "$0" "$PROGRAM" "$FLOOD" "$CASE"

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

fail() { zarn_fail network_flood_netns "$T" 20 "^$" "$*"; }

# The patch of COUNT nodes on the ports from FIRST_PORT on.
patch() {
    local name=$1 count=$2 class
    case $CASE in
        udp) class="UDP (Network Server)" ;;
        tcp) class="TCP (Network Server)" ;;
        *) class="TCP (Network Client)" ;;
    esac
    {
        echo '<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >'
        echo "   <PATCH nodename=\"$name.znp\">"
        # A datagram a frame to the counter.
        zarn_udp_sender_node 0 "$COUNT_PORT" frame
        for i in $(seq 0 $((count - 1))); do
            echo "      <NODE id=\"$((i + 1))\" nodename=\"$class\">"
            if [ "$CASE" = tcpclient ]; then
                local ports=$((FIRST_PORT + i))
                for _ in $(seq 2 "$PEERS"); do ports="$ports,$((FIRST_PORT + i))"; done
                echo '         <PIN pinname="Remote Host" slicecount="1" values="127.0.0.1"/>'
                echo "         <PIN pinname=\"Remote Port\" slicecount=\"$PEERS\" values=\"$ports\"/>"
            else
                echo "         <PIN pinname=\"Local Port\" slicecount=\"1\" values=\"$((FIRST_PORT + i))\"/>"
            fi
            echo "      </NODE>"
        done
        echo "   </PATCH>"
    } >"$T/$name.znp"
}

# The frame thread's (the program's main thread) voluntary context switches
# (each a wait: on a lock, a thread, the kernel) and its processor time in
# clock ticks so far.
frame_thread() {
    local task=/proc/$1/task/$1
    echo "$(sed -n 's/^voluntary_ctxt_switches:[[:space:]]*//p' "$task/status") $(awk '{print $14 + $15}' "$task/stat")"
}

# One run: writes "frames F longest G seconds S cpu ... cycle W peak K waits
# W ticks C" to NAME.result (FRAMES_EACH frames, counted by the datagram the
# patch sends each frame; the longest time between two frames in
# microseconds and the milliseconds they took, for the record; the frame
# thread's own time per ten frames, see net-flood count; the program's peak
# memory in KB; the frame thread's voluntary context switches and processor
# ticks within the counted frames).
# With "paced" (UDP only) the listeners are not flooded: the counter sends
# each of them one datagram a frame (see the paced control below).
round() {
    local name=$1 count=$2 mode=${3:-flooded} each
    patch "$name" "$count"
    if [ "$CASE" = udp ]; then each=${ZARN_FLOOD_BYTES:-65000}; else each=$PEERS; fi
    if [ "$mode" = paced ]; then
        "$FLOOD" frames "$COUNT_PORT" "$FRAMES_EACH" "$T/$name.pid" "$FIRST_PORT" "$count" "$each" \
            >"$T/$name.result" 2>&1 &
    else
        "$FLOOD" frames "$COUNT_PORT" "$FRAMES_EACH" "$T/$name.pid" >"$T/$name.result" 2>&1 &
    fi
    local counter=$!
    # The flood first: the clients' servers listen before the program starts.
    if [ "$mode" = paced ]; then
        :
    elif [ "$CASE" = tcpclient ]; then
        "$FLOOD" serve "$FIRST_PORT" "$count" "$FLOOD_SECONDS" >"$T/$name.flood" 2>&1 &
        FLOODER=$!
        zarn_wait_for "$T/$name.flood" listening 60 || fail "the $name servers do not listen"
    else
        "$FLOOD" "$CASE" "$FIRST_PORT" "$count" "$each" "$FLOOD_SECONDS" >"$T/$name.flood" 2>&1 &
    fi
    FLOODER=$!
    zarn_start_patch "$PROGRAM" "$T/$name.znp" "$T/$name.out" "$T/$name.log"
    RUN=$!
    echo "$RUN" >"$T/$name.pid"
    zarn_wait_for "$T/$name.result" counting 120 || fail "no frame of the $name run was counted"
    local start end
    start=$(frame_thread "$RUN")
    wait "$counter" || fail "no frame of the $name run was counted"
    kill -0 "$RUN" 2>/dev/null || fail "the $name run ended"
    end=$(frame_thread "$RUN")
    echo " peak $(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\).*/\1/p' "/proc/$RUN/status")" >>"$T/$name.result"
    set -- $start $end
    echo " waits $(($3 - $1)) ticks $(($4 - $2))" >>"$T/$name.result"
    for pid in $RUN $FLOODER; do kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    RUN=
    FLOODER=
    grep -q "runtime error\|Sanitizer" "$T/$name.log" && fail "the $name run reported a fault"
    tr '\n' ' ' <"$T/$name.result" >"$T/$name.line"
}

round control 1
round flooded "$NODES"
control=$(cat "$T/control.line")
run=$(cat "$T/flooded.line")
echo "network_flood_netns: $CASE control (1 node): $control"
echo "network_flood_netns: $CASE flooded ($NODES nodes): $run"
# The frame thread's processor time is judged against a control that does the
# flooded frames' work. A UDP listener hands on the newest datagram of a frame:
# a hundred flooded listeners copy a hundred 65,000-byte datagrams a frame,
# the one of the control one, and beside processes that keep the memory busy
# (a loaded machine) those copies cost many times more, the one not (388
# ticks for 300 frames against the control's 27; 123 against 38 on a quiet
# machine). Their control is the same listeners paced, each handed one
# datagram a frame: the flood may cost the frames little more than that,
# however slow or busy the machine. The others' nodes take what a frame
# finds, bounded per node, and keep the one-node control.
work=$control
if [ "$CASE" = udp ]; then
    round paced "$NODES" paced
    work=$(cat "$T/paced.line")
    echo "network_flood_netns: $CASE paced ($NODES nodes, a datagram each a frame): $work"
fi
field() { echo "$1" | sed -n "s/.*$2 \([0-9]*\).*/\1/p"; }
controlFrames=$(field "$control" frames)
controlLongest=$(field "$control" longest)
controlPeak=$(field "$control" peak)
frames=$(field "$run" frames)
longest=$(field "$run" longest)
peak=$(field "$run" peak)
# Both runs counted the same frames; fewer means a run sent none for 60 s.
for counted in "control $controlFrames" "flooded $frames"; do
    set -- $counted
    [ "${2:-0}" -eq "$FRAMES_EACH" ] || fail "the $1 run ran ${2:-0} of $FRAMES_EACH frames and then none for 60 s"
done
# No frame waits on a thread beside it (a lock that the socket loop holds
# while it reads, a queue handed over under one): the frame thread's waits
# (voluntary context switches) per frame may be a few more than the
# control's, whatever the machine's load, not a multiple. Only for the release
# program: the sanitizers' allocator waits on its own locks.
waits=$(field "$run" waits)
controlWaits=$(field "$control" waits)
if [ "$(basename "$PROGRAM")" != patch-run ] &&
    [ $((waits * controlFrames)) -gt $(((controlWaits * 2 + controlFrames * 8) * frames)) ]; then
    fail "the frames of $NODES flooded nodes waited $waits times in $frames frames, of one flooded node $controlWaits times in $controlFrames"
fi
# Frames per tick of the frame thread's own processor time, not per second
# of the wall clock (the runs' frames are the same number: this compares the
# ticks they took), against the control that does the flooded frames' work
# (above). Fifty TCP nodes cost more a frame than one, and the more a loaded
# machine slows the frames, the more each frame takes from the queues (151
# frames in 161 ticks against 332 in 111 on a loaded machine): an eighth of
# the control's rate is the bound, as ten frames may take twenty times the
# control's mean.
ticks=$(field "$run" ticks)
workTicks=$(field "$work" ticks)
workFrames=$(field "$work" frames)
[ "${workFrames:-0}" -eq "$FRAMES_EACH" ] || fail "the paced run ran ${workFrames:-0} of $FRAMES_EACH frames and then none for 60 s"
[ "${ticks:-0}" -gt 0 ] && [ "${workTicks:-0}" -gt 0 ] || fail "the frame thread's processor ticks were not measured"
if [ "$CASE" = udp ]; then workName="the same nodes paced"; else workName="one flooded node"; fi
[ $((frames * workTicks * 8)) -ge $((workFrames * ticks)) ] ||
    fail "$NODES flooded nodes ran $frames frames in $ticks ticks of the frame thread, $workName $workFrames in $workTicks"
# No frame is held for the flood (it held frames for seconds): judged by the
# frame thread's own time, not the wall clock's longest gap, which a loaded
# machine stretches (beside four busy loops a core fifty flooded TCP clients
# showed 0.99 s against the control's 0.08 s, their frames waiting no more).
# The processor time against the control that does the same work, the sleeps
# and waits against the one-node control's frame period (the paced run's
# counter, sending a hundred datagrams a frame, may slow its frames).
zarn_judge_frames "$NODES flooded nodes (longest gap $longest us, the control's $controlLongest us)" \
    "cpu $(field "$work" cpu), cycle $(field "$control" cycle)" "$run"
# What waits for the frame is bounded: the nodes' queues hold what one loop
# reads between two frames, not what every node could hold.
[ "$peak" -le $((controlPeak * 2 + 262144)) ] ||
    fail "$NODES flooded nodes took $peak KB at the peak, one flooded node $controlPeak KB"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# A cluster client, headless at the program's own pace, inside a network
# namespace of this script with only loopback, against a scripted server
# that sends a tick every 100 ms of its own clock as datagrams (with its
# flush, and a ping every tenth), as a UDP-broadcast server does. Two runs:
# the ticks alone (the control), and with RUN "once" the ticks and one large
# value by TCP, with RUN "stream" the ticks while the server sends large
# values by TCP without a pause. The client's pings (one every tenth frame)
# count its frames, its log the ticks its patch took. No tick is taken
# before a large value sent before it is set; after the single large value
# the first tick built after it comes within 30 frames of the value being
# set; under the stream the patch keeps setting large values (at least two
# finished; the run lasts until they are). Neither run holds a frame while
# a large value is read or built: ten frames of the client's frame thread
# take no more of its own time, running or asleep, than the control allows
# (zarn_judge_frames).
#
#   tests/e2e/cluster_ticks_netns.sh ZARN_BINARY HELPER_BINARY RUN
#
# ZARN_TICKS_BYTES (the large value, 16 MiB), ZARN_TICKS_SECONDS (each run,
# 8). Needs root (namespaces); says so and passes without it.
set -euo pipefail

ZARN=$(readlink -f "${1:?usage: cluster_ticks_netns.sh ZARN_BINARY HELPER_BINARY}")
HELPER=$(readlink -f "${2:?usage: cluster_ticks_netns.sh ZARN_BINARY HELPER_BINARY RUN}")
RUN=${3:?usage: cluster_ticks_netns.sh ZARN_BINARY HELPER_BINARY RUN}
BYTES=${ZARN_TICKS_BYTES:-16777216}
SECONDS_EACH=${ZARN_TICKS_SECONDS:-8}
# "Input String" among the pins of IOBox (String).
PIN=12

. "$(dirname "$(readlink -f "$0")")/netns_enter.sh"
. "$(dirname "$(readlink -f "$0")")/cluster_common.sh"
zarn_enter_netns cluster_ticks_netns "$0" "$ZARN" "$HELPER" "$RUN"

T=$(mktemp -d /tmp/zarn-cluster-ticks.XXXXXX)
CLIENT=
cleanup() {
    [ -n "$CLIENT" ] && kill -KILL "$CLIENT" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "${ZARN_TICKS_KEEP:-}" ] && cp "$T"/*.log /tmp/ 2>/dev/null; rm -rf "$T"
}
trap cleanup EXIT

fail() { zarn_fail cluster_ticks_netns "$T" 20 "received \(flush\|ping\) message\|= tick" "$*"; }

# One client run against the helper: prints the helper's line.
round() {
    zarn_client_round "$1" "$HELPER" --ticks 3333 "$T/$1.log" "$PIN" "$BYTES" "$2" "$SECONDS_EACH" "$T/$1.pid"
}

control=$(round control none)
run=$(round "$RUN" "$RUN")
echo "cluster_ticks_netns: control: $control"
echo "cluster_ticks_netns: $RUN: $run"
controlTimely=$(zarn_field "$control" timely)
controlSent=$(zarn_field "$control" sent)
# Timely: taken within 30 frames of being sent.
[ "$controlTimely" -ge $((controlSent * 3 / 4)) ] ||
    fail "the control's patch took $controlTimely of $controlSent ticks in time"
zarn_judge_frames "$RUN" "$control" "$run"
# In the server's order: no tick is taken before a large value built before
# it is set.
early=$(zarn_field "$run" early)
[ "$early" = 0 ] || fail "$RUN: $early ticks were taken before a large value sent before them was set"
if [ "$RUN" = stream ]; then
    # How many ticks come before the run ends depends on how fast the machine
    # builds the values beside the frame: the ticks' delay is judged by
    # cluster_states_netns.sh (ticks) in values waited for; here the frames
    # keep coming while the values stream and are set.
    large=$(zarn_field "$run" large)
    [ "$large" -ge 2 ] || fail "under the stream the client finished setting $large large values"
else
    # The tick after the value waits for its build beside the frame, which
    # takes what processor the machine leaves that thread (0.3 s on a quiet
    # machine, 6 s beside four busy processes a core): counted from the frame
    # that set the value, it comes within three of the client's pings.
    after=$(zarn_field "$run" after)
    [ "$(zarn_field "$run" large)" -ge 1 ] || fail "the client never set the large value"
    [ "$after" -ge 0 ] || fail "no tick after the large value reached the patch"
    [ "$after" -le 3 ] ||
        fail "the first tick after the large value came ${after}0 frames after the value was set, more than 30"
fi
echo "1 passed, 0 failed"

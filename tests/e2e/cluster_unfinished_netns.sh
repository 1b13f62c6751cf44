#!/usr/bin/env bash
# A cluster server, headless at the program's own pace, inside a network
# namespace of this script with only loopback, against scripted clients:
# forty listed clients that each send all but the last byte of one 64 MiB
# frame, and beside them a client that counts the server's pings (one every
# tenth frame). The control: the same forty clients sending a ping every
# 100 ms. The flood may hold no more than the frames still arriving may
# hold together (160 MiB) above the control's peak, drops a client for it
# with a warning (the flood goes on until it did), and the server's frames
# keep coming. They are counted by the server's clock (the pings it sent,
# however late the machine's network delivered them) and judged by the
# processor time its frame thread spent on them, against the control's: the
# pieces of the flood's frames are read beside the frame (by the side
# worker), and ten of the flood's frames took 1 to 7 times the control's
# mean at most; where the frame copied them into storage it grew, up to 4 MB
# a frame, ten took 13 to 16 times it on one host and 35 to 90 times on a
# paravirtualised one (fresh pages are dear there), and where a frame took a
# piece of every client's queue, 55 times it beside a busy machine. Not by the
# wall clock: beside four busy processes a core and others that write over
# memory the frame thread was runnable and waiting for a processor for 95 %
# of the time, and ten frames of the flood took up to 7 s.
#
#   tests/e2e/cluster_unfinished_netns.sh ZARN_BINARY HELPER_BINARY
#
# Needs root (namespaces); says so and passes without it.
set -euo pipefail

ZARN=$(readlink -f "${1:?usage: cluster_unfinished_netns.sh ZARN_BINARY HELPER_BINARY}")
HELPER=$(readlink -f "${2:?usage: cluster_unfinished_netns.sh ZARN_BINARY HELPER_BINARY}")
COUNT=${ZARN_UNFINISHED_PEERS:-40}
SECONDS_EACH=${ZARN_UNFINISHED_SECONDS:-15}

. "$(dirname "$(readlink -f "$0")")/netns_enter.sh"
. "$(dirname "$(readlink -f "$0")")/cluster_common.sh"
zarn_enter_netns cluster_unfinished_netns "$0" "$ZARN" "$HELPER"

T=$(mktemp -d /tmp/zarn-cluster-unfinished.XXXXXX)
SERVER=
cleanup() {
    [ -n "$SERVER" ] && kill -KILL "$SERVER" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$T"
}
trap cleanup EXIT

fail() { zarn_fail cluster_unfinished_netns "$T" 20 '^$' "$*"; }

clients=$(seq -s, -f "127.0.0.%g" 2 $((COUNT + 2)))
# One server run: prints the helper's line and the server's peak memory (kB).
round() {
    local name=$1 bytes=$2
    cat > "$T/$name.znp" <<XML
<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >
   <PATCH nodename="$name.znp">
      <NODE id="0" nodename="Boygroup (ZARN Server)">
         <PIN pinname="Clients" slicecount="$((COUNT + 1))" values="$clients"/>
         <PIN pinname="Log to TTY" slicecount="1" values="Connection"/>
      </NODE>
      <NODE id="1" nodename="LogFile (ZARN)">
         <PIN pinname="Filename" slicecount="1" values="$T/$name.log"/>
         <PIN pinname="Threshold" slicecount="1" values="Debug"/>
      </NODE>
   </PATCH>
XML
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$ZARN" /allowmultiple /server /o "$T/$name.znp" \
        >"$T/$name.out" 2>&1 &
    SERVER=$!
    zarn_wait_for "$T/$name.log" "boygroup server should be up and running" 60 || fail "the $name server did not start"
    local line
    line=$("$HELPER" --unfinished 127.0.0 127.0.0.1 3333 "$COUNT" "$bytes" "$SECONDS_EACH" "$SERVER") ||
        fail "the $name clients could not run"
    local peak
    peak=$(sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$SERVER/status")
    kill -0 "$SERVER" 2>/dev/null || fail "the $name server ended"
    kill -KILL "$SERVER"
    wait "$SERVER" 2>/dev/null || true
    SERVER=
    echo "$line, peak $peak"
}

control=$(round control 0)
flood=$(round flood 67108864)
echo "cluster_unfinished_netns: control: $control"
echo "cluster_unfinished_netns: flood: $flood"
field() { echo "$1" | sed -n "s/.*$2 \([0-9]*\).*/\1/p"; }
controlPeak=$(field "$control" peak)
floodPeak=$(field "$flood" peak)
controlPings=$(field "$control" pings)
floodPings=$(field "$flood" pings)
floodClosed=$(field "$flood" closed)
# The room of 160 MiB, the forty receive queues of 1 MiB, and some over.
[ "$floodPeak" -le $((controlPeak + (160 + 40 + 100) * 1024)) ] ||
    fail "the flood took $floodPeak kB at its peak, the control $controlPeak kB"
[ "$floodClosed" -ge 1 ] || fail "no client was dropped for its unfinished frame"
grep -q "Network drops the connection to 127.0.0.*would hold more than 160 MB" "$T/flood.log" ||
    fail "no warning named a dropped client"
[ "$controlPings" -ge 2 ] && [ "$floodPings" -ge 2 ] ||
    fail "the server made too few frames to judge: $floodPings pings under the flood, $controlPings in the control"
# The frame thread's processor time for ten frames (a ping), in the mean and
# at most, against the control's mean.
controlTen=$(( $(field "$control" cpu) / (controlPings - 1) + 1 ))
floodTen=$(( $(field "$flood" cpu) / (floodPings - 1) ))
floodMost=$(field "$flood" most)
[ "$floodTen" -le $((controlTen * 20)) ] ||
    fail "ten frames took ${floodTen} ms of the frame thread's processor time under the flood, ${controlTen} ms in the control"
[ "$floodMost" -le $((controlTen * 30)) ] ||
    fail "ten frames took ${floodMost} ms of the frame thread's processor time under the flood, ${controlTen} ms in the control's mean"
echo "1 passed, 0 failed"

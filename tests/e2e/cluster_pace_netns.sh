#!/usr/bin/env bash
# The program as a cluster server and as CLIENTS clients beside it, headless
# at their own pace, inside a network namespace of this script with only
# loopback (no broadcast arrives: what the server sends to all clients
# reaches them by TCP alone). The server's patch changes a spread of 20,000
# slices every frame (an LFO into a LinearSpread into a boygrouped IOBox
# (Value Advanced)): about 200 KB a server frame, each built beside the
# client's frame. A watcher listed as one more client counts the server's
# frames (a ping every tenth). Once every client applied a value, for
# SECONDS: every client applies at least three quarters of the server frames
# made meanwhile (its log's "received a value" lines, one a server frame
# applied, against ten a ping of the watcher) and none loses its connection.
# A client that applied a server frame only when a datagram flush reached it
# applied a few in a hundred and was dropped again and again, holding
# hundreds of megabytes that waited for a flush.
#
# With "slow", the last client is stopped 85 ms of every 100 ms (SIGSTOP and
# SIGCONT) through the run: it is never dropped (neither its log nor the
# server's says so), it applies values all along, and once it runs freely
# again it catches up (every "behind" line of its log gets its "caught up",
# within 600 server frames). The others are judged as above. A slow client
# that held every server frame it read stopped reading at its read-ahead's
# bound, fell seconds behind and was dropped, again and again.
#
#   tests/e2e/cluster_pace_netns.sh ZARN_BINARY HELPER_BINARY [CLIENTS [slow]]
#
# ZARN_PACE_SECONDS (the run, 20; 40 with "slow"), ZARN_PACE_SLICES (the
# spread, 20000).
# Needs root (namespaces); says so and passes without it.
set -euo pipefail

ZARN=$(readlink -f "${1:?usage: cluster_pace_netns.sh ZARN_BINARY HELPER_BINARY [CLIENTS]}")
HELPER=$(readlink -f "${2:?usage: cluster_pace_netns.sh ZARN_BINARY HELPER_BINARY [CLIENTS]}")
CLIENTS=${3:-3}
SLOW=${4:-}
SECONDS_RUN=${ZARN_PACE_SECONDS:-20}
[ -z "$SLOW" ] || SECONDS_RUN=${ZARN_PACE_SECONDS:-40}
SLICES=${ZARN_PACE_SLICES:-20000}

. "$(dirname "$(readlink -f "$0")")/netns_enter.sh"
. "$(dirname "$(readlink -f "$0")")/cluster_common.sh"
zarn_enter_netns cluster_pace_netns "$0" "$ZARN" "$HELPER" "$CLIENTS" $SLOW

T=$(mktemp -d /tmp/zarn-cluster-pace.XXXXXX)
PIDS=()
STOPPER=
cleanup() {
    [ -z "$STOPPER" ] || kill -KILL "$STOPPER" 2>/dev/null || true
    for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${ZARN_PACE_KEEP:-}" ] && cp "$T"/*.log /tmp/ 2>/dev/null; rm -rf "$T"
}
trap cleanup EXIT

fail() { zarn_fail cluster_pace_netns "$T" 20 "received \(set pin value\|a value of\|flush message\|ping message\)" "$*"; }

HEAD='<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >'
WATCHER=127.0.0.$((CLIENTS + 2))
hosts=$(seq -s, -f "127.0.0.%g" 2 $((CLIENTS + 2)))
cat > "$T/server.znp" <<XML
$HEAD
   <PATCH nodename="server.znp">
      <NODE id="0" nodename="Boygroup (ZARN Server)">
         <PIN pinname="Clients" slicecount="$((CLIENTS + 1))" values="$hosts"/>
         <PIN pinname="Log to TTY" slicecount="1" values="Connection"/>
      </NODE>
      <NODE id="1" nodename="LogFile (ZARN)">
         <PIN pinname="Filename" slicecount="1" values="$T/server.log"/>
         <PIN pinname="Threshold" slicecount="1" values="Debug"/>
      </NODE>
      <NODE id="2" nodename="LFO (Animation)">
         <PIN pinname="Period" slicecount="1" values="3"/>
      </NODE>
      <NODE id="3" nodename="LinearSpread (Spreads)">
         <PIN pinname="Spread Count" slicecount="1" values="$SLICES"/>
      </NODE>
      <NODE id="4" nodename="IOBox (Value Advanced)" managers="boygroup">
      </NODE>
      <LINK srcnodeid="2" srcpinname="Output" dstnodeid="3" dstpinname="Input"/>
      <LINK srcnodeid="3" srcpinname="Output" dstnodeid="4" dstpinname="Y Input Value"/>
   </PATCH>
XML
declare -A PID
run() {
    local name=$1
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= XDG_CONFIG_HOME="$T/$name.config" "$ZARN" /allowmultiple \
        "$@" >"$T/$name.out" 2>&1 &
    PIDS+=($!)
    PID[$name]=$!
}
run server /server /o "$T/server.znp"
for i in $(seq 2 $((CLIENTS + 1))); do
    mkdir -p "$T/c$i.config/zarn" "$T/c$i"
    printf '[Network]\nClientBindAddress = 127.0.0.%s\n' "$i" >"$T/c$i.config/zarn/zarn.conf"
    cat > "$T/c$i.znp" <<XML
$HEAD
   <PATCH nodename="c$i.znp">
      <NODE id="0" nodename="Boygroup (ZARN Client)">
         <PIN pinname="Log to TTY" slicecount="1" values="Full"/>
      </NODE>
      <NODE id="1" nodename="LogFile (ZARN)">
         <PIN pinname="Filename" slicecount="1" values="$T/c$i.log"/>
         <PIN pinname="Threshold" slicecount="1" values="Debug"/>
      </NODE>
   </PATCH>
XML
    run "c$i" /client 127.0.0.1 "$T/c$i" /o "$T/c$i.znp"
done
zarn_wait_for "$T/server.log" "up and running" 60 || fail "the server never listened"
# The watcher connects once the server listens; it ends with the server.
"$HELPER" --watch "$WATCHER" 127.0.0.1 3333 "$T/watch" &
PIDS+=($!)

values() { grep -c "received a value of $SLICES slices" "$T/$1.log" 2>/dev/null || true; }
losses() { grep -c "client is NOT connected" "$T/$1.log" 2>/dev/null || true; }
count() { grep -c -- "$2" "$T/$1.log" 2>/dev/null || true; }
behind() { count "$1" "boygroup client is .* behind its server"; }
caughtUp() { count "$1" "boygroup client caught up with its server"; }
pings() { zarn_field "$(cat "$T/watch" 2>/dev/null)" pings; }

for i in $(seq 2 $((CLIENTS + 1))); do
    zarn_wait_for "$T/c$i.log" "received a value of $SLICES slices" 60 || fail "client c$i never applied a value"
done
zarn_wait_for "$T/watch" "pings" 60 || fail "the watcher counted no ping"
declare -A before lost
for i in $(seq 2 $((CLIENTS + 1))); do
    before[$i]=$(values "c$i")
    lost[$i]=$(losses "c$i")
done
dropsBefore=$(count server "does not read what is sent to it")
SLOWEST=
if [ -n "$SLOW" ]; then
    SLOWEST=$((CLIENTS + 1))
    slowPid=${PID[c$SLOWEST]}
    (
        trap 'kill -CONT '"$slowPid"' 2>/dev/null; exit 0' TERM
        while kill -STOP "$slowPid" 2>/dev/null; do
            sleep 0.085
            kill -CONT "$slowPid" 2>/dev/null || break
            sleep 0.015
        done
    ) &
    STOPPER=$!
fi
pingsBefore=$(pings)
sleep "$SECONDS_RUN"
pingsAfter=$(pings)
if [ -n "$STOPPER" ]; then
    kill -TERM "$STOPPER" 2>/dev/null || true
    wait "$STOPPER" 2>/dev/null || true
    STOPPER=
    kill -CONT "${PID[c$SLOWEST]}" 2>/dev/null || true
fi
sent=$(((pingsAfter - pingsBefore) * 10))
[ "$sent" -ge 20 ] || fail "the server made $sent frames in the run"
line="server frames $sent"
for i in $(seq 2 $((CLIENTS + 1))); do
    applied=$(($(values "c$i") - before[$i]))
    line="$line, c$i applied $applied"
    [ "$(losses "c$i")" = "${lost[$i]}" ] || fail "client c$i lost its connection ($line)"
    [ "$i" = "$SLOWEST" ] || [ "$applied" -ge $((sent * 3 / 4)) ] ||
        fail "client c$i applied $applied of $sent server frames ($line)"
done
drops=$(($(count server "does not read what is sent to it") - dropsBefore))
[ "$drops" = 0 ] || fail "the server dropped $drops clients that did not read ($line)"
if [ -n "$SLOWEST" ]; then
    s=c$SLOWEST
    line="$line, $s behind $(behind "$s") times"
    # It went on applying while stopped most of the time: a value in every
    # fifty server frames at least.
    [ "$(($(values "$s") - before[$SLOWEST]))" -ge $((sent / 50)) ] || fail "client $s nearly stopped applying ($line)"
    # Running freely again, it catches up: by the server's frames, not the clock.
    end=$(($(pings) + 60))
    while [ "$(caughtUp "$s")" -lt "$(behind "$s")" ] && [ "$(pings)" -lt "$end" ]; do sleep 0.2; done
    [ "$(caughtUp "$s")" = "$(behind "$s")" ] ||
        fail "client $s never caught up: behind $(behind "$s") times, caught up $(caughtUp "$s") ($line)"
    [ "$(losses "$s")" = "${lost[$SLOWEST]}" ] || fail "client $s lost its connection ($line)"
fi
echo "cluster_pace_netns: $line"
echo "1 passed, 0 failed"

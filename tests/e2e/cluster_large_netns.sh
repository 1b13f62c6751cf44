#!/usr/bin/env bash
# The program as a cluster server and one client, headless at their own pace,
# inside a network namespace of this script with only loopback. The server's
# Pad (String) text goes from empty to BYTES (more than a cluster
# frame carries, 64 MiB) for the second half of an LFO's period of PERIOD
# seconds, and back; three boygrouped IOBox (String) nodes take it. A watcher
# listed as a second client counts the server's frames (a ping every tenth).
#   - each IOBox refuses the value by name, once, and the network never meets
#     a frame it cannot send: the text of a value that cannot go is never
#     made (made and copied for three pins every frame, it held each frame
#     for seconds, and the server's frames stopped);
#   - once the text is small again the client gets it, it was never dropped,
#     and the server goes on making frames (two hundred more).
#
#   tests/e2e/cluster_large_netns.sh ZARN_BINARY HELPER_BINARY
#
# ZARN_LARGE_BYTES (80000000), ZARN_LARGE_PERIOD (16). Needs root
# (namespaces); says so and passes without it.
set -euo pipefail

ZARN=$(readlink -f "${1:?usage: cluster_large_netns.sh ZARN_BINARY HELPER_BINARY}")
HELPER=$(readlink -f "${2:?usage: cluster_large_netns.sh ZARN_BINARY HELPER_BINARY}")
BYTES=${ZARN_LARGE_BYTES:-80000000}
PERIOD=${ZARN_LARGE_PERIOD:-16}

. "$(dirname "$(readlink -f "$0")")/netns_enter.sh"
. "$(dirname "$(readlink -f "$0")")/cluster_common.sh"
zarn_enter_netns cluster_large_netns "$0" "$ZARN" "$HELPER"

T=$(mktemp -d /tmp/zarn-cluster-large.XXXXXX)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${ZARN_LARGE_KEEP:-}" ] && cp -r "$T" /tmp/ 2>/dev/null; rm -rf "$T"
}
trap cleanup EXIT

fail() { zarn_fail cluster_large_netns "$T" 20 "received \(flush\|ping\) message" "$*"; }

HEAD='<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >'
cat > "$T/server.znp" <<XML
$HEAD
   <PATCH nodename="server.znp">
      <NODE id="0" nodename="Boygroup (ZARN Server)">
         <PIN pinname="Clients" slicecount="2" values="127.0.0.2,127.0.0.3"/>
         <PIN pinname="Log to TTY" slicecount="1" values="Connection"/>
         <PIN pinname="Broadcast Mode" slicecount="1" values="TCP"/>
      </NODE>
      <NODE id="1" nodename="LogFile (ZARN)">
         <PIN pinname="Filename" slicecount="1" values="$T/server.log"/>
         <PIN pinname="Threshold" slicecount="1" values="Debug"/>
      </NODE>
      <NODE id="2" nodename="LFO (Animation)">
         <PIN pinname="Period" slicecount="1" values="$PERIOD"/>
      </NODE>
      <NODE id="3" nodename="GT (Value)">
         <PIN pinname="Input 2" slicecount="1" values="0.5"/>
      </NODE>
      <NODE id="4" nodename="Multiply (Value)">
         <PIN pinname="Input 2" slicecount="1" values="$BYTES"/>
      </NODE>
      <NODE id="5" nodename="Pad (String)">
         <PIN pinname="Input" slicecount="1" values="x"/>
      </NODE>
      <NODE id="6" nodename="IOBox (String)" managers="boygroup"/>
      <NODE id="7" nodename="IOBox (String)" managers="boygroup"/>
      <NODE id="8" nodename="IOBox (String)" managers="boygroup"/>
      <LINK srcnodeid="2" srcpinname="Output" dstnodeid="3" dstpinname="Input 1"/>
      <LINK srcnodeid="3" srcpinname="Output" dstnodeid="4" dstpinname="Input 1"/>
      <LINK srcnodeid="4" srcpinname="Output" dstnodeid="5" dstpinname="Size"/>
      <LINK srcnodeid="5" srcpinname="Output" dstnodeid="6" dstpinname="Input String"/>
      <LINK srcnodeid="5" srcpinname="Output" dstnodeid="7" dstpinname="Input String"/>
      <LINK srcnodeid="5" srcpinname="Output" dstnodeid="8" dstpinname="Input String"/>
   </PATCH>
XML
run() {
    local name=$1
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= XDG_CONFIG_HOME="$T/$name.config" "$ZARN" /allowmultiple \
        "$@" >"$T/$name.out" 2>&1 &
    PIDS+=($!)
}
run server /server /o "$T/server.znp"
mkdir -p "$T/c2.config/zarn" "$T/c2"
printf '[Network]\nClientBindAddress = 127.0.0.2\n' >"$T/c2.config/zarn/zarn.conf"
cat > "$T/c2.znp" <<XML
$HEAD
   <PATCH nodename="c2.znp">
      <NODE id="0" nodename="Boygroup (ZARN Client)">
         <PIN pinname="Log to TTY" slicecount="1" values="Full"/>
      </NODE>
      <NODE id="1" nodename="LogFile (ZARN)">
         <PIN pinname="Filename" slicecount="1" values="$T/c2.log"/>
         <PIN pinname="Threshold" slicecount="1" values="Debug"/>
      </NODE>
   </PATCH>
XML
run c2 /client 127.0.0.1 "$T/c2" /o "$T/c2.znp"
zarn_wait_for "$T/server.log" "up and running" 60 || fail "the server never listened"
"$HELPER" --watch 127.0.0.3 127.0.0.1 3333 "$T/watch" &
PIDS+=($!)
pings() { zarn_field "$(cat "$T/watch" 2>/dev/null)" pings; }
count() { grep -c -- "$2" "$T/$1.log" 2>/dev/null || true; }
small="received set pin value IOBox.Input String = ||"
zarn_wait_for "$T/c2.log" "$small" 60 || fail "the client never got the small text"
lost=$(count c2 "client is NOT connected")
refusal="Input String: a value of [0-9]* bytes is more than one cluster frame carries"
zarn_wait_for "$T/server.log" "$refusal" $((PERIOD * 4)) || fail "no node refused the value"
# The text small again reaches the client: its third line (one a node) after
# the refusal.
before=$(count c2 "$small")
for _ in $(seq $((PERIOD * 40))); do
    [ "$(count c2 "$small")" -ge $((before + 3)) ] && break
    sleep 0.1
done
[ "$(count c2 "$small")" -ge $((before + 3)) ] || fail "the client never got the text small again"
# The server goes on: two hundred frames more.
end=$(($(pings) + 20))
for _ in $(seq 600); do
    [ "$(pings)" -ge "$end" ] && break
    sleep 0.1
done
[ "$(pings)" -ge "$end" ] || fail "the server stopped making frames once the text was small again"
# Each node says its refusal once while it lasts: a refusal line, then no
# other for that node before the count its repeat ends with ("(said N
# times; no more since)", once the value is small again or was not sent for
# a while). A run that reaches the LFO's next large half on a slow machine
# says it again, after that count.
twice=$(grep -- "$refusal" "$T/server.log" 2>/dev/null | awk '
    { id = $0; sub(/.*IOBox \(String\) \(id /, "", id); sub(/\).*/, "", id) }
    /no more since/ { open[id] = 0; next }
    { if (open[id]) twice = twice " " id; open[id] = 1; said[id] = 1 }
    END { for (i = 0; i < 3; ++i) if (!said[i]) twice = twice " silent:" i; print twice }')
refusals=$(grep -- "$refusal" "$T/server.log" 2>/dev/null | grep -vc -- "no more since" || true)
line="refusals $refusals, unsent $(count server "does not send a frame"), pings $(pings)"
[ -z "$twice" ] || fail "not one refusal a node while it lasts:$twice ($line)"
[ "$(count server "does not send a frame")" = 0 ] || fail "the network met a frame it cannot send ($line)"
[ "$(count c2 "client is NOT connected")" = "$lost" ] || fail "the client lost its connection ($line)"
echo "cluster_large_netns: $line"
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# The program as a cluster server and as three clients beside it, headless at
# their own pace, inside a network namespace of this script with only
# loopback (no broadcast arrives: everything goes by TCP). The server runs at
# FPS frames a second; its frame F (MainLoop's Current Frame) goes to the
# clients every frame as a large value W (a spread of SLICES slices, each F:
# about 200 KB, built beside the client's frame) and, every EVERY frames, as
# a small value S (F / EVERY, whole part): a pulse beside a large value. Each
# client's patch writes, every one of its frames, what it shows ("S:W;", W's
# first slice) into a file of its client folder (Writer (File)). The last
# client's frames are slowed by a patch of its own (a spread of LOAD slices
# sorted every frame: about 0.1 s), so that it falls behind its server. For
# SECONDS, no client dropped:
#   - every record is a state the server held: S is W / EVERY (whole part);
#     a pulse shown beside the large value of an earlier server frame is not;
#   - every S from the first written to the last is written, in order: a
#     client applies several server frames in one of its frames only where
#     none of their small values would go unseen.
# With "behind", S changes every frame (EVERY 1): the slowed client cannot
# both show every server frame and keep up. It shows every one while it is
# connected, falls behind, and is dropped by its server at the bound of what
# it leaves unread, with the server's line; it then connects again (its
# records may jump once a drop); the others are judged as above.
# A client behind its server applied every frame waiting in one frame and
# jumped over pulses (the slowed client 23 times in a run).
#
#   tests/e2e/cluster_whole_netns.sh ZARN_BINARY HELPER_BINARY [behind]
#
# ZARN_WHOLE_SECONDS (the run, 20), ZARN_WHOLE_SLICES (40000), ZARN_WHOLE_LOAD
# (2000000), ZARN_WHOLE_EVERY (5; 1 when behind), ZARN_WHOLE_FPS (30). Needs root
# (namespaces); says so and passes without it.
set -euo pipefail

ZARN=$(readlink -f "${1:?usage: cluster_whole_netns.sh ZARN_BINARY HELPER_BINARY [behind]}")
HELPER=$(readlink -f "${2:?usage: cluster_whole_netns.sh ZARN_BINARY HELPER_BINARY [behind]}")
SHAPE=${3:-keep}
SECONDS_RUN=${ZARN_WHOLE_SECONDS:-20}
SLICES=${ZARN_WHOLE_SLICES:-40000}
LOAD=${ZARN_WHOLE_LOAD:-2000000}
EVERY=${ZARN_WHOLE_EVERY:-5}
[ "$SHAPE" != behind ] || EVERY=${ZARN_WHOLE_EVERY:-1}
FPS=${ZARN_WHOLE_FPS:-30}
CLIENTS=3

. "$(dirname "$(readlink -f "$0")")/netns_enter.sh"
. "$(dirname "$(readlink -f "$0")")/cluster_common.sh"
zarn_enter_netns cluster_whole_netns "$0" "$ZARN" "$HELPER" "$SHAPE"

T=$(mktemp -d /tmp/zarn-cluster-whole.XXXXXX)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [ -n "${ZARN_WHOLE_KEEP:-}" ] && cp -r "$T" /tmp/ 2>/dev/null; rm -rf "$T"
}
trap cleanup EXIT

fail() { zarn_fail cluster_whole_netns "$T" 20 "received \(set pin value\|a value of\|flush message\|ping message\)" "$*"; }

HEAD='<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >'
hosts=$(seq -s, -f "127.0.0.%g" 2 $((CLIENTS + 1)))
# Local: the frame, its part and the spread. Boygroup: S and W, and what the
# clients make of them (the Writer writes on the server too, into the
# server's folder); W's node is the last, so that a graph the client takes
# in two parts writes S beside W's old value.
cat > "$T/server.znp" <<XML
$HEAD
   <PATCH nodename="server.znp">
      <NODE id="0" nodename="Boygroup (ZARN Server)">
         <PIN pinname="Clients" slicecount="$CLIENTS" values="$hosts"/>
         <PIN pinname="Log to TTY" slicecount="1" values="Connection"/>
         <PIN pinname="Broadcast Mode" slicecount="1" values="TCP"/>
      </NODE>
      <NODE id="1" nodename="LogFile (ZARN)">
         <PIN pinname="Filename" slicecount="1" values="$T/server.log"/>
         <PIN pinname="Threshold" slicecount="1" values="Debug"/>
      </NODE>
      <NODE id="2" nodename="MainLoop (ZARN)">
         <PIN pinname="Maximum forground fps" slicecount="1" values="$FPS"/>
      </NODE>
      <NODE id="3" nodename="Divide (Value)">
         <PIN pinname="Input 2" slicecount="1" values="$EVERY"/>
      </NODE>
      <NODE id="4" nodename="Frac (Value)"/>
      <NODE id="5" nodename="LinearSpread (Spreads)">
         <PIN pinname="Width" slicecount="1" values="0"/>
         <PIN pinname="Spread Count" slicecount="1" values="$SLICES"/>
      </NODE>
      <NODE id="6" nodename="IOBox (Value Advanced)" managers="boygroup"/>
      <NODE id="8" nodename="GetSlice (Spreads)" managers="boygroup"/>
      <NODE id="9" nodename="AsString (Value)" managers="boygroup"/>
      <NODE id="10" nodename="AsString (Value)" managers="boygroup"/>
      <NODE id="11" nodename="Add (String)" managers="boygroup">
         <PIN pinname="Input 2" slicecount="1" values=":"/>
      </NODE>
      <NODE id="14" nodename="Add (String)" managers="boygroup"/>
      <NODE id="12" nodename="Add (String)" managers="boygroup">
         <PIN pinname="Input 2" slicecount="1" values=";"/>
      </NODE>
      <NODE id="13" nodename="Writer (File)" managers="boygroup">
         <PIN pinname="Filename" slicecount="1" values="records.txt"/>
         <PIN pinname="Append" slicecount="1" values="1"/>
         <PIN pinname="doWrite" slicecount="1" values="1"/>
      </NODE>
      <NODE id="20" nodename="IOBox (Value Advanced)" managers="boygroup"/>
      <LINK srcnodeid="2" srcpinname="Current Frame" dstnodeid="3" dstpinname="Input"/>
      <LINK srcnodeid="3" srcpinname="Output" dstnodeid="4" dstpinname="Input"/>
      <LINK srcnodeid="4" srcpinname="Whole Part" dstnodeid="6" dstpinname="Y Input Value"/>
      <LINK srcnodeid="2" srcpinname="Current Frame" dstnodeid="5" dstpinname="Input"/>
      <LINK srcnodeid="5" srcpinname="Output" dstnodeid="20" dstpinname="Y Input Value"/>
      <LINK srcnodeid="20" srcpinname="Y Output Value" dstnodeid="8" dstpinname="Input"/>
      <LINK srcnodeid="6" srcpinname="Y Output Value" dstnodeid="9" dstpinname="Input"/>
      <LINK srcnodeid="8" srcpinname="Output" dstnodeid="10" dstpinname="Input"/>
      <LINK srcnodeid="9" srcpinname="Output" dstnodeid="11" dstpinname="Input 1"/>
      <LINK srcnodeid="11" srcpinname="Output" dstnodeid="14" dstpinname="Input 1"/>
      <LINK srcnodeid="10" srcpinname="Output" dstnodeid="14" dstpinname="Input 2"/>
      <LINK srcnodeid="14" srcpinname="Output" dstnodeid="12" dstpinname="Input 1"/>
      <LINK srcnodeid="12" srcpinname="Output" dstnodeid="13" dstpinname="Content"/>
   </PATCH>
XML
# The slowed client's own work: a spread of LOAD slices sorted every frame
# (its frames take about 0.1 s; its sockets are read beside them as ever).
slow_nodes() {
    cat <<XML
      <NODE id="2" nodename="LFO (Animation)"/>
      <NODE id="3" nodename="LinearSpread (Spreads)">
         <PIN pinname="Spread Count" slicecount="1" values="$LOAD"/>
      </NODE>
      <NODE id="4" nodename="Sort (Spreads)"/>
      <NODE id="5" nodename="GetSlice (Spreads)"/>
      <NODE id="6" nodename="AsString (Value)"/>
      <NODE id="7" nodename="Writer (File)">
         <PIN pinname="Filename" slicecount="1" values="$T/load.txt"/>
         <PIN pinname="doWrite" slicecount="1" values="1"/>
      </NODE>
      <LINK srcnodeid="2" srcpinname="Output" dstnodeid="3" dstpinname="Input"/>
      <LINK srcnodeid="3" srcpinname="Output" dstnodeid="4" dstpinname="Input"/>
      <LINK srcnodeid="4" srcpinname="Output" dstnodeid="5" dstpinname="Input"/>
      <LINK srcnodeid="5" srcpinname="Output" dstnodeid="6" dstpinname="Input"/>
      <LINK srcnodeid="6" srcpinname="Output" dstnodeid="7" dstpinname="Content"/>
XML
}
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
         <PIN pinname="Log to TTY" slicecount="1" values="${ZARN_WHOLE_CLIENT_LOG:-Connection}"/>
      </NODE>
      <NODE id="1" nodename="LogFile (ZARN)">
         <PIN pinname="Filename" slicecount="1" values="$T/c$i.log"/>
         <PIN pinname="Threshold" slicecount="1" values="Debug"/>
      </NODE>
$([ "$i" != $((CLIENTS + 1)) ] || slow_nodes)
   </PATCH>
XML
    run "c$i" /client 127.0.0.1 "$T/c$i" /o "$T/c$i.znp"
done
zarn_wait_for "$T/server.log" "up and running" 60 || fail "the server never listened"
for i in $(seq 2 $((CLIENTS + 1))); do
    zarn_wait_for "$T/c$i/records.txt" ";" 60 || fail "client c$i never wrote a record"
done
losses() { grep -c "client is NOT connected" "$T/$1.log" 2>/dev/null || true; }
declare -A lost
for i in $(seq 2 $((CLIENTS + 1))); do lost[c$i]=$(losses "c$i"); done
# judge CLIENT: its records judged, one a line, S and W's first slice as numbers.
judge() {
    tr ';' '\n' <"$T/$1/records.txt" | awk -F: -v every="$EVERY" '
    NF == 2 && $1 != "" && $2 != "" {
        s = $1 + 0; w = $2 + 0; ++records
        if (s != int(w / every)) { if (!torn) torn = $0; ++torns }
        if (started && s != last) { if (s != last + 1) { ++jumps; if (!jump) jump = last " -> " s } ++pulses }
        started = 1; last = s
    }
    END { printf "records %d, pulses %d, torn %d (%s), jumps %d (%s)\n", records, pulses, torns, torn, jumps, jump }'
}
SLOWEST=c$((CLIENTS + 1))
dropLine="127.0.0.$((CLIENTS + 1)) does not read what is sent to it"
if [ "$SHAPE" = behind ]; then
    # Until the server dropped the slowed client, it connected again and
    # wrote a record (three minutes at most).
    for _ in $(seq 180); do
        grep -q -- "$dropLine" "$T/server.log" && break
        # Connected all along, it writes every S, in order.
        [ "$(judge "$SLOWEST" | sed -n 's/.*jumps \([0-9]*\).*/\1/p')" = 0 ] ||
            fail "client $SLOWEST lost pulses while connected ($(judge "$SLOWEST"))"
        sleep 1
    done
    grep -q -- "$dropLine" "$T/server.log" || fail "the slowed client was never dropped ($(judge "$SLOWEST"))"
    zarn_wait_for "$T/$SLOWEST.log" "client is NOT connected" 30 || fail "the slowed client never saw its drop"
    size=$(stat -c %s "$T/$SLOWEST/records.txt")
    for _ in $(seq 600); do
        [ "$(grep -c "client is connected" "$T/$SLOWEST.log")" -ge 2 ] &&
            [ "$(stat -c %s "$T/$SLOWEST/records.txt")" -gt "$size" ] && break
        sleep 0.1
    done
else
    # Halfway, the first client's connection is cut (ss -K); it connects
    # again and takes the graph whole, its large values with its pulse, and
    # nothing of the frames before the cut after it.
    sleep $((SECONDS_RUN / 2))
    connects=$(grep -c "client is connected" "$T/c2.log")
    ss -K src 127.0.0.2 dport = :3333 >/dev/null 2>&1 || fail "the connection could not be cut"
    for _ in $(seq 300); do
        [ "$(grep -c "client is connected" "$T/c2.log")" -gt "$connects" ] && break
        sleep 0.1
    done
    [ "$(grep -c "client is connected" "$T/c2.log")" -gt "$connects" ] || fail "client c2 never connected again"
    sleep $((SECONDS_RUN - SECONDS_RUN / 2))
fi
line=""
for i in $(seq 2 $((CLIENTS + 1))); do
    c=c$i
    # The slowed client, behind a server that sets a small value every
    # frame, is dropped by the bound on what it leaves unread and starts
    # afresh with the graph it asks for: it may jump once each time.
    drops=0
    [ "$SHAPE" != behind ] || [ "$c" != "$SLOWEST" ] || drops=$(($(losses "$c") - lost[$c]))
    [ "$SHAPE" = behind ] || [ "$c" != c2 ] || drops=$(($(losses "$c") - lost[$c]))
    [ "$(losses "$c")" = $((lost[$c] + drops)) ] || fail "client $c lost its connection"
    verdict=$(judge "$c")
    line="$line; $c: $verdict"
    [ "$(zarn_field "$verdict" records)" -ge 20 ] || fail "client $c wrote few records ($line)"
    [ "$(zarn_field "$verdict" torn)" = 0 ] || fail "client $c showed states its server never held ($line)"
    [ "$(zarn_field "$verdict" jumps)" -le "$drops" ] || fail "client $c lost pulses ($line)"
done
[ "$SHAPE" != behind ] || [ "$(grep -c "$dropLine" "$T/server.log")" -ge 1 ] ||
    fail "the server never dropped the slowed client ($line)"
[ "$(zarn_field "${line##*$SLOWEST: }" pulses)" -ge 3 ] || fail "the slowed client saw few pulses ($line)"
echo "cluster_whole_netns:$line"
echo "1 passed, 0 failed"

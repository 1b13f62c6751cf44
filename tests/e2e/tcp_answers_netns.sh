#!/usr/bin/env bash
# A patch that answers over TCP, run by the program (headless) or patch-run
# inside a network namespace of this script with only loopback, against
# net-flood's scripted peers:
#  - "answer": a TCP (Network Server) whose Output comes back to its Input
#    through a FrameDelay (String), the usual way to answer, so that its
#    Input is empty whenever no request came the frame before; request tools
#    one after another each write a request, close their writing side and
#    wait for the end: every one of them gets its answer.
#  - "visitors": a second TCP (Network Server) whose slices the patch sends
#    back as datagrams "Remote Host=Output" (an Add (String) into a UDP
#    (Network Client)); peers from 127.0.0.2 to .9 come and go beside one that
#    stays, each writing its own address: no message comes back beside
#    another peer's address.
#
#   tests/e2e/tcp_answers_netns.sh PROGRAM NET_FLOOD
#
# ZARN_ANSWERS_CLIENTS (200), ZARN_ANSWERS_VISITS (each visitor, 1000). Needs
# root (namespaces); says so and passes without it.
set -euo pipefail

PROGRAM=$(readlink -f "${1:?usage: tcp_answers_netns.sh PROGRAM NET_FLOOD}")
FLOOD=$(readlink -f "${2:?usage: tcp_answers_netns.sh PROGRAM NET_FLOOD}")
CLIENTS=${ZARN_ANSWERS_CLIENTS:-200}
VISITS=${ZARN_ANSWERS_VISITS:-1000}
ANSWER_PORT=5000
VISIT_PORT=5001
REPLY_PORT=5002

. "$(dirname "$(readlink -f "$0")")/netns_enter.sh"
. "$(dirname "$(readlink -f "$0")")/cluster_common.sh"
zarn_enter_netns tcp_answers_netns "$0" "$PROGRAM" "$FLOOD"

T=$(mktemp -d /tmp/zarn-tcp-answers.XXXXXX)
RUN=
cleanup() {
    [ -z "$RUN" ] || kill -KILL "$RUN" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$T"
}
trap cleanup EXIT
fail() { zarn_fail tcp_answers_netns "$T" 20 "^$" "$*"; }

{
    echo '<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >'
    echo '   <PATCH nodename="answers.znp">'
    echo '      <NODE id="0" nodename="TCP (Network Server)">'
    echo "         <PIN pinname=\"Local Port\" slicecount=\"1\" values=\"$ANSWER_PORT\"/>"
    echo '         <PIN pinname="Do Send" slicecount="1" values="1"/>'
    echo '      </NODE>'
    echo '      <NODE id="1" nodename="FrameDelay (String)">'
    echo '      </NODE>'
    echo '      <NODE id="2" nodename="TCP (Network Server)">'
    echo "         <PIN pinname=\"Local Port\" slicecount=\"1\" values=\"$VISIT_PORT\"/>"
    echo '      </NODE>'
    echo '      <NODE id="3" nodename="Add (String)">'
    echo '         <PIN pinname="Input Count" slicecount="1" values="3"/>'
    echo '         <PIN pinname="Input 2" slicecount="1" values="="/>'
    echo '      </NODE>'
    zarn_udp_sender_node 4 "$REPLY_PORT"
    echo '      <LINK srcnodeid="0" srcpinname="Output" dstnodeid="1" dstpinname="Input 1"/>'
    echo '      <LINK srcnodeid="1" srcpinname="Output 1" dstnodeid="0" dstpinname="Input"/>'
    echo '      <LINK srcnodeid="2" srcpinname="Remote Host" dstnodeid="3" dstpinname="Input 1"/>'
    echo '      <LINK srcnodeid="2" srcpinname="Output" dstnodeid="3" dstpinname="Input 3"/>'
    echo '      <LINK srcnodeid="3" srcpinname="Output" dstnodeid="4" dstpinname="Input"/>'
    echo '   </PATCH>'
} >"$T/answers.znp"

zarn_start_patch "$PROGRAM" "$T/answers.znp" "$T/run.out" "$T/run.log"
RUN=$!

"$FLOOD" halfclose "$ANSWER_PORT" "$CLIENTS" >"$T/answer.result" 2>&1 || fail "the request tools failed"
"$FLOOD" visitors "$VISIT_PORT" "$REPLY_PORT" "$VISITS" >"$T/visitors.result" 2>&1 || fail "the visitors failed"
kill -0 "$RUN" 2>/dev/null || fail "the program ended"
grep -q "runtime error\|Sanitizer" "$T/run.log" && fail "the program reported a fault"
answer=$(cat "$T/answer.result")
visitors=$(cat "$T/visitors.result")
echo "tcp_answers_netns: $answer; $visitors"
answered=$(zarn_field "$answer" answered)
[ "$answered" = "$CLIENTS" ] ||
    fail "$answered of $CLIENTS clients that closed their writing side got their answer"
messages=$(zarn_field "$visitors" messages)
misplaced=$(zarn_field "$visitors" misplaced)
[ "${messages:-0}" -gt 0 ] || fail "no visitor's message came back"
[ "$misplaced" = 0 ] || fail "$misplaced of $messages messages came back beside another peer's address"
echo "1 passed, 0 failed"

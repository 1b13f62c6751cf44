#!/bin/bash
# The program under an address-space limit, headless at its own pace, in a
# network namespace with only loopback: many nodes each under its own bound
# together take no more than the program's memory account, and nothing ends
# the program.
#
#   memory_account_prlimit.sh ZARN_BINARY HTTP_BODY_SERVER
#
# Story: 100 HTTP (Network Get) nodes fetching bodies under the body limit
# ended the program with "terminate called after throwing an instance of
# 'std::bad_alloc'" under `prlimit --as 4 GiB`; 24 LinearSpread nodes of
# 30,000,000 slices each, under what one spread may take, gave "out of
# memory" and std::bad_alloc frame after frame instead of a refusal. Four
# Queue (String) of Frame Count 10,000, each fed a new text of a megabyte
# every frame, took resident memory towards 10 GB while the account stayed
# flat: texts were outside it. Under the limit a third of 100 requests also
# failed at once with "no thread for the request" (their threads' stacks found
# no address space beside the others' bodies) instead of waiting for a turn,
# and never reached the server. Here at a smaller scale: each case beside a
# control of one node under the same limit; the texts under the limit they
# met, TEXT_LIMIT.
#
# The limit needs a build without the sanitizers (their shadow memory takes
# terabytes of address space): with a sanitizer build it says so and passes.
set -euo pipefail

ZARN=$(readlink -f "${1:?usage: memory_account_prlimit.sh ZARN_BINARY HTTP_BODY_SERVER}")
SERVER=$(readlink -f "${2:?usage: memory_account_prlimit.sh ZARN_BINARY HTTP_BODY_SERVER}")
LIMIT=${ZARN_PRLIMIT_AS:-$((3 << 30))}
NODES=${ZARN_PRLIMIT_NODES:-100}
BODY=${ZARN_PRLIMIT_BODY:-$((32 << 20))}
SPREADS=${ZARN_PRLIMIT_SPREADS:-24}
SLICES=${ZARN_PRLIMIT_SLICES:-12000000}
TEXT_LIMIT=${ZARN_PRLIMIT_TEXT_AS:-$((2 << 30))}
# Tenths of a second without an ended request or a new log line before a
# round counts as stuck.
PATIENCE=${ZARN_PRLIMIT_PATIENCE:-1200}

if [ ! -x "$ZARN" ]; then
    echo "memory_account_prlimit: no program at $ZARN, skipped"
    exit 0
fi
if grep -q -a "AddressSanitizer" "$ZARN"; then
    echo "memory_account_prlimit: $ZARN is a sanitizer build, skipped (needs the release program)"
    exit 0
fi

. "$(dirname "$(readlink -f "$0")")/netns_enter.sh"
. "$(dirname "$(readlink -f "$0")")/cluster_common.sh"
zarn_enter_netns memory_account_prlimit "$0" "$ZARN" "$SERVER"

T=$(mktemp -d /tmp/zarn-memory-account.XXXXXX)
PIDS=()
cleanup() {
    for pid in "${PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$T"
}
trap cleanup EXIT

fail() { zarn_fail memory_account_prlimit "$T" 30 "^$" "$*"; }

# patch NAME NODES: a patch of the nodes given (XML) and a log file.
patch() {
    cat > "$T/$1.znp" <<XML
<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >
   <PATCH nodename="$1.znp">
      <NODE id="0" nodename="LogFile (ZARN)">
         <PIN pinname="Filename" slicecount="1" values="$T/$1.log"/>
         <PIN pinname="Threshold" slicecount="1" values="Debug"/>
      </NODE>
$2
   </PATCH>
XML
}

# start NAME [LIMIT]: the program on NAME's patch under the limit, its pid in RUNNING.
start() {
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= prlimit --as="${2:-$LIMIT}" -- "$ZARN" /allowmultiple \
        /o "$T/$1.znp" >"$T/$1.out" 2>&1 &
    RUNNING=$!
    PIDS+=("$RUNNING")
}

# alive NAME: the program of NAME still runs, and neither its output nor its
# log says an allocation failed.
alive() {
    kill -0 "$RUNNING" 2>/dev/null || fail "$1: the program ended: $(tail -c 300 "$T/$1.out")"
    # A request's thread that found no memory ends its request, which its
    # node names: a refusal, not a failure of the program.
    ! grep -s -h "bad_alloc\|terminate called\|out of memory" "$T/$1.out" "$T/$1.log" |
        grep -v "HTTP (Network Get): slice [0-9]*: \|\[HTTP request\]: out of memory" | grep -q . ||
        fail "$1: an allocation failed"
    kill -KILL "$RUNNING"
    wait "$RUNNING" 2>/dev/null || true
}

# ended NAME: the requests of NAME's program that ended, as it sees them:
# each node says every end of its request on the log (a refusal as a
# warning, a body or another end on the debug log), and a request that found
# no memory or thread before it was sent never reaches the server.
ended() {
    local lines
    lines=$(grep -s -c "HTTP (Network Get): slice 0: " "$T/$1.log" || true)
    echo "${lines:-0}"
}

# HTTP: COUNT Get nodes of one slice each, every body BODY bytes.
http_round() {
    local name=$1 count=$2 nodes=""
    for i in $(seq 1 "$count"); do
        nodes+="      <NODE id=\"$i\" nodename=\"HTTP (Network Get)\">
         <PIN pinname=\"URL\" slicecount=\"1\" values=\"http://127.0.0.1:8099/$i\"/>
      </NODE>
"
    done
    patch "$name" "$nodes"
    "$SERVER" 8099 "$BODY" "$count" >"$T/$name.served" &
    local server=$!
    PIDS+=("$server")
    start "$name"
    # Every request ends (whole or refused). The verdict follows progress, not
    # a total time: the patience starts again whenever a request ends or the
    # program logs, so a loaded machine that runs the program slowly passes,
    # and only a run where nothing moves for that long fails (a request that
    # never ends while the program runs on and says nothing).
    local seen="" now idle=0
    while kill -0 "$RUNNING" 2>/dev/null && [ "$(ended "$name")" -lt "$count" ]; do
        now="$(wc -l <"$T/$name.served") $(stat -c %s "$T/$name.log" 2>/dev/null || echo 0)"
        if [ "$now" != "$seen" ]; then
            seen=$now
            idle=0
        elif [ $((idle += 1)) -ge "$PATIENCE" ]; then
            break
        fi
        sleep 0.1
    done
    kill -0 "$RUNNING" 2>/dev/null || fail "$name: the program ended: $(tail -c 300 "$T/$name.out")"
    [ "$(ended "$name")" -ge "$count" ] ||
        fail "$name: not every request ended ($(ended "$name") of $count ended, $(grep -c "^ended" "$T/$name.served") at the server; nothing moved for $((PATIENCE / 10)) s)"
    [ "$count" -gt 1 ] || grep -q "slice 0: HTTP/1.1 200 OK" "$T/$name.log" ||
        fail "$name: the one body did not come whole"
    # Some frames after the last body came.
    sleep 1
    echo "memory_account_prlimit: $name: $(ended "$name") ended, the server saw $(grep -c "^ended" "$T/$name.served") end"
    alive "$name"
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
}

http_round http_control 1
http_round http_many "$NODES"
refused=$(grep -s -c "memory account" "$T/http_many.log" || true)
[ "${refused:-0}" -gt 0 ] || fail "http_many: no body was refused by the account"
echo "memory_account_prlimit: http_many: $refused bodies refused by the account"

# Spreads: SPREADS LinearSpread nodes of SLICES slices, each under what one
# spread may take, together over the account; a FlipFlop, which evaluates in
# every frame, pulls each.
spread_round() {
    local name=$1 count=$2 nodes=""
    for i in $(seq 1 "$count"); do
        nodes+="      <NODE id=\"$i\" nodename=\"LinearSpread (Spreads)\">
         <PIN pinname=\"Spread Count\" slicecount=\"1\" values=\"$SLICES\"/>
      </NODE>
      <NODE id=\"$((i + 1000))\" nodename=\"FlipFlop (Animation)\"/>
      <LINK srcnodeid=\"$i\" srcpinname=\"Output\" dstnodeid=\"$((i + 1000))\" dstpinname=\"Set\"/>
"
    done
    patch "$name" "$nodes"
    start "$name"
}
spread_round spread_many "$SPREADS"
zarn_wait_for "$T/spread_many.log" "slices need .* memory account" 120 ||
    fail "spread_many: no spread was refused by the account"
sleep 2
alive spread_many
echo "memory_account_prlimit: spread_many: $(grep -c "slices need" "$T/spread_many.log") refusals"

# Texts: COUNT Queue (String) of Frame Count 10,000 fed by one Add (String)
# that makes a new text of a megabyte every frame (a frame counter added to a
# long text).
text_round() {
    local name=$1 count=$2 long nodes=""
    long=$(head -c $((1 << 20)) /dev/zero | tr '\0' 'x')
    nodes="      <NODE id=\"1\" nodename=\"FrameCounter (Animation)\">
         <PIN pinname=\"Enable\" slicecount=\"1\" values=\"1\"/>
      </NODE>
      <NODE id=\"2\" nodename=\"AsString (Value)\"/>
      <NODE id=\"3\" nodename=\"Add (String)\">
         <PIN pinname=\"Input 1\" slicecount=\"1\" values=\"$long\"/>
      </NODE>
      <LINK srcnodeid=\"1\" srcpinname=\"Frame Count\" dstnodeid=\"2\" dstpinname=\"Input\"/>
      <LINK srcnodeid=\"2\" srcpinname=\"Output\" dstnodeid=\"3\" dstpinname=\"Input 2\"/>
"
    for i in $(seq 1 "$count"); do
        nodes+="      <NODE id=\"$((i + 10))\" nodename=\"Queue (String)\">
         <PIN pinname=\"Frame Count\" slicecount=\"1\" values=\"10000\"/>
         <PIN pinname=\"do Insert\" slicecount=\"1\" values=\"1\"/>
      </NODE>
      <LINK srcnodeid=\"3\" srcpinname=\"Output\" dstnodeid=\"$((i + 10))\" dstpinname=\"Input\"/>
"
    done
    patch "$name" "$nodes"
    start "$name" "$TEXT_LIMIT"
}
text_round text_many 4
zarn_wait_for "$T/text_many.log" "a text of .* memory account" 180 ||
    fail "text_many: no text was refused by the account"
sleep 2
alive text_many
echo "memory_account_prlimit: text_many: $(grep -c "a text of" "$T/text_many.log") refusals"

# Short texts: one Add (String) joining a text of 60,000 bytes with each of
# SHORT_SLICES distinct numbers' texts, and SHORT_PADS Pad (String) of
# PAD_SLICES texts of 60,000 bytes each, each node under what one spread may
# take: every text under 64 KB, together far over the account. They were
# outside it (5.9 GB resident beside an account of 14 MB, then std::bad_alloc
# in Add (String) under the limit); now each node's texts are held to the
# storage rule and the account together before any is made: refused by their
# nodes within a few frames (the Add by what one spread may take, the Pads by
# the account), and resident memory stays under the limit.
SHORT_SLICES=${ZARN_PRLIMIT_SHORT_SLICES:-100000}
PAD_SLICES=${ZARN_PRLIMIT_PAD_SLICES:-10000}
SHORT_PADS=${ZARN_PRLIMIT_SHORT_PADS:-10}
# Frames the program may take to say the refusal.
SHORT_FRAMES=${ZARN_PRLIMIT_SHORT_FRAMES:-30}
# spread ID COUNT: COUNT distinct numbers (a LinearSpread as wide as it has
# slices) and their texts (node ID + 1).
spread() {
    echo "      <NODE id=\"$1\" nodename=\"LinearSpread (Spreads)\">
         <PIN pinname=\"Spread Count\" slicecount=\"1\" values=\"$2\"/>
         <PIN pinname=\"Width\" slicecount=\"1\" values=\"$2\"/>
      </NODE>
      <NODE id=\"$(($1 + 1))\" nodename=\"AsString (Value)\"/>
      <LINK srcnodeid=\"$1\" srcpinname=\"Output\" dstnodeid=\"$(($1 + 1))\" dstpinname=\"Input\"/>"
}
# pulled SOURCE ID: every slice of SOURCE's texts made in every frame: their
# lengths (node ID) set a FlipFlop (node ID + 1000), which evaluates in every frame.
pulled() {
    echo "      <NODE id=\"$2\" nodename=\"Length (String)\"/>
      <NODE id=\"$(($2 + 1000))\" nodename=\"FlipFlop (Animation)\"/>
      <LINK srcnodeid=\"$1\" srcpinname=\"Output\" dstnodeid=\"$2\" dstpinname=\"Input\"/>
      <LINK srcnodeid=\"$2\" srcpinname=\"Count\" dstnodeid=\"$(($2 + 1000))\" dstpinname=\"Set\"/>"
}
# framed NAME: the program's own frame count, written to NAME.frame every frame.
framed() {
    echo "      <NODE id=\"900\" nodename=\"FrameCounter (Animation)\">
         <PIN pinname=\"Enable\" slicecount=\"1\" values=\"1\"/>
      </NODE>
      <NODE id=\"901\" nodename=\"AsString (Value)\"/>
      <NODE id=\"902\" nodename=\"Writer (File)\">
         <PIN pinname=\"Filename\" slicecount=\"1\" values=\"$T/$1.frame\"/>
         <PIN pinname=\"doWrite\" slicecount=\"1\" values=\"1\"/>
      </NODE>
      <LINK srcnodeid=\"900\" srcpinname=\"Frame Count\" dstnodeid=\"901\" dstpinname=\"Input\"/>
      <LINK srcnodeid=\"901\" srcpinname=\"Output\" dstnodeid=\"902\" dstpinname=\"Content\"/>"
}
# frames NAME: the frames the program of NAME ran (0 before its first).
frames() { sed -n 's/^\([0-9]*\).*/\1/p' "$T/$1.frame" 2>/dev/null | head -n 1 | grep . || echo 0; }
# refused_within NAME PATTERN FRAMES: PATTERN shows in NAME's log before the
# program ran FRAMES frames. The patience starts again whenever a frame ends
# or the log grows: only a program that neither runs frames nor logs for
# that long fails as stuck, however slowly a loaded machine runs it.
refused_within() {
    local name=$1 pattern=$2 most=$3 seen="" now idle=0 frame
    while ! grep -s -q -- "$pattern" "$T/$name.log"; do
        kill -0 "$RUNNING" 2>/dev/null || fail "$name: the program ended: $(tail -c 300 "$T/$name.out")"
        frame=$(frames "$name")
        [ "$frame" -le "$most" ] || fail "$name: no line \"$pattern\" in $most frames"
        now="$frame $(stat -c %s "$T/$name.log" 2>/dev/null || echo 0)"
        if [ "$now" != "$seen" ]; then
            seen=$now
            idle=0
        elif [ $((idle += 1)) -ge "$PATIENCE" ]; then
            fail "$name: no frame and no line for $((PATIENCE / 10)) s (frame $frame)"
        fi
        sleep 0.1
    done
    echo "memory_account_prlimit: $name: refused by name by frame $(frames "$name")"
}
# resident NAME: resident memory of NAME's program under TEXT_LIMIT.
resident() {
    local bytes
    bytes=$(awk '/^VmRSS:/ { print $2 * 1024 }' "/proc/$RUNNING/status")
    [ "$bytes" -lt "$TEXT_LIMIT" ] || fail "$1: $bytes bytes resident under a limit of $TEXT_LIMIT"
    echo "memory_account_prlimit: $1: $((bytes >> 20)) MB resident"
}
long=$(head -c 60000 /dev/zero | tr '\0' 'x')
patch short_add "$(framed short_add)
$(spread 1 "$SHORT_SLICES")
      <NODE id=\"3\" nodename=\"Add (String)\">
         <PIN pinname=\"Input 1\" slicecount=\"1\" values=\"$long\"/>
      </NODE>
      <LINK srcnodeid=\"2\" srcpinname=\"Output\" dstnodeid=\"3\" dstpinname=\"Input 2\"/>
$(pulled 3 4)"
start short_add "$TEXT_LIMIT"
refused_within short_add "slices need .*in Add (String)" "$SHORT_FRAMES"
resident short_add
alive short_add
pads=""
for i in $(seq 1 "$SHORT_PADS"); do
    pads+="      <NODE id=\"$((i + 10))\" nodename=\"Pad (String)\">
         <PIN pinname=\"Size\" slicecount=\"1\" values=\"60000\"/>
      </NODE>
      <LINK srcnodeid=\"2\" srcpinname=\"Output\" dstnodeid=\"$((i + 10))\" dstpinname=\"Input\"/>
$(pulled $((i + 10)) $((i + 100)))
"
done
patch short_pads "$(framed short_pads)
$(spread 1 "$PAD_SLICES")
$pads"
start short_pads "$TEXT_LIMIT"
refused_within short_pads "memory account.*in Pad (String)" "$SHORT_FRAMES"
resident short_pads
# The nodes whose texts fitted keep them: at least one Pad (String) is never
# refused.
refused=$(grep -o "memory account.*in Pad (String) (id [0-9]*)" "$T/short_pads.log" | sed 's/.*(id //' | sort -u | wc -l)
[ "$refused" -lt "$SHORT_PADS" ] || fail "short_pads: every Pad (String) was refused"
echo "memory_account_prlimit: short_pads: $refused of $SHORT_PADS refused"
alive short_pads
# Queued texts: QUEUES Queue (String) of Frame Count 1,000,000, each fed a
# new text of 60,000 bytes every frame (a frame counter added to a long text
# by an Add (String) of its own), under an address-space limit of
# QUEUE_LIMIT. Each text is under what one block of its own takes, so the
# heap holds it; they ended in "std::bad_alloc, in Add (String)", or in a
# queue that lost its texts and could never take them again, its account
# all but empty: the account's size came from the room the process had when
# it started, and a text never looked at the limit again. Now the account
# follows what the process may still map: the queues are refused by the
# account, by name, and nothing says the process has no room that the
# account says it has.
QUEUES=${ZARN_PRLIMIT_QUEUES:-4}
QUEUE_LIMIT=${ZARN_PRLIMIT_QUEUE_AS:-$((1 << 30))}
QUEUE_FRAMES=${ZARN_PRLIMIT_QUEUE_FRAMES:-20000}
queues=""
for i in $(seq 1 "$QUEUES"); do
    queues+="      <NODE id=\"$((i * 10 + 1))\" nodename=\"Add (String)\">
         <PIN pinname=\"Input 1\" slicecount=\"1\" values=\"$long$i\"/>
      </NODE>
      <LINK srcnodeid=\"901\" srcpinname=\"Output\" dstnodeid=\"$((i * 10 + 1))\" dstpinname=\"Input 2\"/>
      <NODE id=\"$((i * 10 + 2))\" nodename=\"Queue (String)\">
         <PIN pinname=\"Frame Count\" slicecount=\"1\" values=\"1000000\"/>
         <PIN pinname=\"do Insert\" slicecount=\"1\" values=\"1\"/>
      </NODE>
      <LINK srcnodeid=\"$((i * 10 + 1))\" srcpinname=\"Output\" dstnodeid=\"$((i * 10 + 2))\" dstpinname=\"Input\"/>
"
done
patch queued_texts "$(framed queued_texts)
$queues"
start queued_texts "$QUEUE_LIMIT"
# (An allocation that failed ends the wait too: alive names it.)
refused_within queued_texts "memory account.*in \(Queue\|Add\) (String)\|bad_alloc" "$QUEUE_FRAMES"
sleep 2
! grep -s "more than the program can have now" "$T/queued_texts.log" ||
    fail "queued_texts: the process had no room where the account said it had"
alive queued_texts
echo "1 passed, 0 failed"

# Sourced by the cluster's and the network's end-to-end scripts.

# zarn_udp_sender_node ID PORT [TEXT]: the XML of a patch's UDP (Network
# Client) node ID that sends TEXT (or what is linked into its Input) to
# 127.0.0.1:PORT each frame.
zarn_udp_sender_node() {
    echo "      <NODE id=\"$1\" nodename=\"UDP (Network Client)\">"
    [ -z "${3:-}" ] || echo "         <PIN pinname=\"Input\" slicecount=\"1\" values=\"$3\"/>"
    echo '         <PIN pinname="Do Send" slicecount="1" values="1"/>'
    echo '         <PIN pinname="Remote Host" slicecount="1" values="127.0.0.1"/>'
    echo "         <PIN pinname=\"Remote Port\" slicecount=\"1\" values=\"$2\"/>"
    echo '      </NODE>'
}

# zarn_start_patch PROGRAM PATCH OUT LOG: starts PROGRAM (the program,
# headless, or patch-run at its own pace) on PATCH in the background, its
# output to OUT and its log to LOG (the program writes both to LOG); $! is
# its process id.
zarn_start_patch() {
    local program=$1 patch=$2 out=$3 log=$4
    if [ "$(basename "$program")" = patch-run ]; then
        "$program" --own-pace --frames 1000000000 "$patch" >"$out" 2>"$log" &
    else
        env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$program" /allowmultiple /o "$patch" >"$log" 2>&1 &
    fi
}

# zarn_wait_for FILE PATTERN SECONDS: true once PATTERN shows in FILE, false
# after SECONDS without it.
zarn_wait_for() {
    local file=$1 pattern=$2 seconds=$3
    for _ in $(seq $((seconds * 10))); do
        grep -q -- "$pattern" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

# zarn_fail NAME DIR LINES SKIP TEXT: says the script failed with TEXT, shows
# the last LINES lines of each log in DIR (lines matching the grep pattern SKIP
# left out, each cut at 300 characters) and ends the script as failed.
zarn_fail() {
    local name=$1 dir=$2 lines=$3 skip=$4 text=$5
    echo "$name: FAILED: $text"
    for f in "$dir"/*.log; do
        echo "--- $f"
        grep -v -- "$skip" "$f" | cut -c1-300 | tail -n "$lines" || true
    done
    echo "0 passed, 1 failed"
    exit 1
}

# zarn_client_round NAME SERVER [ARG...]: one run of a cluster client (the
# program $ZARN, headless at its own pace) against a scripted server (SERVER
# with its ARGs, listening first; the client connects to it), in the folder
# $T: the client's patch logs everything to $T/NAME.log, its process id is
# in $T/NAME.pid once it started. CLIENT names the
# client while it runs (the caller's cleanup kills it); an error goes to the
# caller's fail. Prints the client's peak memory on standard error and the
# server's line on standard output.
zarn_client_round() {
    local name=$1
    shift
    mkdir -p "$T/$name"
    cat > "$T/$name.znp" <<XML
<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >
   <PATCH nodename="$name.znp">
      <NODE id="0" nodename="Boygroup (ZARN Client)">
         <PIN pinname="Log to TTY" slicecount="1" values="Full"/>
      </NODE>
      <NODE id="1" nodename="LogFile (ZARN)">
         <PIN pinname="Filename" slicecount="1" values="$T/$name.log"/>
         <PIN pinname="Threshold" slicecount="1" values="Debug"/>
      </NODE>
   </PATCH>
XML
    "$@" >"$T/$name.line" &
    local server=$!
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$ZARN" /allowmultiple /client 127.0.0.1 "$T/$name" \
        /o "$T/$name.znp" >"$T/$name.out" 2>&1 &
    CLIENT=$!
    echo "$CLIENT" >"$T/$name.pid.new" && mv "$T/$name.pid.new" "$T/$name.pid"
    wait "$server" || fail "the $name server could not run"
    kill -0 "$CLIENT" 2>/dev/null || fail "the $name client ended"
    echo "$name: the client's peak memory $(sed -n 's/^VmHWM:[[:space:]]*//p' "/proc/$CLIENT/status")" >&2
    kill -KILL "$CLIENT"
    wait "$CLIENT" 2>/dev/null || true
    CLIENT=
    cat "$T/$name.line"
}

# zarn_field LINE NAME: the number after NAME in a helper's LINE.
zarn_field() { echo "$1" | sed -n "s/.*\(^\|[ ,]\)$2 \(-\?[0-9]*\).*/\2/p"; }

# zarn_judge_frames NAME CONTROL RUN: judges the client's frame thread by its
# own time, from the helper's lines of the control (CONTROL) and of the run
# (RUN) of the same sitting: per ten frames, in microseconds, "cpu" and
# "cpumost" its processor time in the mean and at most, "stillmost" the most
# time it neither ran nor waited for a processor, "cycle" the wall time in
# the mean. A failure goes to the caller's fail.
#  - Processor time: ten frames of the run take at most twenty times the
#    control's mean: taking a large value built beside the frame over is
#    cheap, building it in the frame is not.
#  - Asleep or blocked: at its own pace the program sleeps until the next
#    frame is due, at most a frame period a frame, and ten frames of the
#    control lasted ten periods at least (its cycle): ten frames of the run
#    sleep or wait at most twice that (beside a busy machine the most seen
#    was 1.2 times). A frame waiting on a lock or on the thread beside it
#    while that thread reads or builds a large value waits for the whole
#    build: 0.4 s and more on a quiet machine, seconds on a busy one.
zarn_judge_frames() {
    local name=$1 control=$2 run=$3
    local cpu cycle cpumost stillmost
    cpu=$(zarn_field "$control" cpu)
    cycle=$(zarn_field "$control" cycle)
    cpumost=$(zarn_field "$run" cpumost)
    stillmost=$(zarn_field "$run" stillmost)
    [ "${cpu:--1}" -gt 0 ] && [ "${cycle:--1}" -gt 0 ] && [ "${cpumost:--1}" -ge 0 ] &&
        [ "${stillmost:--1}" -ge 0 ] || fail "$name: the client's frame thread was not measured"
    [ "$cpumost" -le $((cpu * 20)) ] ||
        fail "$name: ten frames took $((cpumost / 1000)) ms of the frame thread's processor time, $((cpu / 1000)) ms in the control's mean"
    [ "$stillmost" -le $((cycle * 2)) ] ||
        fail "$name: the frame thread slept or waited $((stillmost / 1000)) ms in ten frames, the control's ten frames lasted $((cycle / 1000)) ms"
}

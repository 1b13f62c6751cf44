#!/usr/bin/env bash
# A cluster client, headless at the program's own pace, inside a network
# namespace of this script with only loopback, against a scripted server at
# 50 frames a second that drives a Writer (File) on it (Content, and doWrite,
# a bang), beside large values (cluster-frame-sender --states). What the
# Writer appends to its file is what the client's patch acted on:
#   pulses  every one-frame pulse of doWrite is written, in order, also the
#           ones right after a large value;
#   torn    after a large value for Content, only the Content the server held
#           with doWrite 1 is written (never the old one, nor a part of the
#           large one);
#   bang    doWrite 1 after a large value for doWrite is written;
#   ticks   pulses each 100 ms beside large values back to back for eight
#           pins: every pulse is written, in order, none after waiting for
#           more than ten large values to be set; the client's frame thread
#           is held no more than with the pulses alone (the control, run
#           first in the same script) allows (zarn_judge_frames): its
#           processor time and its time asleep or blocked per ten frames;
#   kinds   the same beside large values back to back for a pin of each kind
#           (string, configuration, colour, enumeration, node, and a pin of
#           a node the client does not know): each is built beside the frame
#           and set in one frame, whatever its kind;
#   frees   the same beside one large value for each of eight string pins,
#           and then one server frame that sets them all to one slice: what
#           they held is freed beside the frame, not in it (the frame thread
#           is judged as for the ticks; a second and more before).
#
#   tests/e2e/cluster_states_netns.sh ZARN_BINARY HELPER_BINARY SHAPE
#
# ZARN_STATES_BYTES (each large value; 32 MiB, 8 MiB for bang, ticks and
# frees, 16 MiB for kinds),
# ZARN_STATES_SECONDS (the ticks' run, 8). Needs root (namespaces); says so and
# passes without it.
set -euo pipefail

ZARN=$(readlink -f "${1:?usage: cluster_states_netns.sh ZARN_BINARY HELPER_BINARY SHAPE}")
HELPER=$(readlink -f "${2:?usage: cluster_states_netns.sh ZARN_BINARY HELPER_BINARY SHAPE}")
SHAPE=${3:?usage: cluster_states_netns.sh ZARN_BINARY HELPER_BINARY SHAPE}
case "$SHAPE" in
    bang | ticks | frees) BYTES=${ZARN_STATES_BYTES:-8388608} ;;
    kinds) BYTES=${ZARN_STATES_BYTES:-16777216} ;;
    *) BYTES=${ZARN_STATES_BYTES:-33554432} ;;
esac
SECONDS_EACH=${ZARN_STATES_SECONDS:-8}

. "$(dirname "$(readlink -f "$0")")/netns_enter.sh"
. "$(dirname "$(readlink -f "$0")")/cluster_common.sh"
zarn_enter_netns cluster_states_netns "$0" "$ZARN" "$HELPER" "$SHAPE"

T=$(mktemp -d /tmp/zarn-cluster-states.XXXXXX)
CLIENT=
cleanup() {
    [ -n "$CLIENT" ] && kill -KILL "$CLIENT" 2>/dev/null || true
    wait 2>/dev/null || true
    [ -n "${ZARN_STATES_KEEP:-}" ] && cp "$T"/*.log "$T"/*/out.txt /tmp/ 2>/dev/null; rm -rf "$T"
}
trap cleanup EXIT

fail() { zarn_fail cluster_states_netns "$T" 20 "received \(flush\|ping\) message\|received set pin value" "$*"; }

# One client run against the helper: prints the helper's line.
round() {
    zarn_client_round "$1" "$HELPER" --states 3333 "$T/$1.log" "$T/$1/out.txt" "$2" "$BYTES" "$SECONDS_EACH" "$T/$1.pid"
}

written() { cat "$T/$1/out.txt" 2>/dev/null || true; }

case "$SHAPE" in
    pulses)
        round run pulses >/dev/null
        out=$(written run)
        echo "cluster_states_netns: pulses: ${out:0:400}"
        # Each pulse at least once, in order, and nothing else.
        expected=$(seq 0 11 | sed 's/.*/p&;/' | tr -d '\n')
        squeezed=$(echo -n "$out" | tr ';' '\n' | uniq | sed '/^$/d;s/$/;/' | tr -d '\n')
        [ "$squeezed" = "$expected" ] || fail "the Writer wrote ${squeezed:0:300}, not every pulse in order"
        ;;
    torn)
        round run torn >/dev/null
        out=$(written run)
        echo "cluster_states_netns: torn: ${#out} bytes: ${out:0:200}"
        [ -n "$out" ] || fail "the Writer never wrote the Content held with doWrite 1"
        [ -z "$(echo -n "$out" | sed 's/c1;//g')" ] ||
            fail "the Writer wrote states the server never had with doWrite 1: ${out:0:200}"
        ;;
    bang)
        round run bang >/dev/null
        out=$(written run)
        echo "cluster_states_netns: bang: ${out:0:200}"
        case "$out" in
            c0\;*) ;;
            *) fail "doWrite 1 after a large value for doWrite was never written" ;;
        esac
        [ -z "$(echo -n "$out" | sed 's/c0;//g')" ] || fail "the Writer wrote ${out:0:200}"
        ;;
    ticks | kinds | frees)
        control=$(round control control)
        run=$(round run "$SHAPE")
        echo "cluster_states_netns: control: $control"
        echo "cluster_states_netns: $SHAPE: $run"
        for line in "$control" "$run"; do
            [ "$(zarn_field "$line" seen)" = "$(zarn_field "$line" sent)" ] || fail "a pulse was never written: $line"
            [ "$(zarn_field "$line" ordered)" = 1 ] || fail "the pulses were written out of order: $line"
        done
        [ "$(zarn_field "$run" large)" -ge 2 ] || fail "the client set $(zarn_field "$run" large) large values"
        # In the server's order a pulse waits for the large values sent
        # before it, which are built beside the frame: how long depends on
        # the processor the machine leaves that thread (a quiet machine
        # writes every pulse within 1 s, beside four busy processes a core
        # it took 5 s). What a pulse waits for is bounded by what is on its
        # way before it: the value being built, the 8 MiB of payloads the
        # client reads ahead, its reader's 8 MiB and its queue's 16 MiB, and
        # what the kernel's socket buffers hold (up to 36 MiB here): ten
        # values of 8 MiB, never every value sent before it (the old order
        # read 128 MiB ahead, and never wrote some pulses at all).
        [ "$SHAPE" != frees ] || [ "$(zarn_field "$run" freed)" = "${ZARN_STATES_FREED:-8}" ] ||
            fail "the client set $(zarn_field "$run" freed) of the ${ZARN_STATES_FREED:-8} inputs to one slice"
        waited=$(zarn_field "$run" waited)
        [ "$waited" -le 10 ] || fail "a pulse waited for $waited large values to be set before it was written"
        zarn_judge_frames "$SHAPE" "$control" "$run"
        ;;
    *) fail "no shape $SHAPE" ;;
esac
echo "1 passed, 0 failed"

#!/usr/bin/env bash
# A cluster client, headless at the program's own pace, inside a network
# namespace of this script with only loopback, against a scripted server
# (cluster-frame-sender --cut) that drives a Writer (File) through an Add
# (String) on it, "a1-" and "b1;", and then ends the connection after the
# first payload of a server frame ("a2-"; "b2;" and the flush never come).
# The client connects again and gets the graph with "a3-" and "b3;". What the
# Writer appends is what the client's patch held: "a1-b1;" and then
# "a3-b3;", never the half frame's "a2-b1;", a state the server never had.
#
#   tests/e2e/cluster_cut_netns.sh ZARN_BINARY HELPER_BINARY
#
# Needs root (namespaces); says so and passes without it.
set -euo pipefail

ZARN=$(readlink -f "${1:?usage: cluster_cut_netns.sh ZARN_BINARY HELPER_BINARY}")
HELPER=$(readlink -f "${2:?usage: cluster_cut_netns.sh ZARN_BINARY HELPER_BINARY}")

. "$(dirname "$(readlink -f "$0")")/netns_enter.sh"
. "$(dirname "$(readlink -f "$0")")/cluster_common.sh"
zarn_enter_netns cluster_cut_netns "$0" "$ZARN" "$HELPER"

T=$(mktemp -d /tmp/zarn-cluster-cut.XXXXXX)
CLIENT=
cleanup() {
    [ -n "$CLIENT" ] && kill -KILL "$CLIENT" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$T"
}
trap cleanup EXIT

fail() { zarn_fail cluster_cut_netns "$T" 30 "received \(flush\|ping\) message" "$*"; }

line=$(zarn_client_round cut "$HELPER" --cut 3333 "$T/cut/out.txt")
echo "cluster_cut_netns: $line"
[ "$line" = "states a1-b1; a3-b3;" ] ||
    fail "the Writer wrote ${line#states }: the client's patch met a state the server never had"
echo "1 passed, 0 failed"

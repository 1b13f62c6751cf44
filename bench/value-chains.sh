#!/bin/bash
# Chains of Add (Value) nodes as real patch files, run through patch-run, with
# the figures printed next to the peers' and to plain C++ loops:
# - a counter feeding a chain of 1,000 and of 10,000 Add nodes, one slice:
#   nanoseconds per node per frame (peers measured on this hardware class: Pd
#   with messages 5-7 ns, litegraph.js 160-190 ns; target 6 ns or less);
# - LinearSpread's 100,000 slices through a chain of 100 Add nodes:
#   nanoseconds per slice per node, next to the plain loops of zarn_core_bench
#   (target: within 1.5x).
# A frame's cost is its total time as patch-run measures it (the median over
# the frames after the first 20).
#
# usage: bench/value-chains.sh BUILD_DIR [FRAMES]
#   BUILD_DIR: a build without sanitizers (-DZARN_SANITIZE=OFF) in which the
#   targets patch-run and zarn_core_bench are built.
set -euo pipefail

build=${1:?usage: bench/value-chains.sh BUILD_DIR [FRAMES]}
frames=${2:-200}
run=$build/out/patch-run
bench=$build/out/zarn_core_bench
for tool in "$run" "$bench"; do
    [ -x "$tool" ] || { echo "value-chains: $tool is missing (build patch-run and zarn_core_bench)" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# chain FILE LENGTH SOURCE-NODE-XML: node 0 feeds Add nodes 1..LENGTH (Input 1
# linked, Input 2 = 1), the last one feeds a sink that pulls every frame.
chain() {
    awk -v n="$2" -v name="$(basename "$1")" -v source="$3" 'BEGIN {
        print "<!DOCTYPE PATCH  SYSTEM \"http://zarn.example.org/versions/zarn33beta13.dtd\" >"
        printf "   <PATCH nodename=\"%s\">\n", name
        print source
        for (i = 1; i <= n; i++) {
            printf "      <NODE id=\"%d\" nodename=\"Add (Value)\">\n", i
            print "         <PIN pinname=\"Input 2\" slicecount=\"1\" values=\"1\"/>"
            print "      </NODE>"
        }
        printf "      <NODE id=\"%d\" nodename=\"Sink (PatchTest)\"/>\n", n + 1
        for (i = 1; i <= n; i++)
            printf "      <LINK srcnodeid=\"%d\" srcpinname=\"Output\" dstnodeid=\"%d\" dstpinname=\"Input 1\"/>\n", i - 1, i
        printf "      <LINK srcnodeid=\"%d\" srcpinname=\"Output\" dstnodeid=\"%d\" dstpinname=\"Input\"/>\n", n, n + 1
        print "   </PATCH>"
    }' > "$1"
}

# Median total frame time in seconds of a patch, frames after the 20th.
frame_time() {
    "$run" --frames "$frames" --timings "$1" |
        awk -F'total ' '/^frame / { split($2, a, " "); n++; if (n > 20) print a[1] }' | sort -g |
        awk '{ t[++m] = $1 } END { if (m == 0) exit 1; print (m % 2) ? t[(m + 1) / 2] : (t[m / 2] + t[m / 2 + 1]) / 2 }'
}

counter='      <NODE id="0" nodename="Counter (PatchTest)"/>'
spread='      <NODE id="0" nodename="LinearSpread (Spreads)">
         <PIN pinname="Spread Count" slicecount="1" values="100000"/>
         <PIN pinname="Width" slicecount="1" values="1000"/>
      </NODE>'

echo "Add (Value) chains through patch-run ($frames frames each)"
for n in 1000 10000; do
    chain "$work/chain$n.znp" "$n" "$counter"
    t=$(frame_time "$work/chain$n.znp")
    awk -v t="$t" -v n="$n" 'BEGIN { printf "  one slice, %5d nodes: %8.1f ns per node per frame\n", n, t * 1e9 / n }'
done
echo "  peers on this hardware class: Pd (messages) 5-7 ns, litegraph.js 160-190 ns; target 6 ns or less"

chain "$work/spread100.znp" 100 "$spread"
t=$(frame_time "$work/spread100.znp")
node=$(awk -v t="$t" 'BEGIN { print t * 1e9 / (100000 * 100) }')
# The plain loops' per_slice counters (seconds per slice) from zarn_core_bench.
plain() {
    "$bench" --benchmark_filter="BM_AddChainSpreadPlainLoop$1/100\$" --benchmark_format=csv 2>/dev/null |
        awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) if ($i ~ /per_slice/) c = i } NR == 2 && c { print $c * 1e9 }'
}
extended=$(plain Extended)
double=$(plain Double)
awk -v z="$node" -v e="$extended" -v d="$double" 'BEGIN {
    printf "  100,000 slices from LinearSpread through 100 nodes: %.3f ns per slice per node\n", z
    printf "  plain C++ loop: %.3f ns (extended, as Add computes), %.3f ns (double); ratio %.2f / %.2f; target 1.5 or less\n",
        e, d, z / e, z / d
}'

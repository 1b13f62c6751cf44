#!/bin/bash
# Four Queue (EX9.Texture) of 1,024 frames fed one picture, under a renderer,
# run by the program headless at its own pace: resident memory and the log's
# lines every 10 s, and the frames run. Once the device's video memory is full
# the queues copy each picture into their oldest texture, and resident memory
# stays where it was then; the device's refusal is said once by each queue,
# then counted. (Measured on a 8-core machine under a loaded build, a picture
# of 2048 x 2048 held at 256 x 256 texels: before the allocator gave blocks of
# 64 KB and more mappings of their own, 1.27 GB at 30 s climbing to 2.45 GB at
# 300 s, 1.2 GB of it freed memory the main arena kept, and a log growing by
# 8 lines every 10 s; after, 1.24 GB from 40 s to 420 s and 26 lines.)
#
# usage: bench/texture-queue-memory.sh ZARN [SECONDS] [SIDE]
#   ZARN: the release program (build/release-check/out/zarn).
set -euo pipefail

zarn=$(readlink -f "${1:?usage: bench/texture-queue-memory.sh ZARN [SECONDS] [SIDE]}")
seconds=${2:-300}
side=${3:-2048}
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT

# The picture: an RGBA PNG of SIDE x SIDE.
python3 - "$work/picture.png" "$side" <<'PY'
import struct, sys, zlib
path, side = sys.argv[1], int(sys.argv[2])
rows = bytearray()
for y in range(side):
    rows.append(0)
    rows.extend(bytes(((x + y) & 255, (x ^ y) & 255, (3 * x) & 255, 255)[k] for x in range(side) for k in range(4)))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
with open(path, 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(bytes(rows), 6)) + chunk(b'IEND', b''))
PY

{
    echo '<!DOCTYPE PATCH  SYSTEM "http://zarn.example.org/versions/zarn33beta13.dtd" >'
    echo '   <PATCH nodename="queues.znp">'
    echo "      <NODE id=\"1\" nodename=\"LogFile (ZARN)\"><PIN pinname=\"Filename\" slicecount=\"1\" values=\"|$work/run.log|\"/><PIN pinname=\"Threshold\" slicecount=\"1\" values=\"Debug\"/></NODE>"
    echo '      <NODE id="2" nodename="Renderer (EX9)" componentmode="InAWindow"/>'
    echo '      <NODE id="3" nodename="Grid (EX9.Geometry)"/>'
    echo "      <NODE id=\"4\" nodename=\"FileTexture (EX9.Texture)\"><PIN pinname=\"Filename\" slicecount=\"1\" values=\"|$work/picture.png|\"/></NODE>"
    echo "      <NODE id=\"5\" nodename=\"Writer (File)\"><PIN pinname=\"Filename\" slicecount=\"1\" values=\"|$work/frames|\"/><PIN pinname=\"Content\" slicecount=\"1\" values=\"|x|\"/><PIN pinname=\"Append\" slicecount=\"1\" values=\"1\"/><PIN pinname=\"doWrite\" slicecount=\"1\" values=\"1\"/></NODE>"
    for g in 30 31 32; do echo "      <NODE id=\"$g\" nodename=\"Group (EX9)\"/>"; done
    for q in 0 1 2 3; do
        echo "      <NODE id=\"1$q\" nodename=\"Queue (EX9.Texture)\"><PIN pinname=\"Frame Count\" slicecount=\"1\" values=\"1024\"/><PIN pinname=\"Insert\" slicecount=\"1\" values=\"1\"/></NODE>"
        echo "      <NODE id=\"2$q\" nodename=\":EFFECTS:\\Texture.fx\"/>"
        echo "      <LINK srcnodeid=\"4\" srcpinname=\"Texture Out\" dstnodeid=\"1$q\" dstpinname=\"Texture In\"/>"
        echo "      <LINK srcnodeid=\"1$q\" srcpinname=\"Texture Out\" dstnodeid=\"2$q\" dstpinname=\"Texture\"/>"
        echo "      <LINK srcnodeid=\"3\" srcpinname=\"Mesh\" dstnodeid=\"2$q\" dstpinname=\"Mesh\"/>"
        echo "      <LINK srcnodeid=\"2$q\" srcpinname=\"Layer\" dstnodeid=\"3$((q / 2))\" dstpinname=\"Layer $((q % 2 + 1))\"/>"
    done
    echo '      <LINK srcnodeid="30" srcpinname="Layer" dstnodeid="32" dstpinname="Layer 1"/>'
    echo '      <LINK srcnodeid="31" srcpinname="Layer" dstnodeid="32" dstpinname="Layer 2"/>'
    echo '      <LINK srcnodeid="32" srcpinname="Layer" dstnodeid="2" dstpinname="Layers"/>'
    echo '   </PATCH>'
} >"$work/queues.znp"

env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM= "$zarn" /allowmultiple /o "$work/queues.znp" >"$work/out" 2>&1 &
pid=$!
for ((t = 10; t <= seconds; t += 10)); do
    sleep 10
    kill -0 "$pid" 2>/dev/null || { echo "the program ended: $(tail -c 300 "$work/out")" >&2; exit 1; }
    rss=$(awk '/^VmRSS/ {printf "%.0f", $2 / 1024}' "/proc/$pid/status")
    echo "$t s: resident ${rss} MB, log $(wc -l <"$work/run.log" 2>/dev/null || echo 0) lines, $(stat -c %s "$work/frames" 2>/dev/null || echo 0) frames"
done
grep -o "in Queue (EX9.Texture).*" "$work/run.log" | sort | uniq -c || true

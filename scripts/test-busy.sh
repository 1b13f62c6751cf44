#!/usr/bin/env bash
# Runs the test command (scripts/test.sh, with this script's arguments) beside
# the load of a machine other programs keep busy, at the priority of the test
# command:
#   - four busy processes per core (ZARN_HOG_PER_CORE);
#   - one process per two cores (ZARN_HOG_MEMORY) that keeps writing over a
#     block of 512 MB (ZARN_HOG_MEMORY_MB) of its own: the memory's bandwidth
#     and the processor's caches are shared, not only its time;
#   - one process that keeps writing a file of 256 MB (ZARN_HOG_FILE_MB) and
#     syncing it to disk: the disk and the kernel's dirty pages are shared
#     too. It writes over the same file, so the disk holds that much at most.
# Run it before you stop: a verdict that holds only on a quiet machine fails
# here. With a -R filter it runs the tests named, as the test command does.
#
# The load ends with this script on every path: its processes are killed when
# the test command ends or the script is interrupted, and each has a
# parent-death signal, so that a script that is itself killed takes them along
# (a file write under way ends with the writer); its folder goes with it.
set -euo pipefail
cd "$(dirname "$0")/.."
per_core=${ZARN_HOG_PER_CORE:-4}
count=$(($(nproc) * per_core))
memory=${ZARN_HOG_MEMORY:-$((($(nproc) + 1) / 2))}
memory_mb=${ZARN_HOG_MEMORY_MB:-512}
file_mb=${ZARN_HOG_FILE_MB:-256}

hogs=()
files=$(mktemp -d "${TMPDIR:-/tmp}/zarn-busy.XXXXXX")
stop_hogs() {
    trap - EXIT INT TERM HUP
    [ ${#hogs[@]} -eq 0 ] || kill -KILL "${hogs[@]}" 2>/dev/null || true
    wait "${hogs[@]}" 2>/dev/null || true
    rm -rf "$files"
}
trap stop_hogs EXIT
trap 'stop_hogs; exit 130' INT
trap 'stop_hogs; exit 143' TERM
trap 'stop_hogs; exit 129' HUP

# setpriv's parent-death signal: SIGKILL once this script (or, for the file
# writer's dd, its loop) is gone.
hog() {
    setpriv --pdeathsig KILL "$@" </dev/null >/dev/null 2>&1 &
    hogs+=($!)
}
for _ in $(seq "$count"); do
    hog bash -c 'while :; do :; done'
done
for _ in $(seq "$memory"); do
    # Every byte of the block written over on each pass (tr works in place).
    hog perl -e '$s = "\0" x ($ARGV[0] << 20); while (1) { $s =~ tr/\0-\377/\1-\377\0/ }' "$memory_mb"
done
hog bash -c 'while :; do setpriv --pdeathsig KILL dd if=/dev/zero of="$1/file" bs=1M count="$2" conv=fsync status=none; done' \
    file-writer "$files" "$file_mb"
echo "test-busy: $count busy processes, $memory writing over ${memory_mb} MB each, one writing a ${file_mb} MB file, beside the test command"
status=0
scripts/test.sh "$@" || status=$?
exit $status

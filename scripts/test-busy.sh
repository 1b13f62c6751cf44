#!/usr/bin/env bash
# Runs the test command (scripts/test.sh, with this script's arguments) beside
# a CPU hog: four busy processes per core (ZARN_HOG_PER_CORE), at the priority
# of the test command, as on a machine whose cores other programs keep busy.
# Run it before you stop: a verdict that holds only on a quiet machine fails
# here.
#
# The hog ends with this script on every path: its processes are killed when
# the test command ends or the script is interrupted, and each has a
# parent-death signal, so that a script that is itself killed takes them along.
set -euo pipefail
cd "$(dirname "$0")/.."
per_core=${ZARN_HOG_PER_CORE:-4}
count=$(($(nproc) * per_core))

hogs=()
stop_hogs() {
    trap - EXIT INT TERM HUP
    [ ${#hogs[@]} -eq 0 ] || kill -KILL "${hogs[@]}" 2>/dev/null || true
    wait "${hogs[@]}" 2>/dev/null || true
}
trap stop_hogs EXIT
trap 'stop_hogs; exit 130' INT
trap 'stop_hogs; exit 143' TERM
trap 'stop_hogs; exit 129' HUP

for _ in $(seq "$count"); do
    # setpriv's parent-death signal: SIGKILL once this script is gone.
    setpriv --pdeathsig KILL bash -c 'while :; do :; done' </dev/null >/dev/null 2>&1 &
    hogs+=($!)
done
echo "test-busy: $count busy processes beside the test command"
status=0
scripts/test.sh "$@" || status=$?
exit $status

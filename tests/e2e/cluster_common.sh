# Sourced by the cluster's end-to-end scripts.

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

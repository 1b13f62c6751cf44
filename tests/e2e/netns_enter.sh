# Sourced by the scripts that run the program in a network namespace of their
# own with only loopback: zarn_enter_netns NAME SCRIPT ARGS... runs the rest of
# SCRIPT inside such a namespace (it starts SCRIPT again there with ARGS), and
# without root says so and ends the script as passed.
zarn_enter_netns() {
    local name=$1 script=$2
    shift 2
    if [ "$(id -u)" != 0 ]; then
        echo "$name: needs root, skipped"
        exit 0
    fi
    if [ -z "${ZARN_NETNS_INNER:-}" ]; then
        exec unshare --net env ZARN_NETNS_INNER=1 "$script" "$@"
    fi
    ip link set lo up
}

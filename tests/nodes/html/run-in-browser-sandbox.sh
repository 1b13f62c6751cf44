#!/bin/sh
# Runs a browser test binary (its arguments follow) in a network namespace of its
# own with only loopback up, under an X server of its own. The engine's sandbox
# cannot start as root (CI), so these runs switch it off; the program never does.
exec unshare -rn sh -c 'ip link set lo up && QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"' "$@"

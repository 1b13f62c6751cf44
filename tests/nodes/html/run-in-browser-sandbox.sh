#!/bin/sh
# Runs a browser test binary (its arguments follow) in a network namespace of its
# own with only loopback up, under an X server of its own. The engine's sandbox
# cannot start as root (CI), so these runs switch it off; the program never does.
# No session bus: without an address Qt's accessibility bridge had the bus
# launched for the X server and once waited on it for good (the first window
# shown never returned); "disabled:" fails at once.
exec unshare -rn sh -c 'ip link set lo up && DBUS_SESSION_BUS_ADDRESS=disabled: QT_QPA_PLATFORM=xcb QTWEBENGINE_DISABLE_SANDBOX=1 exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"' "$@"

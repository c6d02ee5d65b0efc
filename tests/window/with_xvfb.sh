#!/bin/sh
# Runs a command on an X server of its own: starts Xvfb on a free display, runs the command with
# DISPLAY set to it, and stops the server again, whatever way the command ends.
#   with_xvfb.sh COMMAND [ARGUMENT…]
set -u

dir=$(mktemp -d "${TMPDIR:-/tmp}/with-xvfb.XXXXXX") || exit 1
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then
        kill "$xvfb" 2>/dev/null
        wait "$xvfb" 2>/dev/null
    fi
    rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb writes the number of the display it chose to the pipe once it accepts clients; when it fails
# to start, the pipe closes without one.
mkfifo "$dir/display" || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xvfb=$!
read -r display <"$dir/display"
if [ -z "${display:-}" ]; then
    echo "with_xvfb.sh: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
fi

DISPLAY=":$display" "$@"

#!/usr/bin/env bash
# Runs a test under an X server of its own, so that suites can run side by
# side without one's windows covering, or taking the focus from, another's
# (and a window manager one suite starts manages only its own windows).
# Xvfb picks a free display itself (-displayfd): no race between suites.
#   tests/withdisplay.sh PROGRAM [ARGUMENTS...]
set -euo pipefail

fifo_dir="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"
# 24-bit screen: the default of 8 bits offers no OpenGL visual worth having.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo_dir/display" 2>"$fifo_dir/log" &
server=$!
if ! read -r -t 60 display <"$fifo_dir/display"; then
    echo "withdisplay.sh: Xvfb did not start:" >&2
    cat "$fifo_dir/log" >&2
    exit 1
fi
XAUTHORITY="$fifo_dir/auth" DISPLAY=":$display" "$@"

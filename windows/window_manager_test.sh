#!/usr/bin/env bash
# Both windows under a real window manager (openbox on Xvfb): the first
# layout already follows the outer size (WindowManager_test), the Writer
# stands at its place, and keys typed after a send go into Inp instead of
# pressing the button again.
# Usage: window_manager_test.sh <forumwright> <WindowManager_test> <xvfb-session.sh>
set -euo pipefail
binary=$1
layout_test=$2
source "$3"
begin_test program.log openbox.log

# start_openbox: openbox announces itself before it manages windows, and now
# and then, on a loaded machine, it never comes to manage any. It counts as
# started once it has framed a probe window; else it is started again, and
# after three tries the test is skipped (status 77): without a window
# manager it would prove nothing.
start_openbox() {
    local attempt openbox probe
    xclock &
    probe=$!
    for attempt in 1 2 3; do
        openbox --sm-disable >"$folder/openbox.log" 2>&1 &
        openbox=$!
        if wait_for 10 bash -c 'xprop -root _NET_CLIENT_LIST | grep -q "0x"'; then
            kill "$probe"
            return 0
        fi
        kill "$openbox"
        wait "$openbox" 2>/dev/null || true
    done
    echo "SKIP: openbox manages no window on this X server" >&2
    cat "$folder/openbox.log" >&2
    ps -o pid,stat,wchan:30,cmd -C openbox >&2 || true
    exit 77
}

start_xvfb
start_openbox

QT_QPA_PLATFORM=xcb LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$folder/runtime" "$layout_test" ||
    fail "the first layout differs from the layout after a resize"

# Keyboard only, as a user would type: the focus starts on "New thread", so
# the first space sends an empty thread; after that the keys must reach Inp.
prepare_program "$binary"
run_in_session "$folder/program/forumwright"
wait_window '^Forumwright v110 for forum: Agorant$' >/dev/null || fail "no Reader window"
writer=$(wait_window '^Writer$') || fail "no Writer window"
# The window manager keeps the Writer's place: its client area starts 3690
# and 6345 twips from the screen's corner, at 96 dpi.
place=$(xwininfo -id "$writer" | grep -E 'Absolute upper-left [XY]' | grep -o -- '-\?[0-9]*$' | paste -sd,)
[[ $place == 246,423 ]] || fail "the Writer's client area lies at $place, not 246,423"
xdotool windowactivate --sync "$writer"
queue="$folder/work/UVOC/Input.POF"
xdotool key space
wait_for 5 test -s "$queue" || fail "space on New thread sent nothing"
xdotool type --delay 20 "Soup? "
xdotool key Tab space
wait_for 5 grep -q "MSG; Soup? " "$queue" || {
    cat -A "$queue" >&2
    fail "the keys typed after a send did not reach Inp"
}
entries=$(grep -c -- '^--- Entry ' "$queue")
[[ $entries -eq 2 ]] || fail "$entries entries in the queue, not 2"
echo "PASS"

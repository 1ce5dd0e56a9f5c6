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

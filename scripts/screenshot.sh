#!/usr/bin/env bash
# Makes docs/windows.png: both windows under Xvfb with a few threads, one of
# them on view and a reply being typed. Needs a build in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
source tests/tools/xvfb-session.sh
folder=$(mktemp -d)
trap stop_session EXIT

start_xvfb
prepare_program build/program/forumwright
run_in_session "$folder/program/forumwright"
reader=$(wait_window '^Forumwright v110 for forum: Agorant$')
writer=$(wait_window '^Writer$')

printf -- '--- Entry 1\r\nMSG; Lunch on Friday?\r\n--- Entry 2\r\nMSG; Tea or coffee in the meeting room\r\n--- Entry 3\r\nMSG; Printer on floor 2 is jammed\r\n--- Entry 4\r\nREPLYTO; Lunch on Friday?,Yes, at one at the corner café\r\n--- Entry 5\r\nREPLYTO; lunch on friday?,Count me in\r\n' \
    >"$folder/program/Agorant"
wait_for 15 grep -q "Count me in" "$folder/program/0.Thread"
xdotool mousemove --window "$reader" 40 33 click 1
xdotool mousemove --window "$writer" 40 20 click 1 type "Me too, see you there"
xdotool mousemove 900 900
sleep 0.5

# Crop to the two windows (no window manager draws frames under Xvfb) and
# paint the black screen around them a desktop blue.
eval "$(xdotool getwindowgeometry --shell "$writer")"
right=$((X + WIDTH + 10))
bottom=$((Y + HEIGHT + 10))
import -window root "$folder/screen.png"
convert "$folder/screen.png" -crop "${right}x${bottom}+0+0" +repage \
    -fill '#3b6e8f' -draw "color $((right - 1)),0 floodfill" docs/windows.png
echo "docs/windows.png"

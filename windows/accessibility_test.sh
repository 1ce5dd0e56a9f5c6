#!/usr/bin/env bash
# Both windows as a screen reader reads and drives them, under a real window
# manager (openbox on Xvfb) with the AT-SPI bus: Accessibility_test on the
# real display, then the real program read over AT-SPI: every control named,
# a thread that arrives told once by its title, a send that starts and stops
# waiting told with why, Tab in reading order, the arrows in Threads, and
# Alt+Tab between the windows. Skipped (status 77) without
# dbus-run-session, the AT-SPI bus or python3-pyatspi.
# Usage: accessibility_test.sh <forumwright> <uvo-console> <Accessibility_test> <xvfb-session.sh>
set -euo pipefail
source "$4"
in_session_bus "$@"
forumwright=$1
relay_binary=$2
accessibility_test=$3
probe="$(dirname "$4")/atspi-probe.py"
begin_test program.log openbox.log events relay.log

start_xvfb
start_openbox
start_atspi

QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 LC_ALL=C.UTF-8 \
    XDG_RUNTIME_DIR="$folder/runtime" "$accessibility_test" ||
    fail "Accessibility_test failed on the display"

prepare_program "$forumwright"
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 run_in_session "$folder/program/forumwright"
caption='Forumwright v110 for forum: Agorant'
reader=$(wait_window "^$caption\$") || fail "no Reader window"
writer=$(wait_window '^Writer$') || fail "no Writer window"

# Every control, as a screen reader names it.
expected="$caption|label|Forum name:||-
$caption|text|Forum name|The forum whose threads are listed; Enter shows it in the caption|editable
$caption|list|Threads|The forum's threads, newest last; the selected one shows in Thread|-
$caption|text|Thread|The selected thread: its question, then its answers|read-only
$caption|notification|||-
Writer|text|Message||editable
Writer|push button|Reply|Reply: sends the message as an answer to the selected thread|-
Writer|push button|New thread|New thread: sends the message as a new thread of the forum|-
Writer|notification|||-"
read_controls() { "$probe" controls "$program_pid" >"$folder/controls" 2>/dev/null; }
wait_for 20 read_controls || fail "the program is not on the AT-SPI bus"
diff <(echo "$expected") "$folder/controls" >&2 || fail "the controls are not named as expected"

# A thread that arrives is told once, by its title, and so is the next.
"$probe" listen "$program_pid" >"$folder/events" 2>&1 &
wait_for 20 grep -q '^ready$' "$folder/events" || fail "no AT-SPI listener"
printf -- '--- Entry 1\r\nMSG;Lunch?\r\n--- Entry 2\r\nMSG;Tea\r\n' >"$folder/program/Agorant"
wait_for 20 grep -q '^added list item Tea$' "$folder/events" || fail "no arrival told"
[[ $(grep -c '^added' "$folder/events") -eq 2 ]] || fail "not one event per thread"
grep -qx 'added list item Lunch?' "$folder/events" || fail "Lunch? was not told"

# A send that waits is told with why; told again once it has gone.
xdotool windowactivate --sync "$writer"
xdotool key Tab
xdotool type --delay 20 "Anyone there?"
xdotool key Tab space
waiting="described Message: Queued, not yet delivered: is uvo-console running?"
wait_for 20 grep -qx "$waiting" "$folder/events" || fail "the wait was not told"
UVO="$folder/work" "$relay_binary" "$folder/program" 2>"$folder/relay.log" &
wait_for 30 grep -qx "described Message: " "$folder/events" || fail "the end of the wait was not told"
wait_for 20 grep -qx 'added list item Anyone there?' "$folder/events" || fail "the send did not come back"
[[ $(grep -c '^described' "$folder/events") -eq 2 ]] || fail "the wait was told more than once"

# Tab from ForumName: Threads, then Out, then round; Shift+Tab goes back.
focused_is() { [[ $("$probe" focused "$program_pid") == "$1" ]]; }
xdotool windowactivate --sync "$reader"
xdotool mousemove --window "$reader" 200 8 click 1
wait_for 10 focused_is "text|Forum name" || fail "a click did not put the focus on ForumName"
for next in "list|Threads" "text|Thread" "text|Forum name"; do
    xdotool key Tab
    wait_for 10 focused_is "$next" || fail "Tab went to $("$probe" focused "$program_pid"), not $next"
done
xdotool key shift+Tab shift+Tab
wait_for 10 focused_is "list|Threads" || fail "Shift+Tab did not go back to Threads"

# The arrows in Threads: the selected thread shows in Out.
shows() { "$probe" text "$program_pid" Thread | grep -qx "$1"; }
xdotool key Down
wait_for 10 shows "Lunch?" || fail "Down did not show the first thread"
xdotool key Down
wait_for 10 shows "Tea" || fail "Down did not show the second thread"

# Alt+Tab between the windows; the captions stay.
active_is() { [[ $(xdotool getactivewindow getwindowname) == "$1" ]]; }
xdotool key alt+Tab
wait_for 10 active_is Writer || fail "Alt+Tab did not reach the Writer"
xdotool key alt+Tab
wait_for 10 active_is "$caption" || fail "Alt+Tab did not come back to the Reader"
echo "PASS"

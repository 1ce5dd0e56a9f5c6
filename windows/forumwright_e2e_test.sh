#!/usr/bin/env bash
# The real program under a real X server: inbox entries become threads and
# thread files, a click on a thread shows it (and so enables Reply), both
# sends land in the queue, and closing the Writer window ends the process and
# removes the thread files; so does SIGTERM. A second copy in the same
# folder ends at once, and a crashed one leaves the folder free. Without a
# display it says so in one line.
# Usage: forumwright_e2e_test.sh <forumwright> <send_close_request> <xvfb-session.sh>
set -euo pipefail
binary=$1
send_close_request=$2
source "$3"
begin_test program.log

# Without a display: one line that says how to get one, and status 3.
status=0
message=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$binary" 2>&1) || status=$?
[[ $status -eq 3 && $message == "forumwright: no display "* ]] ||
    fail "without a display: status $status, said: $message"

start_xvfb
prepare_program "$binary"
run_in_session "$folder/program/forumwright"
reader=$(wait_window '^Forumwright v110 for forum: Agorant$') || fail "no Reader window"
writer=$(wait_window '^Writer$') || fail "no Writer window"

printf -- '--- Entry 1\r\nMSG; Lunch\r\n--- Entry 2\r\nMSG; Tea\r\n--- Entry 3\r\nREPLYTO; lunch,At one\r\n' \
    >"$folder/program/Agorant"
wait_for 10 grep -q "At one" "$folder/program/0.Thread" || fail "the entries became no threads"
[[ -e "$folder/program/1.Thread" ]] || fail "no thread file for the second thread"

# At 96 dpi the first row of Threads lies near (40, 33) in the Reader; Inp
# starts at the Writer's top left, and the buttons stand at y = 74.
xdotool mousemove --window "$reader" 40 33 click 1
xdotool mousemove --window "$writer" 40 20 click 1 type "Sounds good"
xdotool mousemove --window "$writer" 40 74 click 1
queue="$folder/work/UVOC/Input.POF"
wait_for 5 grep -q "SPREAD Agorant:REPLYTO; Lunch,Sounds good" "$queue" ||
    fail "the reply did not reach the queue"
xdotool mousemove --window "$writer" 40 20 click 1 type "Soup?"
xdotool mousemove --window "$writer" 150 74 click 1
wait_for 5 grep -q "SPREAD Agorant:MSG; Soup?" "$queue" || fail "the new thread did not reach the queue"
[[ $(grep -c -- '^--- Entry ' "$queue") -eq 2 ]] || fail "not two entries in the queue"

"$send_close_request" "$writer"
wait_for 10 bash -c "! kill -0 $program_pid" || fail "the program still runs after its window closed"
status=0
wait "$program_pid" || status=$?
[[ $status -eq 0 ]] || fail "the program ended with status $status"
wait_for 10 bash -c "! ls '$folder/program/'*.Thread" || fail "thread files left behind"
[[ -e "$folder/program/Agorant" ]] || fail "the inbox was deleted"

# The system's request to end it (SIGTERM) runs the same close sequence.
run_in_session "$folder/program/forumwright"
wait_window '^Writer$' >/dev/null || fail "no Writer window after a restart"
printf -- '--- Entry 1\r\nMSG; Supper\r\n' >"$folder/program/Agorant"
wait_for 10 test -e "$folder/program/0.Thread" || fail "no thread after a restart"

# A second copy from the same folder says so, in a dialog and on standard
# error, and ends with status 4; the first goes on polling.
UVO="$folder/work" XDG_RUNTIME_DIR="$folder/runtime" "$folder/program/forumwright" \
    >"$folder/second.log" 2>&1 &
second=$!
dialog=$(wait_window '^Forumwright$') || fail "the second copy showed no dialog"
[[ $(cat "$folder/second.log") == "forumwright: Another copy of Forumwright already runs from the folder $folder/program; this copy ends." ]] ||
    fail "the second copy said: $(cat "$folder/second.log")"
"$send_close_request" "$dialog"
status=0
wait "$second" || status=$?
[[ $status -eq 4 ]] || fail "the second copy ended with status $status"
grep -q Supper "$folder/program/0.Thread" || fail "the refused copy touched the running copy's thread"
printf -- '--- Entry 1\r\nMSG; Dessert\r\n' >"$folder/program/Agorant"
wait_for 10 test -e "$folder/program/1.Thread" || fail "the first copy stopped polling"

kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
[[ $status -eq 0 ]] || fail "after SIGTERM the program ended with status $status"
wait_for 10 bash -c "! ls '$folder/program/'*.Thread" || fail "thread files left behind after SIGTERM"

# A copy that crashed leaves the folder free for the next, and its thread
# files, which the next removes before its first tick: its first thread
# shows its own entries only. Files that are no thread files stay as they are.
run_in_session "$folder/program/forumwright"
wait_window '^Writer$' >/dev/null || fail "no Writer window before the crash"
printf -- '--- Entry 1\r\nMSG; Old private topic\r\n--- Entry 2\r\nREPLYTO; Old private topic,Secret\r\n' \
    >"$folder/program/Agorant"
wait_for 10 grep -q Secret "$folder/program/0.Thread" || fail "no thread before the crash"
kill -KILL "$program_pid"
wait "$program_pid" 2>/dev/null || true
printf -- '--- Entry 1\r\nQuery: \r\nOlder still\r\n' >"$folder/program/0.THREAD"
printf -- '--- Entry 1\r\nMSG; Elsewhere\r\n' >"$folder/program/Other"
printf -- 'kept\r\n' >"$folder/program/notes.thread.txt"
untouched=$(cd "$folder/program" && sha256sum Other notes.thread.txt forumwright)
run_in_session "$folder/program/forumwright"
wait_for 20 window_of "$program_pid" '^Writer$' ||
    fail "no copy could start after a crash: $(cat "$folder/program.log")"
printf -- '--- Entry 1\r\nMSG; New topic\r\n--- Entry 2\r\nMSG; Second topic\r\n' \
    >"$folder/program/Agorant"
wait_for 10 test -e "$folder/program/1.Thread" || fail "no threads after the crash"
[[ $(grep -c -- '^--- Entry ' "$folder/program/0.Thread") -eq 1 ]] && ! grep -q Secret "$folder/program/0.Thread" ||
    fail "the first thread after the crash shows an earlier run's entries"
[[ ! -e "$folder/program/0.THREAD" ]] || fail "an earlier run's thread file in other letter case stayed"
[[ $(cd "$folder/program" && sha256sum Other notes.thread.txt forumwright) == "$untouched" ]] ||
    fail "a file that is no thread file was changed"
kill -TERM "$program_pid"
wait "$program_pid" || fail "the copy after the crash ended with a failure"
echo "PASS"

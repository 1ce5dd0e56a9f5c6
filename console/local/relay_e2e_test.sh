#!/usr/bin/env bash
# The real program and the real relay under a real X server, started as
# run.sh starts them (the relay in the background beside the program, one
# shared WorkDir): a new thread typed into the Writer comes back through the
# relay into the Reader's list, and into a second copy of the program in
# another folder as well. Closing the program and stopping the relay leave
# nothing running.
# Usage: relay_e2e_test.sh <forumwright> <uvo-console> <send_close_request> <xvfb-session.sh>
set -euo pipefail
forumwright=$1
relay_binary=$2
send_close_request=$3
source "$4"
begin_test program second work/UVOC program.log relay.log '*/*.Thread'

start_xvfb
prepare_program "$forumwright"
# The relay lives apart from the program folders it serves, as run.sh lays it out.
cp "$relay_binary" "$folder/"
rm -r "$folder/work/UVOC"
mkdir "$folder/second"
cp "$forumwright" "$folder/second/"

UVO="$folder/work" "$folder/uvo-console" "$folder/program" "$folder/second" 2>"$folder/relay.log" &
relay_pid=$!
run_in_session "$folder/program/forumwright"
UVO="$folder/work" XDG_RUNTIME_DIR="$folder/runtime" LC_ALL=C.UTF-8 "$folder/second/forumwright" \
    >/dev/null 2>&1 &

wait_for 20 window_of "$program_pid" '^Writer$' || fail "no Writer window"
wait_for 20 window_of "$program_pid" '^Forumwright v110' || fail "no Reader window"
writer=$(window_of "$program_pid" '^Writer$')
# The first tick leaves an empty inbox; typed before the program has settled,
# keys are lost now and then.
wait_for 20 test -e "$folder/program/Agorant" || fail "the program never polled its inbox"

# Inp starts at the Writer's top left; New thread stands at (150, 74).
xdotool mousemove --window "$writer" 40 20 click 1
xdotool type "Lunch at noon"
xdotool mousemove --window "$writer" 150 74 click 1
for copy in program second; do
    wait_for 10 grep -q "^Lunch at noon" "$folder/$copy/0.Thread" ||
        fail "the new thread did not reach the list of the copy in $copy"
done
[[ ! -s "$folder/work/UVOC/Input.POF" ]] || fail "the queue is not empty"
[[ ! -e "$folder/program/1.Thread" ]] || fail "the thread came twice"

"$send_close_request" "$writer"
wait_for 10 bash -c "! kill -0 $program_pid" || fail "the program still runs after its window closed"
kill "$relay_pid"
status=0
wait "$relay_pid" || status=$?
[[ $status -eq 0 ]] || fail "the relay ended with status $status"
# Only the lines that say when it started and stopped, each with a time.
problems=$(grep -Ev '^[0-9-]{10} [0-9:]{8} uvo-console: (started|stopped); ' "$folder/relay.log" || true)
[[ -z "$problems" ]] || fail "the relay logged a problem"
[[ $(grep -c 'uvo-console: stopped; delivered 1 entries, skipped 0$' "$folder/relay.log") -eq 1 ]] ||
    fail "the relay did not say what it moved"
echo "PASS"

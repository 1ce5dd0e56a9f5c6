#!/usr/bin/env bash
# The README's run command with two copies of the program: the relay that
# run.sh started serves until the last copy using its WorkDir has ended, not
# only until the copy run.sh started does; a second run.sh finds it serving
# and starts no relay of its own. run.sh runs from a copy of the checkout
# whose build and install steps are stubs, so that it uses the binaries
# under test.
# Usage: run_script_test.sh <source dir> <forumwright> <uvo-console> <send_close_request> <xvfb-session.sh>
set -uo pipefail
source_dir=$1
forumwright=$2
relay=$3
send_close_request=$4
# shellcheck source=tools/xvfb-session.sh
source "$5"

begin_test checkout/build/program second work/UVOC '*.log'

checkout="$folder/checkout"
mkdir -p "$checkout/scripts" "$checkout/build/program" "$folder/bin" "$folder/second" \
    "$folder/work" "$folder/runtime"
chmod 700 "$folder/runtime"
cp "$source_dir/run.sh" "$checkout/"
printf '#!/bin/sh\nexit 0\n' >"$checkout/scripts/install-dependencies.sh"
printf '#!/bin/sh\nexit 0\n' >"$folder/bin/cmake"
chmod +x "$checkout/scripts/install-dependencies.sh" "$folder/bin/cmake"
cp "$relay" "$checkout/build/uvo-console"
cp "$forumwright" "$checkout/build/program/"
cp "$forumwright" "$folder/second/"
start_xvfb || exit 1

export UVO="$folder/work" XDG_RUNTIME_DIR="$folder/runtime" LC_ALL=C.UTF-8
export PATH="$folder/bin:$PATH"
# started_here NAME: the ids of the processes NAME that run.sh started (it
# starts them by paths relative to the checkout).
started_here() {
    local pid
    for pid in $(pgrep -x "$1"); do
        [[ $(readlink "/proc/$pid/cwd") == "$checkout" ]] && echo "$pid"
    done
}
relay_running() { [[ -n $(started_here uvo-console) ]]; }
program_running() { [[ -n $(started_here forumwright) ]]; }

"$checkout/run.sh" "$folder/second" >"$folder/first-run.log" 2>&1 &
first_run=$!
wait_for 30 relay_running || fail "run.sh started no relay"
wait_for 20 program_running || fail "run.sh started no program"
first=$(started_here forumwright)
wait_for 20 window_of "$first" '^Forumwright v110' || fail "the first copy shows no window"

"$folder/second/forumwright" >"$folder/second.log" 2>&1 &
second=$!
wait_for 20 window_of "$second" '^Forumwright v110' || fail "the second copy shows no window"

# A second run.sh while the relay serves: it says so and starts none. It
# says so once the relay it tried has ended.
"$checkout/run.sh" >"$folder/again-run.log" 2>&1 &
again_run=$!
wait_for 20 grep -q "this copy uses it" "$folder/again-run.log" || fail "a second run.sh did not find the relay"
[[ $(started_here uvo-console | wc -l) -eq 1 ]] || fail "a second relay runs"
kill "$again_run"
wait "$again_run" 2>/dev/null

# The copy run.sh started ends; the relay goes on serving the other one.
"$send_close_request" "$(window_of "$first" '^Forumwright v110')"
wait_for 20 bash -c "! kill -0 $first" || fail "the first copy did not end"
# run.sh now waits for an exclusive lock on WorkDir, which the second copy's
# shared lock keeps from it: a waiter shows in /proc/locks.
waits_for_workdir() {
    grep -Eq "^[0-9]+: -> FLOCK +ADVISORY +WRITE +[0-9]+ [0-9a-f]+:[0-9a-f]+:$(stat -c %i "$UVO") " /proc/locks
}
wait_for 20 waits_for_workdir || fail "run.sh does not wait for the copies still using WorkDir"
relay_running || fail "the relay stopped while the second copy still uses it"
kill -0 "$first_run" || fail "run.sh ended while its relay still serves"
writer=$(window_of "$second" '^Writer$')
xdotool mousemove --window "$writer" 40 20 click 1 type "still served"
xdotool mousemove --window "$writer" 150 74 click 1
# The first copy's folder has no reader now, so the entry stays in its inbox.
wait_for 20 grep -q "still served" "$checkout/build/program/Agorant" ||
    fail "a send of the second copy was not relayed after the first copy ended"

# The last copy ends: so do the relay and run.sh.
"$send_close_request" "$(window_of "$second" '^Forumwright v110')"
wait_for 20 bash -c "! kill -0 $second" || fail "the second copy did not end"
wait_for 20 bash -c "! kill -0 $first_run" || fail "run.sh still runs after the last copy ended"
wait "$first_run"
status=$?
[[ $status -eq 0 ]] || fail "run.sh ended with status $status"
relay_running && fail "the relay still runs after the last copy ended"
grep -q "serves until every copy" "$folder/first-run.log" || fail "run.sh did not say why it waits"
echo "PASS"

#!/usr/bin/env bash
# Two machines, as the README lays them out, under a real X server: one
# nats-server (on a free loopback port, its store in the test's folder), and
# for each machine its own WorkDir, program folder and uvo-console with
# --server and --machine. A new thread typed into the first copy's Writer
# reaches the second copy's thread list through the server, and the first
# copy's own list too.
# Usage: nats_e2e_test.sh <forumwright> <uvo-console> <send_close_request> <xvfb-session.sh>
set -euo pipefail
forumwright=$1
relay_binary=$2
send_close_request=$3
source "$4"
begin_test program second server.log 'relay-*.log' '*/*.Thread'

# The server picks its own port (-p -1) and says which in its log.
nats-server -js -sd "$folder/store" -a 127.0.0.1 -p -1 >"$folder/server.log" 2>&1 &
server_port() { grep -o 'client connections on 127.0.0.1:[0-9]*' "$folder/server.log" | grep -o '[0-9]*$'; }
wait_for 20 server_port || fail "nats-server did not start"
url="nats://127.0.0.1:$(server_port)"

start_xvfb
prepare_program "$forumwright"
mkdir -p "$folder/second" "$folder/work2/UVOC"
cp "$forumwright" "$folder/second/"
cp "$relay_binary" "$folder/"

start_relay() { # machine workdir program-folder
    UVO="$2" "$folder/uvo-console" --server "$url" --machine "$1" "$3" 2>"$folder/relay-$1.log" &
    wait_for 20 grep -q "connected to" "$folder/relay-$1.log" || fail "relay $1 did not connect"
}
start_relay office-1 "$folder/work" "$folder/program"
start_relay office-2 "$folder/work2" "$folder/second"

run_in_session "$folder/program/forumwright"
UVO="$folder/work2" XDG_RUNTIME_DIR="$folder/runtime" LC_ALL=C.UTF-8 "$folder/second/forumwright" \
    >/dev/null 2>&1 &

wait_for 20 window_of "$program_pid" '^Writer$' || fail "no Writer window"
wait_for 20 window_of "$program_pid" '^Forumwright v110' || fail "no Reader window"
writer=$(window_of "$program_pid" '^Writer$')
# Each copy's first tick makes its inbox, so each machine follows the forum.
for copy in program second; do
    wait_for 20 test -e "$folder/$copy/Agorant" || fail "the copy in $copy never polled its inbox"
done

xdotool mousemove --window "$writer" 40 20 click 1
xdotool type "Lunch across machines"
xdotool mousemove --window "$writer" 150 74 click 1
for copy in second program; do
    wait_for 20 grep -q "^Lunch across machines" "$folder/$copy/0.Thread" ||
        fail "the new thread did not reach the list of the copy in $copy"
done
[[ ! -e "$folder/second/1.Thread" ]] || fail "the thread came twice"

"$send_close_request" "$writer"
wait_for 10 bash -c "! kill -0 $program_pid" || fail "the program still runs after its window closed"
echo "PASS"

#!/usr/bin/env bash
# The real program and relay under a real window manager (openbox on Xvfb):
# a send that waits turns Inp pink, and its tool tip, read as assistive
# technology reads it (AT-SPI), names why: no relay runs; the relay runs but
# its server cannot be reached; and once the server is back and the entry
# has left the machine, the tint goes. Skipped (status 77) without
# dbus-run-session, the AT-SPI bus or python3-pyatspi.
# Usage: waiting_cause_test.sh <forumwright> <uvo-console> <xvfb-session.sh>
set -euo pipefail
source "$3"
in_session_bus "$@"
forumwright=$1
relay_binary=$2
describe="$(dirname "$3")/accessible-description.py"
begin_test program.log openbox.log server.log relay.log work/UVOC

start_xvfb
start_openbox
start_atspi

# The server picks a free port (-p -1) and says which in its log; it is
# stopped at once, and comes back on that port later.
start_server() { # PORT
    nats-server -js -sd "$folder/store" -a 127.0.0.1 -p "$1" >"$folder/server.log" 2>&1 &
    server_pid=$!
    wait_for 20 grep -q "Server is ready" "$folder/server.log" || fail "nats-server did not start"
}
start_server -1
port=$(grep -o 'client connections on 127.0.0.1:[0-9]*' "$folder/server.log" | grep -o '[0-9]*$')
kill "$server_pid"
wait "$server_pid" || true

prepare_program "$forumwright"
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 run_in_session "$folder/program/forumwright"
writer=$(wait_window '^Writer$') || fail "no Writer window"

tool_tip() { "$describe" "$program_pid" Writer text; }
# tint: the colour of Inp's empty part, as "R,G,B".
tint() {
    import -window "$writer" -crop 1x1+200+60 -depth 8 txt:- | grep -o -m1 '([0-9]*,[0-9]*,[0-9]*)' | head -n 1 |
        tr -d '()'
}
tool_tip_is() { [[ $(tool_tip) == "$1" ]]; }

# Typed into Inp, then Tab to "New thread" and space, as a user would.
xdotool windowactivate --sync "$writer"
xdotool mousemove --window "$writer" 40 20 click 1 type "Anyone there?"
xdotool key Tab space
wait_for 10 grep -q "MSG; Anyone there?" "$folder/work/UVOC/Input.POF" || fail "nothing sent"
plain=$(tint)

# No relay.
expected="Queued, not yet delivered: is uvo-console running?"
wait_for 20 tool_tip_is "$expected" || fail "with no relay the tool tip says \"$(tool_tip)\""
[[ $(tint) == 255,225,225 ]] || fail "with no relay Inp is not pink but $(tint)"

# The relay runs, its server does not.
UVO="$folder/work" XDG_CONFIG_HOME="$folder/config" "$relay_binary" \
    --server "nats://127.0.0.1:$port" --machine office-1 "$folder/program" 2>"$folder/relay.log" &
wait_for 20 grep -q "^state waiting" "$folder/work/UVOC/Relay.status" || fail "the relay does not wait"
since=$(grep -o '^since [0-9]*' "$folder/work/UVOC/Relay.status" | grep -o '[0-9]*$')
expected="Queued: the forum server cannot be reached since $(date -d "@$since" +%H:%M)"
wait_for 20 tool_tip_is "$expected" || fail "with the server away the tool tip says \"$(tool_tip)\""
[[ $(tint) == 255,225,225 ]] || fail "with the server away Inp is not pink but $(tint)"

# The server back: the entry leaves the machine, and the tint goes.
start_server "$port"
wait_for 30 tool_tip_is "" || fail "with the server back the tool tip says \"$(tool_tip)\""
[[ $(tint) == "$plain" ]] || fail "with the server back Inp is $(tint), not $plain"
wait_for 20 grep -q "^Anyone there?" "$folder/program/0.Thread" ||
    fail "the thread did not come back through the server"
echo "PASS"

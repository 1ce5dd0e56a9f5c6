#!/usr/bin/env bash
# What Orca says of both windows, driven by the keyboard alone: Debian's
# orca runs beside the real program under a real window manager (openbox on
# Xvfb) on a session bus with the AT-SPI bus, with no speech device, and
# each step waits until its utterances appear in Orca's debug file
# ("SPEECH OUTPUT: '…'"). One Orca session covers every step: every
# control as Tab reaches it, threads that arrive while the list has the
# focus, the first and the next thread as the arrows reach them, the Writer
# reached by Alt+Tab, and a send that waits and then leaves. On failure it
# prints every utterance it checked, heard or not, and all that Orca said.
# Skipped (status 77) without orca, dbus-run-session, the AT-SPI bus or
# python3-pyatspi.
# Usage: orca_test.sh <forumwright> <uvo-console> <xvfb-session.sh>
set -euo pipefail
command -v orca >/dev/null || {
    echo "SKIP: orca is not installed" >&2
    exit 77
}
source "$3"
in_session_bus "$@"
forumwright=$1
relay_binary=$2
orca_logged="$(dirname "$3")/orca-logged.py"
begin_test program.log orca.out relay.log

start_xvfb
start_openbox
start_atspi

# Orca's own folder, and a speech server that is not there: Orca would
# otherwise wait at start on one that an earlier Orca spawned.
mkdir -p "$folder/home"
HOME="$folder/home" SPEECHD_ADDRESS="unix_socket:$folder/no-speech-server" \
    "$orca_logged" "$folder/orca.log" >"$folder/orca.out" 2>&1 &

# heard: Orca's utterances so far, one a line, without its closing full stop.
heard() { sed -n "s/^.* - SPEECH OUTPUT: '\(.*\)' *{.*\$/\1/p" "$folder/orca.log" | sed 's/\.$//'; }
# step: the utterances checked from now on are those said after this point.
step() { said_before=$(heard | wc -l); }
said() { heard | tail -n "+$((said_before + 1))" | grep -qxF -- "$1"; }
# expect UTTERANCE...: waits until Orca has said each, since the step began.
expect() {
    local utterance
    for utterance in "$@"; do
        if wait_for 20 said "$utterance"; then
            echo "heard: $utterance" >>"$folder/checked"
        else
            echo "NOT heard: $utterance" >>"$folder/checked"
            {
                echo "--- utterances checked"
                cat "$folder/checked"
                echo "--- all that Orca said"
                heard
            } >&2
            fail "Orca did not say \"$utterance\""
        fi
    done
}

said_before=0
expect "Screen reader on"

prepare_program "$forumwright"
step
QT_QPA_PLATFORM=xcb run_in_session "$folder/program/forumwright"
caption='Forumwright v110 for forum: Agorant'
reader=$(wait_window "^$caption\$") || fail "no Reader window"
writer=$(wait_window '^Writer$') || fail "no Writer window"
xdotool windowactivate --sync "$reader"
expect "$caption" "Threads" "list" \
    "The forum's threads, newest last; the selected one shows in Thread"

# Threads that arrive while the list has the focus: each told by its title.
step
printf -- '--- Entry 1\r\nMSG;Fire drill at noon\r\n--- Entry 2\r\nMSG;Lunch on Friday\r\n' \
    >"$folder/program/Agorant"
expect "notification Fire drill at noon" "notification Lunch on Friday"

# The first thread and the next, as the arrows reach them.
step
xdotool key Down
expect "Fire drill at noon"
step
xdotool key Down
expect "Lunch on Friday"

# Tab round the Reader's controls.
step
xdotool key Tab
expect "Thread read only text" "The selected thread: its question, then its answers"
step
xdotool key Tab
expect "Forum name: text" "The forum whose threads are listed; Enter shows it in the caption"
step
xdotool key Tab
expect "Threads" "List with 2 items" "Lunch on Friday"

# The Writer by Alt+Tab, then its controls.
step
xdotool key alt+Tab
expect "Writer" "New thread push button" "New thread: sends the message as a new thread of the forum"
step
xdotool key Tab
expect "Message text"
step
xdotool key Tab
expect "Reply push button" "Reply: sends the message as an answer to the selected thread"

# A send that waits for want of a relay, told once it has waited; then told
# again as it leaves, and the thread it opened arrives.
step
xdotool key shift+Tab
expect "Message text"
xdotool type --delay 20 "Anyone there?"
step
xdotool key shift+Tab
expect "New thread push button"
step
xdotool key space
expect "Message text" "notification Queued, not yet delivered: is uvo-console running?"
step
UVO="$folder/work" "$relay_binary" "$folder/program" 2>"$folder/relay.log" &
expect "notification Delivered" "notification Anyone there?"
# A notice is never told unnamed (as a window shows, say).
! heard | grep -qx "notification" || fail "Orca said \"notification\" with nothing told"
cat "$folder/checked"
echo "PASS"

#!/usr/bin/env bash
# The program in a Wayland session (weston, headless). Where the session also
# offers X (Xwayland) and no platform is chosen, the windows are X windows
# that carry the Writer's place for the window manager; a platform the user
# chose wins. Without X the program runs on Wayland, follows its inbox and
# closes cleanly. Skipped (status 77) where weston or Xwayland is missing or
# does not start.
# Usage: wayland_test.sh <forumwright> <send_close_request> <xvfb-session.sh>
set -euo pipefail
binary=$1
send_close_request=$2
source "$3"
begin_test program.log weston.log

for tool in weston Xwayland; do
    command -v "$tool" >/dev/null || {
        echo "SKIP: $tool is not installed" >&2
        exit 77
    }
done
prepare_program "$binary"
# The compositor's socket and the program's runtime files share one folder.
export XDG_RUNTIME_DIR="$folder/runtime"

# start_weston [--xwayland]: starts a headless weston on the socket "wayland-test"
# and, with --xwayland, exports DISPLAY for its X server; skips the test when
# it does not come up.
start_weston() {
    weston --backend=headless-backend.so --socket=wayland-test --idle-time=0 "$@" \
        >"$folder/weston.log" 2>&1 &
    weston_pid=$!
    local ready='test -S "$XDG_RUNTIME_DIR/wayland-test"'
    [[ $# -eq 0 ]] || ready+=' && grep -q "xserver listening on display" "$1"'
    wait_for 20 bash -c "$ready" _ "$folder/weston.log" || {
        echo "SKIP: weston $* did not start" >&2
        cat "$folder/weston.log" >&2
        exit 77
    }
    [[ $# -eq 0 ]] || export DISPLAY=$(grep -o 'xserver listening on display :[0-9]*' \
        "$folder/weston.log" | grep -o ':[0-9]*$')
}

stop_weston() {
    kill "$weston_pid"
    wait "$weston_pid" 2>/dev/null || true
    rm -f "$XDG_RUNTIME_DIR"/wayland-test*
}

# run_wayland VARIABLE=VALUE...: starts the program as a Wayland session
# would, with no platform chosen unless one is given.
run_wayland() {
    env -u QT_QPA_PLATFORM -u DISPLAY WAYLAND_DISPLAY=wayland-test XDG_SESSION_TYPE=wayland \
        UVO="$folder/work" LC_ALL=C.UTF-8 "$@" "$folder/program/forumwright" \
        >"$folder/program.log" 2>&1 &
    program_pid=$!
}

# follows_inbox: the program's ticks turn an inbox entry into a thread file.
follows_inbox() {
    printf -- '--- Entry 1\r\nMSG; Lunch\r\n' >"$folder/program/Agorant"
    wait_for 20 test -e "$folder/program/0.Thread"
}

# ends_cleanly: the program ended with status 0 and removed its thread files.
ends_cleanly() {
    local status=0
    wait_for 20 bash -c "! kill -0 $program_pid" || fail "the program still runs"
    wait "$program_pid" || status=$?
    [[ $status -eq 0 ]] || fail "the program ended with status $status"
    wait_for 10 bash -c "! ls '$folder/program/'*.Thread" || fail "thread files left behind"
}

# X offered but not there: the one line names the X display tried.
run_wayland DISPLAY=:unreachable
status=0
wait "$program_pid" || status=$?
message=$(cat "$folder/program.log")
[[ $status -eq 3 && $message == 'forumwright: cannot open the display ":unreachable"' ]] ||
    fail "with X unreachable: status $status, said: $message"

start_weston --xwayland

# X offered, no platform chosen: both windows are X windows, and the Writer
# asks for its place (3690 and 6345 twips, at 96 dpi) as a user-given one,
# which an X window manager keeps.
run_wayland DISPLAY="$DISPLAY"
wait_window '^Forumwright v110 for forum: Agorant$' >/dev/null || fail "no Reader window on X"
writer=$(wait_window '^Writer$') || fail "no Writer window on X"
hints=$(xprop -id "$writer" WM_NORMAL_HINTS)
grep -q "user specified location: 246, 423" <<<"$hints" ||
    fail "the Writer does not ask for its place: $hints"
"$send_close_request" "$writer"
ends_cleanly

# A platform the user chose wins: no window of the program on X.
run_wayland DISPLAY="$DISPLAY" QT_QPA_PLATFORM=wayland
follows_inbox || fail "the program on the platform chosen does not follow its inbox"
! window_id '^Writer$' || fail "the Writer is on X although Wayland was chosen"
kill -TERM "$program_pid"
ends_cleanly
stop_weston

# Wayland alone: the program runs, and closes cleanly when the system asks.
unset DISPLAY
start_weston
run_wayland
follows_inbox || fail "the program on Wayland alone does not follow its inbox"
kill -TERM "$program_pid"
ends_cleanly
stop_weston
echo "PASS"

#!/usr/bin/env bash
# The command lines of both programs, as a shell user meets them: --help and
# --version print and succeed, anything else is a usage error, and a display
# that is missing or cannot be opened gives one line and status 3.
# Usage: command_line_test.sh <forumwright> <uvo-console>
set -uo pipefail
forumwright=$1
relay=$2
failures=0

# check CASE STATUS PATTERN COMMAND...: runs COMMAND without a display and
# compares its status and everything it printed (a glob) with the case's.
check() {
    local name=$1 want_status=$2 want_output=$3 output status
    shift 3
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" 2>&1)
    status=$?
    # shellcheck disable=SC2053
    if [[ $status -ne $want_status || $output != $want_output ]]; then
        echo "FAIL [$name]: status $status (want $want_status), printed:" >&2
        echo "$output" >&2
        failures=$((failures + 1))
    fi
}

check "forumwright --help" 0 "usage: forumwright \\[--help | --version\\]"$'\n'*"Exit codes:"* "$forumwright" --help
check "forumwright --version" 0 "forumwright [0-9]*.[0-9]*" "$forumwright" --version
usage_line="usage: forumwright \\[--help | --version\\]"
check "forumwright unknown option" 2 "forumwright: Unknown option 'verbose'."$'\n'"$usage_line" "$forumwright" --verbose
check "forumwright a folder" 2 "forumwright: it takes no arguments, only --help or --version: /tmp"$'\n'"$usage_line" "$forumwright" /tmp
check "forumwright --help twice" 2 "forumwright: --help and --version stand alone"$'\n'"$usage_line" "$forumwright" --help --help
check "forumwright no display" 3 "forumwright: no display "*"desktop session"* "$forumwright"
check "forumwright display that cannot be opened" 3 'forumwright: cannot open the display ":32767"' \
    env DISPLAY=:32767 "$forumwright"
check "uvo-console --help" 0 "usage: uvo-console \\[--once\\] \\[FOLDER...\\]"$'\n'*"Exit codes:"* "$relay" --help
check "uvo-console --version" 0 "uvo-console [0-9]*.[0-9]*" "$relay" --version
check "uvo-console unknown option" 2 "uvo-console: The following argument was not expected: --verbose"$'\n'"usage: uvo-console \\[--once\\] \\[FOLDER...\\]"* "$relay" --verbose
check "uvo-console --machine missing" 2 "uvo-console: --machine is missing: name this machine"$'\n'"usage: uvo-console"* "$relay" --server nats://127.0.0.1:1

((failures == 0)) || exit 1
echo "PASS"

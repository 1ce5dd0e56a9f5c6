#!/usr/bin/env bash
# The program under Xvfb: start-up until both windows are shown and peak
# memory, each beside a plain Qt Widgets program with the same controls
# (windows_floor) from the same run; then the CPU that the idle program uses
# over 60 s (IDLE_SECONDS) of ticks on an empty inbox, in six windows, from
# the per-thread CPU time in nanoseconds, beside the idle floor. Prints the
# figure lines of bench.sh.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
source "$(dirname "$0")/../tests/tools/xvfb-session.sh"
folder=$(mktemp -d)
trap stop_session EXIT
start_xvfb
prepare_program "$BUILD/program/forumwright"
program="$folder/program/forumwright"
floor="$BUILD/bench/windows_floor"
close="$BUILD/tests/send_close_request"
runs=11

# shown_twice: true once two windows have been mapped since run_once began.
shown_twice() { (($(grep -c '^MapNotify' "$folder/maps") >= 2)); }

# run_once BINARY: prints the milliseconds from the start until both windows
# were mapped and the peak resident memory in KB, then closes the windows.
# One xev client watches the maps, so that polling costs the X server nothing.
run_once() {
    local start shown watcher
    xev -root -event substructure >"$folder/maps" &
    watcher=$!
    sleep 0.3
    start=$(date +%s%N)
    run_in_session /usr/bin/time -f %M -o "$folder/peak" "$1"
    wait_for 20 shown_twice || {
        echo "$1 showed no windows:" >&2
        cat "$folder/program.log" >&2
        exit 1
    }
    shown=$(date +%s%N)
    kill "$watcher"
    sleep 1.5
    "$close" "$(wait_window '^Writer$')"
    # The program's Reader closes with its Writer; the floor's stays.
    sleep 0.2
    if id=$(window_id '^Forumwright v110'); then "$close" "$id" 2>/dev/null || true; fi
    wait "$program_pid"
    echo "$(((shown - start) / 1000000)) $(cat "$folder/peak")"
}

for ((run = 0; run < runs; run++)); do
    run_once "$program" >>"$folder/program.runs"
    run_once "$floor" >>"$folder/floor.runs"
done
# figure NAME UNIT FIELD: one line of the report from the runs' FIELD.
figure() {
    printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$(cut -d' ' -f"$3" "$folder/program.runs" | paste -sd' ')" \
        "plain Qt program (windows_floor)" "$(cut -d' ' -f"$3" "$folder/floor.runs" | paste -sd' ')"
}
figure "start-up to both windows shown" ms 1
figure "peak resident memory" KB 2

# cpu_ns PID: the CPU time of every thread of the process, in nanoseconds.
cpu_ns() { cat /proc/"$1"/task/*/schedstat | awk '{ sum += $1 } END { printf "%.0f\n", sum }'; }

run_in_session "$program"
program_idle=$program_pid
wait_window '^Writer$' >/dev/null
run_in_session "$floor"
floor_idle=$program_pid
sleep 2
window=$((${IDLE_SECONDS:-60} / 6))
for _ in 1 2 3 4 5 6; do
    program_before=$(cpu_ns "$program_idle")
    floor_before=$(cpu_ns "$floor_idle")
    sleep "$window"
    echo $(($(cpu_ns "$program_idle") - program_before)) >>"$folder/program.idle"
    echo $(($(cpu_ns "$floor_idle") - floor_before)) >>"$folder/floor.idle"
done
kill "$program_idle" "$floor_idle"
percent() { awk -v s="$window" '{ printf "%.4f ", 100 * $1 / (s * 1e9) }' "$1"; }
printf '%s\t%s\t%s\t%s\t%s\n' "idle CPU, one tick a second (${window} s windows)" "%" \
    "$(percent "$folder/program.idle")" "plain Qt program (windows_floor)" \
    "$(percent "$folder/floor.idle")"

# Selecting a thread whose title is 1 MB, beside setPlainText of the same
# text, on the offscreen platform: the view's cost, not the X server's.
big=$(mktemp -d)
QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$BUILD/bench/select_big_title_bench" "$big"
rm -rf "$big"

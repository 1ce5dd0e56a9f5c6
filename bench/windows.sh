#!/usr/bin/env bash
# The program under Xvfb: start-up until both windows are shown and peak
# memory, each beside a plain Qt Widgets program with the same controls
# (windows_floor) from the same run; then the CPU that the idle program uses
# over 60 s (IDLE_SECONDS) of ticks on an empty inbox, beside the idle floor.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
source "$(dirname "$0")/../tests/tools/xvfb-session.sh"
folder=$(mktemp -d)
trap stop_session EXIT
start_xvfb
prepare_program "$BUILD/program/forumwright"
program="$folder/program/forumwright"
floor="$BUILD/windows/windows_floor"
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

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
least() { sort -n | head -n 1; }

for ((run = 0; run < runs; run++)); do
    run_once "$program" >>"$folder/program.runs"
    run_once "$floor" >>"$folder/floor.runs"
done
program_ms=$(cut -d' ' -f1 "$folder/program.runs" | median)
floor_ms=$(cut -d' ' -f1 "$folder/floor.runs" | median)
program_best=$(cut -d' ' -f1 "$folder/program.runs" | least)
floor_best=$(cut -d' ' -f1 "$folder/floor.runs" | least)
program_kb=$(cut -d' ' -f2 "$folder/program.runs" | median)
floor_kb=$(cut -d' ' -f2 "$folder/floor.runs" | median)
awk -v p="$program_ms" -v f="$floor_ms" -v r="$runs" 'BEGIN {
    printf "%-36s %8d ms   floor (windows_floor) %8d ms   ratio %5.2f\n",
           "start-up to both shown, median of " r, p, f, p / f }'
awk -v p="$program_best" -v f="$floor_best" -v r="$runs" 'BEGIN {
    printf "%-36s %8d ms   floor (windows_floor) %8d ms   ratio %5.2f\n",
           "start-up to both shown, best of " r, p, f, p / f }'
awk -v p="$program_kb" -v f="$floor_kb" 'BEGIN {
    printf "%-36s %8d KB   floor (windows_floor) %8d KB   ratio %5.2f\n",
           "peak resident memory", p, f, p / f }'

# cpu_ticks PID: user plus system time of the process, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

run_in_session "$program"
program_idle=$program_pid
wait_window '^Writer$' >/dev/null
run_in_session "$floor"
floor_idle=$program_pid
sleep 2
seconds=${IDLE_SECONDS:-60}
program_before=$(cpu_ticks "$program_idle")
floor_before=$(cpu_ticks "$floor_idle")
sleep "$seconds"
program_used=$(($(cpu_ticks "$program_idle") - program_before))
floor_used=$(($(cpu_ticks "$floor_idle") - floor_before))
kill "$program_idle" "$floor_idle"
awk -v p="$program_used" -v f="$floor_used" -v s="$seconds" -v hz="$(getconf CLK_TCK)" 'BEGIN {
    printf "%-36s %8.3f %%    floor (windows_floor) %8.3f %%    (aim: under 0.5 %% of one core; one clock tick is %.3f %%)\n",
           "idle CPU over " s " s, one tick a second", 100 * p / hz / s, 100 * f / hz / s, 100 / hz / s }'

#!/usr/bin/env bash
# The receiving side: one tick on an empty inbox, HasThread over a full list
# and the view of a thread with 10,000 answers, each beside a floor from the
# same run (store_bench); the view also beside cat of the same thread file.
# Prints the figure lines of bench.sh.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

LC_ALL=C.UTF-8 "$BUILD/bench/store_bench" "$folder" | tee "$folder/report"

# Microseconds per run of "$@" over 20 runs, once per line, five times.
per_run() {
    local start
    for _ in 1 2 3 4 5; do
        start=$(date +%s%N)
        for _ in $(seq 20); do "$@" >/dev/null; done
        echo $((($(date +%s%N) - start) / 20000))
    done
}
view=$(awk -F'\t' '/^ThreadViewText/ { print $3 }' "$folder/report")
printf '%s\t%s\t%s\t%s\t%s\n' "ThreadViewText, 10,000 answers" us "$view" \
    "cat of the file (a process)" "$(per_run cat "$folder/0.Thread" | paste -sd' ')"

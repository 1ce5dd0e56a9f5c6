#!/usr/bin/env bash
# The receiving side: one tick on an empty inbox, HasThread over a full list
# and the view of a thread with 10,000 answers, each beside a floor from the
# same run; the view also beside cat of the same thread file.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT

report=$(LC_ALL=C.UTF-8 "$BUILD/forum/store_bench" "$folder")
echo "$report"

runs=50
start=$(date +%s%N)
for ((run = 0; run < runs; run++)); do cat "$folder/0.Thread" >/dev/null; done
cat_us=$((($(date +%s%N) - start) / runs / 1000))
view_us=$(awk '/^ThreadViewText/ { print $4 }' <<<"$report")
awk -v view="$view_us" -v cat="$cat_us" 'BEGIN {
    printf "%-44s %10.1f us   floor (cat process) %8.1f us   ratio %6.1f\n",
           "ThreadViewText, 10,000 answers", view, cat, view / cat }'

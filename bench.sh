#!/usr/bin/env bash
# Runs every benchmark (bench/*.sh) against a Release build and prints one
# report: each figure beside a floor measured in the same run, as a ratio.
# Not a test: nothing here passes or fails on time.
#
# What a bench/*.sh prints on standard output, one line per figure, five
# fields separated by tabs (anything else it has to say goes to standard
# error):
#
#   figure <TAB> unit <TAB> runs <TAB> floor <TAB> floor runs
#
# "figure" and "floor" name what was measured ("drop, 100 MB inbox", "cp +
# sync + mv of the same file"); "runs" and "floor runs" are the measured
# values of each run, numbers separated by spaces, both in "unit". The report
# gives for each the median with the least and the greatest run, and the
# ratio of the two medians. A floor measured as 0 gives no ratio.
#
# The report is a Markdown table, the one the README shows; it is also left
# in build-release/bench-report.md. BENCH selects scripts by name
# (BENCH=relay runs bench/relay.sh alone).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-dependencies.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DFORUMWRIGHT_BENCHMARKS=ON >/dev/null
cmake --build build-release >/dev/null
report="$PWD/build-release/bench-report.md"

# Reads figure lines, prefixed by the script's name and a tab, and prints
# the rows of the report.
summarise() {
    awk -F'\t' '
        function sorted(text, values,   count, i, j, swap) {
            count = split(text, values, " ")
            for (i = 2; i <= count; i++)
                for (j = i; j > 1 && values[j - 1] + 0 > values[j] + 0; j--) {
                    swap = values[j]; values[j] = values[j - 1]; values[j - 1] = swap
                }
            return count
        }
        function median(values, count) {
            return count % 2 ? values[(count + 1) / 2] : (values[count / 2] + values[count / 2 + 1]) / 2
        }
        function number(value) {
            return value >= 100 ? sprintf("%.0f", value) : value >= 10 ? sprintf("%.1f", value) \
                 : value >= 1 ? sprintf("%.2f", value) : sprintf("%.3g", value)
        }
        function spread(values, count, unit) {
            return number(median(values, count)) " " unit " (" number(values[1]) "-" \
                   number(values[count]) ")"
        }
        NF == 6 {
            n = sorted($4, runs)
            m = sorted($6, floors)
            ratio = median(floors, m) > 0 ? number(median(runs, n) / median(floors, m)) : "-"
            printf "| `%s` | %s | %s | %s | %s | %s | %d |\n", $1, $2, spread(runs, n, $3), $5,
                   spread(floors, m, $3), ratio, n
        }'
}

{
    echo "| script | figure | median (min-max) | floor | floor median (min-max) | ratio | runs |"
    echo "|---|---|---|---|---|---|---|"
    for script in bench/*.sh; do
        name=$(basename "$script")
        [[ -z "${BENCH:-}" || "$name" == *"${BENCH}"* ]] || continue
        echo "== ${script}" >&2
        BUILD="$PWD/build-release" "$script" | awk -v name="$name" -F'\t' '
            NF == 5 { print name "\t" $0; next }
            { print > "/dev/stderr" }' | summarise
    done
} | tee "$report"

#!/usr/bin/env bash
# Runs the partition test (three nats-servers in network namespaces, four
# network failures while three machines send) RUNS times (10 unless set)
# and prints each run's figures and their sums: entries missing from any
# inbox, entries delivered twice, gap lines, closing lines, lost lines.
# As root, from a built tree: tests/partition_soak.sh [BUILD].
# PARTITION_ENTRIES (1,500 unless set: each machine's entries) and
# PARTITION_CUT_SECONDS (15) pass through to the test.
set -uo pipefail
build="${1:-$(dirname "$0")/../build}"
export PARTITION_ENTRIES="${PARTITION_ENTRIES:-1500}"
for run in $(seq 1 "${RUNS:-10}"); do
    out=$("$build/console/nats_partition_tests" 2>&1)
    status=$?
    line=$(grep -m1 '^partition figures:' <<<"$out" || echo "partition figures: none")
    echo "run $run (exit $status): ${line#partition figures: }"
    [[ $status -eq 0 ]] || echo "$out" >"${TMPDIR:-/tmp}/partition-run-$run.log"
done | tee /dev/stderr | awk '
    { for (i = 1; i <= NF; i++) if (split($i, pair, "=") == 2) sum[pair[1]] += pair[2] }
    END { printf "sums:"; for (key in sum) printf " %s=%d", key, sum[key]; print "" }'

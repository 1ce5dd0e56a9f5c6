#!/usr/bin/env bash
# What a folder's history costs uvo-console across machines: the last 100
# messages of one forum found among 20,000 of a hundred forums and got,
# beside getting the same 100 by their sequences alone (HISTORY_RUNS runs,
# 5 unless set). Prints the figure lines of bench.sh.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
"$BUILD/bench/nats_history_bench" "${HISTORY_RUNS:-5}"

#!/usr/bin/env bash
# uvo-console: latency from an append to the queue to the entry in the inbox,
# beside a synced append of the same entry, and a backlog of 10,000 entries
# (BACKLOG_RUNS runs, 3 unless set) beside synced appends of the same entries
# and the bytes of the queue. Prints the figure lines of bench.sh.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$BUILD/bench/relay_bench" "$BUILD/uvo-console" "$folder" "${BACKLOG_RUNS:-3}"

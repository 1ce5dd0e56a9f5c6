#!/usr/bin/env bash
# uvo-console across machines at rest: the messages a second that one idle
# relay sends its nats-server (counted by the server on its monitoring
# port, less what a server without clients counts meanwhile), over
# IDLE_SECONDS (60 unless set), beside a bare client of the same NATS
# library holding the same long pull request (IDLE_RUNS runs, 3 unless
# set; each run watches both at once on servers of their own). Prints the
# figure lines of bench.sh.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
"$BUILD/bench/nats_idle_bench" "$BUILD/uvo-console" "${IDLE_RUNS:-3}" "${IDLE_SECONDS:-60}"

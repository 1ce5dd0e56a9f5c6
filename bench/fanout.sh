#!/usr/bin/env bash
# uvo-console across machines, fanning out: N relays on one nats-server on
# loopback (N = 2, 8, 32, 64, 128, or FANOUT_N), a burst of 300 entries
# from one machine's queue until every machine's inbox holds it, beside N
# consumers of the NATS client that fetch the same burst and append it with
# one write and fsync per batch (FANOUT_RUNS bursts per N, 3 unless set).
# Prints the figure lines of bench.sh.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
# 128 relays and the floor's connections, each with a few descriptors.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
# shellcheck disable=SC2086
"$BUILD/bench/nats_fanout_bench" "$BUILD/uvo-console" "${FANOUT_RUNS:-3}" ${FANOUT_N:-}

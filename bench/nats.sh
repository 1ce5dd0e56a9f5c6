#!/usr/bin/env bash
# uvo-console across machines: two relays on one nats-server on loopback.
# Entries a second from one machine's queue to the other's inbox, and into
# the stream alone, beside the NATS client's fastest publish and fetch of the
# same payloads on a stream of its own; the latency of one entry (median and
# 99th percentile of each run) beside the client's publish of one message to
# a fetch that waits for it plus a synced append (NATS_RUNS runs of each, 3
# unless set). Prints the figure lines of bench.sh.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
"$BUILD/bench/nats_relay_bench" "$BUILD/uvo-console" "${NATS_RUNS:-3}"

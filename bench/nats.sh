#!/usr/bin/env bash
# uvo-console across machines: two relays on one nats-server on loopback.
# Entries a second from one machine's queue to the other's inbox beside the
# NATS client's own JetStream publish and fetch of the same payloads, and
# the latency of one entry beside a synced append of it (NATS_RUNS bursts,
# 3 unless set). Prints the figure lines of bench.sh.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
"$BUILD/console/nats_relay_bench" "$BUILD/uvo-console" "${NATS_RUNS:-3}"

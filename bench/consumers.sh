#!/usr/bin/env bash
# Durable consumers at rest on a cluster of three nats-servers on loopback:
# N consumers (1,000, or CONSUMERS_N, such as "300 1000") of a stream with
# three replicas, made 32 at a time, then the servers' CPU and memory
# at rest, as the relays make them (three replicas each) beside one replica
# kept in memory. Prints the figure lines of bench.sh.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
# shellcheck disable=SC2086
"$BUILD/bench/nats_consumers_bench" ${CONSUMERS_N:-1000}

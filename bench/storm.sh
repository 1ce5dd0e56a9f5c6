#!/usr/bin/env bash
# uvo-console across machines in storms: N relays (N = 100, or STORM_N, such
# as "100 300 1000"), each a machine with its own WorkDir and program
# folder, on one nats-server on loopback: a start storm with a history of
# 100, a burst of 100 against the client library's fan-out floor, the
# server stopped for 10 s, and the idle cost; then the same on a cluster
# of three servers with three replicas, one server killed in the burst
# and for 10 s (N = STORM_CLUSTER_N, as STORM_N when unset; "" for none).
# Prints the figure lines of bench.sh; what it finds lost, repeated or
# ended goes to standard error, with the load the machine was under.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
# Each relay is a process with descriptors of its own; the server holds one
# a relay and one a consumer of the floor, 2,000 for N = 1,000.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
echo "descriptors a process: $(ulimit -n)" >&2

# Runs the benchmark in a process group of its own, so that whatever it
# started is stopped with it even when it is killed.
storms() {
    setsid "$BUILD/bench/nats_storm_bench" "$BUILD/uvo-console" "$@" &
    local group=$!
    trap 'kill -- -'"$group"' 2>/dev/null || true' EXIT
    wait "$group"
    kill -- -"$group" 2>/dev/null || true
    echo "after: $(uptime)" >&2
}

echo "before: $(uptime)" >&2
# shellcheck disable=SC2086
storms one ${STORM_N:-100}
cluster="${STORM_CLUSTER_N-${STORM_N:-100}}"
# shellcheck disable=SC2086
if [[ -n "$cluster" ]]; then storms cluster $cluster; fi

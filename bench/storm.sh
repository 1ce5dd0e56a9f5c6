#!/usr/bin/env bash
# uvo-console across machines in storms: N relays (N = 100, or STORM_N, such
# as "100 300 1000"), each a machine with its own WorkDir and program
# folder, on one nats-server on loopback: a start storm with a history of
# 100, a burst of 100 against the client library's fan-out floor, the
# server stopped for 10 s, and the idle cost. Prints the figure lines of
# bench.sh; what it finds lost, repeated or ended goes to standard error,
# with the load the machine was under.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
# A thousand relays and the floor's connections, each with a few descriptors.
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
echo "before: $(uptime)" >&2
# shellcheck disable=SC2086
"$BUILD/bench/nats_storm_bench" "$BUILD/uvo-console" ${STORM_N:-100}
echo "after: $(uptime)" >&2

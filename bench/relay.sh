#!/usr/bin/env bash
# uvo-console: latency from an append to the queue to the entry in the inbox,
# the CPU of an idle relay, and the throughput of a backlog, each beside cp
# of the same bytes and beside synced appends of the same entries.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
"$BUILD/console/relay_bench" "$BUILD/uvo-console" "$folder"

#!/usr/bin/env bash
# The Reader's tick that lists a new thread while `Threads` holds 32,000,
# beside the same tick on an empty list, on Qt's offscreen platform. The
# files lie on a memory file system where there is one, so that the figure
# is the list's cost, not the disk's syncs. Prints the figure line of
# bench.sh.
set -euo pipefail
BUILD="${BUILD:-$(dirname "$0")/../build-release}"
memory=/dev/shm
[[ -d "$memory" ]] || memory="${TMPDIR:-/tmp}"
folder=$(mktemp -d "$memory/threads-bench-XXXXXX")
trap 'rm -rf "$folder"' EXIT
QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$BUILD/bench/threads_tick_bench" "$folder"

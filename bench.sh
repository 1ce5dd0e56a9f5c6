#!/usr/bin/env bash
# Runs every benchmark (bench/*.sh) against a Release build and prints each
# figure beside a floor measured in the same run. Not a test: nothing here
# passes or fails on time.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-dependencies.sh
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DFORUMWRIGHT_BENCHMARKS=ON >/dev/null
cmake --build build-release
for script in bench/*.sh; do
    echo "== ${script}"
    BUILD="$PWD/build-release" "$script"
done

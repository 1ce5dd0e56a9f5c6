#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then builds again
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests
# there too; last, builds the fuzz targets with clang and libFuzzer and runs
# each for a short while. FORUMWRIGHT_NO_SANITIZE=1 skips the second pass,
# FORUMWRIGHT_NO_FUZZ=1 the fuzzing.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-dependencies.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j2

if [[ "${FORUMWRIGHT_NO_SANITIZE:-}" != 1 ]]; then
    cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFORUMWRIGHT_SANITIZE=ON
    cmake --build build-sanitize
    ctest --test-dir build-sanitize --output-on-failure -j2
fi

if [[ "${FORUMWRIGHT_NO_FUZZ:-}" != 1 ]]; then
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ \
        -DFORUMWRIGHT_SANITIZE=ON -DFORUMWRIGHT_FUZZ=ON
    cmake --build build-fuzz --target fuzzers
    ctest --test-dir build-fuzz --output-on-failure -L fuzz -j2
fi

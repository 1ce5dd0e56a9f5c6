#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; then builds again
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs the tests
# there too. FORUMWRIGHT_NO_SANITIZE=1 skips the second pass.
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

#!/usr/bin/env bash
# The second test command: the tests that need root networks or booted
# Debian 12 machines (the ctest label "machines", which ./test.sh leaves
# out). Installs what is missing as root, builds the tree as ./test.sh does
# (using build/ when it is there) and the Debian package, then runs those
# tests one at a time. The machines' root file system is made once with
# debootstrap and kept in FORUMWRIGHT_MACHINE_CACHE
# (/var/cache/forumwright-test unless set).
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-dependencies.sh --machines
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
cmake --build build
scripts/build-package.sh
ctest --test-dir build --output-on-failure -L machines

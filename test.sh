#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (the plain pass);
# then builds again with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the tests there too (the sanitizer pass), and in that same tree
# fuzzes each parser and file operation for a short while (the fuzz pass):
# the fuzz targets need clang's libFuzzer and the sanitizers anyway, so one
# tree serves both. FORUMWRIGHT_NO_SANITIZE=1 skips the sanitizer pass,
# FORUMWRIGHT_NO_FUZZ=1 the fuzzing. The tests on booted Debian machines
# (label "machines") are ./test-machines.sh's.
#
# Most tests wait on servers, processes and the disk rather than compute,
# so more run at once than there are cores (tests/CMakeLists.txt tells how
# the few that compute say so), and the sanitizer tree builds, at a lower
# priority, while the plain tests run; their report follows the build.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-dependencies.sh
jobs=$((4 * $(nproc)))

# Line tables alone, enough for a backtrace: full debugging information
# nearly doubled the compile time of the sources heavy with templates.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
cmake --build build

sanitize=$([[ "${FORUMWRIGHT_NO_SANITIZE:-}" == 1 ]] && echo no || echo yes)
fuzz=$([[ "${FORUMWRIGHT_NO_FUZZ:-}" == 1 ]] && echo no || echo yes)
if [[ $sanitize == no && $fuzz == no ]]; then
    exec ctest --test-dir build --output-on-failure -j"$jobs" -LE machines
fi

ctest --test-dir build --output-on-failure -j"$jobs" -LE machines >build/plain-tests.log 2>&1 &
plain_tests=$!
# The code under test at -O1, as the sanitizers' authors advise, so that
# the tests and the fuzz targets run fast; line tables alone, which are all
# a sanitizer's report needs.
built=yes
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-g1 -O1" \
    -DCMAKE_CXX_COMPILER=clang++ -DFORUMWRIGHT_SANITIZE=ON -DFORUMWRIGHT_FUZZ=ON || built=no
if [[ $built == yes && $sanitize == yes ]]; then
    nice -n 10 cmake --build build-sanitize || built=no
    selection=(-LE machines)
    [[ $fuzz == yes ]] || selection=(-LE 'fuzz|machines')
elif [[ $built == yes ]]; then
    nice -n 10 cmake --build build-sanitize --target fuzzers || built=no
    selection=(-L fuzz)
fi

plain_status=0
wait "$plain_tests" || plain_status=$?
cat build/plain-tests.log
[[ $plain_status -eq 0 ]] || exit "$plain_status"
[[ $built == yes ]] || exit 1
ctest --test-dir build-sanitize --output-on-failure -j"$jobs" "${selection[@]}"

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

# The package of the landed version (the commit below), which the upgrade
# test installs first: built once, in a worktree beside the cache.
landed=ed25ce8
cache=${FORUMWRIGHT_MACHINE_CACHE:-/var/cache/forumwright-test}
export FORUMWRIGHT_LANDED_PACKAGE=$cache/forumwright-$landed.deb
if [[ ! -f $FORUMWRIGHT_LANDED_PACKAGE ]] && git cat-file -e "$landed^{commit}" 2>/dev/null; then
    mkdir -p "$cache"
    git worktree remove --force "$cache/landed-src" 2>/dev/null || rm -rf "$cache/landed-src"
    git worktree add --detach "$cache/landed-src" "$landed"
    (cd "$cache/landed-src" && scripts/build-package.sh)
    cp "$cache"/landed-src/build-package/forumwright_*_amd64.deb "$FORUMWRIGHT_LANDED_PACKAGE"
    git worktree remove --force "$cache/landed-src"
fi

# The upgrade from the landed relay's own durable consumer, with that
# relay killed in the middle of a backlog: its binary, from its package.
landed_root=$cache/landed-root
if [[ ! -x $landed_root/usr/bin/uvo-console && -f $FORUMWRIGHT_LANDED_PACKAGE ]]; then
    dpkg-deb -x "$FORUMWRIGHT_LANDED_PACKAGE" "$landed_root"
fi
upgrade=$(UVO_CONSOLE_EARLIER=$landed_root/usr/bin/uvo-console ctest --test-dir build --output-on-failure \
    -R '^NatsHealTest.AnUpgradeFromTheEarlierRelayReadsOnFromItsMark$' 2>&1) || { echo "$upgrade"; exit 1; }
echo "$upgrade"
if grep -q Skipped <<<"$upgrade"; then
    echo "test-machines.sh: the upgrade from the landed relay did not run" >&2
    exit 1
fi

# A test that fails is run once more: a container's boot has been seen to
# stall under load, which says nothing of the package; a second failure
# fails the run.
ctest --test-dir build --output-on-failure -L machines --repeat until-pass:2

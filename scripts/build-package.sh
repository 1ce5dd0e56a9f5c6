#!/usr/bin/env bash
# Builds the Debian package build-package/forumwright_<version>_amd64.deb
# from this checkout: a Release tree of the programs alone, installed under
# /usr by CPack's DEB generator, which finds the library dependencies with
# dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-dependencies.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build-package
(cd build-package && cpack -G DEB -B "$PWD")
rm -rf build-package/_CPack_Packages
ls build-package/forumwright_*_amd64.deb

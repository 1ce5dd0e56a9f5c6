#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages that building and testing need
# and this machine lacks. Does nothing when all are there. With --machines,
# also what the tests on booted Debian machines need (./test-machines.sh).
set -euo pipefail

packages=(
    cmake ninja-build g++ clang-format lld
    clang libclang-rt-14-dev
    libgtest-dev libbenchmark-dev
    qt6-base-dev
    pkg-config libnats-dev libssl-dev nats-server openssl libcli11-dev nlohmann-json3-dev
    fonts-liberation2
    xvfb xauth xdotool x11-apps imagemagick libx11-dev x11-utils openbox
    weston xwayland qt6-wayland dbus at-spi2-core python3-pyatspi orca
    desktop-file-utils procps lintian appstream
)
[[ ${1:-} == --machines ]] && packages+=(debootstrap systemd-container iproute2 nftables)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -ne 0 ]]; then
    echo "Missing Debian packages: ${missing[*]}. Install them as root:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
fi
echo "Installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Both windows on a screen of the given size under a real window manager
# (openbox on Xvfb), as they are and twice the size (QT_SCALE_FACTOR 1 and
# 2): ScaledScreen_test.
# Usage: scaled_screen_test.sh <ScaledScreen_test> <xvfb-session.sh> <WIDTHxHEIGHT>
set -euo pipefail
source "$2"
begin_test openbox.log

start_xvfb "$3"
start_openbox
for scale in 1 2; do
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$folder/runtime" "$1" ||
        fail "a window or a caption is not whole at scale $scale on $3"
done
echo "PASS"

#!/usr/bin/env bash
# Both windows at twice the size (QT_SCALE_FACTOR=2) on a 1600x1200 screen
# under a real window manager (openbox on Xvfb): ScaledScreen_test.
# Usage: scaled_screen_test.sh <ScaledScreen_test> <xvfb-session.sh>
set -euo pipefail
source "$2"
begin_test openbox.log

start_xvfb 1600x1200
start_openbox
QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$folder/runtime" "$1" ||
    fail "a window or a caption is not whole at scale 2"
echo "PASS"

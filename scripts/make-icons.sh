#!/usr/bin/env bash
# Draws the two window icons with ImageMagick, at 32 x 32 and 16 x 16 pixels
# in at most 16 colours: the Reader's is a blue list of threads, the Writer's
# a yellow note with a pen. The PNGs are committed; run this only to change
# them.
set -euo pipefail
cd "$(dirname "$0")/../windows/icons"

draw() {
    local name=$1
    shift
    convert -size 32x32 xc:none "$@" -strip -colors 16 "PNG8:${name}-32.png"
    convert "${name}-32.png" -resize 16x16 -strip -colors 16 "PNG8:${name}-16.png"
}

draw reader \
    -fill '#1f4e9c' -draw 'roundrectangle 1,3 30,28 4,4' \
    -fill '#ffffff' -draw 'rectangle 5,8 26,10' -draw 'rectangle 5,14 26,16' \
    -draw 'rectangle 5,20 19,22' \
    -fill '#f2c230' -draw 'rectangle 22,20 26,24'

draw writer \
    -fill '#f2c230' -draw 'roundrectangle 3,1 25,30 3,3' \
    -fill '#7a5a00' -draw 'rectangle 7,7 21,8' -draw 'rectangle 7,12 21,13' \
    -draw 'rectangle 7,17 15,18' \
    -stroke '#303030' -strokewidth 3 -draw 'line 13,27 29,11' \
    -stroke '#c03030' -draw 'line 27,13 29,11'

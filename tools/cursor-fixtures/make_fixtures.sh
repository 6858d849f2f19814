#!/bin/sh
# Regenerates the cursor fixtures made by Debian tools (tests/quibrel-engine/cursor/fixtures) and
# the bundled demo game's pointer (demo/arrow.cur). Needs Debian's imagemagick and icoutils; the
# outputs are committed, so the build and CI need neither.
#
# Each cursor comes with the RGBA dump of its source picture (ImageMagick's "-depth 8 rgba:").
set -eu
IM=/usr/bin/convert
ICOTOOL=/usr/bin/icotool
top=$(cd "$(dirname "$0")/../.." && pwd)
out=$top/tests/quibrel-engine/cursor/fixtures
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# A 32 x 32 arrow: white with a black outline on a transparent ground, its tip at (1, 1).
$IM -size 32x32 xc:none +antialias -fill white -stroke black -strokewidth 1 \
    -draw "polygon 1,1 1,22 6,17 10,26 13,25 9,16 16,16" PNG32:arrow.png
# A 48 x 48 hand-drawn ring with half-transparent shading, and a 16 x 16 small version.
$IM -size 48x48 xc:none -fill "rgba(40,120,220,0.6)" -stroke navy -strokewidth 3 \
    -draw "circle 24,24 24,6" PNG32:ring48.png
$IM ring48.png -resize 16x16 PNG32:ring16.png

dump() { $IM "$1" -depth 8 "rgba:$out/$2.rgba"; }

# Bitmap entries (32-bit with alpha and an AND mask), hotspot at the tip.
$ICOTOOL -c --cursor --hotspot-x=1 --hotspot-y=1 -o arrow.cur arrow.png
# The same at 1 bit: a two-colour palette and the mask.
$ICOTOOL -c --cursor -b 1 --hotspot-x=1 --hotspot-y=1 -o arrow1.cur arrow.png
# A raw PNG entry.
$ICOTOOL -c --cursor --hotspot-x=24 --hotspot-y=24 -r ring48.png -o ring_png.cur
# An icon with two sizes of the same depth, each 16 off 32 x 32 a side: the first one is chosen.
$ICOTOOL -c --icon -o rings.ico ring16.png ring48.png

cp arrow.cur arrow1.cur ring_png.cur rings.ico "$out/"
dump arrow.png arrow.png
dump ring48.png ring48.png
dump ring16.png ring16.png
cp arrow.cur "$top/demo/arrow.cur"

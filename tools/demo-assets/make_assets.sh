#!/usr/bin/env bash
# Makes the demo game's pictures, sounds, movies and font with Debian tools (ImageMagick, sox,
# espeak-ng, ffmpeg, fontTools) and the project's own picture and archive writers (quibrel-tool
# encode-image and make-pac), and writes them into demo/. The outputs are committed, so playing the
# demo needs none of these tools; run this only to change an asset. tools/demo-assets/README.md
# lists what each file is.
#
#   tools/demo-assets/make_assets.sh [--keep DIR]
#
# --keep DIR also leaves every intermediate file (the pictures as PNG among them) in DIR.
# QUIBREL_TOOL names the quibrel-tool to use (default: the default preset's, built when missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
keep=
if [ "${1:-}" = "--keep" ] && [ -n "${2:-}" ]; then
  keep=$2
elif [ $# -ne 0 ]; then
  echo "usage: tools/demo-assets/make_assets.sh [--keep DIR]" >&2
  exit 2
fi
for t in convert sox ffmpeg espeak-ng /usr/bin/python3; do
  command -v "$t" >/dev/null || { echo "make_assets: $t is missing (scripts/bootstrap installs it)" >&2; exit 1; }
done
tool=${QUIBREL_TOOL:-$root/build/default/tools/quibrel-tool/quibrel-tool}
if [ ! -x "$tool" ]; then
  cmake --preset default >/dev/null
  cmake --build --preset default --target quibrel-tool
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
demo=$root/demo
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
# PNGs without time stamps (-strip), so that the same commands give the same bytes.
opaque() { local out=$1; shift; convert "$@" -alpha off -type TrueColor -depth 8 -strip "$out"; }
layer() { local out=$1; shift; convert "$@" -depth 8 -strip -define png:color-type=6 "$out"; }

## Pictures, 800 x 600 like the game's screen. Each background is a sky and a layer of hills (and
## trees) in front of it, so that the movies can put a sun or a moon between the two.
# The park in front of a sky: hills, a path, a tree, a bench and clouds, in the colours given (the
# clouds' colour "none" leaves them out).
park() { # OUT NEAR_HILL FAR_HILL PATH WOOD LEAVES CLOUDS
  layer "$1" -size 800x600 xc:none \
    -fill "$7" -draw "ellipse 150,110 70,24 0,360" -draw "ellipse 205,98 48,30 0,360" \
    -draw "ellipse 590,150 90,26 0,360" -draw "ellipse 640,134 54,32 0,360" \
    -fill "$2" -draw "ellipse 180,650 540,220 0,360" \
    -fill "$3" -draw "ellipse 720,670 470,250 0,360" \
    -fill "$4" -draw "polygon 350,600 450,600 418,455 402,455" \
    -fill "$5" -draw "rectangle 664,300 682,452" \
    -fill "$6" -draw "circle 673,282 673,222" -draw "circle 636,318 636,272" -draw "circle 710,318 710,272" \
    -fill "$5" -draw "rectangle 90,470 210,482" -draw "rectangle 98,482 106,512" -draw "rectangle 194,482 202,512" \
    -draw "rectangle 90,440 210,448"
}
# Day: the park where the heroine walks in.
convert -size 800x600 gradient:'#7DB9E8-#DDF0FF' sky_day.png
park hills_day.png '#8CCB72' '#6DB35F' '#E9D8A6' '#7A5234' '#3F8C4A' white
opaque bg_park.png sky_day.png hills_day.png -composite
# Dusk: the same park under an evening sky, the sun low behind the hills.
convert -size 800x600 gradient:'#5B4B8A-#F4A261' sky_dusk.png
layer sun.png -size 120x120 xc:none -fill '#FFD27F' -draw "circle 60,60 60,6"
park hills_dusk.png '#4F6E45' '#3F5C3A' '#B8A27A' '#4A3324' '#2E5238' '#F7C6A3'
opaque bg_dusk.png sky_dusk.png sun.png -geometry +500+330 -composite hills_dusk.png -composite
# Night: stars, a crescent moon, dark hills; the scene a rule transition wipes to.
stars=""
for xy in 40,60 95,150 130,40 210,210 260,90 330,30 380,160 450,70 505,220 560,40 700,230 760,80 \
          30,260 160,290 300,250 420,280 610,300 740,330 480,130 350,110; do
  stars="$stars -draw \"point ${xy}\" -draw \"point ${xy%,*},$(( ${xy#*,} + 1 ))\""
done
convert -size 800x600 gradient:'#0B1633-#2B3A67' sky_night.png
eval "layer stars.png -size 800x600 xc:none -fill '#FFF8E0' $stars"
layer moon.png -size 100x100 xc:none -fill '#F4F1DE' -draw "circle 50,50 50,8" \
  \( -size 100x100 xc:none -fill black -draw "circle 68,38 68,2" \) -compose DstOut -composite
park hills_night.png '#1F3A2E' '#182F25' '#3B4A52' '#1C1610' '#102519' '#3A4670'
opaque bg_night.png sky_night.png stars.png -composite moon.png -geometry +430+40 -composite hills_night.png -composite
# Title: an indigo-to-rose sky with a pale band where the game's name is drawn.
convert -size 800x600 gradient:'#2B2D6E-#C06C84' sky_title.png
layer band.png -size 800x600 xc:none -fill '#FFFFFF30' -draw "rectangle 0,170 800,300" \
  -fill '#FFFFFF60' -draw "rectangle 0,168 800,170" -draw "rectangle 0,300 800,302"
park hills_title.png '#1F2A4E' '#17203D' '#2A3460' '#120E1E' '#0E1630' none
opaque bg_title.png sky_title.png stars.png -composite band.png -composite hills_title.png -composite
# The rule (mask) of transition 10: a diagonal wipe whose edge waves; the darkest part goes first.
convert -size 800x600 xc: -fx 'min(1,max(0,0.08+0.62*i/w+0.22*j/h+0.05*sin(2*pi*j/h*4)))' \
  -colorspace Gray -type Grayscale mask.png
# The title's start button: normal, hover and pressed side by side, twice (six cells of 240 x 64: a
# sheet at least six times as wide as it is high is read as two rows of three, the second for the
# toggled state, which the title does not use).
cell() {
  layer "$1" -size 240x64 xc:none -fill "$2" -stroke '#E8E0FF' -strokewidth 2 \
    -draw "roundrectangle 3,3 236,60 18,18" -stroke none -fill "$3" -font "$bold" -pointsize 28 \
    -gravity center -annotate "+0+$4" 'Start'
}
cell start_normal.png '#3A2E5C' white 0
cell start_hover.png '#6A5AA8' '#FFE8A0' 0
cell start_pressed.png '#241A3E' '#C8C0E0' 2
layer btn_start.png start_normal.png start_hover.png start_pressed.png start_normal.png start_hover.png \
  start_pressed.png +append
# The heroine smiling with her eyes shut: her picture of demo.pac with the eyes and mouth redrawn,
# shipped as a PGD3 delta over it.
convert "$root/docs/demo-pac/heroine.png" -fill '#F6D2B8' -draw "circle 80,103 80,90" -draw "circle 120,103 120,90" \
  -draw "rectangle 86,124 114,142" -fill none -stroke '#3A2E5C' -strokewidth 3 \
  -draw "polyline 72,107 80,99 88,107" -draw "polyline 112,107 120,99 128,107" \
  -stroke none -fill '#B5445E' -draw "ellipse 100,131 9,7 0,180" -depth 8 -strip heroine_smile.png

"$tool" encode-image bg_dusk.png bg_dusk.pgd
"$tool" encode-image mask.png Mask10.pgd --bpp 24
"$tool" encode-image heroine_smile.png heroine_smile.pgd --delta-of "$root/docs/demo-pac/heroine.png" \
  --base-name heroine
mkdir -p pack
for f in bg_title bg_park bg_night btn_start; do cp "$f.png" "pack/$f.png"; done
cp bg_dusk.pgd Mask10.pgd heroine_smile.pgd pack/
"$tool" make-pac --version 2 "$demo/graphics.pac" pack/bg_title.png pack/bg_park.png pack/bg_dusk.pgd \
  pack/bg_night.png pack/Mask10.pgd pack/btn_start.png pack/heroine_smile.pgd

## Sounds: mono 22050 Hz, Vorbis in Ogg (ffmpeg with fixed stream serials, so the bytes repeat).
ogg() { ffmpeg -v error -y -i "$1" -map_metadata -1 -fflags +bitexact -flags:a +bitexact -c:a libvorbis -q:a "$3" "$2"; }
# The theme: four bars (C, A minor, F, G) of plucked eighth notes over a soft sine bass, 8 s exactly
# at 120 beats a minute; every note dies out inside its eighth, so the tune loops without a click.
melody=(C4 E4 G4 C5 G4 E4 G4 E4  A3 C4 E4 A4 E4 C4 E4 C4  F3 A3 C4 F4 C4 A3 C4 A3  G3 B3 D4 G4 D4 B3 D4 F4)
notes=()
for i in "${!melody[@]}"; do
  sox -n -r 22050 -c 1 "n$i.wav" synth 0.25 pluck "${melody[$i]}" fade q 0.005 0.25 0.12 gain -8
  notes+=("n$i.wav")
done
sox "${notes[@]}" melody.wav
bass=()
for i in 0 1 2 3; do
  note=(C2 A1 F1 G1)
  sox -n -r 22050 -c 1 "b$i.wav" synth 2 sine "${note[$i]}" fade h 0.05 2 0.3 gain -14
  bass+=("b$i.wav")
done
sox "${bass[@]}" bass.wav
sox -m melody.wav bass.wav theme.wav
mkdir -p "$demo/bgm" "$demo/se" "$demo/voice" "$demo/movie" "$demo/font"
ogg theme.wav "$demo/bgm/THEME.ogg" 2
# A sound effect: a two-note chime.
sox -n -r 22050 -c 1 chime1.wav synth 0.12 sine E6 fade q 0.003 0.12 0.04 gain -10
sox -n -r 22050 -c 1 chime2.wav synth 0.5 sine B6 fade q 0.003 0.5 0.45 gain -10
sox chime1.wav chime2.wav chime.wav
ogg chime.wav "$demo/se/CHIME.ogg" 2
# The heroine's voice line, spoken by espeak-ng.
espeak-ng -v en-us+f3 -s 150 -w voice_raw.wav "Hello! Welcome to the quibrel demo."
sox voice_raw.wav -r 22050 -c 1 voice.wav
ogg voice.wav "$demo/voice/HEROINE_001.ogg" 3

## Movies, 320 x 240 at 25 frames a second, 3 s each, with sound: the sun setting over the park
## (MPEG-1 video with MPEG audio layer II) and the moon rising over it at night (WMV2 with WMA v2
## in ASF). Both are drawn from the pictures above.
for p in sky_dusk hills_dusk sun sky_night stars hills_night moon; do
  convert "$p.png" -resize 40% "small_$p.png"
done
sox theme.wav -r 44100 -c 2 sunset.wav trim 0 3 fade t 0 3 0.5
sox theme.wav -r 22050 -c 1 night.wav trim 4 3 fade t 0.3 3 0.5
ffmpeg -v error -y -threads 1 -loop 1 -framerate 25 -i small_sky_dusk.png -loop 1 -framerate 25 -i small_sun.png \
  -loop 1 -framerate 25 -i small_hills_dusk.png -i sunset.wav \
  -filter_complex "[0][1]overlay=x=196:y='60+t*35'[a];[a][2]overlay=0:0,format=yuv420p[v]" \
  -map '[v]' -map 3:a -t 3 -c:v mpeg1video -b:v 160k -g 12 -c:a mp2 -b:a 64k \
  -fflags +bitexact -flags +bitexact -map_metadata -1 -f mpeg "$demo/movie/sunset.mpg"
ffmpeg -v error -y -threads 1 -loop 1 -framerate 25 -i small_sky_night.png -loop 1 -framerate 25 -i small_stars.png \
  -loop 1 -framerate 25 -i small_moon.png -loop 1 -framerate 25 -i small_hills_night.png -i night.wav \
  -filter_complex "[0][1]overlay=0:0[s];[s][2]overlay=x=220:y='150-t*30'[a];[a][3]overlay=0:0,format=yuv420p[v]" \
  -map '[v]' -map 4:a -t 3 -c:v wmv2 -b:v 160k -g 12 -c:a wmav2 -b:a 32k \
  -fflags +bitexact -flags +bitexact -map_metadata -1 -f asf "$demo/movie/night.wmv"

## The font: DejaVu Sans (fonts-dejavu-core) cut down to Latin-1 and common punctuation, with its
## licence beside it. The engine registers every font file of the game folder at start.
/usr/bin/python3 -m fontTools.subset /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf \
  --unicodes='U+0020-007E,U+00A0-00FF,U+2010-2026,U+2030-203A,U+20AC,U+2122,U+2190-2193,U+25B2-25BC,U+266A-266B' \
  --layout-features='*' --no-hinting --output-file="$demo/font/DejaVuSans-Latin.ttf"
cp /usr/share/doc/fonts-dejavu-core/copyright "$demo/font/LICENSE-DejaVu.txt"

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp -r "$work"/. "$keep"/
fi
du -cb "$demo/graphics.pac" "$demo/bgm/THEME.ogg" "$demo/se/CHIME.ogg" "$demo/voice/HEROINE_001.ogg" \
  "$demo/movie/sunset.mpg" "$demo/movie/night.wmv" "$demo/font/DejaVuSans-Latin.ttf" "$demo/font/LICENSE-DejaVu.txt"

#!/bin/sh
# Regenerates the public-format image fixtures of the graphics tests and their reference RGBA
# dumps (tests/quibrel-gfx/fixtures). Needs Debian's imagemagick and libjpeg-turbo-progs; the
# outputs are committed, so the build and CI need neither.
#
# Reference dumps: ImageMagick's "-depth 8 rgba:" for the lossless formats, djpeg at its default
# settings for JPEG.
set -eu
IM=/usr/bin/convert
out=$(cd "$(dirname "$0")/../../tests/quibrel-gfx" && pwd)/fixtures
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

# Sources: a smooth colour picture, one with an alpha ramp, one with few colours.
$IM -size 23x15 -seed 7 plasma:red-blue -blur 0x1 src.ppm
$IM src.ppm \( -size 23x15 gradient:white-black -rotate 90 -resize 23x15! \) -alpha off \
    -compose copy_opacity -composite src_alpha.png
$IM -size 23x15 xc:navy -fill gold -draw "rectangle 3,2 12,9" -fill crimson -draw "circle 16,8 19,11" \
    -fill white -draw "line 0,14 22,0" +dither -colors 5 src_few.png

# ImageMagick records a TGA's bottom-left origin as an orientation instead of flipping the rows,
# so its dumps are auto-oriented.
ref() { $IM "$1" -auto-orient -depth 8 "rgba:$out/$1.rgba"; }
put() { cp "$1" "$out/$1"; ref "$1"; }
# 16-bit files: ImageMagick's 8-bit dump does not round the stored samples; its 16-bit dump
# (little-endian) holds them exactly, and the test scales them with rounding.
put16() { cp "$1" "$out/$1"; $IM "$1" -depth 16 -endian LSB "rgba:$out/$1.rgba16"; }

# BMP: own reader.
$IM -size 3x5 -seed 3 plasma: -type TrueColor BMP3:bmp24_w3.bmp; put bmp24_w3.bmp
$IM -size 4x5 -seed 4 plasma: -type TrueColor BMP3:bmp24_w4.bmp; put bmp24_w4.bmp
$IM src.ppm +dither -colors 40 -type Palette -compress None BMP3:bmp8_palette.bmp; put bmp8_palette.bmp
# BMP: the standard path.
$IM src.ppm +dither -colors 40 -type Palette -compress RLE BMP3:bmp8_rle.bmp; put bmp8_rle.bmp
$IM src_few.png -type Palette -compress None BMP3:bmp4.bmp; put bmp4.bmp
$IM src_few.png -monochrome -compress None BMP3:bmp1.bmp; put bmp1.bmp
$IM src.ppm -define bmp:subtype=RGB565 BMP:bmp16_565.bmp; put bmp16_565.bmp
$IM src_alpha.png BMP:bmp32_alpha.bmp; put bmp32_alpha.bmp

# TGA.
$IM src.ppm -type TrueColor tga24.tga; put tga24.tga
$IM src_alpha.png -type TrueColorAlpha tga32.tga; put tga32.tga
$IM src_alpha.png -type TrueColorAlpha -compress RLE tga32_rle.tga; put tga32_rle.tga
$IM src.ppm -colorspace Gray -type Grayscale tga_grey.tga; put tga_grey.tga
$IM src.ppm -colorspace Gray -type Grayscale -compress RLE tga_grey_rle.tga; put tga_grey_rle.tga
$IM src_few.png -type Palette tga_palette.tga; put tga_palette.tga
$IM src_few.png -type Palette -compress RLE tga_palette_rle.tga; put tga_palette_rle.tga

# PNG.
$IM src_alpha.png -strip PNG32:png_rgba.png; put png_rgba.png
$IM src.ppm -strip PNG24:png_rgb.png; put png_rgb.png
$IM src.ppm -strip -colorspace Gray -define png:color-type=0 -define png:bit-depth=8 png_grey.png; put png_grey.png
$IM src_alpha.png -strip -colorspace Gray -define png:color-type=4 png_grey_alpha.png; put16 png_grey_alpha.png
$IM src_few.png -strip -transparent gold PNG8:png_palette_trns.png; put png_palette_trns.png
$IM src_alpha.png -strip -depth 16 PNG64:png_16bit.png; put16 png_16bit.png
$IM src_alpha.png -strip -interlace PNG PNG32:png_adam7.png; put png_adam7.png
$IM src.ppm -strip -define png:include-chunk=gAMA -gamma 1.7 -set gamma 0.25 PNG24:png_gama.png
cp png_gama.png "$out/png_gama.png"; ref png_gama.png

# JPEG: references from djpeg at its default settings.
jpeg() {
  name=$1; shift
  cjpeg "$@" -outfile "$name" src.ppm
  cp "$name" "$out/$name"
  djpeg -outfile "$name.pnm" "$name"
  $IM "$name.pnm" -depth 8 "rgba:$out/$name.rgba"
}
jpeg jpeg_420.jpg -quality 85 -sample 2x2
jpeg jpeg_444.jpg -quality 85 -sample 1x1
jpeg jpeg_progressive.jpg -quality 85 -progressive
jpeg jpeg_grey.jpg -quality 85 -grayscale

# A CMYK JPEG, which the decoder refuses.
$IM src.ppm -colorspace CMYK -quality 80 "$out/jpeg_cmyk.jpg"

ls -l "$out"

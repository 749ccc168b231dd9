#!/bin/sh
# Regenerates the page's pictures and the program icons from the two drawing scripts above.
# The outputs are committed; run this only to change the art. Needs python3 and ImageMagick.
set -eu
cd "$(dirname "$0")"
CONVERT=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

python3 make_background.py > "$tmp/bg.ppm"
$CONVERT "$tmp/bg.ppm" -strip -interlace Plane -quality 84 ../assets/window_bg-Dtp9ho2b.jpg

python3 make_logo.py 298 > "$tmp/logo.pam"
$CONVERT "$tmp/logo.pam" -strip "$tmp/logo.png"
{
  printf '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
  printf 'width="596.75" height="668.01" viewBox="0 0 596.75 668.01">'
  printf '<image width="596.75" height="668.01" xlink:href="data:image/png;base64,'
  base64 -w0 "$tmp/logo.png"
  printf '"/></svg>\n'
} > ../assets/logo-BcA6lQw0.svg

icons=../../packaging/icons
python3 make_logo.py 512 > "$tmp/big.pam"
square() { $CONVERT "$tmp/big.pam" -resize "$1x$1" -background none -gravity center -extent "$1x$1" -strip "PNG32:$2"; }
square 32 "$icons/32x32.png"
square 128 "$icons/128x128.png"
square 256 "$icons/128x128@2x.png"
$CONVERT "$icons/128x128@2x.png" -define icon:auto-resize=256,128,64,48,32,16 "$icons/icon.ico"

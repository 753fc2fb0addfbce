#!/usr/bin/env bash
# Draws the installer's pictures from the icon's PNG sizes: the welcome picture (164 x 314, the
# icon on the product's colour) and the header picture (150 x 57, the icon at its right edge,
# as the header places it). Windows BMP version 3, the format NSIS reads.
# Usage: installer-pictures.sh ICON_FOLDER WELCOME.bmp HEADER.bmp
set -euo pipefail
icons=$1
convert -size 164x314 gradient:'#1d3b5a-#0b1826' \
  \( "$icons/nq480-programmer-128.png" \) -gravity north -geometry +0+64 -composite \
  -fill white -font DejaVu-Sans -pointsize 15 -gravity north -annotate +0+214 'NQ480' \
  -pointsize 11 -annotate +0+236 'flash programmer' \
  -type TrueColor -strip "BMP3:$2"
convert -size 150x57 xc:white \( "$icons/nq480-programmer-48.png" \) -gravity east \
  -geometry +6+0 -composite -type TrueColor -strip "BMP3:$3"

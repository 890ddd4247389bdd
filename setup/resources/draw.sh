#!/bin/sh
# Draws Setup's pictures (run by hand after a change; the results are kept in art/).
# Needs ImageMagick's convert and the DejaVu fonts.
set -e
cd "$(dirname "$0")/art"
FONT=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf

# 120: page background, 600 x 420. Navy band with the product name on top,
# a sea stripe on the left, light paper for the texts.
convert -size 600x420 gradient:'#f4f7fb'-'#dde6f0' \
  \( -size 600x64 gradient:'#1d3557'-'#2f5d8a' \) -geometry +0+0 -composite \
  \( -size 132x356 gradient:'#3d6f9e'-'#9fc1de' \) -geometry +0+64 -composite \
  -fill none -stroke '#ffffff' -strokewidth 2 \
  -draw "path 'M 0,300 C 22,288 44,312 66,300 S 110,288 132,300'" \
  -draw "path 'M 0,324 C 22,312 44,336 66,324 S 110,312 132,324'" \
  -draw "path 'M 0,348 C 22,336 44,360 66,348 S 110,336 132,348'" \
  -stroke none -fill '#ffffff' \
  -draw "polygon 40,286 92,286 84,296 48,296" \
  -draw "rectangle 64,238 66,286" \
  -draw "polygon 67,242 67,282 90,282" \
  -fill none -stroke '#ffffff' -strokewidth 2 \
  -draw "arc 52,222 78,248 200,340" -draw "arc 44,214 86,256 200,340" \
  -stroke none -fill '#ffffff' -font "$FONT" -pointsize 26 -annotate +20+42 'Korvex Tovrin' \
  -fill '#b9cde3' -pointsize 13 -annotate +230+41 'Class B AIS transponder software' \
  -fill '#c9d6e4' -draw "rectangle 132,64 134,420" \
  BMP3:bitmap_120.bmp

# 121: picture on the progress page, 200 x 90: the transponder with its antennas.
convert -size 200x90 xc:'#e9eff6' \
  -fill '#2f5d8a' -stroke '#1d3557' -strokewidth 2 -draw "roundrectangle 40,34 160,78 8,8" \
  -fill '#9fc1de' -stroke none -draw "rectangle 52,44 110,68" \
  -fill '#4caf50' -draw "circle 126,56 130,56" -fill '#ffc107' -draw "circle 142,56 146,56" \
  -fill none -stroke '#1d3557' -strokewidth 3 -draw "line 60,34 60,10" -draw "line 140,34 140,16" \
  -stroke '#2f5d8a' -strokewidth 2 -draw "arc 48,0 72,20 200,340" -draw "arc 40,-8 80,28 200,340" \
  -fill '#1d3557' -stroke none -font "$FONT" -pointsize 11 -annotate +57+61 'TOVRIN' \
  BMP3:bitmap_121.bmp

# 110: window icon, 48 x 48.
convert -size 48x48 xc:none -fill '#1d3557' -draw "roundrectangle 1,1 46,46 9,9" \
  -fill none -stroke '#ffffff' -strokewidth 3 -draw "line 24,14 24,38" \
  -strokewidth 2 -draw "arc 12,6 36,30 200,340" -draw "arc 5,0 43,36 205,335" \
  -stroke none -fill '#ffffff' -draw "polygon 12,38 36,38 32,43 16,43" \
  PNG32:icon_110.png

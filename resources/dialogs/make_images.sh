#!/usr/bin/env bash
# Draws the pictures of the dialogs with ImageMagick. Run it from anywhere;
# the PNG files land beside this script and are committed.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert
font=DejaVu-Sans-Bold

# The header band of the preferences, welcome and about boxes.
"$convert" -size 100x540 gradient:'#2f6fd0-#16408a' -rotate 90 -strip PNG24:bg_about.png

# corners X0 Y0 X1 Y1 LEN W: the four corner marks of a capture frame as
# filled bars (the arguments of -draw).
corners() {
  local x0=$1 y0=$2 x1=$3 y1=$4 l=$5 w=$6
  printf -- "-draw\nrectangle %d,%d %d,%d\n" \
    $x0 $y0 $((x0 + l)) $((y0 + w)) $x0 $y0 $((x0 + w)) $((y0 + l)) \
    $((x1 - l)) $y0 $x1 $((y0 + w)) $((x1 - w)) $y0 $x1 $((y0 + l)) \
    $x0 $((y1 - w)) $((x0 + l)) $y1 $x0 $((y1 - l)) $((x0 + w)) $y1 \
    $((x1 - l)) $((y1 - w)) $x1 $y1 $((x1 - w)) $((y1 - l)) $x1 $y1
}

# The application's own icon: a rounded tile with a capture frame.
mapfile -t frame < <(corners 19 19 77 77 20 6)
"$convert" -size 96x96 xc:none -fill '#2f6fd0' -draw 'roundrectangle 2,2 93,93 18,18' \
  -fill white "${frame[@]}" -draw 'circle 48,48 48,38' -strip PNG32:icon.png

# The mark of the webmail product in front of the plug-in check box.
"$convert" -size 32x24 xc:none -fill '#e8a33a' -draw 'roundrectangle 0,0 31,23 4,4' \
  -stroke white -strokewidth 2 -fill none -draw 'polyline 4,5 16,14 28,5' -strip PNG32:icon_parlenlogo.png

# The turning busy picture: an open ring with a brighter head.
"$convert" -size 16x16 xc:none -stroke '#c4cbd6' -strokewidth 2 -fill none \
  -draw 'arc 2,2 13,13 0,270' -stroke '#2f6fd0' -draw 'arc 2,2 13,13 200,270' -strip PNG32:icon_loading.png

# Information and success marks in front of the update lines.
"$convert" -size 16x16 xc:none -fill '#2f6fd0' -draw 'circle 8,8 8,1' \
  -fill white -draw 'rectangle 7,7 8,12' -draw 'rectangle 7,4 8,5' -strip PNG32:icon_info.png
"$convert" -size 16x16 xc:none -fill '#2e9d48' -draw 'circle 8,8 8,1' \
  -stroke white -strokewidth 2 -fill none -draw 'polyline 4,8 7,11 12,5' -strip PNG32:icon_ok.png

# The splash picture: the icon and the product name, left of the version
# line that the splash draws at (230, 150).
mapfile -t frame < <(corners 137 87 203 153 18 6)
"$convert" -size 270x480 gradient:'#ffffff-#dfe7f3' -rotate 90 \
  -fill '#2f6fd0' -draw 'roundrectangle 120,70 220,170 20,20' \
  -fill white "${frame[@]}" -draw 'circle 170,120 170,110' \
  -font "$font" -pointsize 44 -fill '#22324a' -gravity northwest -annotate +228+92 'Vorla' \
  -strip PNG24:splash.png

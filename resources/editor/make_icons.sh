#!/usr/bin/env bash
# Draws the capture editor's icons with ImageMagick. Run it from anywhere;
# the PNG files land beside this script and are committed.
set -euo pipefail
cd "$(dirname "$0")"
convert=/usr/bin/convert

# icon NAME DRAW...: a 32 x 32 icon and its pressed ("_active") variant.
icon() {
  local name=$1; shift
  "$convert" -size 32x32 xc:none -stroke '#d8d8d8' -fill none -strokewidth 2 "$@" \
    -strip "PNG32:$name.png"
  "$convert" -size 32x32 xc:none -fill '#3f6fd8' -stroke none -draw 'roundrectangle 1,1 30,30 5,5' \
    -stroke white -fill none -strokewidth 2 "$@" -strip "PNG32:${name}_active.png"
}

icon ico_rectangle -draw 'rectangle 8,10 24,22'
icon ico_ellipse -draw 'ellipse 16,16 9,7 0,360'
icon ico_arrow -draw 'line 9,23 22,10' -draw 'polyline 15,10 22,10 22,17'
icon ico_brush -draw 'bezier 7,20 12,8 18,26 25,12'
icon ico_text -draw 'line 10,9 22,9' -draw 'line 16,9 16,24'
icon ico_cancel -draw 'line 10,10 22,22' -draw 'line 22,10 10,22'
icon ico_save -draw 'line 16,7 16,19' -draw 'polyline 11,14 16,19 21,14' -draw 'polyline 8,20 8,25 24,25 24,20'
icon ico_done -draw 'polyline 8,16 14,22 24,10'
# The line widths: one dot each, growing.
"$convert" -size 32x32 xc:none -fill '#d8d8d8' -draw 'circle 16,16 16,17' -strip PNG32:ico_stroke_s.png
"$convert" -size 32x32 xc:none -fill '#d8d8d8' -draw 'circle 16,16 16,18' -strip PNG32:ico_stroke_m.png
"$convert" -size 32x32 xc:none -fill '#d8d8d8' -draw 'circle 16,16 16,20' -strip PNG32:ico_stroke_l.png
for s in s:17 m:18 l:20; do
  "$convert" -size 32x32 xc:none -fill '#3f6fd8' -draw 'roundrectangle 1,1 30,30 5,5' \
    -fill white -draw "circle 16,16 16,${s#*:}" -strip "PNG32:ico_stroke_${s%%:*}_active.png"
done

# Backgrounds: a dark panel for the tool bar, a light one for the size label.
"$convert" -size 52x88 xc:none -fill '#303236e8' -stroke '#55585e' -strokewidth 1 \
  -draw 'roundrectangle 0,0 51,87 5,5' -strip PNG32:bg_toolbar.png
"$convert" -size 25x27 xc:none -fill '#f4f4f4ee' -stroke '#9a9a9a' -strokewidth 1 \
  -draw 'roundrectangle 0,0 24,26 4,4' -strip PNG32:bg_info.png
"$convert" -size 10x32 xc:none -stroke '#6a6d72' -strokewidth 1 -draw 'line 5,6 5,26' \
  -strip PNG32:ico_split.png
"$convert" -size 15x15 xc:none -stroke '#333333' -strokewidth 1 -fill none \
  -draw 'polyline 1,5 1,1 5,1' -draw 'polyline 9,1 13,1 13,5' \
  -draw 'polyline 13,9 13,13 9,13' -draw 'polyline 5,13 1,13 1,9' -strip PNG32:ico_region.png
# The capture cursor: a cross with a gap, white with a dark edge.
"$convert" -size 56x56 xc:none -stroke '#202020' -strokewidth 3 \
  -draw 'line 28,4 28,22' -draw 'line 28,34 28,52' -draw 'line 4,28 22,28' -draw 'line 34,28 52,28' \
  -stroke white -strokewidth 1 \
  -draw 'line 28,4 28,22' -draw 'line 28,34 28,52' -draw 'line 4,28 22,28' -draw 'line 34,28 52,28' \
  -strip PNG32:ico_cursor.png

#!/usr/bin/env bash
# Captures of the tray application under Xvfb with a tray host: started from
# the tray menu, an area dragged and saved by a double-click lands as
# Vorla<date>_N.png in the save folder and on the clipboard with the
# screen's own pixels; rectangles and ellipses appear in it, undo and redo
# apply before the save; a moved area saves its new place, a double-click
# outside it saves nothing; a picked window gives its own full picture.
#   capture_tray_x11_test.sh PATTERN_WINDOW
set -u
. "$VORLA_SOURCE_DIR/tests/support/testlib.sh"
pattern=$1
out="$TMPDIR/out"
shots="$TMPDIR/shots"
mkdir -p "$out" "$shots"
helpers=()
trap 'kill "${helpers[@]}" "${pid:-}" 2>/dev/null' EXIT

show_pattern() {  # NAME X Y W H KIND [redirect]
  "$pattern" "$@" >/dev/null 2>&1 &
  helpers+=($!)
  wait_for 5 bash -c "xdotool search --name '^$1\$' >/dev/null" || echo "window $1 missing" >&2
}
show_pattern desktop 0 0 1000 1024 gradient  # clear of the tray at the top right
sleep 0.3

mkdir -p "$(dirname "$SETTINGS")"
cat > "$SETTINGS" <<CONF
[General]
firstrunapp=false
autoupdate=false
autostart=false
autosavepath=$shots
autosavetoclipboard=true
playsound=true
CONF

"$VORLA" >/dev/null 2>&1 &
pid=$!
wait_for 10 log_has "ScreenService::RegisterStartCaptureHotKey" || echo "Vorla did not start" >&2

count() { grep -cF -- "$1" "$LOG_DIR/Vorla.log" 2>/dev/null || true; }
icon_geometry() {
  xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ {p=1; next}
    p && /\("Vorla"/ { split($NF, a, "+"); split($(NF-1), s, "x"); print a[2], a[3], s[1]; exit }'
}
wait_for 5 bash -c "$(declare -f icon_geometry); [ -n \"\$(icon_geometry)\" ]" || echo "no tray icon" >&2
sleep 1.2  # the splash

# capture: the tray menu's "Capture", then wait for the capture window.
capture() {
  local before; before=$(count "Screenshot::initScene")
  read -r x y size < <(icon_geometry)
  xdotool mousemove $((x + size / 2)) $((y + size / 2)) click 3
  sleep 0.5
  xdotool key Down Return
  wait_for 5 bash -c "[ \$(grep -cF 'Screenshot::initScene' '$LOG_DIR/Vorla.log') -gt $before ]" ||
    echo "no capture window" >&2
  sleep 0.4
}
drag_area() {  # from (100,100) to (400,300)
  xdotool mousemove 100 100 mousedown 1 mousemove 200 150 mousemove 400 300 mouseup 1
  sleep 0.3
}
save_at() {  # double-click at X Y, then wait until the window has gone
  local before; before=$(count "Screenshot::close")
  xdotool mousemove "$1" "$2" click --repeat 2 --delay 80 1
  wait_for 5 bash -c "[ \$(grep -cF 'Screenshot::close' '$LOG_DIR/Vorla.log') -gt $before ]" ||
    echo "no save" >&2
  sleep 0.3
}
# Tool bar of an area (100,100,300,200): at (158, 306); its first row 6,4 in.
tool() { xdotool mousemove $((158 + 6 + 32 * ($1 - 1) + 16)) $((306 + 4 + 16)) click 1; sleep 0.4; }
pixel() { /usr/bin/convert "$1" -format "%[pixel:p{$2,$3}]" info: 2>/dev/null; }
# shape_in_area TOOL: a new capture of the area with one shape of TOOL
# (the default red) drawn in it from (150,150) to (250,250).
shape_in_area() {
  capture
  drag_area
  tool "$1"
  xdotool mousemove 150 150 mousedown 1 mousemove 200 200 mousemove 250 250 mouseup 1
  sleep 0.3
}
# undo_and_redo NAME TOOL N: the shape undone is not in save _N; undone and
# redone, it is in save _N+1 (its left edge at x 149).
undo_and_redo() {
  shape_in_area "$2"
  xdotool key ctrl+z
  sleep 0.3
  save_at 300 280
  check "an undone $1 is not saved" same_pixels "$shots/Vorla${day}_$3.png" "$out/area.png"
  shape_in_area "$2"
  xdotool key ctrl+z
  sleep 0.2
  xdotool key ctrl+shift+z
  sleep 0.3
  save_at 300 280
  check "a redone $1 is saved" equals "$(pixel "$shots/Vorla${day}_$(($3 + 1)).png" 49 100)" "srgb(255,0,0)"
}
day=$(date +%Y%m%d)
"$pattern" --reference "$out/area.png" 100 100 300 200

# A plain save: file _2 (the first of the process), clipboard, log.
capture
drag_area
save_at 250 200
file2="$shots/Vorla${day}_2.png"
check "the first save writes _2" test -f "$file2"
check "it is 300x200" equals "$(identify -format '%wx%h' "$file2" 2>/dev/null)" "300x200"
check "its pixels are the screen's, not darkened" same_pixels "$file2" "$out/area.png"
xclip -selection clipboard -t image/png -o > "$out/clip.png" 2>/dev/null
check "the clipboard offers the same PNG" same_pixels "$out/clip.png" "$out/area.png"
check "the log has the save mode" log_has "OnSaveScreenshot [3]"
check "the log has the clipboard line" log_has "save to clipboard[3]"
check "the log has the file line" log_has "save to file[3][$file2][png]"
check "the sound is asked for" log_has "Playing sound."
check "the sound module loads" bash -c "! grep -qF 'no sound module' '$LOG_DIR/Vorla.log'"

# The next capture writes _3; Esc writes nothing.
capture
drag_area
save_at 250 200
check "the next save writes _3" test -f "$shots/Vorla${day}_3.png"
capture
drag_area
xdotool key Escape
sleep 0.5
check "Esc writes nothing" equals "$(ls "$shots" | wc -l)" 2

# A rectangle in the chosen colour: red, width 4, its left edge at x 149.
shape_in_area 1
save_at 300 280
file4="$shots/Vorla${day}_4.png"
check "the rectangle is in the saved picture" equals "$(pixel "$file4" 49 100)" "srgb(255,0,0)"
# Undone before the save: gone; undone and redone: back.
undo_and_redo rectangle 1 5

# An ellipse in the third colour (green): its leftmost point at x 149.
capture
drag_area
tool 2
xdotool mousemove $((158 + 6 + 109 + 21 * 2 + 8)) $((306 + 42 + 8 + 8)) click 1  # green
sleep 0.2
xdotool mousemove 150 150 mousedown 1 mousemove 200 200 mousemove 250 250 mouseup 1
sleep 0.3
save_at 300 280
file7="$shots/Vorla${day}_7.png"
check "the ellipse is in the saved picture" equals "$(pixel "$file7" 49 100)" "srgb(85,240,0)"
# Where a rectangle's left edge would be, near its top: no ellipse there.
corner=$(pixel "$file7" 49 51)
check "the ellipse is no rectangle" test -n "$corner" -a "$corner" != "srgb(85,240,0)"
# The ellipse undone before the save: gone; undone and redone: back.
undo_and_redo ellipse 2 8

# An area moved 30 px to the right saves the pixels of its new place.
"$pattern" --reference "$out/moved.png" 130 100 300 200
capture
drag_area
xdotool mousemove 250 200 mousedown 1 mousemove 265 200 mousemove 280 200 mouseup 1
sleep 0.3
save_at 300 200
file10="$shots/Vorla${day}_10.png"
check "the moved area keeps its size" equals "$(identify -format '%wx%h' "$file10" 2>/dev/null)" "300x200"
check "and saves the pixels of its new place" same_pixels "$file10" "$out/moved.png"

# A double-click outside the area saves nothing; the capture goes on.
capture
drag_area
closes=$(count "Screenshot::close")
xdotool mousemove 700 600 click --repeat 2 --delay 80 1
sleep 0.6
check "a double-click outside the area saves nothing" equals "$(ls "$shots" | wc -l)" 9
check "and the capture goes on" equals "$(count "Screenshot::close")" "$closes"
xdotool key Escape
sleep 0.5

# A window pick: "alpha" keeps its picture through Composite while "cover"
# lies over part of it; a click chooses alpha with its own full picture.
show_pattern alpha 100 100 400 300 gradient redirect
show_pattern cover 300 200 400 300 '#00c000'
sleep 0.5
"$pattern" --reference "$out/alpha.png" 100 100 400 300
capture
xdotool mousemove 150 150 click 1
sleep 0.4
save_at 150 150
file11="$shots/Vorla${day}_11.png"
check "the picked window is saved at its size" equals "$(identify -format '%wx%h' "$file11" 2>/dev/null)" "400x300"
check "with its own full picture where another window covered it" same_pixels "$file11" "$out/alpha.png"

kill "$pid" 2>/dev/null
finish

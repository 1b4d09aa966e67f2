#!/usr/bin/env bash
# Arrows, curves and typed text with the real program under Xvfb, driven by
# xdotool in plug-in mode: each lands in the saved picture (the clipboard
# PNG) in its colour; typing goes on after a size chosen in the tool bar;
# Ctrl+Z removes the last item before the save.
#   capture_items_x11_test.sh PATTERN_WINDOW
set -u
. "$VORLA_SOURCE_DIR/tests/support/testlib.sh"
pattern=$1
out="$TMPDIR/out"
mkdir -p "$out"

gradient_desktop "$pattern" "$out/expected.png"

start_capture() {
  [ -f "$LOG_DIR/Vorla.log" ] && : > "$LOG_DIR/Vorla.log"
  "$VORLA" -pluginmode capture -promptcapture 0 > "$out/stdout" 2>/dev/null &
  pid=$!
  wait_for 10 capture_window_up || echo "no capture window" >&2
  sleep 0.4
  # The area (100,100,300,200); its tool bar sits at (158,306).
  xdotool mousemove 100 100 mousedown 1 mousemove 200 150 mousemove 400 300 mouseup 1
  sleep 0.3
}
# save NAME: the tool bar's done button, then the clipboard PNG into NAME.png.
save() {
  xdotool mousemove $((158 + 6 + 202 + 16)) $((306 + 4 + 16)) click 1
  wait_for 10 bash -c "! kill -0 $pid 2>/dev/null" || { echo "Vorla did not end" >&2; kill "$pid"; }
  wait "$pid" 2>/dev/null
  check "$1: the capture is saved" equals "$(cat "$out/stdout")" "true"
  sleep 0.3
  xclip -selection clipboard -t image/png -o > "$out/$1.png" 2>/dev/null
}
tool() { xdotool mousemove $((158 + 6 + 32 * ($1 - 1) + 16)) $((306 + 4 + 16)) click 1; sleep 0.6; }
colour() { xdotool mousemove $((158 + 6 + 109 + 21 * $1 + 8)) $((306 + 42 + 8 + 8)) click 1; sleep 0.2; }

# A red arrow from (130,130) to its head at (230,130).
arrow() {
  tool 3
  xdotool mousemove 130 130 mousedown 1 mousemove 160 130 mousemove 200 130 mousemove 230 130 mouseup 1
  sleep 0.3
}
# A green freehand line along y 200 from x 130 to 260.
curve() {
  tool 4
  colour 2
  xdotool mousemove 130 200 mousedown 1
  for x in $(seq 140 10 260); do xdotool mousemove "$x" 200 sleep 0.03; done
  xdotool mouseup 1
  sleep 0.3
}
# Blue text typed at (150,240).
text() {
  tool 5
  colour 3
  xdotool mousemove 150 240 click 1
  sleep 0.3
  xdotool type --delay 60 "$1"
  sleep 0.2
}

pixel() { /usr/bin/convert "$1" -format "%[pixel:p{$2,$3}]" info: 2>/dev/null; }
# near NAME X Y W H COLOUR: how many pixels of the region are close to the colour.
near() {
  /usr/bin/convert "$1" -crop "$4x$5+$2+$3" +repage -fuzz 20% -fill black +opaque "$6" \
    -fill white -opaque "$6" -format '%[fx:round(mean*w*h)]' info: 2>/dev/null
}
more_than() { [ "${1:-0}" -gt "$2" ] || { echo "expected more than $2, got ${1:-none}" >&2; return 1; }; }
same_region() {  # NAME X Y W H: equal to the pattern there
  /usr/bin/convert "$1" -crop "$4x$5+$2+$3" +repage "$out/region-a.png"
  /usr/bin/convert "$out/expected.png" -crop "$4x$5+$2+$3" +repage "$out/region-b.png"
  [ "$(/usr/bin/compare -metric AE "$out/region-a.png" "$out/region-b.png" null: 2>&1)" = 0 ]
}

# All three, and a size change in the middle of the typing. Picture
# coordinates are the screen's less (100,100).
start_capture
arrow
curve
text ww
xdotool mousemove $((158 + 6 + 38 + 14)) $((306 + 42 + 4 + 10)) click 1  # the size box
sleep 0.5
# Its list shows over the capture window (white, under the box), which
# editing keeps at the normal level.
import -window root "$out/list.png" 2>/dev/null
check "the size list shows while the text is edited" \
  more_than "$(near "$out/list.png" 236 290 4 100 white)" 300
xdotool key End Return  # its last size, 26
sleep 0.3
xdotool type --delay 60 w
sleep 0.2
save all
check "the picture is the area's size" equals "$(identify -format '%wx%h' "$out/all.png" 2>/dev/null)" "300x200"
check "the arrow's shaft is red" equals "$(pixel "$out/all.png" 80 30)" "srgb(255,0,0)"
check "the arrow's head is red" equals "$(pixel "$out/all.png" 123 30)" "srgb(255,0,0)"
check "beside the arrow the picture is the desktop's" same_region "$out/all.png" 60 50 100 20
check "the curve is green" equals "$(pixel "$out/all.png" 90 100)" "srgb(85,240,0)"
check "the text is blue" more_than "$(near "$out/all.png" 50 140 110 40 'rgb(0,162,255)')" 20
check "typing after the size change went on in the text" log_has "focusOutEvent [1][3]"

# Ctrl+Z removes the last item (the text, once its editing has ended).
start_capture
arrow
curve
text www
xdotool mousemove 300 280 click 1  # ends the editing
sleep 0.3
xdotool key ctrl+z
sleep 0.3
save undone
check "the undone text is gone" equals "$(near "$out/undone.png" 50 140 110 40 'rgb(0,162,255)')" 0
check "where it was the picture is the desktop's" same_region "$out/undone.png" 50 140 110 40
check "the arrow stays" equals "$(pixel "$out/undone.png" 80 30)" "srgb(255,0,0)"
check "the curve stays" equals "$(pixel "$out/undone.png" 90 100)" "srgb(85,240,0)"

# Ctrl+Z pressed on and on after a text's size change: each press is a step
# of the capture (the size, the text, the arrow), never the typing, and
# Ctrl+Shift+Z brings the steps back.
size_change_then_undo() {
  start_capture
  arrow
  text www
  xdotool mousemove $((158 + 6 + 38 + 14)) $((306 + 42 + 4 + 10)) click 1  # the size box
  sleep 0.5
  xdotool key End Return
  sleep 0.3
  xdotool mousemove 300 280 click 1  # ends the editing
  sleep 0.3
  for _ in 1 2 3; do xdotool key ctrl+z; sleep 0.3; done
}
size_change_then_undo
xdotool key ctrl+shift+z  # the arrow
sleep 0.3
save redone1
check "three presses undid the arrow too, one redo brought it back" \
  equals "$(pixel "$out/redone1.png" 80 30)" "srgb(255,0,0)"
check "the text's step is still undone" \
  equals "$(near "$out/redone1.png" 50 140 110 40 'rgb(0,162,255)')" 0
size_change_then_undo
xdotool key ctrl+shift+z ctrl+shift+z  # the arrow, the text
sleep 0.3
save redone2
check "the second redo brings the text back" \
  more_than "$(near "$out/redone2.png" 50 140 110 40 'rgb(0,162,255)')" 20
check "and the arrow stays" equals "$(pixel "$out/redone2.png" 80 30)" "srgb(255,0,0)"

finish

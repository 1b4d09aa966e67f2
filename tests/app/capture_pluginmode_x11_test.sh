#!/usr/bin/env bash
# Plug-in mode's capture with the real program under Xvfb: "true" after a
# drag and a double-click, "false" after Esc or a refused prompt; only the
# clipboard is written, and it outlives the program.
#   capture_pluginmode_x11_test.sh PATTERN_WINDOW
set -u
. "$VORLA_SOURCE_DIR/tests/support/testlib.sh"
pattern=$1
out="$TMPDIR/out"
mkdir -p "$out"

gradient_desktop "$pattern" "$out/expected.png"


# run_capture ARGS... -- ACTIONS: starts a capture, plays the actions once
# the capture window is up, and leaves the output in $result.
run_capture() {
  [ -f "$LOG_DIR/Vorla.log" ] && : > "$LOG_DIR/Vorla.log"
  "$VORLA" -pluginmode capture "$@" > "$out/stdout" 2>/dev/null &
  local pid=$!
  echo $pid > "$out/pid"
}
finish_capture() {
  local pid; pid=$(cat "$out/pid")
  wait_for 10 bash -c "! kill -0 $pid 2>/dev/null" || { echo "Vorla did not end" >&2; kill "$pid"; }
  wait "$pid" 2>/dev/null
  result=$(cat "$out/stdout")
}

select_and_save() {
  wait_for 10 capture_window_up || echo "no capture window" >&2
  sleep 0.4
  xdotool mousemove 100 100 mousedown 1 mousemove 200 150 mousemove 400 300 mouseup 1
  sleep 0.3
  xdotool mousemove 250 200 click --repeat 2 --delay 80 1
}

# A saved capture: "true", exactly, and the clipboard holds the area's pixels.
mkdir -p "$HOME/Desktop"
before=$(ls "$HOME/Desktop" | wc -l)
run_capture -promptcapture 0
select_and_save
finish_capture
check "a save prints exactly true" equals "$result" "true"
check "no file is written in plug-in mode" equals "$(ls "$HOME/Desktop" | wc -l)" "$before"
check "the log has the clipboard line" log_has "save to clipboard[2]"
check "plug-in mode asks for no folder and writes no file" bash -c "! grep -qF 'save to file[' '$LOG_DIR/Vorla.log'"
sleep 0.3
xclip -selection clipboard -t TARGETS -o > "$out/targets" 2>/dev/null
check "the clipboard offers image/png after Vorla exited" grep -qx 'image/png' "$out/targets"
xclip -selection clipboard -t image/png -o > "$out/clip.png" 2>/dev/null
check "the clipboard PNG is 300x200" equals "$(identify -format '%wx%h' "$out/clip.png" 2>/dev/null)" "300x200"
check "the clipboard PNG has the pattern's pixels, not darkened" same_pixels "$out/clip.png" "$out/expected.png"

# Esc: "false". Before it, the overlay shows the desktop darkened by half:
# the pattern's (88,88,0) at (600,600) as about (44,44,0).
run_capture -promptcapture 0
wait_for 10 capture_window_up; sleep 0.4
dark=$(import -window root -crop 1x1+600+600 -depth 8 txt:- 2>/dev/null | grep -o 'srgb([0-9,]*)')
check "the overlay darkens the desktop by half" \
  bash -c '[[ "$1" =~ ^srgb\((4[2-5]),(4[2-5]),0\)$ ]]' _ "$dark"
xdotool key Escape
finish_capture
check "Esc prints exactly false" equals "$result" "false"

# A zero-size area cannot be saved: the double-click is refused, Esc then says false.
run_capture -promptcapture 0
wait_for 10 capture_window_up; sleep 0.4
xdotool mousemove 100 100 mousedown 1 mousemove 200 150 mousemove 400 300 mouseup 1
sleep 0.3
# Drag the right edge onto the left one.
xdotool mousemove 400 200 sleep 0.2 mousedown 1 mousemove 300 200 mousemove 100 200 mouseup 1
sleep 0.3
# The tool bar's save button: the bar sits at x 1 (the area's right edge
# is left of its width), 7 below the area; the button is its last one.
xdotool mousemove $((1 + 6 + 202 + 16)) $((299 + 7 + 4 + 16)) click 1
sleep 0.5
xdotool key Escape
finish_capture
check "a zero-size area is not saved" equals "$result" "false"
check "the refusal is logged" log_has "DiagramScene::canSave empty area"

# With the prompt: it shows first, and Esc on it is a refusal.
run_capture
check "the prompt shows" wait_for 5 bash -c "xdotool search --name '^Vorla$' >/dev/null"
sleep 0.5
xdotool key Escape
finish_capture
check "Esc on the prompt prints false" equals "$result" "false"
check "no capture after a refused prompt" bash -c "! grep -qF 'Screenshot::initScene' '$LOG_DIR/Vorla.log'"

finish

#!/usr/bin/env bash
# The tray service under Xvfb with a tray host: the icon docks, its menu
# works from the keyboard, "Quit" ends the program, and a second launch hands
# its URL or a plain reopen to the running instance.
set -u
. "$VORLA_SOURCE_DIR/tests/support/testlib.sh"

count() { grep -cF -- "$1" "$LOG_DIR/Vorla.log" 2>/dev/null || true; }

# The icon's window: a child of the tray host's panel.
icon_geometry() {
  xwininfo -root -tree | awk '/"panel": \("panel" "trayer"\)/ {p=1; next}
    p && /\("Vorla"/ { split($NF, a, "+"); split($(NF-1), s, "x"); print a[2], a[3], s[1]; exit }'
}

open_menu() {
  read -r x y size < <(icon_geometry)
  xdotool mousemove $((x + size / 2)) $((y + size / 2)) click 3
  sleep 0.5
}

# Ends the capture that was just asked for: waits until its window is up,
# then presses Escape and waits until it has closed.
scenes=0 closes=0
end_capture() {
  scenes=$((scenes + 1)) closes=$((closes + 1))
  wait_for 10 bash -c "[ \$(grep -c 'Screenshot::initScene' '$LOG_DIR/Vorla.log') -ge $scenes ]"
  sleep 0.3
  xdotool key Escape
  wait_for 10 bash -c "[ \$(grep -c 'Screenshot::close eventLoop' '$LOG_DIR/Vorla.log') -ge $closes ]"
}

start_vorla() {
  "$VORLA" >/dev/null 2>&1 &
  pid=$!
  wait_for 10 log_has "ScreenService::RegisterStartCaptureHotKey" || echo "Vorla did not start" >&2
}

# First run: the welcome page shows, the icon docks.
start_vorla
check "welcome dialog on the first run" wait_for 5 log_has "ScreenService::OnSetting"
check "the icon docks in the tray" wait_for 5 bash -c "$(declare -f icon_geometry); [ -n \"\$(icon_geometry)\" ]"

open_menu
check "the icon's menu opens" log_has "ScreenService::openTrayIconMenu"
xdotool key Down Return
check "menu entry 1 is Capture" wait_for 5 log_has "ScreenService::Capture[-1]"
end_capture

open_menu
xdotool key Down Down Return
check "menu entry 2 is Preferences..." wait_for 5 bash -c "[ \$(grep -c 'ScreenService::OnSetting' '$LOG_DIR/Vorla.log') -ge 2 ]"
open_menu
xdotool key Down Down Down Return
check "menu entry 3 is About" wait_for 5 log_has "AboutDialog::showWithUpdateCheck"

open_menu
xdotool key Up Return
check "the last entry, Quit, ends the program" wait_for 5 bash -c "! kill -0 $pid 2>/dev/null"
wait "$pid" 2>/dev/null
check "the first tray run stores firstrunapp=false" grep -qx 'firstrunapp=false' "$SETTINGS"

scenes=$(grep -c 'Screenshot::initScene' "$LOG_DIR/Vorla.log")
closes=$(grep -c 'Screenshot::close eventLoop' "$LOG_DIR/Vorla.log")

# Second run: a URL command and a plain reopen reach the running instance.
start_vorla
sleep 1.5  # the splash closes after a second
before=$(count "ScreenService::Capture[-1]")
"$VORLA" 'halvanevorla://capture.halvane.com/capturearea'; rc=$?
check "the second launch exits at once with 0" equals "$rc" 0
check "the running instance captures for the URL" \
  wait_for 5 bash -c "[ \$(grep -cF 'ScreenService::Capture[-1]' '$LOG_DIR/Vorla.log') -gt $before ]"
end_capture
"$VORLA" 'halvanevorla://capture.halvane.com/capturearea/'
sleep 0.5
after=$(count "ScreenService::Capture[-1]")
check "a URL with a trailing slash does nothing" equals "$after" "$((before + 1))"
"$VORLA"
check "a plain second launch with no window shown captures" \
  wait_for 5 bash -c "[ \$(grep -cF 'ScreenService::Capture[-1]' '$LOG_DIR/Vorla.log') -gt $after ]"
end_capture

# A left click opens the menu as well (no window of ours is up to take keys).
read -r x y size < <(icon_geometry)
xdotool mousemove $((x + size / 2)) $((y + size / 2)) click 1
sleep 0.5
before=$(count "ScreenService::Capture[-1]")
xdotool key Down Return
check "a left click opens the menu too" \
  wait_for 5 bash -c "[ \$(grep -cF 'ScreenService::Capture[-1]' '$LOG_DIR/Vorla.log') -gt $before ]"
end_capture

kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
finish

# Small helpers for the shell tests that drive the real program.
# Source it; it expects VORLA_BUNDLE_DIR from the test's environment.
VORLA="${VORLA_BUNDLE_DIR:?}/Contents/MacOS/Vorla"
LOG_DIR="$XDG_DATA_HOME/Vorla/log"
SETTINGS="$XDG_CONFIG_HOME/halvane/Halvane Screen Capture.conf"
passed=0
failed=0

check() {  # check "what" command...
  local what=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $what" >&2; fi
}

equals() { [ "$1" = "$2" ] || { printf 'expected [%s] got [%s]\n' "$2" "$1" >&2; return 1; }; }

# wait_for SECONDS command...: polls until the command succeeds.
wait_for() {
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

log_has() { grep -qF -- "$1" "$LOG_DIR/Vorla.log" 2>/dev/null; }
capture_window_up() { log_has "Screenshot::initScene"; }
same_pixels() { [ "$(/usr/bin/compare -metric AE "$1" "$2" null: 2>&1)" = 0 ]; }

# gradient_desktop PATTERN_WINDOW REFERENCE: covers the screen with the
# pattern program's gradient (ended when the script exits) and writes what
# the area (100,100,300,200) of it looks like into REFERENCE.
gradient_desktop() {
  "$1" gradient 0 0 1280 1024 gradient >/dev/null 2>&1 &
  gradient_pid=$!
  trap 'kill $gradient_pid 2>/dev/null' EXIT
  wait_for 5 xdotool search --name '^gradient$' >/dev/null || echo "pattern window missing" >&2
  sleep 0.5
  "$1" --reference "$2" 100 100 300 200
}

finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" = 0 ]
}

#!/usr/bin/env bash
# The capture hot key of the running tray program: one press gives one
# dispatch and one capture, also with NumLock on; a hot key chosen in the
# settings replaces the default one; a stored one that the shortcut field
# would refuse gives way to the default.
set -u
. "$VORLA_SOURCE_DIR/tests/support/testlib.sh"

count() { grep -cF -- "$1" "$LOG_DIR/Vorla.log" 2>/dev/null || true; }
captures_reach() { [ "$(count 'ScreenService::Capture[-1]')" -ge "$1" ]; }

settings() {  # settings hotkey-text
  mkdir -p "$(dirname "$SETTINGS")"
  printf '[General]\nfirstrunapp=false\nautoupdate=false\nhotkey=%s\n' "$1" > "$SETTINGS"
}

start_vorla() {
  "$VORLA" >/dev/null 2>&1 &
  pid=$!
  wait_for 10 log_has "ScreenService::RegisterStartCaptureHotKey" || echo "Vorla did not start" >&2
  sleep 1.5  # the splash closes after a second
}

# Ends the capture a press started (the capture window takes Esc).
end_capture() { sleep 0.5; xdotool key Escape; sleep 0.3; }

stop_vorla() {
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}


settings "Meta+Ctrl+A"
start_vorla
check "the default hot key is grabbed" log_has "modifiers 0x44 grabbed"

xdotool key ctrl+super+a
check "ctrl+super+a starts a capture" wait_for 5 captures_reach 1
sleep 0.3
check "one press, one dispatch" equals "$(count 'hotkeyHandler')" 1
check "one press, one invoke" equals "$(count '__Hotkey.invoke')" 1
check "one press, one capture" equals "$(count 'ScreenService::Capture[-1]')" 1
check "dispatch, invoke and capture in this order" bash -c \
  "grep -nE 'hotkeyHandler|__Hotkey.invoke|ScreenService::Capture\[-1\]' '$LOG_DIR/Vorla.log' |
   sed 's/.*\] //' | tr -d '\n' | grep -qF 'hotkeyHandler__Hotkey.invokeScreenService::Capture[-1]'"
end_capture

xdotool key Num_Lock
xdotool key ctrl+super+a
check "with NumLock on it fires as well" wait_for 5 captures_reach 2
sleep 0.3
check "still one dispatch per press" equals "$(count 'hotkeyHandler')" 2
check "still one capture per press" equals "$(count 'ScreenService::Capture[-1]')" 2
end_capture
xdotool key Num_Lock
stop_vorla

# A hot key chosen in the preferences: only that combination fires.
settings "Ctrl+Shift+F2"
start_vorla
before=$(count 'ScreenService::Capture[-1]')
xdotool key ctrl+super+a ctrl+shift+F2
check "ctrl+shift+F2 starts a capture" wait_for 5 captures_reach $((before + 1))
sleep 0.3
check "ctrl+super+a no longer does" equals "$(count 'ScreenService::Capture[-1]')" $((before + 1))
end_capture
stop_vorla

# Stored texts the shortcut field would refuse (a plain key; a text with
# no key name of the manager's) are logged when the file is read, and the
# default hot key is used instead: the plain key is never taken from the
# other programs.
for stored in a Meta+Ctrl+Return; do
  settings "$stored"
  grabs=$(count 'ScreenService::RegisterStartCaptureHotKey [][Meta+Ctrl+A]')
  start_vorla
  check "[$stored] is refused and logged" log_has "the stored hot key [$stored] is not one the shortcut field accepts"
  check "[$stored]: the default is grabbed" \
    equals "$(count 'ScreenService::RegisterStartCaptureHotKey [][Meta+Ctrl+A]')" $((grabs + 1))
  before=$(count 'ScreenService::Capture[-1]')
  xdotool key a ctrl+super+Return
  sleep 0.5
  check "[$stored] itself starts nothing" equals "$(count 'ScreenService::Capture[-1]')" "$before"
  xdotool key ctrl+super+a
  check "[$stored]: the default starts a capture" wait_for 5 captures_reach $((before + 1))
  end_capture
  stop_vorla
done
finish

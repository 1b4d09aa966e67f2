#!/usr/bin/env bash
# The real program ended by a signal, as at logout or shutdown: SIGTERM,
# SIGHUP and SIGINT end it as "Quit" does, with the preferences saved, so
# the next start shows no welcome and keeps the choices made; and the
# welcome's close stores at once that the welcome is over, which even a
# kill right afterwards does not undo.
set -u
# Job control: without it a background program starts with SIGINT ignored.
set -m
. "$VORLA_SOURCE_DIR/tests/support/testlib.sh"

count() { grep -cF -- "$1" "$LOG_DIR/Vorla.log" 2>/dev/null || true; }
pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null' EXIT

fresh() {
  rm -rf "$LOG_DIR" "$(dirname "$SETTINGS")" "$HOME/.mozilla" "$XDG_CONFIG_HOME/autostart"
}

start_vorla() {
  "$VORLA" >/dev/null 2>&1 &
  pid=$!
  wait_for 10 log_has "ScreenService::RegisterStartCaptureHotKey" || echo "Vorla did not start" >&2
}

# Waits for the welcome to take the keyboard (its activation comes 100 ms
# after it shows).
wait_welcome() {
  wait_for 10 log_has "ScreenService::OnSetting" || echo "no welcome dialog" >&2
  wait_for 5 log_has "ScreenService::activeWindow" || echo "the welcome was not activated" >&2
  sleep 0.5
}

# Start, from the keyboard: Return presses the dialog's default button. The
# capture it starts is ended with Escape.
start_button() {
  xdotool key Return
  wait_for 10 log_has "SettingDialog::closeEvent" || echo "the welcome did not close" >&2
  wait_for 10 capture_window_up || echo "no capture window" >&2
  sleep 0.3
  xdotool key Escape
  wait_for 10 log_has "Screenshot::close eventLoop" || echo "the capture did not close" >&2
}

# ends PID SIGNAL: sends the signal and sets `status` to the exit status
# (-1 while the program still runs 10 s later).
ends() {
  kill -s "$2" "$1"
  local i
  for i in $(seq 1 100); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$1" 2>/dev/null; then
    status=-1
    kill -9 "$1"
    wait "$1" 2>/dev/null
  else
    wait "$1" 2>/dev/null
    status=$?
  fi
}

# SIGTERM after the welcome closed with a choice whose setter does not save.
fresh
start_vorla
wait_welcome
xdotool key Tab Tab space  # "Auto-copy captured image to clipboard" off
sleep 0.3
start_button
ends "$pid" TERM
check "SIGTERM ends the program as Quit does" equals "$status" 0
check "the end is logged" log_has "ending on signal 15"
check "the preferences are saved: no first run" grep -qx 'firstrunapp=false' "$SETTINGS"
check "the unsaved choice is stored" grep -qx 'autosavetoclipboard=false' "$SETTINGS"
welcomes=$(count "ScreenService::OnSetting")
start_vorla
sleep 1.5
check "the next start shows no welcome" equals "$(count "ScreenService::OnSetting")" "$welcomes"
check "and has the choice made" log_has "Setting[0][1][1][1][0]"
ends "$pid" TERM

# SIGHUP and SIGINT with the welcome still open end the program the same way.
for sig in HUP INT; do
  fresh
  start_vorla
  wait_welcome
  ends "$pid" "$sig"
  check "SIG$sig ends the program as Quit does" equals "$status" 0
  check "SIG$sig: the preferences are saved" grep -qx 'firstrunapp=false' "$SETTINGS"
  check "SIG$sig: the destructors ran" log_has "~Setting"
done

# The welcome's close stores its end at once: a kill afterwards keeps it.
fresh
start_vorla
wait_welcome
start_button
check "the welcome's close stores the first-run flag" wait_for 5 grep -qx 'firstrunapp=false' "$SETTINGS"
kill -9 "$pid"; wait "$pid" 2>/dev/null
welcomes=$(count "ScreenService::OnSetting")
start_vorla
sleep 1.5
check "after a kill the next start shows no welcome" equals "$(count "ScreenService::OnSetting")" "$welcomes"
ends "$pid" TERM
pid=

finish

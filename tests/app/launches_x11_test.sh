#!/usr/bin/env bash
# Launches of the real program: each URL command acts exactly once, whether
# it starts the program or reaches a running one, and on a first run the
# capture commands only record the URL; two launches at the same moment
# leave one instance; an argument with a line end never reaches the
# running instance.
set -u
. "$VORLA_SOURCE_DIR/tests/support/testlib.sh"

url() { printf 'halvanevorla://capture.halvane.com%s' "$1"; }
count() { grep -cF -- "$1" "$LOG_DIR/Vorla.log" 2>/dev/null || true; }
plugins="$HOME/.mozilla/plugins"
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done' EXIT

# A fresh start: no log, no plug-ins, the given first-run flag.
fresh() {  # fresh true|false
  rm -rf "$LOG_DIR" "$plugins"
  mkdir -p "$(dirname "$SETTINGS")"
  printf '[General]\nfirstrunapp=%s\nautoupdate=false\nautostart=false\n' "$1" > "$SETTINGS"
}

stop() {  # stop PID
  kill "$1" 2>/dev/null
  wait "$1" 2>/dev/null
}

# Waits for the capture window, presses Esc, waits for it to close, then
# gives a second capture the time to show up.
escape_capture() {
  wait_for 10 bash -c "[ \$(cat '$LOG_DIR/Vorla.log' 2>/dev/null | grep -cF 'Screenshot::initScene') -ge 1 ]" ||
    echo "no capture window" >&2
  sleep 0.3
  xdotool key Escape
  wait_for 10 bash -c "[ \$(grep -cF 'Screenshot::close eventLoop' '$LOG_DIR/Vorla.log') -ge 1 ]" ||
    echo "the capture did not close" >&2
  sleep 2
}

# The capture commands start the program: one command, one capture.
for path in /capturearea /installpluginsandcapturearea; do
  fresh false
  "$VORLA" "$(url "$path")" >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
  escape_capture
  check "$path started by the URL is handled once" equals "$(count 'ScreenService::handleUrlCommand')" 1
  check "$path started by the URL captures once" equals "$(count 'Screenshot::initScene')" 1
  if [ "$path" = /installpluginsandcapturearea ]; then
    check "$path started by the URL installs once" equals "$(count 'installPlugins [')" 1
    check "$path installed the mail-page plug-in" test -d "$plugins/Parlen.plugin"
  fi
  stop "$pid"
done

# The install and remove commands start the program and end it.
fresh false
timeout 20 "$VORLA" "$(url /installplugins)" >/dev/null 2>&1
check "/installplugins started by the URL exits by itself" equals "$?" 0
check "/installplugins is handled once" equals "$(count 'ScreenService::handleUrlCommand')" 1
check "/installplugins installs once" equals "$(count 'installPlugins [')" 1
timeout 20 "$VORLA" "$(url /uninstallplugins)" >/dev/null 2>&1
check "/uninstallplugins started by the URL exits by itself" equals "$?" 0
check "/uninstallplugins is handled once" equals "$(count 'ScreenService::handleUrlCommand')" 2
check "/uninstallplugins removes once" equals "$(count 'uninstall plugin[')" 1
check "and the plug-in is gone" test ! -e "$plugins/Parlen.plugin"

# A first run: the capture commands only record the URL; the install runs.
for path in /capturearea /installpluginsandcapturearea; do
  fresh true
  "$VORLA" "$(url "$path")" >/dev/null 2>&1 &
  pid=$!
  pids+=("$pid")
  wait_for 10 log_has "ScreenService::OnSetting" || echo "no welcome dialog" >&2
  sleep 2
  check "$path on a first run is handled once" equals "$(count 'ScreenService::handleUrlCommand')" 1
  check "$path on a first run captures nothing" equals "$(count 'ScreenService::Capture[')" 0
  if [ "$path" = /installpluginsandcapturearea ]; then
    check "$path on a first run installs once" equals "$(count 'installPlugins [')" 1
  fi
  stop "$pid"
done

# Each URL handed to a running instance acts once.
fresh false
"$VORLA" >/dev/null 2>&1 &
pid=$!
pids+=("$pid")
wait_for 10 log_has "ScreenService::RegisterStartCaptureHotKey" || echo "Vorla did not start" >&2
sleep 1.5  # the splash
"$VORLA" "$(url /installpluginsandcapturearea)"
escape_capture
check "a URL handed over is handled once" equals "$(count 'ScreenService::handleUrlCommand')" 1
check "and captures once" equals "$(count 'Screenshot::initScene')" 1
check "and installs once" equals "$(count 'installPlugins [')" 1
check "the plug-ins are installed" test -d "$plugins/Parlen.plugin"

# An argument with a line end (or a CR) would carry a second command.
for sep in $'\n' $'\r\n' $'\r'; do
  "$VORLA" "halvanevorla://x/${sep}url $(url /uninstallplugins)" >/dev/null 2>&1
  rc=$?
  check "a URL with a line end is refused" test "$rc" != 0
done
sleep 1
check "the running instance got none of it" equals "$(count 'ScreenService::handleUrlCommand')" 1
check "the plug-ins are still installed" test -d "$plugins/Parlen.plugin"
check "each refusal is logged" equals "$(count 'refused an argument with a line end')" 3
stop "$pid"

# Two launches at the same moment: one instance survives, and it takes
# the requests of later launches.
for round in 1 2 3 4; do
  fresh false
  "$VORLA" >/dev/null 2>&1 &
  a=$!
  "$VORLA" >/dev/null 2>&1 &
  b=$!
  pids+=("$a" "$b")
  wait_for 10 log_has "ScreenService::RegisterStartCaptureHotKey" || echo "Vorla did not start" >&2
  sleep 3
  alive=0
  for p in "$a" "$b"; do kill -0 "$p" 2>/dev/null && alive=$((alive + 1)); done
  check "round $round: two launches leave one instance" equals "$alive" 1
  before=$(count 'ScreenService::handleUrlCommand')
  "$VORLA" "$(url /capturearea/)"
  check "round $round: a later launch reaches it" \
    wait_for 5 bash -c "[ \$(grep -cF 'ScreenService::handleUrlCommand' '$LOG_DIR/Vorla.log') -gt $before ]"
  stop "$a"
  stop "$b"
done

finish

#!/usr/bin/env bash
# The real program's log stays bounded by outside text: a 10 MB hot key and
# save folder read from the preferences and a long argument full of control
# characters are logged cut and escaped, never whole.
set -u
. "$VORLA_SOURCE_DIR/tests/support/testlib.sh"

pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null' EXIT

mkdir -p "$(dirname "$SETTINGS")"
big=$(head -c 10000000 /dev/zero | tr '\0' 'x')
{
  printf '[General]\nfirstrunapp=false\nautoupdate=false\nautostart=false\n'
  printf 'hotkey=Ctrl+%s\nautosavepath=/tmp/%s\n' "$big" "$big"
} > "$SETTINGS"
unset big

"$VORLA" >/dev/null 2>&1 &
pid=$!
check "Vorla starts" wait_for 20 log_has "ScreenService::RegisterStartCaptureHotKey"
sleep 1.5
# A second launch: its argument (an ESC, a line end written as text, and
# 100000 more bytes) reaches the log of both processes.
arg="halvanevorla://x/$(printf '\033[31m')$(head -c 100000 /dev/zero | tr '\0' 'y')"
"$VORLA" "$arg" >/dev/null 2>&1
sleep 0.5
kill "$pid"; wait "$pid" 2>/dev/null
pid=

size=$(stat -c %s "$LOG_DIR/Vorla.log")
check "the log stays small ($size bytes)" test "$size" -lt 65536
check "the stored texts are logged cut" log_has "more bytes]"
check "the refused hot key is logged once" \
  equals "$(grep -c 'the stored hot key \[Ctrl+xxx' "$LOG_DIR/Vorla.log")" 1
check "no raw control character reaches the log" bash -c "! LC_ALL=C grep -q \$'\\033' '$LOG_DIR/Vorla.log'"
check "the argument is logged escaped" log_has 'argv[1]: halvanevorla://x/\x1b[31myyy'
finish

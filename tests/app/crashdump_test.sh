#!/usr/bin/env bash
# A SIGSEGV sent to the running program leaves a minidump beside its log
# that minidump_stackwalk can read, and the log names the dump.
set -u
. "$VORLA_SOURCE_DIR/tests/support/testlib.sh"

"$VORLA" >/dev/null 2>&1 &
pid=$!
wait_for 10 log_has "ScreenService::RegisterStartCaptureHotKey"
kill -SEGV "$pid"
wait "$pid" 2>/dev/null

dump=$(ls "$LOG_DIR"/*.dmp 2>/dev/null | head -n1)
check "a minidump is in the log folder" test -n "$dump"
id=$(basename "$dump" .dmp)
check "the log names the dump" log_has "dump file is $id"
walk=$("$MINIDUMP_STACKWALK" "$dump" 2>/dev/null)
check "minidump_stackwalk reads it" grep -q "Crash reason:  SIGSEGV" <<<"$walk"
check "the dump is of this program" grep -q "Vorla" <<<"$walk"
finish

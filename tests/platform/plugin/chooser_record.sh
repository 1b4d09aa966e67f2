#!/bin/sh
# Records what the chooser was given: its arguments (one per NUL-ended
# record), whether stdin is empty and whether descriptor $LEAK_FD is open.
out="$CHOOSER_RECORD"
for a in "$@"; do printf '%s\0' "$a"; done > "$out.args"
if read -r line; then echo "stdin had data" > "$out.stdin"; else echo "stdin empty" > "$out.stdin"; fi
if [ -n "$LEAK_FD" ] && [ -e "/proc/$$/fd/$LEAK_FD" ]; then echo leaked > "$out.fd"; else echo closed > "$out.fd"; fi
echo "$CHOOSER_OUTPUT"

#!/bin/sh
# Answers one path and exits, leaving a helper behind that holds the answer
# pipe open; the helper's process id goes to $CHOOSER_PIDS.
sleep 600 &
echo "$!" > "$CHOOSER_PIDS"
printf '%s\n' "/tmp/chosen.txt"

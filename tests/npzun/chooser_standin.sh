#!/bin/sh
# A stand-in for the file chooser. It appends its process id to
# $CHOOSER_PIDS, waits until the file $CHOOSER_ANSWER exists, then answers
# its lines as chosen paths, or cancels (exit status 1) when it holds
# "cancel".
echo $$ >> "$CHOOSER_PIDS"
while [ ! -e "$CHOOSER_ANSWER" ]; do sleep 0.02; done
if [ "$(cat "$CHOOSER_ANSWER")" = cancel ]; then exit 1; fi
cat "$CHOOSER_ANSWER"

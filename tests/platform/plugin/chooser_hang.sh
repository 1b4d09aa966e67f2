#!/bin/sh
# A chooser that never answers: it starts a helper in its process group,
# writes both process ids to $CHOOSER_PIDS and waits. With IGNORE_TERM set
# both ignore SIGTERM.
if [ -n "$IGNORE_TERM" ]; then trap '' TERM; fi
sleep 600 &
echo "$$ $!" > "$CHOOSER_PIDS"
wait

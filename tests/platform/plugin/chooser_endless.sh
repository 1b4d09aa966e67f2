#!/bin/sh
# A chooser whose answer never ends.
exec yes /tmp/endless-answer

#!/bin/sh
# A chooser closed by the user: something on stdout, but exit status 1.
echo "/tmp/not-chosen.txt"
exit 1

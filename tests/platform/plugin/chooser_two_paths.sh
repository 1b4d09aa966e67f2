#!/bin/sh
# A chooser that picks two files, one with a blank in its name.
printf '%s\n' "/tmp/first file.txt" "/tmp/second.txt"

#!/usr/bin/env bash
# Runs the capture benchmark on a private 3840x2160 X server.
#   run_capture_bench.sh [path/to/capture_bench]
set -eu
bench=${1:-$(dirname "$0")/../../build/bench/editor/capture_bench}
work=$(mktemp -d)
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
exec 5> "$work/displayfd"
Xvfb -displayfd 5 -screen 0 3840x2160x24 +extension Composite -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
exec 5>&-
for _ in $(seq 1 100); do [ -s "$work/displayfd" ] && break; sleep 0.05; done
export DISPLAY=":$(head -n1 "$work/displayfd")" QT_QPA_PLATFORM=xcb
export HOME="$work" XDG_CONFIG_HOME="$work/.config" XDG_DATA_HOME="$work/.local/share"
"$bench"

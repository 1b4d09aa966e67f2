#!/usr/bin/env bash
# Runs the capture benchmark on private X servers of 3840x2160 and
# 1280x1024, and the PNG encoder benchmark.
#   run_capture_bench.sh [BUILD_DIR] [BASELINE_VORLA] [RUNS] [PARTS] [IDLE_PAIRS] [SIZES]
# PARTS: some of first,warm,idle,save,plugin (all by default). The idle
# part waits 65 s before each of its IDLE_PAIRS pairs (6 by default).
# SIZES: the screens, "3840x2160 1280x1024" by default.
set -eu
build=${1:-$(dirname "$0")/../../build}
baseline=${2:-}
runs=${3:-7}
parts=${4:-}
idle_pairs=${5:-6}
sizes=${6:-3840x2160 1280x1024}
work=$(mktemp -d)
xvfb=
# Under set -e a failing kill (the server already gone) would end the
# trap before the clean-up and make the run's status a failure.
trap 'kill $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
for size in $sizes; do
  exec 5> "$work/displayfd"
  Xvfb -displayfd 5 -screen 0 ${size}x24 +extension Composite -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  exec 5>&-
  for _ in $(seq 1 100); do [ -s "$work/displayfd" ] && break; sleep 0.05; done
  DISPLAY=":$(head -n1 "$work/displayfd")" QT_QPA_PLATFORM=xcb HOME="$work" \
    "$build/bench/editor/capture_bench" --vorla "$build/Vorla.app/Contents/MacOS/Vorla" \
    --reference "$build/bench/editor/overlay_reference" --runs "$runs" --idle-pairs "$idle_pairs" \
    ${baseline:+--baseline "$baseline"} ${parts:+--only "$parts"}
  kill $xvfb; wait $xvfb 2>/dev/null || true
  : > "$work/displayfd"
done
QT_QPA_PLATFORM=offscreen "$build/bench/editor/png_bench" 3840x2160 5

#!/usr/bin/env bash
# Runs the clipboard benchmark under a private X server:
#   bench/parlen/run_clipboard_bench.sh [build-folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
exec "$top/tests/support/run-test.sh" --x11 -- "$build/bench/parlen/parlen_clipboard_bench"

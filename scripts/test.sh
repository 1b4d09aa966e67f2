#!/usr/bin/env bash
# Sets up, builds and runs every test: the whole suite in build/, then the
# tests marked for the sanitizers (and the bounded fuzz runs) in build-asan/;
# both builds are the presets of CMakePresets.json.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=${VORLA_JOBS:-$(nproc)}
cd "$top"

cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs" "$@"

cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs" "$@"

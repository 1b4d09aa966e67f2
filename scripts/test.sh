#!/usr/bin/env bash
# Sets up, builds and runs every test: the whole suite in build/, then the
# tests marked for the sanitizers (and the bounded fuzz runs) in build-asan/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
jobs=${VORLA_JOBS:-$(nproc)}

VORLA_BUILD_DIR="$top/build" "$top/scripts/build.sh"
(cd "$top/build" && ctest --output-on-failure -j "$jobs" "$@")

asan="$top/build-asan"
gen=()
if command -v ninja >/dev/null 2>&1; then gen=(-G Ninja); fi
if [ ! -f "$asan/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$asan" "${gen[@]}" -DCMAKE_BUILD_TYPE=Debug \
    -DVORLA_SANITIZE=ON -DVORLA_FUZZ=ON -DVORLA_BENCH=OFF
fi
cmake --build "$asan" -j "$jobs" --target sanitize_tests
(cd "$asan" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$jobs" -L sanitize "$@")

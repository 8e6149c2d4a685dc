#!/usr/bin/env bash
# Builds the execution-core and guest-program tests with AddressSanitizer into
# build-asan/ (or $PSX_ASAN_BUILD_DIR) and runs them: the ctest labels runtime,
# guest and run. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${PSX_ASAN_BUILD_DIR:-build-asan}
JOBS=${PSX_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPSX_ASAN=ON -DPSX_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target test_runtime test_guest test_run psxtovrel-run
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600 -L '^(runtime|guest|run)$' "$@"

#!/usr/bin/env bash
# Builds with ThreadSanitizer into build-tsan/ (or $PSX_TSAN_BUILD_DIR) and
# runs the netplay and overlay tests, the ones with threads of their own
# (ctest labels netplay, overlay). GLib and libnice are not instrumented: their
# own locking is invisible to the sanitizer, and scripts/tsan/tsan.supp names
# those two libraries and nothing else. Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${PSX_TSAN_BUILD_DIR:-build-tsan}
JOBS=${PSX_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${PSX_DEBUG_INFO:+-DPSX_DEBUG_INFO=$PSX_DEBUG_INFO} \
  -DPSX_TSAN=ON -DPSX_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target test_netplay test_overlay test_overlay_warmup_tsan test_autocompile_tsan \
  psxtovrel psxtovrel-run demo_game demo_mods
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan/tsan.supp"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600 -L '^(netplay|overlay)$' "$@"

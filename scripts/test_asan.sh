#!/usr/bin/env bash
# Builds with AddressSanitizer and UBSan into build-asan/ (or
# $PSX_ASAN_BUILD_DIR) and runs the execution-core, guest-program, runner,
# mods and netplay tests (ctest labels runtime, guest, run, mods, netplay).
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${PSX_ASAN_BUILD_DIR:-build-asan}
JOBS=${PSX_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo ${PSX_DEBUG_INFO:+-DPSX_DEBUG_INFO=$PSX_DEBUG_INFO} \
  -DPSX_ASAN=ON -DPSX_UBSAN=ON -DPSX_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target test_runtime test_guest test_run test_mods test_netplay psxtovrel-run \
  guest_overlay_routines demo_game demo_mods psxtovrel
# SDL's offscreen driver loads Mesa's EGL and software rasterizer at run time
# and unloads them again, after which their allocations would be reported from
# an "<unknown module>". Preloaded they stay mapped: what they keep stays
# reachable and named, and scripts/asan/lsan_gl.supp covers it by library.
gl_libs=()
for lib in libEGL.so.1 libEGL_mesa.so.0; do
  path=$(ldconfig -p | awk -v name="$lib" '$1 == name {print $NF; exit}')
  [ -z "$path" ] || gl_libs+=("$path")
done
for path in /usr/lib/*/dri/swrast_dri.so; do
  [ ! -e "$path" ] || gl_libs+=("$path")
done
export LD_PRELOAD="${gl_libs[*]}"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$PWD/scripts/asan/lsan_gl.supp"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600 -L '^(runtime|guest|run|mods|netplay)$' "$@"

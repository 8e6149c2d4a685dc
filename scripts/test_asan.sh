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
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600 -L '^(runtime|guest|run)$' "$@"

#!/usr/bin/env bash
# Configures and builds the libFuzzer targets with clang-14, AddressSanitizer
# and UBSan into build-fuzz/ (or $PSX_FUZZ_BUILD_DIR): only the fuzz programs
# and the libraries they link; guest programs, tests and benchmarks stay off.
# PSX_WARNINGS_AS_ERRORS=1 makes every compiler warning an error (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${PSX_FUZZ_BUILD_DIR:-build-fuzz}
JOBS=${PSX_JOBS:-$(nproc)}
# -O1 with line tables: the usual level for sanitizer builds (reports keep
# their lines) at well under half the compile time of -O2 with full debug info.
FLAGS="-O1 -gline-tables-only -DNDEBUG"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="$FLAGS" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$FLAGS" \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DPSX_FUZZ=ON \
  -DPSX_BUILD_TESTS=OFF -DPSX_BUILD_BENCH=OFF -DPSX_BUILD_GUEST=OFF \
  ${PSX_WARNINGS_AS_ERRORS:+-DPSX_WARNINGS_AS_ERRORS=$PSX_WARNINGS_AS_ERRORS} >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzz_all

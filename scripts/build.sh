#!/usr/bin/env bash
# Configures and builds into build/ (or $PSX_BUILD_DIR). Extra arguments go to cmake.
# PSX_TARGETS="a b" builds only those targets (and what they need); default: all.
# PSX_DEBUG_INFO=lines builds with line tables only (see CMakeLists.txt).
# PSX_WARNINGS_AS_ERRORS=1 makes every compiler warning an error (CI sets it).
# PSX_GENERATED_BIOS_CODE_FLAGS sets the translated BIOS's flags apart (CI sets
# it); passed at every configure, so a folder CI built goes back to the
# shipped flags when a build without it follows.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${PSX_BUILD_DIR:-build}
JOBS=${PSX_JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=${PSX_BUILD_TYPE:-RelWithDebInfo} \
  ${PSX_DEBUG_INFO:+-DPSX_DEBUG_INFO=$PSX_DEBUG_INFO} \
  ${PSX_WARNINGS_AS_ERRORS:+-DPSX_WARNINGS_AS_ERRORS=$PSX_WARNINGS_AS_ERRORS} \
  "-DPSX_GENERATED_BIOS_CODE_FLAGS=${PSX_GENERATED_BIOS_CODE_FLAGS:-}" "$@" >/dev/null
targets=()
[ -z "${PSX_TARGETS:-}" ] || targets=(--target ${PSX_TARGETS})
cmake --build "$BUILD_DIR" -j "$JOBS" "${targets[@]}"

#!/usr/bin/env bash
# Builds everything and runs all tests with ctest. Extra arguments go to ctest
# (for example: -L runtime to run one subsystem's tests).
set -euo pipefail
cd "$(dirname "$0")/.."
PSX_TARGETS= bash scripts/build.sh
BUILD_DIR=${PSX_BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${PSX_JOBS:-$(nproc)}" --timeout 600 "$@"

#!/usr/bin/env bash
# Builds everything and runs all tests with ctest. Extra arguments go to ctest
# (for example: -L runtime to run one subsystem's tests).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage_time.sh
PSX_TARGETS= psx_stage build bash scripts/build.sh
BUILD_DIR=${PSX_BUILD_DIR:-build}
psx_stage tests ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${PSX_JOBS:-$(nproc)}" --timeout 600 "$@"

#!/usr/bin/env bash
# The sanitizer subset of CI: builds the fuzz targets (scripts/fuzz_build.sh)
# and lets ctest run each over its seed corpus plus a fixed set of mutations.
# Extra arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stage_time.sh
psx_stage fuzz-build bash scripts/fuzz_build.sh
BUILD_DIR=${PSX_FUZZ_BUILD_DIR:-build-fuzz}
psx_stage fuzz-tests ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${PSX_JOBS:-$(nproc)}" -L '^fuzz$' "$@"

#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the main program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
./"${PSX_BUILD_DIR:-build}"/psxtovrel --help

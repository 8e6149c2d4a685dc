#!/usr/bin/env bash
# Installs the dependencies, builds, and boots the guest demo's disc headless for ten
# seconds of console time: its last picture and its sound land in demo-out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build="${PSX_BUILD_DIR:-build}"
./"$build"/tools/psxtovrel_run/psxtovrel-run --disc "$build"/demo_game/demo.cue --vblanks 600 --out demo-out
echo "picture: demo-out/frame_000600.png, sound: demo-out/audio.wav"

#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the demo game with psxtovrel: in a
# window when a display is there; otherwise on SDL's offscreen video driver for
# ten seconds of console time, leaving its last presented picture and its sound
# in demo-out/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Only what the game needs: the program, the demo's game folder, the bundled BIOS, the
# toolchain that compiles the code the demo loads from its disc and the mod packages
# that ship with it (scripts/build.sh builds everything, tests and benchmarks included).
PSX_TARGETS="psxtovrel demo_game openbios_bundled overlay_toolchain demo_mods" bash scripts/build.sh
build="${PSX_BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
game="$build/demo_game/game.toml"
# The program writes its run reports (exit trace, heartbeat) in the working
# folder: demo-out/, not the project's.
mkdir -p demo-out
cd demo-out
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/psxtovrel" --game "$game"
fi
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy PSX_STOP_VBLANK=600 \
  PSX_PRESENT_SHOT="$PWD/screenshot.png" PSX_AUDIO_WAV="$PWD/audio.wav" \
  "$build/psxtovrel" --no-launcher --game "$game"
echo "picture: demo-out/screenshot.png, sound: demo-out/audio.wav"

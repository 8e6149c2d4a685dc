#!/usr/bin/env bash
# Plays the demo once the way a new player does, leaving a player's state
# beside the built program: the launcher (on SDL's offscreen driver, driven by
# its automation script) changes every row of its Settings page and presses
# PLAY, which saves settings.toml, bios.cfg and disc.cfg beside the program;
# the game then runs and writes its memory card; a second run saves a
# savestate. CI runs the tests after this, so a test that reads or writes the
# player's files beside the program fails there.
# Usage: scripts/first_play.sh [BUILD_DIR]   (default: $PSX_BUILD_DIR or build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-${PSX_BUILD_DIR:-build}}")
game="$build/demo_game/game.toml"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"  # the run reports go to the working folder

# Button centres of the launcher's 1100 x 880 window: each Settings row once,
# then PLAY (the same clicks as the launcher's program test).
clicks=(223,171 235,213 220,255 191,297 191,297 191,297 230,339 211,423 184,381 216,466 263,507 165,549 130,592
        207,633 216,675 773,171 730,213 730,213 836,213 730,256)
script="wait:3;view:settings;wait:2"
for xy in "${clicks[@]}"; do script+=";click:$xy;wait:1"; done
script+=";click:970,818;wait:5"
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy LNG_FORCE_USABLE_BOUNDS=1920x1040 PSX_STOP_VBLANK=300 \
    LNG_SCRIPT="$script" "$build/psxtovrel" --launcher --game "$game" >play.log 2>&1 || {
    tail -20 play.log
    echo "first play: the launcher run failed" >&2
    exit 1
}
for f in settings.toml bios.cfg disc.cfg card1.mcd; do
    if [ ! -e "$build/$f" ]; then
        tail -20 play.log
        echo "first play: PLAY left no $f beside the program" >&2
        exit 1
    fi
done
# A savestate in slot 1, beside the program like the player's own (the probe
# is the program with the switch that asks for it at a given VBlank).
PSX_TEST_SAVE_VBLANK=250 PSX_STOP_VBLANK=300 "$build/psxtovrel_probe" --headless --memcard-dir "$build" \
    --game "$game" >save.log 2>&1 || {
    tail -20 save.log
    echo "first play: the savestate run failed" >&2
    exit 1
}
saved=$(ls "$build"/*/state_*_slot00.pst 2>/dev/null | head -1)
if [ -z "$saved" ]; then
    tail -20 save.log
    echo "first play: the savestate run saved nothing beside the program" >&2
    exit 1
fi
echo "first play: settings.toml, bios.cfg, disc.cfg, the memory cards and ${saved#"$build"/} beside the program"

#!/usr/bin/env bash
# Determinism guard: runs a game headless with the self-check on and mashed
# pads until WINDOWS windows have ended, and fails unless every window PASSes
# with no restore drift (the replays equal the live run, not only each other).
# Usage: scripts/selfcheck_guard.sh PSXTOVREL GAME_TOML [WINDOWS]
set -euo pipefail
program=$(realpath "$1")
game=$(realpath "$2")
windows=${3:-3}
span=16
interval=120
# The first window starts at frame 900; each takes its snapshot, the recorded
# span and four replays (one priming, three counted), then the interval.
stop=$((900 + windows * (5 * span + 2) + (windows - 1) * interval + 20))
state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
# The program runs as a link in a folder of its own, so a player's settings
# and sidecar files beside the built program play no part; its BIOS folder
# is the first one found above the built program, as the program finds it.
mkdir "$state/bin"
ln "$program" "$state/bin/" 2>/dev/null || cp "$program" "$state/bin/"
for dir in "$(dirname "$program")" "$(dirname "$(dirname "$program")")"; do
    if [ -d "$dir/bios" ]; then
        ln -s "$dir/bios" "$state/bin/bios"
        break
    fi
done
program="$state/bin/$(basename "$program")"
status=0
output=$(cd "$state" && PSX_RB_SELFCHECK=1 PSX_RB_SELFCHECK_MASH=1 PSX_RB_SELFCHECK_SPAN=$span \
    PSX_RB_SELFCHECK_INTERVAL=$interval PSX_STOP_VBLANK=$stop \
    "$program" --headless --memcard-dir "$state" --game "$game" 2>&1) || status=$?
verdicts=$(grep -E '^psxtovrel: selfcheck win#[0-9]+ (PASS|FAIL|aborted)' <<<"$output" || true)
echo "$verdicts"
passes=$(grep -c ' PASS .*restore-drift 0/' <<<"$verdicts" || true)
if [ "$status" -ne 0 ] || grep -qE ' FAIL |aborted' <<<"$verdicts" || [ "$passes" -lt "$windows" ]; then
    echo "$output" | grep -E 'selfcheck|FATAL|error' | tail -40
    echo "selfcheck guard: FAILED (exit $status, $passes of $windows windows passed without drift)"
    exit 1
fi
echo "selfcheck guard: $passes windows passed"

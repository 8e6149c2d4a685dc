#!/usr/bin/env bash
# The netplay front's cost: the demo offline to VBlank N against a two-process
# delay-sync match on loopback (no link simulator) to sim tick N, both
# headless. Prints ticks per second of wall time and CPU seconds per process.
# The program is the test build that takes the match's stop switch
# (build/psxtovrel_probe).
# Usage: bench/netplay_match.sh <psxtovrel_probe> <game.toml> [ticks=600] [delay=2]
set -euo pipefail
prog=$(realpath "$1")
game=$(realpath "$2")
ticks=${3:-600}
delay=${4:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command in folder $1; prints "wall_s user_s".
timed() {
    local dir=$1
    shift
    mkdir -p "$dir"
    (cd "$dir" && /usr/bin/time -f "%e %U" -o time.txt "$@" >out.txt 2>&1)
    cat "$dir/time.txt"
}

read -r off_wall off_user < <(timed "$work/offline" env PSX_STOP_VBLANK="$ticks" "$prog" --headless \
    --memcard-dir "$work/offline/state" --game "$game")

port=$(( 20000 + RANDOM % 20000 ))
common=(env PSX_TEST_NET_STOP_TICK="$ticks" PSX_NET_DELAY="$delay")
timed "$work/host" "${common[@]}" "$prog" --headless --memcard-dir "$work/host/state" --game "$game" \
    --netplay --net-slot 0 --net-bind 127.0.0.1:$port >"$work/host.time" &
timed "$work/guest" "${common[@]}" "$prog" --headless --memcard-dir "$work/guest/state" --game "$game" \
    --netplay --net-slot 1 --net-bind 127.0.0.1:0 --net-peer 127.0.0.1:$port >"$work/guest.time" &
wait
read -r host_wall host_user <"$work/host.time"
read -r guest_wall guest_user <"$work/guest.time"
grep -h "test netplay stop tick" "$work/host/out.txt" "$work/guest/out.txt" || echo "no stop line" >&2

awk -v n="$ticks" -v ow="$off_wall" -v ou="$off_user" -v hw="$host_wall" -v hu="$host_user" -v gu="$guest_user" \
    -v d="$delay" 'BEGIN {
    printf "offline:   %d VBlanks in %.2f s wall (%.1f ticks/s), %.2f s CPU\n", n, ow, n / ow, ou
    printf "netplay:   %d ticks at delay %d in %.2f s wall (%.1f ticks/s), CPU host %.2f s guest %.2f s\n", n, d, hw, n / hw, hu, gu
    printf "front cost: %+.1f%% ticks/s, %+.1f%% CPU per process\n", (n / hw) / (n / ow) * 100 - 100, ((hu + gu) / 2) / ou * 100 - 100
}'

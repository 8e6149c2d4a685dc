#!/usr/bin/env bash
# Matches of real psxtovrel processes on loopback. The program is the test
# build that takes the match's stop and pad switches (build/psxtovrel_probe).
#
# The netplay front's cost: the demo offline to VBlank N against a two-process
# delay-sync match (no link simulator) to sim tick N, both headless. Prints
# ticks per second of wall time and CPU seconds per process.
#   bench/netplay_match.sh <psxtovrel_probe> <game.toml> [ticks=600] [delay=2]
#
# The rollback soak: N matches of each configuration with seeded random pads
# through the link simulator (latency, 20 ms jitter, 5% loss), a given number
# at once, each to its stop tick (two players 1,800, three and four 900).
# Prints per configuration: matches that ended equal, apart (a DESYNC line or
# differing stop lines) or stalled (the match ended before its stop, or no
# stop line), the heals (the host's fork recoveries and post-movie heal
# keyframe episodes), the "FIRST CORE DIVERGE" lines, the live digest
# disagreements (ticks whose last "rb live dig" line differs between the
# sides), the media keyframe probes that found different snapshots (and sent
# one), and the host time of an episode (median and 90th percentile).
#   bench/netplay_match.sh soak <psxtovrel_probe> <game.toml> [runs=50] [jobs=4] [configs...]
# A configuration is SEATS:LATENCY_MS[:freeze], e.g. 2:40 2:100 2:40:freeze
# 3:40 4:100; the default is all of 2, 3 and 4 players at 40 and 100 ms,
# and two players at 40 ms with freezes. "freeze" stops the last seat's
# process (SIGSTOP) for 0.1-1.2 s every 1-3 s (a peer silent for 1.5 s ends
# the match, and the link's latency and jitter add to the silence). Each match's logs stay in
# $PSX_SOAK_DIR (default: a temporary folder, removed at the end unless
# PSX_SOAK_KEEP=1). PSX_SOAK_SEED sets the first seed (default 1000);
# PSX_SOAK_ENV adds switches to every player ("NAME=value ...").
set -euo pipefail

soak() {
    local prog game runs jobs
    prog=$(realpath "$1")
    game=$(realpath "$2")
    runs=${3:-50}
    jobs=${4:-4}
    shift $(($# < 4 ? $# : 4))
    local configs=("$@")
    [ ${#configs[@]} -gt 0 ] || configs=(2:40 2:100 2:40:freeze 3:40 3:100 4:40 4:100)
    local root=${PSX_SOAK_DIR:-}
    if [ -z "$root" ]; then
        root=$(mktemp -d)
        [ "${PSX_SOAK_KEEP:-0}" = 1 ] || trap 'rm -rf "$root"' EXIT
    fi
    local seed0=${PSX_SOAK_SEED:-1000}
    local here
    here=$(dirname "$(realpath "$0")")
    # The matches run a copy of the program with its BIOS beside it: what a
    # run keeps beside the program (mods, settings) stays out of the build.
    mkdir -p "$root/bin/bios"
    cp "$prog" "$root/bin/"
    cp "$(dirname "$prog")"/bios/*.bin "$root/bin/bios/"
    prog=$root/bin/$(basename "$prog")
    echo "soak: ${runs} runs per configuration, ${jobs} at once, logs in ${root}" >&2
    for config in "${configs[@]}"; do
        local running=0
        for ((run = 0; run < runs; run++)); do
            soak_match "$prog" "$game" "$root/$config/run$run" "$config" $((seed0 + 1000 * run)) &
            running=$((running + 1))
            if [ "$running" -ge "$jobs" ]; then
                wait -n || true
                running=$((running - 1))
            fi
        done
        wait || true
        python3 "$here/netplay_soak_report.py" "$config" "$root/$config"
    done
}

# One match of configuration SEATS:LATENCY[:freeze] in folder $3 with seed $5.
soak_match() {
    local prog=$1 game=$2 dir=$3 config=$4 seed=$5
    local seats latency freeze
    IFS=: read -r seats latency freeze <<<"$config"
    local stop=$((seats == 2 ? 1800 : 900))
    rm -rf "$dir"
    mkdir -p "$dir"
    local port
    port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    local pids=() k
    for ((k = 0; k < seats; k++)); do
        local bind=127.0.0.1:0 peer=(--net-peer 127.0.0.1:$port)
        [ "$k" = 0 ] && bind=127.0.0.1:$port && peer=()
        mkdir -p "$dir/p$k"
        (cd "$dir/p$k" && exec env PSX_NET_SLOTS="$seats" PSX_NET_MODE=rollback VLOX_SIM_LATENCY_MS="$latency" \
            VLOX_SIM_JITTER_MS=20 VLOX_SIM_LOSS_PCT=5 PSX_TEST_NET_STOP_TICK=$stop \
            PSX_TEST_NET_PADS=$((seed + 17 * k)) ${PSX_SOAK_ENV:-} timeout 400 "$prog" --headless --memcard-dir "$dir/p$k/state" \
            --game "$game" --netplay --net-slot $k --net-bind $bind "${peer[@]}" >out.txt 2>&1) &
        pids+=($!)
    done
    local freezer=
    if [ "$freeze" = freeze ]; then
        freeze_loop "${pids[$((seats - 1))]}" "$seed" &
        freezer=$!
    fi
    local started=$EPOCHREALTIME
    for k in "${pids[@]}"; do wait "$k" || true; done
    awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f\n", b - a }' >"$dir/wall.txt"
    if [ -n "$freezer" ]; then
        kill "$freezer" 2>/dev/null || true
        wait "$freezer" 2>/dev/null || true
    fi
}

# Stops the program that process $1 runs for 0.1-1.2 s every 1-3 s until it
# ends (the first freeze 4 s in, in the intro movie). The program is the child
# of timeout, which $1 is: stopping timeout itself leaves the program running.
freeze_loop() {
    RANDOM=$2
    sleep 4
    local pid
    pid=$(pgrep -P "$1" | head -n 1)
    [ -n "$pid" ] || return 0
    while kill -0 "$pid" 2>/dev/null; do
        sleep "$(awk -v r=$RANDOM 'BEGIN { printf "%.2f", 1 + 2 * r / 32767 }')"
        kill -STOP "$pid" 2>/dev/null || break
        sleep "$(awk -v r=$RANDOM 'BEGIN { printf "%.2f", 0.1 + 1.1 * r / 32767 }')"
        kill -CONT "$pid" 2>/dev/null || break
    done
}

if [ "${1:-}" = soak ]; then
    shift
    soak "$@"
    exit 0
fi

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

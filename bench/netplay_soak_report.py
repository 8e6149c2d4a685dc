#!/usr/bin/python3
"""The summary of one configuration of bench/netplay_match.sh's rollback soak:
each run folder holds one folder per player (p0 the host) with its log
(out.txt). Prints one line: runs that ended equal, apart, stalled or not
settled at the stop, the heals (fork recoveries and heal keyframe episodes
begun by the hosts), the "FIRST CORE DIVERGE" lines, the live digest
disagreements, the media keyframe transfers (probes that found different
snapshots), and the episodes' host time (median and 90th percentile, ms);
then one line per run that did not end equal, naming its folder.

Usage: netplay_soak_report.py <configuration> <folder of run folders>
"""
import os
import re
import statistics
import sys

STOP = re.compile(r"psxtovrel: test netplay stop tick (\d+) ram=(\S+) vram=(\S+) spu_ram=(\S+) core=(\S+)")
LIVE = re.compile(r"psxtovrel: rb live dig local sim=(\d+) core=([0-9a-f]+)")
HOST = re.compile(r"psxtovrel: rb episode host load\+replay=([0-9.]+) ms")
HEALS = ("psxtovrel: rb hc-fork recovery begin", "psxtovrel: rb begin post-FMV heal KF")


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    k = (len(values) - 1) * p
    lo = int(k)
    hi = min(lo + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def run_outcome(run):
    """(outcome, heals, first diverge lines, live disagreements, transfers, host ms list)."""
    sides = sorted(d for d in os.listdir(run) if d.startswith("p") and os.path.isdir(os.path.join(run, d)))
    stops, lives, host_ms = [], [], []
    heals = diverge = transfers = 0
    ended = desync = unsettled = False
    for side in sides:
        path = os.path.join(run, side, "out.txt")
        text = open(path, errors="replace").read() if os.path.exists(path) else ""
        stop = STOP.search(text)
        stops.append(stop.groups() if stop else None)
        live = {}
        for m in LIVE.finditer(text):
            live[int(m.group(1))] = m.group(2)  # a replayed tick's last line stands
        lives.append(live)
        host_ms += [float(m.group(1)) for m in HOST.finditer(text)]
        heals += sum(text.count(h) for h in HEALS)
        diverge += text.count("psxtovrel: rb FIRST CORE DIVERGE")
        transfers += text.count("psxtovrel: rb MEDIA-KF transfer start")
        ended = ended or "psxtovrel: netplay ended (" in text
        desync = desync or "DESYNC at stop tick" in text
        unsettled = unsettled or re.search(r"test netplay stop tick \d+ not settled", text) is not None
    disagree = 0
    if lives:
        common = set(lives[0])
        for live in lives[1:]:
            common &= set(live)
        disagree = sum(1 for t in common if len({live[t] for live in lives}) > 1)
    if ended or None in stops:
        outcome = "stall"
    elif desync or len(set(stops)) > 1:
        outcome = "desync"
    elif unsettled:
        outcome = "unsettled"
    else:
        outcome = "equal"
    return outcome, heals, diverge, disagree, transfers, host_ms


def main():
    config, root = sys.argv[1], sys.argv[2]
    runs = sorted((d for d in os.listdir(root) if d.startswith("run")), key=lambda d: int(d[3:]))
    counts = {"equal": 0, "desync": 0, "stall": 0, "unsettled": 0}
    heals = diverge = disagree = transfers = 0
    host_ms, walls, odd = [], [], []
    for run in runs:
        path = os.path.join(root, run)
        outcome, h, d, g, t, ms = run_outcome(path)
        counts[outcome] += 1
        heals += h
        diverge += d
        disagree += g
        transfers += t
        host_ms += ms
        wall = os.path.join(path, "wall.txt")
        if os.path.exists(wall):
            try:
                walls.append(float(open(wall).read().split()[-1]))
            except (ValueError, IndexError):
                pass
        if outcome != "equal" or h or d or g:
            odd.append(f"  {run}: {outcome} heals={h} first_diverge={d} live_disagree={g} transfers={t}")
    print(
        f"{config}: runs={len(runs)} equal={counts['equal']} desync={counts['desync']} stall={counts['stall']} "
        f"unsettled={counts['unsettled']} heals={heals} first_diverge={diverge} live_disagree={disagree} "
        f"kf_transfers={transfers} episodes={len(host_ms)} host_ms median={percentile(host_ms, 0.5):.1f} "
        f"p90={percentile(host_ms, 0.9):.1f} match_wall_s median={percentile(walls, 0.5):.1f}"
    )
    for line in odd:
        print(line)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Rollback episodes of a real match: two headless psxtovrel processes on
loopback play the demo in rollback to a stop tick with the link simulator's
latency, jitter and loss; their stderr lines are stamped as they arrive.
Prints, per side and together: episodes per minute of play, replayed ticks
per episode (mean, max), the host time of an episode (the CPU time its load
and replay took on the emulation thread, from the program's own line; mean,
max) with its split (the load, the pins, the replay's snapshots, the
digests, and the rest: the replayed frames and the passes between them;
means) and the wall time of an episode from its begin (or follow) to its
commit, return to live play or abort (mean, max). The wall time includes the
waits for the peer; the emulation's cost of a replay of N ticks alone is
bench_rollback's "rollback N" (run it under callgrind for the instruction
counts). The program is the test build that takes the match's stop and pad
switches (build/psxtovrel_probe).

Usage: bench/rollback_episodes.py <psxtovrel_probe> <game.toml> [ticks=900]
       [latency_ms=40] [jitter_ms=20] [loss_pct=5] [seed=1000]
"""
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

BEGIN = re.compile(r"psxtovrel: rb (begin|follow) epoch=(\d+)")
REPLAY = re.compile(r"psxtovrel: rb replay (\d+)\.\.(\d+)")
HOST = re.compile(r"psxtovrel: rb episode host load\+replay=([0-9.]+) ms")
SPLIT = re.compile(r"psxtovrel: rb episode host split ((?:[a-z+]+=[0-9.]+ ?)+) ms")
END = re.compile(r"psxtovrel: rb (episode commit|episode ABORT)|\u2192 Live")


class Side:
    def __init__(self, name):
        self.name = name
        self.open_at = None
        self.durations_ms = []
        self.host_ms = []
        self.split_ms = {}
        self.replayed = []
        self.start = time.monotonic()
        self.end = None
        self.stop_line = ""

    def line(self, text, now):
        if BEGIN.search(text) and self.open_at is None:
            self.open_at = now
        m = HOST.search(text)
        if m:
            self.host_ms.append(float(m.group(1)))
        m = SPLIT.search(text)
        if m:
            for part in m.group(1).split():
                name, value = part.split("=")
                self.split_ms.setdefault(name, []).append(float(value))
        m = REPLAY.search(text)
        if m:
            self.replayed.append(int(m.group(2)) - int(m.group(1)))
        if END.search(text) and self.open_at is not None:
            self.durations_ms.append((now - self.open_at) * 1000.0)
            self.open_at = None
        if "test netplay stop tick" in text and "ram=" in text:
            self.stop_line = text.strip()
            self.end = now


def read(proc, side):
    for raw in proc.stdout:
        side.line(raw.decode("utf-8", "replace"), time.monotonic())


def stats(values):
    if not values:
        return "n=0"
    return "n=%d mean=%.1f max=%.1f" % (len(values), sum(values) / len(values), max(values))


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    prog, game = os.path.realpath(argv[1]), os.path.realpath(argv[2])
    ticks, latency, jitter, loss, seed = (list(map(int, argv[3:8])) + [900, 40, 20, 5, 1000][len(argv) - 3:])[:5]
    port = random.randint(20000, 40000)
    sides, procs = [], []
    with tempfile.TemporaryDirectory() as work:
        for seat in (0, 1):
            folder = os.path.join(work, "p%d" % seat)
            os.makedirs(folder)
            env = dict(os.environ, PSX_NET_MODE="rollback", PSX_NET_SLOTS="2", PSX_TEST_NET_STOP_TICK=str(ticks),
                       VLOX_SIM_LATENCY_MS=str(latency), VLOX_SIM_JITTER_MS=str(jitter),
                       VLOX_SIM_LOSS_PCT=str(loss), PSX_TEST_NET_PADS=str(seed + 17 * seat))
            args = [prog, "--headless", "--memcard-dir", os.path.join(folder, "state"), "--game", game, "--netplay",
                    "--net-slot", str(seat), "--net-bind", "127.0.0.1:%d" % (port if seat == 0 else 0)]
            if seat:
                args += ["--net-peer", "127.0.0.1:%d" % port]
            side = Side("host" if seat == 0 else "guest")
            proc = subprocess.Popen(args, cwd=folder, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            threading.Thread(target=read, args=(proc, side), daemon=True).start()
            sides.append(side)
            procs.append(proc)
        for proc in procs:
            proc.wait(timeout=600)
        time.sleep(0.2)
    print("match: %d ticks, %d ms latency +/- %d, %d%% loss, seeds %d/%d" % (ticks, latency, jitter, loss, seed,
                                                                             seed + 17))
    for side in sides:
        minutes = ((side.end or time.monotonic()) - side.start) / 60.0
        print("%-5s episodes=%d (%.1f per minute) replayed ticks per episode: %s; host ms per episode: %s; "
              "wall ms per episode: %s" %
              (side.name, len(side.durations_ms), len(side.durations_ms) / minutes if minutes else 0,
               stats(side.replayed), stats(side.host_ms), stats(side.durations_ms)))
        if side.split_ms:
            print("      host ms split (mean): " + " ".join("%s=%.1f" % (name, sum(v) / len(v))
                                                       for name, v in side.split_ms.items()))
    same = sides[0].stop_line and sides[0].stop_line == sides[1].stop_line
    print("stop lines %s" % ("equal" if same else "DIFFER:\n  %s\n  %s" % (sides[0].stop_line or "(none)",
                                                                         sides[1].stop_line or "(none)")))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

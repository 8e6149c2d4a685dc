#!/usr/bin/python3
"""The trace rings on real runs of the demo game, read over loopback.

1. A windowed run (offscreen video driver) of psxtovrel_probe with its debug
   server on (PSX_TEST_DEBUG_PORT) and the parity trace armed from the
   environment, its trigger the game's entry address: the "latency" command
   shows the frame body's and the presenter's marks; the parity trace freezes
   at the game's start on a "trigger" entry and records again after a reset;
   the device trace and the event ring fill; "quit" ends the run with 0.
2. Two headless runs to one VBlank, one with the parity and device traces
   armed: their per-VBlank digests of RAM, VRAM and sound RAM are identical.
Every answer is parsed with the json module.

usage: debug_rings_live_test.py PROBE GAME_TOML WORKDIR
"""
import os
import subprocess
import sys
import time

import debug_wire
from debug_wire import check, finish, quit_and_wait, start_serving, wait_for

PROBE, GAME, WORKDIR = sys.argv[1:4]
ENTRY = 0x80010000  # the demo's entry address (game.toml)


def ask(port, **request):
    return debug_wire.ask(port, **request) or {}


def program(args, env, log_name):
    full_env = dict(os.environ, **env)
    log = open(os.path.join(WORKDIR, log_name), "w")
    own = debug_wire.own_program(PROBE, os.path.join(WORKDIR, "bin"))
    cmd = [own, "--memcard-dir", os.path.join(WORKDIR, "state"), "--game", GAME] + args
    return subprocess.Popen(cmd, env=full_env, stdout=log, stderr=subprocess.STDOUT, cwd=WORKDIR)


def start_window_run():
    # Without the low-latency resample the input stamp stays before the pacing
    # mark (the resample re-stamps it after), so all four figures fill.
    return start_serving(lambda port: program(
        ["--no-launcher", "--renderer", "software"],
        {"SDL_VIDEODRIVER": "offscreen", "SDL_AUDIODRIVER": "dummy", "PSX_TEST_DEBUG_PORT": str(port),
         "PSX_LOW_LATENCY_INPUT": "0", "PSX_PARITY_TRACE": "1", "PSX_PARITY_TCB": "0", "PSX_PARITY_TRIGGER": hex(ENTRY),
         "PSX_PARITY_WATCH": "0x801FFF00"}, "window.log"), "the program", timeout=60)


def check_stat(name, stat):
    ok = stat["n"] > 0 and stat["min_us"] <= stat["p50_us"] <= stat["p95_us"] <= stat["max_us"]
    check(ok and stat["min_us"] <= stat["mean_us"] <= stat["max_us"], "%s: %s" % (name, stat))


def window_run():
    proc, port = start_window_run()
    try:
        wait_for("60 frames", lambda: ask(port, cmd="frame").get("frame", 0) >= 60)
        lat = ask(port, cmd="latency", raw=1, window=30, count=8, id=2)
        s = lat.get("summary", {})
        check(lat.get("ok") and s.get("backend") == "software" and s.get("frames", 0) >= 30, "latency: %s" % lat)
        for name in ("frame_period", "input_to_swap", "swap_block", "input_to_paced"):
            check_stat(name, s.get(name, {"n": 0}))
        frames = lat.get("frames", [])
        check(len(frames) == 8 and frames[0]["input"] == 0.0, "the frame list: %s" % frames)
        swapped = [f for f in frames if f["swap_begin"] != -1.0 and f["swap_end"] != -1.0]
        check(swapped and all(f["swap_end"] >= f["swap_begin"] >= f["input"] for f in swapped),
              "the presenter's marks follow each frame's input: %s" % frames)
        check("frames" not in ask(port, cmd="latency"), "raw 0 lists no frames")

        frozen = wait_for("the parity trigger", lambda: ask(port, cmd="parity_ctl").get("frozen") == 1)
        if frozen:
            d = ask(port, cmd="parity_dump", count=2, id=3)
            last = d["entries"][-1] if d.get("entries") else {}
            check(d.get("armed") == 1 and d.get("frozen") == 1 and last.get("kind") == "trigger"
                  and last.get("pc") == "0x%08X" % ENTRY and len(last.get("w", [])) == 6,
                  "the trace froze at the entry: %s" % d)
            total = d.get("total")
            time.sleep(0.2)
            check(ask(port, cmd="parity_ctl")["total"] == total, "a frozen trace records nothing")
            r = ask(port, cmd="parity_ctl", reset=1)
            check(r.get("frozen") == 0 and r.get("armed") == 1, "reset unfreezes: %s" % r)
            wait_for("parity records after the reset", lambda: ask(port, cmd="parity_ctl")["total"] > 0)

        dev = ask(port, cmd="devtrace_dump", count=1000, src=0)
        check(dev.get("armed") == 1 and dev.get("emitted", 0) > 0
              and all(e["src"] == "vblank" for e in dev.get("events", [])), "device trace: %s" % str(dev)[:300])
        ev = ask(port, cmd="event_ring_tail", n=5)
        check(len(ev.get("ring", {}).get("events", [])) == 5, "event ring tail: %s" % str(ev)[:300])
        check(ask(port, cmd="starv_ring") == {"id": 0, "ok": True, "total": 0, "returned": 0, "entries": []},
              "the starvation ring stays empty")

        quit_and_wait(proc, port)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def digests(traced, name):
    env = {"PSX_STOP_VBLANK": "230", "PSX_TEST_VBLANK_DIGESTS": "1"}
    if traced:
        env.update({"PSX_PARITY_TRACE": "1", "PSX_PARITY_TCB": "0", "PSX_DEVTRACE": "1"})
    proc = program(["--headless"], env, name)
    code = proc.wait(timeout=300)
    lines = [l for l in open(os.path.join(WORKDIR, name)) if l.startswith("psxtovrel: test VBlank ")]
    check(code == 0 and len(lines) == 230, "%s: exit %s, %d digest lines" % (name, code, len(lines)))
    return lines


os.makedirs(WORKDIR, exist_ok=True)
window_run()
plain, traced = digests(False, "plain.log"), digests(True, "traced.log")
first = next((i for i, (a, b) in enumerate(zip(plain, traced)) if a != b), None)
check(first is None, "the traces change the machine: %s" % (traced[first] if first is not None else ""))

finish()

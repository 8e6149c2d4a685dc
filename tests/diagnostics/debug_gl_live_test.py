#!/usr/bin/python3
"""The widescreen and OpenGL renderer commands on a real run of the demo game:
psxtovrel_probe with the OpenGL renderer on the offscreen video driver and
widescreen engaged at 16:9, read over loopback. The GL copy of VRAM agrees with
the console's (gl_vram_diff, and gl_fbo_peek against vram_peek), the knobs
answer the values in force, and every answer parses with the json module.

usage: debug_gl_live_test.py PROBE GAME_TOML WORKDIR
"""
import os
import subprocess
import sys

import debug_wire
import png_check
from debug_wire import check, finish, quit_and_wait, start_serving, wait_for

PROBE, GAME, WORKDIR = sys.argv[1:4]


def ask(port, **request):
    return debug_wire.ask(port, **request) or {}


def start(log_name, **extra_env):
    def launch(port):
        log = open(os.path.join(WORKDIR, log_name), "w")
        env = dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy", PSX_TEST_DEBUG_PORT=str(port),
                   PSX_TEST_DISPLAY_ASPECT="16:9", **extra_env)
        own = debug_wire.own_program(PROBE, os.path.join(WORKDIR, "bin"))
        cmd = [own, "--memcard-dir", os.path.join(WORKDIR, "state"), "--game", GAME, "--no-launcher",
               "--renderer", "opengl"]
        return subprocess.Popen(cmd, env=env, stdout=log, stderr=subprocess.STDOUT, cwd=WORKDIR)
    return start_serving(launch, "the program", timeout=60)


def agree_once(port, request, tries=40):
    """gl_fbo_peek and vram_peek of one rectangle, asked back to back until
    they agree (the picture may change between the two requests)."""
    for _ in range(tries):
        gl = ask(port, cmd="gl_fbo_peek", **request)
        cpu = ask(port, cmd="vram_peek", **request)
        if gl.get("ok") and gl.get("hex") == cpu.get("hex"):
            return gl
    return None


def shot_brightness(port, name):
    """The summed channels of the next presented frame (present_shot), or None."""
    path = os.path.join(WORKDIR, "screenshots", name)
    if os.path.exists(path):
        os.remove(path)
    r = ask(port, cmd="present_shot", path=name)
    if not r.get("staged") or not wait_for("the present shot " + name, lambda: os.path.exists(path), timeout=60):
        return None
    width, height, rows = png_check.read_png(path)
    return sum(sum(row) for row in rows)


os.makedirs(WORKDIR, exist_ok=True)
proc, port = start("gl.log")
try:
    wait_for("60 frames", lambda: ask(port, cmd="frame").get("frame", 0) >= 60)

    # The GL copy of VRAM after a frame: flushed and compared in one request.
    def coherent():
        d = ask(port, cmd="gl_vram_diff")
        return d if d.get("mismatches") == 0 else None
    diff = wait_for("a coherent GL VRAM", coherent, timeout=30)
    check(diff and diff["bbox"] == [1024, 512, -1, -1] and diff["samples_xy_fbo_cpu"] == [],
          "gl_vram_diff: %s" % diff)
    for rect in ({"x": 0, "y": 0, "w": 64, "h": 2}, {"x": 960, "y": 256, "w": 16, "h": 16}):
        peek = agree_once(port, rect)
        check(peek and len(peek["hex"]) == 4 * rect["w"] * rect["h"] and len(peek["pending"]) == 5,
              "gl_fbo_peek equals vram_peek at %s" % rect)
    check(ask(port, cmd="gl_fbo_peek", x=1020, w=8).get("error") == "GL pipeline inactive or rect out of range",
          "a rectangle past VRAM's edge is refused")

    coh = ask(port, cmd="gl_coh_ring", n=50)
    check(coh.get("ok") and coh["total"] > 0 and 0 < len(coh["events"]) <= 50
          and all(len(e) == 7 for e in coh["events"]), "gl_coh_ring: %s" % str(coh)[:300])
    check(ask(port, cmd="gl_coh_ring", frame_min=2 ** 30).get("events") == [], "frame_min past every frame")
    pres = ask(port, cmd="gl_present_ring", n=5)
    check(pres.get("ok") and pres["total"] > 0 and len(pres["events"]) == min(5, pres["total"])
          and all(e[2] in ("vram", "wide", "cpu", "blank", "interp") for e in pres["events"]),
          "gl_present_ring: %s" % str(pres)[:300])

    check(ask(port, cmd="gl_ws_ablate", mode=7).get("mode") == 0, "gl_ws_ablate 7 stores 0")
    check(ask(port, cmd="gl_ws_ablate", mode=1).get("mode") == 1, "gl_ws_ablate 1")
    ask(port, cmd="gl_ws_ablate", mode=0)
    fast = ask(port, cmd="gl_wide_fast")
    check(ask(port, cmd="gl_wide_fast", on=1 - fast.get("on", 0)).get("on") == 1 - fast.get("on", 0), "gl_wide_fast")
    ask(port, cmd="gl_wide_fast", on=fast.get("on", 0))
    nw = ask(port, cmd="ws_nw")
    check(nw.get("ok") and nw["mode"] in (0, 1, 2), "ws_nw: %s" % nw)
    margin = ask(port, cmd="ws_margin", value=24)
    check(margin.get("override") == 24, "ws_margin forces: %s" % margin)
    check(ask(port, cmd="ws_margin", value=-1).get("override") == -1, "ws_margin -1 clears")
    # Full-strength scanlines darken every other output line: the present shot
    # loses a good part of its light (shots of the demo's scene, past the intro's fades).
    wait_for("the demo's scene", lambda: ask(port, cmd="frame").get("frame", 0) >= 240)
    plain = shot_brightness(port, "plain.png")
    sl = ask(port, cmd="scanline", on=1, pct=100)
    check(sl == {"id": 0, "ok": True, "scanlines": 1, "strength_pct": 100}, "scanline: %s" % sl)
    lined = shot_brightness(port, "lined.png")
    check(plain and lined and lined < 0.8 * plain, "scanlines change the present shot: %s -> %s" % (plain, lined))
    ask(port, cmd="scanline", on=0)
    check(ask(port, cmd="ws_far_threshold").get("sz_n", -1) >= 0, "ws_far_threshold answers")
    for cmd in ("geom_correction", "pgxp", "kernel_bless", "ws_backdrop_ring", "ws_ui_groups", "ws_backdrop_margin",
                "ws_backdrop_stretch", "ws_dbg_stretch", "ws_dome_probe", "qvx6_freshfix", "gl_interp", "gte_state",
                "gte_ring_dump", "gte_intpl_dump", "gte_frame_stats", "gte_latch_dump"):
        r = ask(port, cmd=cmd, id=7)
        check(list(r)[:2] == ["id", "ok"] and r["ok"], "%s answers: %s" % (cmd, str(r)[:200]))
    st = ask(port, cmd="ws_backdrop_stretch")
    check(st.get("dbg", {}).get("wide_w", -1) >= 0, "the backdrop gate's snapshot: %s" % st)

    quit_and_wait(proc, port)
finally:
    if proc.poll() is None:
        proc.kill()
        proc.wait()

# A second run whose test hook inverts one word of the console's VRAM behind
# the renderer's back: gl_vram_diff finds that word.
proc, port = start("corrupt.log", PSX_TEST_CORRUPT_VRAM="30")
try:
    wait_for("60 frames", lambda: ask(port, cmd="frame").get("frame", 0) >= 60)
    diff = ask(port, cmd="gl_vram_diff")
    samples = diff.get("samples_xy_fbo_cpu", [])
    check(diff.get("mismatches", 0) >= 1 and diff["bbox"][2:] == [1023, 511]
          and any(s[:2] == [1023, 511] and s[2] != s[3] for s in samples), "the corrupted word: %s" % diff)
    quit_and_wait(proc, port)
finally:
    if proc.poll() is None:
        proc.kill()
        proc.wait()

finish()

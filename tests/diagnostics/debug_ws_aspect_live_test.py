#!/usr/bin/python3
"""ws_aspect on real runs of the demo: psxtovrel-run boots the demo's disc
with --debug-port and writes the pictures of chosen VBlanks (--png-frames).
The runs are the same VBlank for VBlank, so pictures of one VBlank from runs
that differ only in the display aspect show the same scene: one run keeps
4:3, one switches to 16:9 over the debug server while the scene plays, one
squeezes every projected X to the screen's centre (what differs from it is
what the GTE projected). The two that ask wait at VBlank HOLD for their
request (--debug-hold), so it lands at that VBlank however slowly this
client runs. Until the request the switching run's pictures equal the 4:3
run's; from the first frame the demo draws after the answer they differ, and
the big cube's width is 3/4 of its 4:3 width at the same height.

usage: debug_ws_aspect_live_test.py RUNNER DISC BIOS WORKDIR
"""
import os
import shutil
import subprocess
import sys

import png_check
from debug_wire import ask, check, finish, start_serving, wait_for

RUNNER, DISC, BIOS, WORKDIR = sys.argv[1:5]
FIRST, SHOT = 250, 340  # pictures of every VBlank from FIRST to SHOT
HOLD = 255              # where the runs that ask wait for their request
CX, CY = 160, 120       # the demo's screen centre, where the big cube stands


def picture_path(out, vblank):
    return os.path.join(out, "frame_%06d.png" % vblank)


def run(name, frames, action=None):
    """Runs the demo to SHOT + 2 VBlanks writing the pictures of `frames`;
    with an action the run waits at VBlank HOLD, and says so, until
    action(port) asks."""
    out = os.path.join(WORKDIR, name)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)

    def launch(port):
        log = open(os.path.join(out, "run.log"), "w")
        hold = ["--debug-hold", str(HOLD)] if action else []
        return subprocess.Popen([RUNNER, "--disc", DISC, "--bios", BIOS, "--vblanks", str(SHOT + 2),
                                 "--png-frames", ",".join(str(f) for f in frames), "--out", out,
                                 "--debug-port", str(port)] + hold, stdout=log, stderr=subprocess.STDOUT, cwd=out)
    proc, port = start_serving(launch, "the %s run" % name)
    try:
        if action:
            held = "waiting at VBlank %d for the debugger's next request\n" % HOLD
            if wait_for("the %s run to wait at VBlank %d" % (name, HOLD),
                        lambda: held in open(os.path.join(out, "run.log")).read(), timeout=240):
                action(port)
        code = proc.wait(timeout=300)  # it ends by itself after its VBlanks
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    check(code == 0, "the %s run ends with 0 (got %s)" % (name, code))
    return out


def set_aspect(port, num, den):
    r = ask(port, cmd="ws_aspect", num=num, den=den) or {}
    check(r.get("num") == num and r.get("den") == den, "ws_aspect %d %d answers: %s" % (num, den, r))


def central_extent(mask, horizontal):
    """The longest run of masked pixels through the centre: across the rows
    (horizontal) or down the columns near it; gaps of two pixels are bridged."""
    best = 0
    for k in range(-12, 13):
        line = mask[CY + k] if horizontal else [row[CX + k] for row in mask]
        c = CX if horizontal else CY
        if not line[c]:
            continue
        lo = hi = c
        while lo > 0 and any(line[max(0, lo - 3):lo]):
            lo -= 1
        while hi < len(line) - 1 and any(line[hi + 1:hi + 4]):
            hi += 1
        best = max(best, hi - lo + 1)
    return best


def projected(out, flat):
    """Where a picture at SHOT differs from the squeezed run's."""
    _, _, rows = png_check.decode_png(picture_path(out, SHOT))
    _, _, base = png_check.decode_png(picture_path(flat, SHOT))
    return [[rows[y][3 * x:3 * x + 3] != base[y][3 * x:3 * x + 3] for x in range(len(rows[y]) // 3)]
            for y in range(len(rows))]


os.makedirs(WORKDIR, exist_ok=True)
frames = list(range(FIRST, SHOT + 1))
plain = run("plain", frames)
wide = run("wide", frames, lambda port: set_aspect(port, 16, 9))
flat = run("flat", [SHOT], lambda port: set_aspect(port, 1000, 1))  # projected X times 1/750: slivers at the centre

same = [f for f in frames if open(picture_path(plain, f), "rb").read() == open(picture_path(wide, f), "rb").read()]
# The answer came at VBlank HOLD, after the projections of the frame the demo
# sends at that VBlank. The demo projects a frame between two VBlanks, sends
# it to the GPU at the second, shows it at the third (the runner's picture of
# a VBlank holds what the display showed before it): the first frame it
# projects after the answer is the picture of VBlank HOLD + 3.
check(all(f in same for f in frames if f < HOLD + 3), "pictures up to VBlank %d equal the 4:3 run's; differing: %s"
      % (HOLD + 2, [f for f in frames if f < HOLD + 3 and f not in same]))
check(not any(f in same for f in frames if f >= HOLD + 3),
      "from the first frame projected after the answer (VBlank %d) the pictures differ; equal: %s"
      % (HOLD + 3, [f for f in frames if f >= HOLD + 3 and f in same]))

narrow, full = projected(wide, flat), projected(plain, flat)
widths = central_extent(narrow, True), central_extent(full, True)
heights = central_extent(narrow, False), central_extent(full, False)
print("big cube at VBlank %d: 16:9 %dx%d, 4:3 %dx%d" % (SHOT, widths[0], heights[0], widths[1], heights[1]))
check(widths[1] > 60 and abs(widths[0] / widths[1] - 0.75) <= 0.04,
      "the cube's width at 16:9 is 3/4 of its 4:3 width: %d / %d" % widths)
check(heights[1] > 60 and abs(heights[0] - heights[1]) <= 2, "its height stays: %d / %d" % heights)
finish()

#!/usr/bin/python3
"""Debugger sessions over guest code loaded into RAM and run natively:
psxtovrel-run runs overlay_serve.exe (it loads a routine from its disc and
calls it until the run is stopped) with --debug-port, the game's settings and
a shard cache holding the routine's hand-written shard; this client steers the
loader over loopback and watches its counters move. A second session starts
without the shard: autocompile_run starts the compile command (the fake one
of the autocompile tests), whose published shard is committed and then runs.
Every answer parses with the json module.

usage: debug_overlay_live_test.py RUNNER GUEST_DIR SHARD_DIR MKDISC RECOMPILER FAKE_COMPILE WORKDIR
"""
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

from debug_wire import ask, check, finish, serving

RUNNER, GUEST_DIR, SHARD_DIR, MKDISC, RECOMPILER, FAKE_COMPILE, WORKDIR = sys.argv[1:8]
RESULTS = 0x801F0004  # psx_guest_results[]
LOAD_AT = 0x80100000
ROUTINE_BYTES = 0x2C  # ovl_sum.S without its alignment padding
GAME_ID = "TEST-00001"
ENTRY = "0x%08X" % LOAD_AT


def make_private(path):
    os.makedirs(path, exist_ok=True)
    os.chmod(path, 0o755)  # the loader refuses folders others may write


def wait_for(what, probe, timeout=120):
    """Polls `probe` until it answers true; its last answer."""
    deadline = time.time() + timeout
    value = probe()
    while not value and time.time() < deadline:
        time.sleep(0.05)
        value = probe()
    check(value, "waited for %s" % what)
    return value


def calls(port):
    """The routine calls the program made so far (its result word 8)."""
    r = ask(port, cmd="read_ram", addr="%08X" % (RESULTS + 8 * 4), len=4)
    return struct.unpack("<I", bytes.fromhex(r["hex"]))[0] if r and r.get("ok") else 0


def status(port):
    return ask(port, cmd="overlay_loader_status") or {}


def counters(port):
    s = status(port)
    return s.get("dispatch_native", 0), s.get("dispatch_interp_fallback", 0)


def counters_over_calls(port, n=200):
    """How far the loader's native and interpreted counts moved while the
    program made `n` more calls. The program calls on between requests: the
    figures start once a few calls have begun after the last switch, so a
    call the switch caught half-way counts in neither."""
    settled = calls(port) + 2
    wait_for("the calls after the switch", lambda: calls(port) >= settled)
    native, interp = counters(port)
    start = calls(port)
    wait_for("%d more calls" % n, lambda: calls(port) >= start + n)
    native_after, interp_after = counters(port)
    return native_after - native, interp_after - interp


CALLRET_LEFT_PC, CALLRET_OVERLAY, CALLRET_RUN_LOOP = 3, 5, 14  # outcome codes of a watched call


def callret_outcomes(port):
    """The (outcome, v0 after) pairs of the watch's newest calls, all of them
    the program's call of the routine; a call a debugger request cut short
    may show another outcome, so only most of the newest 64 count."""
    r = ask(port, cmd="callret_watch") or {}
    entries = r.get("entries", [])
    if len(entries) < 16 or any(e["tgt"] != ENTRY for e in entries):
        return {("entries", len(entries), str(entries[:2])[:200])}
    pairs = [(e["path"], e["v0_a"]) for e in entries]
    return {p for p in set(pairs) if pairs.count(p) * 8 > len(pairs)}


# The program's own code is not translated: once the game has started (at its
# entry point, as the game program counts it) every call of the routine also
# takes two interpreted dispatches of the program (its call_overlay and the
# return into it) through the loader.
PROGRAM_DISPATCHES_PER_CALL = 2


def native_run(native, interp):
    """The calls ran natively: now and then a call cut short by the machine's
    own service (a debugger request, a VBlank) goes on through the
    interpreter, never more than a few in a hundred."""
    return native >= 200 and interp <= PROGRAM_DISPATCHES_PER_CALL * native + 2 + native // 50


# The disc, the game's settings and its shard cache folder.
shutil.rmtree(WORKDIR, ignore_errors=True)
os.makedirs(os.path.join(WORKDIR, "files"))
routine = open(os.path.join(GUEST_DIR, "ovl_sum.bin"), "rb").read()[:ROUTINE_BYTES]
open(os.path.join(WORKDIR, "files", "OVL_SUM.BIN"), "wb").write(routine)
subprocess.run([MKDISC, "--out", os.path.join(WORKDIR, "disc"), "--files", os.path.join(WORKDIR, "files")],
               check=True, stdout=subprocess.DEVNULL)
cue = [os.path.join(WORKDIR, "disc", f) for f in os.listdir(os.path.join(WORKDIR, "disc")) if f.endswith(".cue")][0]
game_toml = os.path.join(WORKDIR, "game.toml")
open(game_toml, "w").write('[game]\nname = "overlay_serve"\nid = "%s"\nexe = "GAME.EXE"\n'
                           'load_address = "0x80010000"\nentry_pc = "0x80010000"\ntext_size = "0x1000"\n'
                           '[recompiler]\nseeds = "seeds.txt"\nout_stem = "overlay_serve"\n' % GAME_ID)
config_hash = int(subprocess.run([RECOMPILER, "--config-hash", game_toml], check=True, capture_output=True,
                                 text=True).stdout.strip(), 16)
crc = zlib.crc32(routine)
shard_name = "%08X_%08x.so" % (LOAD_AT & 0x1FFFFF, crc)
manifest = "F %08X %08X\nR %08X %X\n" % (LOAD_AT, crc, LOAD_AT, ROUTINE_BYTES)


def shard_folder(cache):
    return os.path.join(cache, GAME_ID, "gcc", "linux-x64", "cg10_01fb86e9_gc%08x_f0" % config_hash)


def publish(cache):
    """The routine's shard and manifest in the cache; the shard's path."""
    folder = shard_folder(cache)
    parts = os.path.relpath(folder, WORKDIR).split(os.sep)
    for i in range(1, len(parts) + 1):
        make_private(os.path.join(WORKDIR, *parts[:i]))
    path = os.path.join(folder, shard_name)
    shutil.copyfile(os.path.join(SHARD_DIR, "gcc", "ovl_sum.so"), path)
    os.chmod(path, 0o644)
    open(path[:-3] + ".ranges", "w").write(manifest)
    return path


def run_session(name, cache, env_extra):
    env = dict(os.environ)
    env["PSX_OVERLAY_CAPTURES"] = os.path.join(WORKDIR, name, "overlay_captures.json")
    env.pop("PSX_OVERLAY_AUTOCOMPILE_CMD", None)
    env.update(env_extra)
    os.makedirs(os.path.join(WORKDIR, name), exist_ok=True)
    make_private(cache)

    def launch(port):
        log = open(os.path.join(WORKDIR, name, "runner.log"), "w")
        return subprocess.Popen([RUNNER, os.path.join(GUEST_DIR, "overlay_serve.exe"), "--cd", cue, "--game", game_toml,
                                 "--overlay-cache", cache, "--vblanks", "1000000", "--out",
                                 os.path.join(WORKDIR, name, "out"), "--debug-port", str(port)],
                                stdout=log, stderr=subprocess.STDOUT, cwd=os.path.join(WORKDIR, name), env=env)
    return serving(launch, "the runner (%s)" % name)


def native_session():
    cache = os.path.join(WORKDIR, "cache")
    make_private(cache)
    publish(cache)
    # No compile runs here: the runner would find the build's toolchain and
    # compile the program's own code beside the routine's shard.
    with run_session("native", cache, {"PSX_OVERLAY_FP_LOG": "1", "PSX_OVERLAY_AUTOCOMPILE_OFF": "1"}) as (proc, port):
        wait_for("the busy calls", lambda: calls(port) > 100)
        s = status(port)
        check(s.get("active") == 1 and s.get("registered") == 1 and s.get("loads") == 1 and s.get("game_id") == GAME_ID
              and s.get("cache_dir") == cache, "overlay_loader_status: %s" % str(s)[:400])
        check(s.get("invalidations", 0) >= 1 and s.get("revalidations", 0) >= 1,
              "the overwritten routine and the copy loaded back: %s" % str(s)[:400])
        r = ask(port, cmd="overlay_candidates")
        check(r and [c["addr"] for c in r["candidates"]] == [ENTRY] and r["candidates"][0]["match"] == 1,
              "overlay_candidates: %s" % str(r)[:300])
        r = ask(port, cmd="overlay_candidates", pc=ENTRY)
        check(r and r["candidates"] and r["candidates"][0]["addr"] == ENTRY, "candidates at the entry: %s" % str(r)[:300])

        # Native, then the interpreter, then native again: the counters move;
        # the call/return watch over the program's text records each JALR to
        # the routine with its outcome: handed to the compiled code (which
        # returns the sum, 444) or run on by the interpreter's loop.
        ask(port, cmd="callret_watch", lo="80010000", hi="80020000")
        native, interp = counters_over_calls(port)
        check(native_run(native, interp), "the calls run natively: native +%d, interpreted +%d" % (native, interp))
        check(callret_outcomes(port) == {(CALLRET_OVERLAY + CALLRET_LEFT_PC, "0x000001BC")},
              "the calls' outcomes, native: %s" % callret_outcomes(port))
        r = ask(port, cmd="overlay_native_off")
        check(r and r["native_exec"] == 0, "overlay_native_off: %s" % r)
        native, interp = counters_over_calls(port)
        check(native == 0 and interp >= 200, "native off: native +%d, interpreted +%d" % (native, interp))
        check({path for path, _ in callret_outcomes(port)} == {CALLRET_RUN_LOOP},
              "the calls' outcomes, interpreted: %s" % callret_outcomes(port))
        r = ask(port, cmd="callret_watch", disarm=True)
        check(r and r["armed"] is False, "callret_watch disarmed: %s" % r)
        r = ask(port, cmd="overlay_native_on")
        check(r and r["native_exec"] == 1, "overlay_native_on: %s" % r)
        native, interp = counters_over_calls(port)
        check(native_run(native, interp), "native on: native +%d, interpreted +%d" % (native, interp))

        # A blocked entry runs in the interpreter; the block list counts it.
        r = ask(port, cmd="overlay_native_block", addr=ENTRY)
        check(r and r["count"] == 1 and r["blocked"] == ["0x%08X" % (LOAD_AT & 0x1FFFFFFF)],
              "overlay_native_block: %s" % r)
        native, interp = counters_over_calls(port)
        check(native == 0 and interp >= 200, "blocked: native +%d, interpreted +%d" % (native, interp))
        r = ask(port, cmd="overlay_native_block")
        check(r and r["hits"] >= 200, "the block list's hits: %s" % r)
        r = ask(port, cmd="overlay_native_block", clear=1)
        check(r and r["count"] == 0 and r["blocked"] == [], "the block list cleared: %s" % r)
        native, interp = counters_over_calls(port)
        check(native_run(native, interp), "unblocked: native +%d, interpreted +%d" % (native, interp))

        # Diff mode compares each native call with an interpreted run in shadow.
        r = ask(port, cmd="overlay_native_event_granularity", mode="conservative")
        check(r and r["event_granularity"] == "conservative", "granularity: %s" % r)
        r = ask(port, cmd="overlay_diff_on")
        check(r and r["diff_mode"] == 1, "overlay_diff_on: %s" % r)
        counters_over_calls(port, 100)
        r = ask(port, cmd="overlay_shadow_dump")
        shadow = (r or {}).get("shadow") or {}
        check(shadow.get("diff_mode") == 1 and shadow.get("shadow_calls", 0) > 0 and shadow.get("divergences") == 0
              and shadow.get("records") == [], "overlay_shadow_dump: %s" % str(r)[:400])
        r = ask(port, cmd="overlay_shadow_detail")
        check(r and r["ok"] and "detail" in r, "overlay_shadow_detail: %s" % str(r)[:300])
        r = ask(port, cmd="overlay_diff_off")
        check(r and r["diff_mode"] == 0, "overlay_diff_off: %s" % r)
        ask(port, cmd="overlay_native_event_granularity", mode="normal")

        # The fingerprint log (on in this session) as a file in the working folder.
        r = ask(port, cmd="overlay_fp_dump")
        check(r and r["ok"] and r["file"] == "overlay_fp.json" and r["entries"] > 0, "overlay_fp_dump: %s" % r)
        if r and r.get("ok"):
            records = json.load(open(os.path.join(WORKDIR, "native", "overlay_fp.json")))
            check(len(records) == r["entries"] and records[-1]["addr"] == "0x%08X" % (LOAD_AT & 0x1FFFFF),
                  "the fingerprint file: %d records, the last %s" % (len(records), str(records[-1:])[:200]))
        os.symlink(os.path.join(WORKDIR, "outside.json"), os.path.join(WORKDIR, "native", "link.json"))
        for name in ("../fp.json", "/tmp/fp.json", "link.json", "sub/fp.json"):
            r = ask(port, cmd="overlay_fp_dump", path=name)
            check(r and r["ok"] is False and r["error"], "overlay_fp_dump refuses %r: %s" % (name, r))
        check(not os.path.exists(os.path.join(WORKDIR, "outside.json")), "nothing written through the link")

        r = ask(port, cmd="overlay_native_ring")
        ring = (r or {}).get("ring") or {}
        check(ring.get("calls_total", 0) > 0 and ring.get("recent") and ring["recent"][-1]["addr"] == ENTRY,
              "overlay_native_ring: %s" % str(r)[:300])
        for cmd in ("overlay_rescan", "overlay_cps_probe", "overlay_irq_suppress_off", "autocompile_status",
                    "dirty_ram_stats", "overlay_capture_dump"):
            r = ask(port, cmd=cmd)
            check(r and list(r)[:2] == ["id", "ok"] and r["ok"], "%s answers: %s" % (cmd, str(r)[:200]))
        check(calls(port) > 0 and status(port).get("registered") == 1, "still one shard after the rescan")

        # overlay_dump: the dirty pages from the routine's page into one folder
        # of the working folder; the routine's bytes are in its region's file.
        r = ask(port, cmd="overlay_dump", lo="0x%X" % (LOAD_AT & 0x1FFFFF), dir="pages")
        regions = (r or {}).get("regions", [])
        first = regions[0] if regions else {}
        check(first.get("addr") == "0x%08X" % (LOAD_AT & 0x1FFFFF) and
              first.get("file") == "%s.bin" % first.get("crc32", "")[2:], "overlay_dump: %s" % str(r)[:300])
        if first:
            data = open(os.path.join(WORKDIR, "native", "pages", first["file"]), "rb").read()
            check(len(data) == first["size"] and data[:ROUTINE_BYTES] == routine and
                  zlib.crc32(data) == int(first["crc32"], 16), "the routine's page file")
        os.symlink(WORKDIR, os.path.join(WORKDIR, "native", "elsewhere"))
        for folder in ("..", "/tmp", "elsewhere", "a/b"):
            r = ask(port, cmd="overlay_dump", lo="0x100000", dir=folder)
            check(r and r["ok"] is False, "overlay_dump refuses %r: %s" % (folder, r))


def autocompile_session():
    """No shard at start; autocompile_run runs the compile command, which
    publishes the routine's shard; the loader commits it and runs it."""
    cache = os.path.join(WORKDIR, "cache2")
    folder = os.path.join(WORKDIR, "compile")
    os.makedirs(folder)
    # Each run prints out.txt and leaves the empty result in its place, so the
    # shard is published once, whichever run (ours, or one the autocapture
    # asks for when the interpreter is busy) comes first.
    shard, noop = os.path.join(folder, "out.txt"), os.path.join(folder, "noop.txt")
    open(noop, "w").write("PSX_SHARD_RESULT ok=0 failed=0 skipped=0\n")
    shutil.copyfile(noop, shard)
    command = "/usr/bin/python3 '%s' --output '%s' && cp '%s' '%s'" % (FAKE_COMPILE, shard, noop, shard)
    with run_session("compile", cache, {"PSX_OVERLAY_AUTOCOMPILE_CMD": command}) as (proc, port):
        wait_for("the busy calls", lambda: calls(port) > 100)
        check(status(port).get("registered") == 0, "no shard at start")
        r = ask(port, cmd="autocompile_status")
        compile_state = (r or {}).get("compile", {})
        check(compile_state.get("configured") == 1, "the compile command is configured: %s" % str(r)[:300])
        runs_before = compile_state.get("runs", 0)

        path = publish(cache)
        tmp = shard + ".tmp"
        open(tmp, "w").write("PSX_SHARD_PUBLISHED %s\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\n" % path)
        os.replace(tmp, shard)
        # A run the autocapture started may be going: the request waits for it.
        r = wait_for("autocompile_run to start a run",
                     lambda: (lambda a: a if a and a.get("started") == 1 else None)(ask(port, cmd="autocompile_run")))
        check(r and r.get("backend") == "gcc", "autocompile_run: %s" % r)

        def committed():
            s = (ask(port, cmd="autocompile_status") or {}).get("compile", {})
            return s if s.get("state") == "idle" and s.get("runs", 0) > runs_before and status(port).get("registered") == 1 else None
        s = wait_for("the published shard committed", committed)
        # The game has started, so the autocapture may have asked for runs of
        # its own around ours (the counts of a run are its own): every run
        # ended well, and the loader looked again after each of them (its
        # first scan is the one more).
        check(s and s["fails"] == 0 and s["last_exit"] == 0 and s["degraded"] == 0 and s["shard_fail_total"] == 0 and
              s["publish_prepare_fail"] == 0 and s["rescans"] == s["runs"] + 1,
              "the compile run committed its shard: %s" % str(s)[:500])
        r = ask(port, cmd="overlay_candidates")
        check(r and [c["addr"] for c in r["candidates"]] == [ENTRY], "the committed shard's entry: %s" % str(r)[:300])
        native, interp = counters_over_calls(port)
        check(native_run(native, interp), "the committed shard runs natively: native +%d, interpreted +%d" %
              (native, interp))


native_session()
autocompile_session()
finish()

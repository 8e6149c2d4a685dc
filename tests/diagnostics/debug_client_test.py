#!/usr/bin/python3
"""A real debugger session: psxtovrel-run boots the demo's disc with
--debug-port, and this client drives it over loopback. Every answer must parse
with the json module. Ends with a bounded fuzz round (random, truncated and
oversized lines) and "quit", after which the runner must exit with 0.

usage: debug_client_test.py RUNNER DISC BIOS EXE WORKDIR
"""
import json
import os
import random
import re
import struct
import subprocess
import sys
import time
import wave
import zlib

import png_check
from debug_wire import ask, check, exchange, finish, quit_and_wait, start_serving, wait_for

RUNNER, DISC, BIOS, EXE, WORKDIR = sys.argv[1:6]


def start_runner():
    os.makedirs(WORKDIR, exist_ok=True)
    for name in os.listdir(WORKDIR):  # what an earlier run left must not pass for this run's
        if name in ("audio.wav", "psx_last_run_report.json") or (name.startswith("frame_") and name.endswith(".png")):
            os.remove(os.path.join(WORKDIR, name))

    def launch(port):
        log = open(os.path.join(WORKDIR, "runner.log"), "w")
        return subprocess.Popen([RUNNER, "--disc", DISC, "--bios", BIOS, "--vblanks", "200000", "--out", WORKDIR,
                                 "--debug-port", str(port)], stdout=log, stderr=subprocess.STDOUT, cwd=WORKDIR)
    return start_serving(launch, "the runner")


proc, port = start_runner()
try:
    # The I/O thread answers a quoted ping itself.
    raw = exchange(port, b'{"cmd":"ping","id":5}\n')
    check(raw == b'{"id":0,"ok":true,"pong":true,"io_thread":true}\n', "I/O-thread ping: %r" % raw)
    t0 = time.perf_counter()
    for _ in range(50):
        exchange(port, b'{"cmd":"ping"}\n')
    ping_us = (time.perf_counter() - t0) / 50 * 1e6

    f1 = ask(port, cmd="frame", id=1)
    check(f1 and f1["ok"], "frame: %s" % f1)

    def later_frame():
        f = ask(port, cmd="frame", id=2)
        return f if f and f1 and f["frame"] > f1["frame"] else None
    wait_for("a frame after %s (the machine runs)" % f1, later_frame)

    r = ask(port, cmd="get_registers", id=3)
    check(r and r["ok"] and len(r["gpr"]) == 32 and r["gpr"][0] == "0x00000000", "get_registers: %s" % r)

    bios = open(BIOS, "rb").read()
    r = ask(port, cmd="read_ram", addr="BFC00000", len=65536)
    check(r and bytes.fromhex(r["hex"]) == bios[:65536], "read_ram of the BIOS ROM equals the BIOS image")

    # The BIOS loads the program from the disc within the first VBlanks; the
    # demo's scene runs from VBlank 188 on.
    wait_for("VBlank 200", lambda: (ask(port, cmd="frame") or {"frame": 0})["frame"] >= 200)
    exe = open(EXE, "rb").read()
    t_addr, t_size = struct.unpack_from("<II", exe, 0x18)
    n = min(8192, t_size)
    r = ask(port, cmd="read_ram", addr="%08X" % t_addr, len=n)
    check(r and bytes.fromhex(r["hex"]) == exe[0x800:0x800 + n], "read_ram of the program's text equals the EXE")

    w = ask(port, cmd="mem_words", addr="%08X" % t_addr, count=4)
    words = [int(x, 16) for x in w["words"]] if w else []
    check(words == list(struct.unpack_from("<4I", exe, 0x800)), "mem_words: %s" % w)

    a = ask(port, cmd="read_ram", addr="1000", len=16)
    b = ask(port, cmd="read_ram", addr=4096, len=16)
    check(a and b and a["addr"] == b["addr"] == "0x00001000", "\"1000\" and 4096 name one address")

    t0 = time.perf_counter()
    r = ask(port, cmd="read_ram", addr="80000000", len=3000000)
    read_ms = (time.perf_counter() - t0) * 1000
    check(r and r["len"] == 2097152 and len(r["hex"]) == 2 * 2097152, "read_ram clamps to 2 MiB")

    r = ask(port, cmd="nope", id=7)
    check(r == {"id": 7, "ok": False, "error": "unknown command"}, "unknown command: %s" % r)
    r = ask(port, id=8, cmd="frame")
    check(r and r["id"] == 8 and r["ok"], "keys in any order")
    r = ask(port, cmd="savestate", slot=0, op="Save", id=9)
    check(r == {"id": 9, "ok": False, "error": "op must be save|load"}, "savestate op: %s" % r)
    r = ask(port, cmd="savestate_status", id=10)
    check(r and r["ok"] and "generation" in r and "last_op" in r, "savestate_status: %s" % r)
    r = ask(port, cmd="game_options", id=11)
    check(r and r["ok"] and isinstance(r["go"], dict), "game_options: %s" % r)
    for cmd in ("irq_state", "timers_state", "cycles_to_next_event", "vblank_rate", "history", "get_snapshots",
                "turbo_state", "frame_fingerprint", "record_frame_dump", "phase_profile"):
        r = ask(port, cmd=cmd, id=12)
        check(r is not None and r["id"] == 12, "%s answers: %s" % (cmd, r))
    r = ask(port, cmd="pause", id=13)
    check(r and not r["ok"] and "pause is removed" in r["error"], "pause: %s" % r)

    # The write-trace family: the stores exist (nothing fills them), the
    # default ranges are installed, and the live values answer; the big rings
    # are mapped but not resident.
    rss_kb = int(re.search(r"VmRSS:\s+(\d+)", open("/proc/%d/status" % proc.pid).read()).group(1))
    check(rss_kb < 300 * 1024, "resident memory with the debug server: %d KiB" % rss_kb)
    for cmd in ("wtrace_dump", "wtrace_all_dump", "wtrace_trans_dump", "wtrace_boot_dump", "call_focus_dump",
                "rtrace_dump", "mmio_dump"):
        r = ask(port, cmd=cmd, id=20)
        check(r and list(r)[:2] == ["id", "ok"] and r["entries"] == [] and r["emitted"] == 0, "%s: %s" % (cmd, r))
    for cmd in ("wtrace_stats", "wtrace_boot_stats", "wtrace_all_stats", "wtrace_trans_stats", "call_focus_stats",
                "rtrace_stats", "rtrace_ranges", "wtrace_boot_summary", "cyc_watch_dump", "pc_probe_dump",
                "capture_freeze", "xprobe"):
        r = ask(port, cmd=cmd, id=21)
        check(r and list(r)[:2] == ["id", "ok"] and r["ok"], "%s answers: %s" % (cmd, str(r)[:200]))
    r = ask(port, cmd="wtrace_add", lo="80100000", hi="80100004")
    check(r and r["slot"] == 32, "wtrace_add after start: %s" % r)
    r = ask(port, cmd="watch", addr="%08X" % t_addr)
    check(r == {"id": 0, "ok": True, "slot": 0, "addr": "0x%08X" % t_addr}, "watch: %s" % r)
    r = ask(port, cmd="pc_probe_arm", kv_intro=3)
    check(r and r["n_pcs"] == 8 and r["sample_max"] == 32, "pc_probe_arm preset 3: %s" % r)
    r = ask(port, cmd="xprobe_watch", targets="0x%08X" % t_addr)
    check(r and r["watching"] == ["0x%08X" % (t_addr & 0x1FFFFFFF)], "xprobe_watch: %s" % r)

    # Sound and movie decoder: the SPU's tap as a WAV file read back by the
    # wave module, and answers that keep the "err" key of this family.
    r = ask(port, cmd="audio_wav", path="tap0.wav", tap=0, count=1000, id=30)
    check(r and r["ok"] and r["frames"] == 1000 and r["tap_total"] >= 1000, "audio_wav: %s" % r)
    if r and r.get("ok"):
        with wave.open(os.path.join(WORKDIR, "tap0.wav")) as w:
            check((w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()) == (2, 2, r["rate"], 1000),
                  "the WAV file: %s" % (w.getparams(),))
    r = ask(port, cmd="audio_wav", path="../up.wav", tap=0)
    check(r == {"id": 0, "ok": False, "err": "dump failed (bad tap/path or empty ring)"}, "confined WAV path: %s" % r)
    for cmd in ("spu_status", "spu_voices", "spu_events", "audio_stats", "audio_events", "mdec_state", "mdec_trace",
                "fmv_state"):
        r = ask(port, cmd=cmd, id=31)
        check(r and list(r)[:2] == ["id", "ok"] and r["ok"], "%s answers: %s" % (cmd, str(r)[:200]))
    r = ask(port, cmd="spu_ram", addr=524280, len=16)
    check(r and r["len"] == 8, "spu_ram at the end of sound RAM: %s" % r)

    # Graphics: a screenshot of the demo's display read back with zlib alone,
    # and the refusals of a headless run without a display ring.
    r = ask(port, cmd="screenshot_file", path="demo.png", id=40)
    check(r and r["ok"] and r["width"] > 0 and r["height"] > 0, "screenshot_file: %s" % r)
    if r and r.get("ok"):
        try:
            w, h, rows = png_check.read_png(os.path.join(WORKDIR, "screenshots", "demo.png"))
            check((w, h) == (r["width"], r["height"]) and len(set(rows)) > 1, "the screenshot: %dx%d" % (w, h))
        except ValueError as e:
            check(False, "the screenshot's PNG: %s" % e)
    # The runner never presents, so it runs headless: a presented picture is refused.
    r = ask(port, cmd="present_shot", path="next.png")
    check(r and r["ok"] is False and r["error"].startswith("present_shot unavailable (headless"),
          "present_shot: %s" % r)
    r = ask(port, cmd="present_shot", path="../next.png")
    check(r and r.get("error") == "cannot open file", "present_shot outside the folder: %s" % r)
    r = ask(port, cmd="display_ring_get", frame=1, path="x.png")
    check(r and r.get("error") == "display ring not started", "display_ring_get: %s" % r)
    for cmd in ("gpu_state", "vram_peek", "disp_ring", "gpu_opcodes", "gpu_ring_stats", "a0_history", "c0_history",
                "present_ring", "present_shot_seq", "display_ring_stats", "dump_buffer", "gp1_dump", "pad_status",
                "input_route_status"):
        r = ask(port, cmd=cmd, id=41)
        check(r and list(r)[:2] == ["id", "ok"] and r["ok"], "%s answers: %s" % (cmd, str(r)[:200]))

    # SIO and cards: the BIOS polls the pad, so the byte trace holds its
    # 0x01/0x42 exchange; answers of several lines parse as one document.
    r = ask(port, cmd="sio_trace", count=64)
    tx = [e["tx"] for e in (r or {}).get("entries", [])]
    check(any(a == "0x01" and b == "0x42" for a, b in zip(tx, tx[1:])), "pad polls in sio_trace: %s" % tx[:12])
    for cmd in ("sio_state", "mc_status", "card_buffer_dump", "sio_arm_audit", "sio_burst_stats", "pace_state",
                "chain_trace", "sio_pc_trace", "sio_ctrl_reg_trace", "card_trace_dump", "card_txn_dump",
                "card_read_summary", "card_data_writes", "sio_irq_dump", "evcb_snapshot", "evcb_walk_dump",
                "evcb_walk_stats", "imask_trace", "card_handoff", "card_mgr_trace"):
        r = ask(port, cmd=cmd, id=50)
        check(r and list(r)[:2] == ["id", "ok"] and (r["ok"] or cmd == "card_buffer_dump"),
              "%s answers: %s" % (cmd, str(r)[:200]))
    r = ask(port, cmd="sio_trace_window", seq=5, before=2, after=2)
    check(r and r["emitted"] == 5, "sio_trace_window: %s" % str(r)[:200])

    # Load acceleration: switches and statistics answer in their forms.
    for cmd in ("cdrom_instant_rate", "cd_overwrite", "cdrom_timing", "warm_cd_route", "data_shards",
                "vsync_query_hle", "turbo_loads", "turbo_audio_sink", "load_transitions"):
        r = ask(port, cmd=cmd, id=60)
        check(r and list(r)[:2] == ["id", "ok"] and r["ok"], "%s answers: %s" % (cmd, str(r)[:200]))

    # The drive's records of the demo's disc reads.
    r = ask(port, cmd="cdrom_command_history", count=1)
    check(r and len(r["entries"]) == 1 and r["entries"][0]["seq"] == r["total"] - 1, "newest command: %s" % str(r)[:300])
    r = ask(port, cmd="cdrom_trace_dump", count=100000)
    check(r and r["entries"] and r["entries"][0]["seq"] == r["oldest"], "trace from the oldest: %s" % str(r)[:200])
    r = ask(port, cmd="cdrom_sector_history", count=1)
    if r and r["entries"]:
        lba = r["entries"][0]["lba"]
        a = ask(port, cmd="cdrom_sector_history", lba="%X" % lba, count=8)
        b = ask(port, cmd="cdrom_sector_history", lba=lba, count=8)
        check(a and a["entries"] and a == b and all(e["lba"] == lba for e in a["entries"]),
              "sector history by LBA %d: %s" % (lba, str(a)[:200]))
    else:
        check(False, "the demo read sectors: %s" % r)
    r = ask(port, cmd="dma_cdrom_history", count=10, newest=1)
    total = (r or {}).get("total", 0)
    check(r and total > 0 and [e["seq"] for e in r["entries"]] == list(range(max(0, total - 10), total)),
          "the last ten CD-ROM transfers, oldest first: %s" % str(r)[:200])
    r = ask(port, cmd="dma_cdrom_history", count=3)
    check(r and [e["seq"] for e in r["entries"]] == list(range(r["oldest"], r["oldest"] + min(3, total))),
          "the oldest held transfers: %s" % str(r)[:200])
    r = ask(port, cmd="cdrom_sector_dump", offset=100000)
    check(r and r["len"] == 0 and r["hex"] == "", "a sector dump past the end: %s" % r)
    r = ask(port, cmd="cd_read_log", tail=5)
    check(r and r["count"] <= 5 and all(e["lba"] >= 0 for e in r["entries"]), "cd_read_log: %s" % str(r)[:200])
    for cmd in ("cdrom_timing_dump", "cdrom_bursts", "cdrom_state", "dma_state", "dma_trace_dump"):
        r = ask(port, cmd=cmd, id=61)
        check(r and list(r)[:2] == ["id", "ok"] and r["ok"], "%s answers: %s" % (cmd, str(r)[:200]))

    # The dirty-RAM rows on the running demo: every answer parses, the break
    # reports "paused" false, and overlay_dump's page files land in its folder.
    for cmd in ("dirty_ram_stats", "dirty_ram_unsupported", "dirty_block_log", "dirty_flow_log", "dirty_insn_log",
                "dirty_break_state", "dirty_insn_gate", "insn_freeze_status", "insn_freeze_snapshot",
                "ra_load_watch", "s3_smear_watch", "callret_watch"):
        r = ask(port, cmd=cmd, id=50)
        check(r and list(r)[:2] == ["id", "ok"] and r["ok"], "%s answers: %s" % (cmd, str(r)[:200]))
    r = ask(port, cmd="dirty_break_range", lo="80100000", hi="80100000")
    check(r and r["error"] == "invalid range", "dirty_break_range lo == hi: %s" % r)
    r = ask(port, cmd="dirty_break_state")
    check(r and r["paused"] is False and r["active"] is False, "dirty_break_state: %s" % r)
    r = ask(port, cmd="overlay_dump", lo=0, dir="pages")
    check(r and r["ok"] and all(os.path.getsize(os.path.join(WORKDIR, "pages", g["file"])) == g["size"]
                                for g in r["regions"]), "overlay_dump: %s" % str(r)[:300])
    for cmd in ("overlay_loader_status", "overlay_candidates", "overlay_native_ring", "overlay_shadow_dump",
                "overlay_shadow_detail", "overlay_native_block", "overlay_cps_probe", "autocompile_status",
                "overlay_native_on"):
        r = ask(port, cmd=cmd, id=51)
        check(r and list(r)[:2] == ["id", "ok"] and r["ok"], "%s answers: %s" % (cmd, str(r)[:200]))
    r = ask(port, cmd="bioscall_dump")
    check(r and r["total"] == 0 and r["unique"] == 0 and r["counts"] == [], "bioscall_dump: %s" % r)
    r = ask(port, cmd="hle_dump", tail=64)
    seqs = [e["seq"] for e in r["entries"]] if r else None
    check(r and r["ok"] and seqs == sorted(seqs) and len(seqs) == min(64, r["total"]), "hle_dump: %s" % str(r)[:300])
    r = ask(port, cmd="overlay_dump", dir="..")
    check(r and not r["ok"], "overlay_dump refuses ..: %s" % r)

    # BIOS, thread traces, the phase sampler and freeze_check on the running demo.
    r = ask(port, cmd="bios_info")
    check(r and r["bundled"] == 1 and r["crc32"] == "%08X" % zlib.crc32(bios) and r["match"] == 1
          and r["loaded_wordsum"] == "%08X" % (sum(struct.unpack("<%dI" % (len(bios) // 4), bios)) & 0xFFFFFFFF),
          "bios_info: %s" % r)
    r = ask(port, cmd="phase_profile", window=2)
    shares = sum(r[k] for k in ("interp_share", "native_share", "static_share", "gpu_share", "other_share")) if r else 0
    check(r and r["samples"] > 0 and abs(shares - 1) < 0.002, "phase_profile after two seconds: %s" % r)
    for cmd in ("thread_trace", "restore_trace", "sreg_trace_dump", "sreg_trace_find", "sreg_trace_stats",
                "probe_trace", "thread_ctx_ring", "irqctx_ring", "sp_ring", "d44_ring", "phase_hot", "idle_skip",
                "lockstep", "lockstep_func", "stack_profile", "ce_profile", "xlate", "freeze_check"):
        r = ask(port, cmd=cmd, id=52)
        check(r and list(r)[:2] == ["id", "ok"] and r["ok"], "%s answers: %s" % (cmd, str(r)[:200]))
    first = ask(port, cmd="unknown_dispatch_log")
    second = ask(port, cmd="unknown_dispatch_log")
    later = {e["phys"]: e["count"] for e in (second or {}).get("summary", [])}
    check(first and second and second["unique"] >= first["unique"]
          and all(later.get(e["phys"], 0) >= e["count"] for e in first["summary"]),
          "unknown_dispatch_log keeps its counts: %s / %s" % (str(first)[:200], str(second)[:200]))
    r = ask(port, cmd="freeze_check")
    check(r and r["frame_count"] > 0 and r["step_count"] == 0 and r["run_to"] == 0, "freeze_check: %s" % str(r)[:300])

    # Fuzz: random, truncated and oversized lines for a bounded time.
    rng = random.Random(1234)
    names = ["frame", "read_ram", "mem_words", "get_frame", "frame_range", "turbo", "record_frame",
             "set_snapshot", "read_frame_ram", "nope", "ping", ""]
    end = time.time() + 2.0
    sent = 0
    while time.time() < end:
        kind = rng.randrange(4)
        if kind == 0:
            line = bytes(rng.randrange(32, 127) for _ in range(rng.randrange(1, 200))) + b"\n"
        elif kind == 1:
            req = {"cmd": rng.choice(names), "id": rng.randrange(-5, 5),
                   rng.choice(["addr", "len", "count", "start", "end", "frame", "slot"]):
                   rng.choice([0, -1, 4096, "1F801800", "zz", 2 ** 40, "8001F000"])}
            line = json.dumps(req).encode()
            if rng.random() < 0.3:
                line = line[:rng.randrange(len(line))]  # truncated, no newline
            else:
                line += b"\n"
        elif kind == 2:
            line = b'{"cmd":"frame","pad":"' + b"x" * 10000 + b'"}\n'  # oversized
        else:
            line = b'{"cmd":"frame"'  # closed before a line ends
        try:
            raw = exchange(port, line, timeout=10)
            text = raw.decode("latin-1").strip()
            if text:
                json.loads(text)
            sent += 1
        except ValueError:
            check(False, "fuzz answer does not parse: %r -> %r" % (line[:80], raw[:200]))
        except OSError:
            pass
    check(proc.poll() is None, "the runner survived %d fuzz requests" % sent)
    r = ask(port, cmd="frame", id=14)
    check(r and r["ok"], "still answering after the fuzz round")

    quit_and_wait(proc, port)  # and its ordinary report
    # The debugger's quit ends the run as its last VBlank would: the sound,
    # the figures and the picture of the VBlank reached.
    with open(os.path.join(WORKDIR, "runner.log"), errors="replace") as f:
        log = f.read()
    check("quit by the debugger after VBlank" in log and "sound: " in log and "speed: " in log,
          "the run's end is printed: %s" % log[-400:])
    check(os.path.getsize(os.path.join(WORKDIR, "audio.wav")) > 44, "audio.wav written")
    check(any(n.startswith("frame_") and n.endswith(".png") for n in os.listdir(WORKDIR)), "the last picture written")
    print("figures: ping round trip %.0f us, read_ram of 2 MiB %.1f ms, fuzz requests %d" % (ping_us, read_ms, sent))
finally:
    if proc.poll() is None:
        proc.kill()
        proc.wait()

finish()

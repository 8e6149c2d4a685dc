#!/usr/bin/env python3
"""Compiles the guest code a game loaded at run time into overlay shards.

Reads the capture store (a JSON array of captured RAM windows), cuts each
window's executed code into functions at the addresses where calls entered
it, asks the recompiler (psxtovrel-game, our translator's overlay mode) for
their C, compiles it with tcc or gcc into a shared object and publishes it
into the shard cache beside its ".ranges" manifest:

  <out-dir>/<game id>/<gcc|tcc>/linux-x64/cg10_01fb86e9_gc<config hash>_f0/
      <region>_<window crc>.so, .ranges (and .resident below 0x10000)

Prints "PSX_SHARD_PUBLISHED <path>" once a shard and its manifest are both in
place, and "PSX_SHARD_RESULT ok=N failed=N skipped=N" last. A window that
cannot be read, translated, compiled or written is counted failed and named
on stderr; the exit code is then 1. A window whose shard is already published,
or whose every function needs a service shards lack, is counted skipped.

Environment: PSX_OVERLAY_CAPTURES and PSX_OVERLAY_CACHE_DIR stand in for
--captures and --out-dir when those are not given. The latest capture is read
first, then the store's history folder newest first; PSX_OVERLAY_LIVE_AUTOCOMPILE=1
(a run started by the game while it plays) reads only its newest files.
"""
import argparse
import base64
import binascii
import json
import os
import subprocess
import sys
import tempfile
import tomllib

ARCH = "linux-x64"
CODEGEN_VERSION = 10
CODEGEN_FINGERPRINT = 0x01FB86E9
FEATURES = 0
PROVENANCE = "# psxtovrel overlay provenance hosted-v1"
RESIDENT_TEXT = "psxtovrel bios resident shard v1\n"
KERNEL_AREA_END = 0x10000
PHYS = 0x1FFFFFFF
JR_RA = 0x03E00008
COMPILE_SECONDS = 300
LIVE_HISTORY_FILES = 16


class WindowError(Exception):
    """A window that cannot become a shard."""


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--captures", default=os.environ.get("PSX_OVERLAY_CAPTURES"))
    p.add_argument("--game-toml", default="game.toml")
    p.add_argument("--recompiler", required=True)
    p.add_argument("--runtime-include", required=True)
    p.add_argument("--project-root", default=".")
    p.add_argument("--out-dir", default=os.environ.get("PSX_OVERLAY_CACHE_DIR"))
    p.add_argument("--cps", action="store_true", help="the generated code continues at resume labels (always so)")
    p.add_argument("--compiler", choices=("tcc", "gcc"), default="gcc")
    p.add_argument("--tcc", default="tcc")
    args = p.parse_args(argv)
    if not args.captures or not args.out_dir:
        p.error("--captures and --out-dir (or PSX_OVERLAY_CAPTURES and PSX_OVERLAY_CACHE_DIR) are needed")
    return args


def project_path(root, path):
    return path if os.path.isabs(path) else os.path.join(root, path)


def cache_dir(args):
    """The flavour folder of this game and configuration."""
    toml_path = project_path(args.project_root, args.game_toml)
    with open(toml_path, "rb") as f:
        game_id = tomllib.load(f).get("game", {}).get("id", "")
    if not game_id or "/" in game_id or game_id in (".", ".."):
        raise WindowError(f"{toml_path}: no usable [game] id")
    out = subprocess.run([args.recompiler, "--config-hash", toml_path], capture_output=True, text=True,
                         timeout=COMPILE_SECONDS)
    if out.returncode != 0:
        raise WindowError(f"{toml_path}: {out.stderr.strip()}")
    config_hash = int(out.stdout.strip(), 16)
    tag = f"cg{CODEGEN_VERSION}_{CODEGEN_FINGERPRINT:08x}_gc{config_hash:08x}_f{FEATURES}"
    return os.path.join(args.out_dir, game_id, args.compiler, ARCH, tag)


def capture_files(captures):
    """The latest capture, then the history files, newest first.

    The history holds what the latest capture no longer shows: evidence
    preserved before a load overwrote it. A live run (the game is playing)
    reads only the newest LIVE_HISTORY_FILES of it, so its length stays
    bounded; windows already published are skipped before any work."""
    files = [captures] if os.path.exists(captures) else []
    history = captures + ".d"
    if os.path.isdir(history):
        found = []
        for name in os.listdir(history):
            path = os.path.join(history, name)
            if name.endswith(".json") and os.path.isfile(path):
                found.append((os.stat(path).st_mtime_ns, name, path))
        found.sort(reverse=True)
        if os.environ.get("PSX_OVERLAY_LIVE_AUTOCOMPILE") == "1":
            found = found[:LIVE_HISTORY_FILES]
        files += [path for _, _, path in found]
    return files


def addresses(items):
    return [int(a, 16) for a in items]


def read_windows(path):
    with open(path, "rb") as f:
        data = json.load(f)
    if not isinstance(data, list):
        raise WindowError(f"{path}: not a JSON array of windows")
    windows = []
    for w in data:
        try:
            load = int(w["load_addr"], 16)
            raw = base64.b64decode(w["bytes_b64"], validate=True)
            size, guard = int(w["size"]), int(w["guard_bytes"])
            if len(raw) != size or guard > size or load & 3:
                raise ValueError("size, guard bytes and data disagree")
            windows.append({"load": load, "bytes": raw[:size - guard], "executed": addresses(w["executed_pcs"]),
                            "entries": addresses(w["dispatch_entry_pcs"])})
        except (KeyError, ValueError, TypeError, binascii.Error) as e:
            raise WindowError(f"{path}: window {len(windows)}: {e}") from e
    return windows


def code_runs(window):
    """Runs of consecutive executed words inside the window: (address, length)."""
    start, end = window["load"], window["load"] + len(window["bytes"])
    runs = []
    for a in sorted(set(x for x in window["executed"] if start <= x < end)):
        if runs and runs[-1][0] + runs[-1][1] == a:
            runs[-1][1] += 4
        else:
            runs.append([a, 4])
    return [tuple(r) for r in runs]


def word_at(window, address):
    at = address - window["load"]
    if at < 0 or at + 4 > len(window["bytes"]):
        return None
    return int.from_bytes(window["bytes"][at:at + 4], "little")


def function_entries(window, runs):
    """The dispatch entries that begin functions.

    The dispatcher also enters code where a callee returns to its caller and
    where the interpreter stopped inside a function (a loop head, after an
    interrupt check); those are the caller's interior, reached through its
    resume labels. An entry begins a function when it begins a run of code,
    follows a "jr ra" and its delay slot, or is a jal target of the window's
    executed code."""
    jal_targets = set()
    for a, n in runs:
        for pc in range(a, a + n, 4):
            w = word_at(window, pc)
            if w is not None and w >> 26 == 3:
                jal_targets.add(((pc + 4) & 0xF0000000) | ((w & 0x03FFFFFF) << 2))
    starts = {a for a, _ in runs}
    return [e for e in window["entries"]
            if any(a <= e < a + n for a, n in runs)
            and (e in starts or word_at(window, e - 8) == JR_RA or e in jal_targets)]


def fnv1a64(data):
    h = 0xCBF29CE484222325
    for b in data:
        h = ((h ^ b) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def translate(args, window, runs, pair_id, work):
    window_bin = os.path.join(work, "window.bin")
    with open(window_bin, "wb") as f:
        f.write(window["bytes"])
    c_path = os.path.join(work, "shard.c")
    inside = function_entries(window, runs)
    cmd = [args.recompiler, "--overlay", window_bin, "--load-address", f"0x{window['load']:08X}",
           "--pair-id", f"0x{pair_id:016X}", "--out", c_path]
    for e in inside:
        cmd += ["--entry", f"0x{e:08X}"]
    for a, n in runs:
        cmd += ["--code", f"0x{a:08X}:{n}"]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=COMPILE_SECONDS)
    if out.returncode != 0:
        raise WindowError(f"recompiler: {out.stderr.strip()}")
    functions = []
    for line in out.stdout.splitlines():
        words = line.split()
        if words[:1] == ["function"]:
            functions.append((int(words[1], 16), int(words[2], 16)))
        elif words[:1] == ["skipped"]:
            print(f"compile_overlays: function {words[1]} left out: {' '.join(words[2:])}", file=sys.stderr)
    return c_path, functions


def compile_shard(args, c_path, so_path):
    include = args.runtime_include
    if args.compiler == "gcc":
        cmd = ["gcc", "-shared", "-fPIC", "-O2", "-std=c11", "-ffp-contract=off", "-I", include, "-o", so_path, c_path]
    else:
        cmd = [args.tcc, "-shared", "-I", include, "-o", so_path, c_path]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=COMPILE_SECONDS)
    if out.returncode != 0:
        tail = out.stderr.strip().splitlines()[-5:]
        raise WindowError(f"{args.compiler} failed: " + " | ".join(tail))


def manifest_text(window, functions, pair_id):
    base = window["load"]
    lines = [PROVENANCE, f"P {pair_id:016X}"]
    for entry, end in functions:
        code = window["bytes"][entry - base:end - base]
        lines.append(f"F {entry:08X} {binascii.crc32(code):08X}")
        lines.append(f"R {entry:08X} {end - entry:X}")
    return "\n".join(lines) + "\n"


PUBLISH_PREFIX = ".publish-"


def alive(signal_zero, number):
    try:
        signal_zero(number, 0)
    except (ProcessLookupError, OverflowError):  # none, or no process could have it
        return False
    except PermissionError:
        return True
    return True


def remove_stale_temporaries(folder):
    """Removes the temporaries of writers that are gone. A temporary is named
    ".publish-<writer's process group>-*" (older ones carry the writer's
    process id), so the program, which ends a compile's whole group when it
    exits, removes those of the group it ended; a compile killed otherwise
    leaves its file for the next compile into the folder."""
    for name in os.listdir(folder):
        if not name.startswith(PUBLISH_PREFIX):
            continue
        number = name[len(PUBLISH_PREFIX):].split("-", 1)[0]
        if number.isdigit() and (int(number) == os.getpgrp() or alive(os.killpg, int(number))
                                 or alive(os.kill, int(number))):
            continue
        try:
            os.unlink(os.path.join(folder, name))
        except FileNotFoundError:
            pass


def write_whole(path, data):
    """Writes under a temporary name in the same folder, then renames."""
    folder = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(prefix=f"{PUBLISH_PREFIX}{os.getpgrp()}-", dir=folder)
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def build_window(args, window, folder):
    """The published shard's path, or None when there is nothing to publish."""
    runs = code_runs(window)
    if not runs:
        return None
    region = window["load"] & PHYS
    name = f"{region:08X}_{binascii.crc32(window['bytes']):08X}"
    so_path = os.path.join(folder, name + ".so")
    if os.path.exists(so_path) and os.path.exists(os.path.join(folder, name + ".ranges")):
        return None
    pair_id = fnv1a64(window["bytes"] + region.to_bytes(4, "little"))
    with tempfile.TemporaryDirectory(prefix="psx-shard-") as work:
        c_path, functions = translate(args, window, runs, pair_id, work)
        if not functions:
            return None
        built = os.path.join(work, "shard.so")
        compile_shard(args, c_path, built)
        with open(built, "rb") as f:
            shard = f.read()
        # The manifest first: a shard without its manifest is never indexed,
        # and once the shard is renamed into place both are complete.
        write_whole(os.path.join(folder, name + ".ranges"), manifest_text(window, functions, pair_id).encode())
        if region < KERNEL_AREA_END:
            write_whole(os.path.join(folder, name + ".resident"), RESIDENT_TEXT.encode())
        write_whole(so_path, shard)
    return os.path.realpath(so_path)  # the loader takes shards under the canonical cache root


def main(argv):
    args = parse_args(argv)
    ok = failed = skipped = 0
    try:
        folder = cache_dir(args)
        os.makedirs(folder, mode=0o755, exist_ok=True)
        remove_stale_temporaries(folder)
        windows = []
        for path in capture_files(args.captures):
            try:
                windows += read_windows(path)
            except (OSError, ValueError, WindowError) as e:
                print(f"compile_overlays: capture {path} unreadable: {e}", file=sys.stderr)
                failed += 1
    except (OSError, ValueError, WindowError, subprocess.SubprocessError) as e:
        print(f"compile_overlays: {e}", file=sys.stderr)
        print(f"PSX_SHARD_RESULT ok=0 failed={failed + 1} skipped=0", flush=True)
        return 1
    for window in windows:
        try:
            published = build_window(args, window, folder)
        except (OSError, WindowError, subprocess.SubprocessError) as e:
            print(f"compile_overlays: window 0x{window['load']:08X}: {e}", file=sys.stderr)
            failed += 1
            continue
        if published is None:
            skipped += 1
            continue
        ok += 1
        print(f"PSX_SHARD_PUBLISHED {published}", flush=True)
    print(f"PSX_SHARD_RESULT ok={ok} failed={failed} skipped={skipped}", flush=True)
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

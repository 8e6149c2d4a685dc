#!/usr/bin/python3
"""Runs clang-tidy with the checks of .clang-tidy over the product sources.

Usage: /usr/bin/python3 scripts/tidy.py [--build DIR] [-j N] [path...]

Reads DIR/compile_commands.json (default build/, or $PSX_TIDY_BUILD_DIR) of a
built tree (some sources include headers the build writes), so build first:
bash scripts/build.sh. The product folders are the layers of CMakeLists.txt
(platform, the core, the layers above); generated/, tests, tools and
benchmarks are left out. Paths (files or folders) narrow the run. Findings
in the product headers count too, each once. Exit status 1 when there is a
finding or a file does not compile, 0 when the tree is clean.

The libraries build in unity batches with GCC's precompiled headers, so the
database lists batch files: each batch becomes its member sources with the
batch's command, and the precompiled header's text is included instead of
GCC's binary (clang cannot read it). The database clang-tidy reads is
DIR/tidy/compile_commands.json.

It runs $PSX_JOBS (else all cores) clang-tidy processes at once. A whole run
parses every product source on its own (632 files): about 15 minutes on 2
cores (892 s under `taskset -c 0,1`, 1,670 CPU seconds), 12 with 6 jobs on a
busy machine. CI, which must stay under 20 minutes on 2 cores with its 17 to
18 of today, does not run it: run it before landing a change (paths narrow it
to what the change touched).
"""

import argparse
import collections
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import psx_layout  # noqa: E402

ROOT = psx_layout.ROOT
TIDY = shutil.which("clang-tidy-14") or shutil.which("clang-tidy")
DIAG = re.compile(r"^(/[^:]+):(\d+):(\d+): (warning|error): (.*?)(?: \[([^\]]+)\])?$")


def product_file(path, folders):
    rel = os.path.relpath(path, ROOT)
    return rel.split(os.sep, 1)[0] in folders and rel.endswith((".c", ".cpp"))


def unity_members(batch):
    with open(batch, encoding="utf-8") as f:
        return re.findall(r'^#include "([^"]+)"', f.read(), re.M)


def batch_folder(build, batch):
    """The source folder of a unity batch: <build>/gpu/opengl/CMakeFiles/... -> gpu/opengl.

    The mods libraries build in <build>/mods_library (the top CMakeLists.txt says why)."""
    rel = os.path.relpath(batch.split("/CMakeFiles/", 1)[0], build)
    top, _, rest = rel.partition(os.sep)
    return os.path.join("mods" if top == "mods_library" else top, rest)


def pch_text_copy(pch, out_dir):
    """A copy of CMake's precompiled-header text without GCC's binary beside it."""
    name = hashlib.sha1(pch.encode()).hexdigest()[:12] + os.path.splitext(pch)[1]
    copy = os.path.join(out_dir, name)
    if not os.path.exists(pch):
        sys.exit("tidy: %s is missing: configure the build folder again (bash scripts/build.sh)" % pch)
    with open(pch, encoding="utf-8") as f:
        text = f.read()
    if os.path.exists(copy):
        with open(copy, encoding="utf-8") as f:
            if f.read() == text:
                return copy
    with open(copy, "w", encoding="utf-8") as f:
        f.write(text)
    return copy


def tidy_command(args, source, pch_dir):
    out = []
    i = 0
    while i < len(args):
        a = args[i]
        if a == "-include" and i + 1 < len(args) and "/cmake_pch." in args[i + 1]:
            out += ["-include", pch_text_copy(args[i + 1], pch_dir)]
            i += 2
            continue
        if a == "-o" and i + 1 < len(args):
            i += 2
            continue
        if a == "-Winvalid-pch":
            i += 1
            continue
        out.append(a)
        i += 1
    out[-1] = source  # the source is the command's last argument
    return out


def make_database(build, folders, narrow):
    with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as f:
        entries = json.load(f)
    tidy_dir = os.path.join(build, "tidy")
    pch_dir = os.path.join(tidy_dir, "pch")
    os.makedirs(pch_dir, exist_ok=True)
    out, seen = [], set()
    for e in entries:
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        source = os.path.normpath(os.path.join(e["directory"], e["file"]))
        if "/Unity/unity_" not in source:
            sources = [source]
        elif os.path.exists(source):
            sources = unity_members(source)
        elif wanted(os.path.join(ROOT, batch_folder(build, source)), narrow, True):
            sys.exit("tidy: %s is missing: configure the build folder again (bash scripts/build.sh)" % source)
        else:
            continue
        for s in sources:
            if product_file(s, folders) and wanted(s, narrow) and s not in seen:
                seen.add(s)
                out.append({"directory": e["directory"], "file": s, "arguments": tidy_command(args, s, pch_dir)})
    with open(os.path.join(tidy_dir, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(out, f, indent=1)
    return tidy_dir, [e["file"] for e in out]


def wanted(path, narrow, folder=False):
    """Whether `path` lies in one of the narrowing paths (a folder: or holds one)."""
    rel = os.path.relpath(path, ROOT)
    inside = lambda a, b: a == b or a.startswith(b.rstrip("/") + "/")  # noqa: E731
    return not narrow or any(inside(rel, n) or (folder and inside(n, rel)) for n in narrow)


def run_one(tidy_dir, header_filter, source):
    cmd = [TIDY, "-p", tidy_dir, "--quiet", "--header-filter=" + header_filter,
           "--extra-arg=-Wno-unknown-warning-option", source]
    p = subprocess.run(cmd, cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return source, p.returncode, p.stdout


def main():
    ap = argparse.ArgumentParser(description="clang-tidy over the product sources (see .clang-tidy)")
    ap.add_argument("--build", default=os.environ.get("PSX_TIDY_BUILD_DIR", "build"))
    ap.add_argument("-j", "--jobs", type=int, default=int(os.environ.get("PSX_JOBS", "0")) or os.cpu_count())
    ap.add_argument("paths", nargs="*", help="files or folders (relative to the source root) to check alone")
    a = ap.parse_args()
    if not TIDY:
        sys.exit("tidy: clang-tidy is not installed (bash scripts/install-deps.sh installs it)")
    build = os.path.abspath(os.path.join(ROOT, a.build))
    if not os.path.exists(os.path.join(build, "compile_commands.json")):
        sys.exit("tidy: %s has no compile_commands.json: build it first (bash scripts/build.sh)" % build)
    folders = psx_layout.product_folders()
    narrow = [os.path.normpath(p) for p in a.paths]
    start = time.monotonic()
    tidy_dir, files = make_database(build, folders, narrow)
    if not files:
        sys.exit("tidy: no product source matches %s" % " ".join(a.paths))
    files.sort(key=lambda f: -os.path.getsize(f))  # the longest first, for an even end
    header_filter = "^%s/(%s)/" % (re.escape(ROOT), "|".join(folders))

    findings = {}  # (file, line, column, check) -> the report with its code excerpt
    failed = []  # runs that ended badly without a report (a crash of clang-tidy)
    with ThreadPoolExecutor(max_workers=a.jobs) as pool:
        for source, code, output in pool.map(lambda f: run_one(tidy_dir, header_filter, f), files):
            current, reported = None, False
            for line in output.splitlines():
                m = DIAG.match(line)
                if m:
                    reported = True
                    key = (m.group(1), int(m.group(2)), int(m.group(3)), m.group(6) or m.group(4))
                    current = None if key in findings else findings.setdefault(key, [line])
                elif current is not None and not re.match(r"^\d+ (warnings?|errors?) generated", line):
                    current.append(line)
            if code != 0 and not reported:
                failed.append((source, output))
    for source, output in failed:
        print("tidy: clang-tidy failed on %s:\n%s" % (os.path.relpath(source, ROOT), output))
    for key in sorted(findings):
        print("\n".join(findings[key]))
    checks = collections.Counter(key[3] for key in findings)
    summary = ", ".join("%s %d" % kv for kv in sorted(checks.items()))
    print("tidy: %d files, %d findings%s (%.0f s, %d jobs)" % (
        len(files), len(findings), " (" + summary + ")" if summary else "", time.monotonic() - start, a.jobs),
        file=sys.stderr)
    sys.exit(1 if findings or failed else 0)


if __name__ == "__main__":
    main()

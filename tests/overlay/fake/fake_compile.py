#!/usr/bin/python3
"""A stand-in for the overlay compile command, steered by its arguments.

--output FILE      copy FILE's bytes to stdout as they stand
--args-dump FILE   write argv[1:], each ended by a NUL
--env-dump FILE    write the four autocompile variables, "KEY=value" lines
                   ("KEY unset" when missing)
--pids FILE        start a child in the group that ignores SIGTERM and one
                   that leaves the group holding stdout; write all pids
--temporary FOLDER leave a half-written temporary in FOLDER, named as the
                   toolchain names one (after its process group)
--sleep SECONDS    sleep before exiting
--exit CODE        exit code (default 0)
"""
import os
import signal
import sys
import time

VARS = ("PSX_OVERLAY_CACHE_DIR", "PSX_OVERLAY_CAPTURES", "PSX_OVERLAY_LIVE_AUTOCOMPILE", "PSX_OVERLAY_FLAVOR")


def child(leave_group):
    pid = os.fork()
    if pid:
        return pid
    if leave_group:
        os.setsid()
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    time.sleep(60)
    os._exit(0)


def main(argv):
    opts = {}
    it = iter(argv[1:])
    for flag in it:
        if flag.startswith("--") and flag[2:] in ("output", "args-dump", "env-dump", "temporary", "pids", "sleep",
                                                  "exit"):
            opts[flag[2:]] = next(it)
    if "args-dump" in opts:
        with open(opts["args-dump"], "wb") as f:
            f.write(b"".join(os.fsencode(a) + b"\0" for a in argv[1:]))
    if "env-dump" in opts:
        with open(opts["env-dump"], "w") as f:
            for k in VARS:
                v = os.environ.get(k)
                f.write(f"{k} unset\n" if v is None else f"{k}={v}\n")
    if "temporary" in opts:
        os.makedirs(opts["temporary"], exist_ok=True)
        with open(os.path.join(opts["temporary"], f".publish-{os.getpgrp()}-partial"), "wb") as f:
            f.write(b"half a shard")
    if "pids" in opts:
        pids = [os.getpid(), child(False), child(True)]
        with open(opts["pids"] + ".tmp", "w") as f:
            f.write(" ".join(map(str, pids)))
        os.rename(opts["pids"] + ".tmp", opts["pids"])
    if "output" in opts:
        with open(opts["output"], "rb") as f:
            sys.stdout.buffer.write(f.read())
        sys.stdout.flush()
    if "sleep" in opts:
        time.sleep(float(opts["sleep"]))
    return int(opts.get("exit", "0"))


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""Reads one JSON text per line from the file named by its argument and writes each back as
Python's json module writes it without white space (keys in their order,
non-ASCII kept), or "BAD <reason>" when the line is not a JSON object."""
import json
import sys

for line in open(sys.argv[1], encoding="utf-8").read().split("\n"):
    if not line:
        continue
    try:
        value = json.loads(line)
        if not isinstance(value, dict):
            raise ValueError("not an object")
        out = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
    except ValueError as e:
        out = "BAD %s" % e
    sys.stdout.buffer.write(out.encode("utf-8") + b"\n")
    sys.stdout.flush()

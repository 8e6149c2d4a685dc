#!/usr/bin/env python3
"""The list of every environment switch in docs/environment.md, made from the
switch table in platform/env/env_switches_*.inc: one section per group of
rows (the comment line that opens the group), one row per switch with when it
is read, its rule (the words of platform/env/env_rules.h) and the comment
written above it.

  scripts/env_doc.py           rewrites the list in docs/environment.md
  scripts/env_doc.py --check   fails when the page's list differs from the table
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PAGE = os.path.join(ROOT, "docs", "environment.md")
TABLES = ["core", "front", "state", "netplay"]
BEGIN = "<!-- The list below is made by scripts/env_doc.py from platform/env; do not edit it by hand. -->"
ROW = re.compile(r"PSX_ENV_ROW\((\w+),\s*(\w+),\s*(.*)\)\s*$")


def groups_of(name):
    """(heading, [(switch, when, rule, note)]) in the table's order."""
    text = open(os.path.join(ROOT, "platform", "env", "env_switches_%s.inc" % name)).read()
    groups, current = [], None
    blocks = re.split(r"\n\s*\n", text)
    for block in blocks:
        lines = [l.strip() for l in block.strip().split("\n") if l.strip()]
        if not lines:
            continue
        comments = []
        rows = []
        joined = []
        for l in lines:
            if l.startswith("//") and not joined:
                comments.append(l[2:].strip())
            elif l.startswith("//"):
                joined.append(l)
            else:
                joined.append(l)
        if not any("PSX_ENV_ROW" in l for l in joined):
            continue
        heading = comments[0] if comments else (current or "")
        current = heading
        note = []
        buf = ""
        for l in joined:
            if l.startswith("//"):
                note.append(l[2:].strip())
                continue
            buf = (buf + " " + l).strip()
            m = ROW.match(buf)
            if m:
                rows.append((m.group(1), m.group(2), m.group(3).strip(), " ".join(note)))
                note, buf = [], ""
        # Comment lines after the heading and before the first row belong to that row.
        if len(comments) > 1 and rows:
            first = rows[0]
            rows[0] = (first[0], first[1], first[2], " ".join(comments[1:] + ([first[3]] if first[3] else [])))
        groups.append((heading, rows))
    return groups


def listing():
    out = [BEGIN, ""]
    out.append("`when`: `Once` is read at the first use and kept; `Boot` again at every boot; `Call` at every use.")
    out.append("")
    for name in TABLES:
        for heading, rows in groups_of(name):
            out.append("### " + heading.rstrip("."))
            out.append("")
            out.append("| switch | when | rule | note |")
            out.append("|---|---|---|---|")
            for switch, when, rule, note in rows:
                out.append("| `%s` | %s | `%s` | %s |" % (switch, when, rule.replace("|", "\\|"), note.replace("|", "\\|")))
            out.append("")
    return "\n".join(out).rstrip("\n") + "\n"


def main():
    page = open(PAGE).read()
    at = page.find(BEGIN)
    head = page if at < 0 else page[:at]
    wanted = head.rstrip("\n") + "\n\n" + listing()
    if "--check" in sys.argv[1:]:
        if page != wanted:
            sys.stderr.write("docs/environment.md: the list of switches differs from platform/env "
                             "(run scripts/env_doc.py)\n")
            return 1
        return 0
    open(PAGE, "w").write(wanted)
    return 0


if __name__ == "__main__":
    sys.exit(main())

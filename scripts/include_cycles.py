#!/usr/bin/python3
"""Fails when an include loop among the product's units is too large.

A unit is a header and the source of the same stem in the same folder
(runtime/bus/memory.h with runtime/bus/memory.cpp). Unit A points at unit B
when a file of A includes a header of B. A loop of units is a strongly
connected component of that graph: units that all reach each other through
includes, so none of them can be read, changed or tested without the others.
The check fails when a component holds more than the limit and prints its
units; with --report it prints the largest components and passes.

Usage: include_cycles.py [--root DIR] [--limit N] [--report]
"""

import argparse
import os
import re
import sys

PRODUCT_FOLDERS = ("runtime", "gpu", "devices", "disc", "config", "frontend", "state", "netplay",
                   "overlay", "mods", "launcher", "diagnostics", "platform")
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def unit_of(path):
    return os.path.splitext(path)[0]


def read_graph(root):
    """Returns {unit: set of units it includes} over the product folders."""
    files = []
    for folder in PRODUCT_FOLDERS:
        for base, _dirs, names in os.walk(os.path.join(root, folder)):
            for name in names:
                if name.endswith(SOURCE_SUFFIXES):
                    files.append(os.path.relpath(os.path.join(base, name), root))
    known = set(files)
    graph = {unit_of(f): set() for f in files}
    for f in files:
        with open(os.path.join(root, f), encoding="utf-8", errors="replace") as text:
            for line in text:
                match = INCLUDE.match(line)
                if match and match.group(1) in known:
                    target = unit_of(match.group(1))
                    if target != unit_of(f):
                        graph[unit_of(f)].add(target)
    return graph


def components(graph):
    """Tarjan's strongly connected components, without recursion."""
    index = {}
    low = {}
    on_stack = set()
    stack = []
    found = []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            advanced = False
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter
                    counter += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                    advanced = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                found.append(sorted(members))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(__file__), ".."))
    parser.add_argument("--limit", type=int, default=10, help="largest loop allowed, in units")
    parser.add_argument("--report", action="store_true", help="list the largest loops and pass")
    args = parser.parse_args()
    loops = sorted((c for c in components(read_graph(args.root)) if len(c) > 1), key=len, reverse=True)
    largest = len(loops[0]) if loops else 1
    if args.report:
        for loop in loops[:5]:
            print(f"{len(loop)} units: {' '.join(loop)}")
        print(f"include loops: largest {largest} units")
        return 0
    offending = [loop for loop in loops if len(loop) > args.limit]
    for loop in offending:
        print(f"include loop of {len(loop)} units (more than {args.limit}):", file=sys.stderr)
        for member in loop:
            print(f"  {member}", file=sys.stderr)
    if offending:
        return 1
    print(f"include loops: largest {largest} units (limit {args.limit})")
    return 0


if __name__ == "__main__":
    sys.exit(main())

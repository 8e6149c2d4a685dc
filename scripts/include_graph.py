#!/usr/bin/python3
"""The include graph of the product folders by family, as Graphviz DOT.

Usage: /usr/bin/python3 scripts/include_graph.py [--dot FILE] [--svg FILE]

Reads every #include line of the product folders (the layers of
CMakeLists.txt: platform, the core, the layers above). A node is a family
folder (runtime/bus; the files at a Layout folder's top are the node
"runtime"), drawn inside its Layout folder's box, the boxes inside their
layer's. An edge A -> B means files of A include headers of B; its width and
tooltip give the number of include lines. An edge that runs up a layer (the
core including a header of the layers above, say) is drawn red. Writes the
DOT text to FILE or stdout; --svg renders it with Graphviz's dot (the Debian
package graphviz). docs/include_graph.svg is made with
  /usr/bin/python3 scripts/include_graph.py --svg docs/include_graph.svg
"""

import argparse
import collections
import math
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import psx_layout  # noqa: E402

ROOT = psx_layout.ROOT
INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]', re.M)
SOURCES = (".h", ".hpp", ".c", ".cpp", ".inc")
LAYER_LABELS = {"base": "host layer", "core": "core", "upper": "upper layer"}
LAYER_COLOURS = {"base": "#f2f2f2", "core": "#e8f0fa", "upper": "#f6efe2"}


def family(path):
    """runtime/bus/memory.h -> runtime/bus; runtime/psx_contract.h -> runtime."""
    parts = path.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def scan(folders):
    """{(from family, to family): include lines} over the sources of `folders`."""
    edges = collections.Counter()
    families = set()
    for top in folders:
        for dirpath, _, names in os.walk(os.path.join(ROOT, top)):
            for name in names:
                if not name.endswith(SOURCES):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, ROOT).replace(os.sep, "/")
                src = family(rel)
                families.add(src)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    if inc.split("/", 1)[0] not in folders or "/" not in inc:
                        continue
                    if not os.path.exists(os.path.join(ROOT, inc)):
                        continue
                    dst = family(inc)
                    families.add(dst)
                    if dst != src:
                        edges[(src, dst)] += 1
    return families, edges


# scripts/check_layers.sh keeps an order inside the layers as well: the
# core's other folders see diagnostics/ only through its top
# (diagnostics/debug_hooks.h), config/ includes nothing above the core, and
# state/, netplay/ and overlay/ include nothing of frontend/ or launcher/
# (mods/, frontend/ and launcher/ include each other). As tiers over the
# layers' own: an include into a higher tier is drawn red, and each tier's rows
# stand above the tiers below.
TIER_OF_LAYER = {"base": 0, "core": 1, "upper": 4}
TIER_OF_FOLDER = {"diagnostics": 2, "config": 3, "mods": 5, "frontend": 5, "launcher": 5}
CORE_VIEW_OF_DIAGNOSTICS = "diagnostics"  # the family of diagnostics/debug_hooks.h


def top_of(fam):
    return fam.split("/", 1)[0]


def dot_text(layers, families, edges):
    layer_of = {top: layer for layer, folders in layers for top in folders}
    folder_tier = lambda top: TIER_OF_FOLDER.get(top, TIER_OF_LAYER[layer_of[top]])  # noqa: E731
    tier = lambda fam: TIER_OF_LAYER["core"] if fam == CORE_VIEW_OF_DIAGNOSTICS else folder_tier(top_of(fam))  # noqa: E731
    ident = lambda fam: '"%s"' % fam  # noqa: E731
    # nodesep also spaces the routing points of the long edges: at dot's
    # default the picture comes out three times as wide.
    out = [
        "// Made by scripts/include_graph.py: the product folders' include graph by family.",
        "digraph include_graph {",
        '  graph [rankdir=TB, newrank=true, fontname="Helvetica", fontsize=16, nodesep=0.05, ranksep=0.9, '
        'label="Include graph by family: A -> B where files of A include headers of B; width = include lines; '
        'red = an include up the layers\' order", labelloc=t];',
        '  node [shape=box, style="rounded,filled", fillcolor=white, fontname="Helvetica", fontsize=11];',
        '  edge [color="#50607080", arrowsize=0.5];',
    ]
    tops = [top for _, folders in layers for top in folders if any(top_of(f) == top for f in families)]
    for top in tops:
        layer = layer_of[top]
        out.append('  subgraph "cluster_%s" {' % top)
        out.append('    label="%s/ (%s)"; style="rounded,filled"; fillcolor="%s"; color="#909090"; fontsize=14;' % (
            top, LAYER_LABELS[layer], LAYER_COLOURS[layer]))
        out.append("    rank=same;")
        for fam in sorted(f for f in families if top_of(f) == top):
            label = fam.split("/", 1)[1] if "/" in fam else "(top)"
            out.append('    %s [label="%s", tooltip="%s"];' % (ident(fam), label, fam))
        out.append("  }")
    # Each tier's rows rank below every row of the tier above: an invisible
    # node between two tiers that every family of the upper one points to and
    # that points to every family of the lower one.
    tiers = sorted({folder_tier(top) for top in tops}, reverse=True)
    for upper, lower in zip(tiers, tiers[1:]):
        gate = '"gate_%d_%d"' % (upper, lower)
        out.append('  %s [shape=point, style=invis, width=0, label=""];' % gate)
        for fam in sorted(f for f in families if folder_tier(top_of(f)) == upper):
            out.append("  %s -> %s [style=invis];" % (ident(fam), gate))
        for fam in sorted(f for f in families if folder_tier(top_of(f)) == lower):
            out.append("  %s -> %s [style=invis];" % (gate, ident(fam)))
    for (src, dst), count in sorted(edges.items()):
        attrs = ["penwidth=%.2f" % (0.4 + 0.7 * math.log2(count)), "weight=%d" % count,
                 'tooltip="%s -> %s: %d include line%s"' % (src, dst, count, "" if count == 1 else "s")]
        if tier(dst) > tier(src):
            attrs.append('color="#e00000"')
        if folder_tier(top_of(dst)) > folder_tier(top_of(src)):
            attrs.append("constraint=false")  # the core's includes of diagnostics/debug_hooks.h: no rank
        out.append("  %s -> %s [%s];" % (ident(src), ident(dst), ", ".join(attrs)))
    out.append("}")
    return "\n".join(out) + "\n", sum(1 for (s, d) in edges if tier(d) > tier(s))


def main():
    ap = argparse.ArgumentParser(description="the product folders' include graph by family (Graphviz DOT)")
    ap.add_argument("--dot", help="write the DOT text here (default: standard output unless --svg)")
    ap.add_argument("--svg", help="render the graph with dot into this SVG file")
    a = ap.parse_args()
    layers = psx_layout.layers()
    folders = [f for _, fs in layers for f in fs]
    families, edges = scan(folders)
    text, up = dot_text(layers, families, edges)
    if a.dot:
        with open(a.dot, "w", encoding="utf-8") as f:
            f.write(text)
    elif not a.svg:
        sys.stdout.write(text)
    if a.svg:
        svg = subprocess.run(["dot", "-Tsvg"], input=text.encode(), stdout=subprocess.PIPE, check=True).stdout
        with open(a.svg, "wb") as f:
            f.write(svg)
    print("include graph: %d families, %d edges (%d include lines), %d up the layers' order" % (
        len(families), len(edges), sum(edges.values()), up), file=sys.stderr)


if __name__ == "__main__":
    main()

"""The source folders by layer, as the top CMakeLists.txt lists them.

scripts/tidy.py and scripts/include_graph.py read the layers from there, so a
folder added to a layer in CMake is picked up by both.
"""

import os
import re

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

# Layer variables of CMakeLists.txt, lowest first.
_LAYER_VARS = (("base", "PSX_BASE_SUBSYSTEMS"), ("core", "PSX_CORE_SUBSYSTEMS"), ("upper", "PSX_UPPER_SUBSYSTEMS"))


def layers(root=ROOT):
    """[(layer name, [folders...]), ...] from the lowest layer up."""
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    out = []
    for name, var in _LAYER_VARS:
        m = re.search(r"set\(\s*%s\s+([^)]*)\)" % var, text)
        if not m:
            raise SystemExit("CMakeLists.txt sets no %s" % var)
        out.append((name, m.group(1).split()))
    return out


def product_folders(root=ROOT):
    """Every product folder, lowest layer first."""
    return [folder for _, folders in layers(root) for folder in folders]

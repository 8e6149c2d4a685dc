#!/usr/bin/python3
"""scripts/include_cycles.py over small trees: what a unit is, what a loop is,
and where the limit falls.

Usage: include_cycles_test.py <path of include_cycles.py>
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..",
                                                                 "scripts", "include_cycles.py")


def write_tree(root, files):
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as out:
            out.write("#pragma once\n" if path.endswith(".h") else "")
            for inc in includes:
                out.write(inc + "\n" if inc.startswith("#") else f'#include "{inc}"\n')


def ring(count, folder="runtime/ring"):
    """count units: each header alone, each source including the next unit's header."""
    files = {}
    for i in range(count):
        files[f"{folder}/u{i}.h"] = ["#include <cstdint>"]
        files[f"{folder}/u{i}.cpp"] = [f"{folder}/u{i}.h", f"{folder}/u{(i + 1) % count}.h"]
    return files


def run(files, *args):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        return subprocess.run([sys.executable, SCRIPT, "--root", root, *args], capture_output=True, text=True)


class IncludeCycles(unittest.TestCase):
    def test_a_loop_of_more_than_the_limit_fails_and_names_its_units(self):
        result = run(ring(11))
        self.assertEqual(result.returncode, 1)
        self.assertIn("include loop of 11 units (more than 10)", result.stderr)
        for i in range(11):
            self.assertIn(f"runtime/ring/u{i}\n", result.stderr)

    def test_a_loop_at_the_limit_passes(self):
        result = run(ring(10))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("largest 10 units (limit 10)", result.stdout)

    def test_the_limit_is_a_setting(self):
        self.assertEqual(run(ring(4), "--limit", "3").returncode, 1)
        self.assertEqual(run(ring(4), "--limit", "4").returncode, 0)

    def test_a_header_and_its_source_are_one_unit(self):
        # No file includes itself back, yet a.cpp needs b and b.cpp needs a.
        files = {"gpu/a.h": [], "gpu/a.cpp": ["gpu/a.h", "gpu/b.h"], "gpu/b.h": [], "gpu/b.cpp": ["gpu/b.h", "gpu/a.h"]}
        result = run(files, "--limit", "1")
        self.assertEqual(result.returncode, 1)
        self.assertIn("include loop of 2 units", result.stderr)

    def test_a_header_without_a_source_of_its_stem_ends_the_loop(self):
        # The hooks-header way: the lower side includes a header no source of
        # that stem stands behind, so nothing leads back.
        files = {
            "runtime/core.h": [],
            "runtime/core.cpp": ["runtime/core.h", "diagnostics/hooks.h"],
            "diagnostics/hooks.h": ["#include <cstdint>"],
            "diagnostics/server.h": ["diagnostics/hooks.h"],
            "diagnostics/server.cpp": ["diagnostics/server.h", "runtime/core.h"],
        }
        result = run(files, "--limit", "1")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("largest 1 units", result.stdout)

    def test_only_the_product_folders_and_known_files_count(self):
        files = ring(12, folder="tests/ring")  # tests/ is not a product folder
        files["runtime/x.h"] = ["runtime/missing.h", "#include <vector>", "// #include \"runtime/x.h\""]
        files["runtime/x.cpp"] = ["runtime/x.h"]
        self.assertEqual(run(files).returncode, 0)

    def test_the_report_lists_the_largest_loops_and_passes(self):
        files = ring(12)
        files.update(ring(3, folder="frontend/small"))
        result = run(files, "--report")
        self.assertEqual(result.returncode, 0)
        lines = result.stdout.splitlines()
        self.assertTrue(lines[0].startswith("12 units: runtime/ring/u0 "), lines[0])
        self.assertTrue(lines[1].startswith("3 units: frontend/small/u0 "), lines[1])
        self.assertEqual(lines[-1], "include loops: largest 12 units")


if __name__ == "__main__":
    unittest.main()

"""scripts/check-layers on a copy of the tree with one include planted.

The copy as it is must pass; each planted include (or file) must fail, and
the failure must name the planted line.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-layers")
CHECKED = ("src", "tests", "fuzz", "bench")

# (what is planted, file it goes in, the include line). Each must fail.
PLANTS = [
    ("fuzz includes the Windows backend", "fuzz/decimal_fuzz.cc",
     '#include "platform/win32/win_platform.h"'),
    ("fuzz includes a bench file", "fuzz/decimal_fuzz.cc",
     '#include "bench/disk/disk_bench.h"'),
    ("fuzz includes a test of its own", "fuzz/decimal_fuzz.cc",
     '#include "e2e/agent_test.h"'),
    ("bench includes the Windows backend", "bench/disk/disk_bench.cc",
     '#include "platform/win32/win_file_system.h"'),
    ("bench includes a fuzz file", "bench/disk/disk_bench.cc",
     '#include "fuzz/fuzz_support.h"'),
    ("a collector includes a fuzz file", "src/collector/cpu/cpu.cc",
     '#include "fuzz_support.h"'),
    ("a collector includes a bench file", "src/collector/cpu/cpu.cc",
     '#include "bench/disk/disk_bench.h"'),
    ("a collector test includes a fuzz file",
     "tests/collector/cpu/cpu_rule_test.cc", '#include "fuzz/fuzz_support.h"'),
    ("a collector includes the driver", "src/collector/cpu/cpu.cc",
     '#include "run_flow.h"'),
    ("a collector includes test support", "src/collector/cpu/cpu.cc",
     '#include "support/temp_dir.h"'),
    ("a collector includes a header of no known folder",
     "src/collector/cpu/cpu.cc", '#include "gui/page.h"'),
    ("the console includes the agent's driver", "src/console/html.cc",
     '#include "run_flow.h"'),
    ("the database layer includes the console", "src/storage_db/db_pool.cc",
     '#include "console/html.h"'),
    ("the console includes <unistd.h>", "src/console/html.cc",
     "#include <unistd.h>"),
    ("a collector includes <windows.h>", "src/collector/cpu/cpu.cc",
     "#include <windows.h>"),
    ("a collector includes <winreg.h>", "src/collector/cpu/cpu.cc",
     "#include <winreg.h>"),
    ("a collector includes <unistd.h>", "src/collector/cpu/cpu.cc",
     "#include <unistd.h>"),
    ("a report file includes <sys/stat.h>", "src/report/cache_file.cc",
     "#include <sys/stat.h>"),
    ("the simulated machine includes <windows.h>",
     "src/platform/sim/sim_platform.cc", "#include <windows.h>"),
    ("the Windows backend includes <dirent.h>",
     "src/platform/win32/win_platform.cc", "#include <dirent.h>"),
    ("a collector test includes <windows.h>",
     "tests/collector/cpu/cpu_rule_test.cc", "#include <windows.h>"),
    ("the Linux entry point includes the Windows backend", "src/main.cc",
     '#include "platform/win32/win_platform.h"'),
]


def copy_tree(into):
    """The .h and .cc files of the checked folders, and the script."""
    for top in CHECKED:
        shutil.copytree(
            os.path.join(ROOT, top), os.path.join(into, top),
            ignore=lambda folder, names: [
                n for n in names
                if not os.path.isdir(os.path.join(folder, n))
                and not n.endswith((".h", ".cc"))])


def run_check(root):
    return subprocess.run([sys.executable, SCRIPT, "--root", root],
                          capture_output=True, text=True, check=False)


class CheckLayersTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="check-layers-")
        self.addCleanup(shutil.rmtree, self.root)
        copy_tree(self.root)

    def plant(self, relative, line):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "a", encoding="utf-8") as out:
            out.write(line + "\n")
        with open(path, encoding="utf-8") as source:
            return sum(1 for _ in source)

    def test_the_tree_as_it_is_passes(self):
        result = run_check(self.root)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")

    def test_each_planted_include_fails_on_its_line(self):
        for what, relative, line in PLANTS:
            with self.subTest(what):
                path = os.path.join(self.root, relative)
                with open(path, encoding="utf-8") as source:
                    original = source.read()
                number = self.plant(relative, line)
                try:
                    result = run_check(self.root)
                finally:
                    with open(path, "w", encoding="utf-8") as out:
                        out.write(original)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertEqual(
                    result.stdout.splitlines(),
                    [line_of(result.stdout, f"{relative}:{number}: ")],
                    "only the planted line fails")

    def test_a_file_in_a_folder_it_does_not_know_fails(self):
        for relative in ("src/gui/page.cc", "tests/gui/page_test.cc",
                         "src/platform/macos/mac_platform.cc"):
            with self.subTest(relative):
                self.plant(relative, '#include "common/text.h"')
                result = run_check(self.root)
                os.remove(os.path.join(self.root, relative))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(f"{relative}: in a folder this check does not know",
                              result.stdout)


def line_of(output, prefix):
    """The line of `output` that starts with `prefix` (or a note of none)."""
    for line in output.splitlines():
        if line.startswith(prefix):
            return line
    return f"(no line starting {prefix!r})"


if __name__ == "__main__":
    unittest.main()

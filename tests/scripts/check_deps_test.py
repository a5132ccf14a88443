"""scripts/check-deps on small trees of its own.

Each tree has a stand-in scripts/install-deps that lists some packages and
one file that uses a module or a program: what a listed package (or one it
depends on) provides passes; what only a package left off the list provides,
or what nothing provides, fails and is named with the file that uses it.
"""
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(__file__), "..", ".."))
SCRIPT = os.path.join(ROOT, "scripts", "check-deps")

# (case, packages listed, file, its text, the word the failure names or
# None when it must pass). Every package used here is one the real
# install-deps installs, so the cases hold on any machine it set up.
CASES = [
    ("a listed module passes", ["python3-selenium"], "tests/t.py",
     "import selenium.webdriver\n", None),
    ("a module of a package left off fails", ["python3-pefile"], "tests/t.py",
     "from selenium import webdriver\n", "selenium"),
    ("a module nothing provides fails", ["python3-pefile"], "tests/t.py",
     "import quilmor_no_such_module\n", "quilmor_no_such_module"),
    ("the standard library and the tree's own modules pass", [],
     "tests/t.py", "import os, json\nimport t\n", None),
    ("a program by absolute path of a package left off fails", ["chromium"],
     "tests/t.py", 'DRIVER = "/usr/bin/chromedriver"\n', "/usr/bin/chromedriver"),
    ("a program a dependency brings passes", ["chromium-driver"],
     "tests/t.py", 'BROWSER = "/usr/bin/chromium"\n', None),
    ("a program a shell script asks for fails when left off", ["msitools"],
     "scripts/s", "#!/usr/bin/env bash\ncommand -v wixl >/dev/null\n", "wixl"),
    ("a tool loop's programs are each checked", ["wixl"], "scripts/s",
     "#!/usr/bin/env bash\nfor tool in wixl msiinfo; do\n"
     "  command -v \"$tool\" >/dev/null\ndone\n", "msiinfo"),
]


class CheckDeps(unittest.TestCase):
    def run_case(self, packages, path, text):
        with tempfile.TemporaryDirectory() as tree:
            os.makedirs(os.path.join(tree, "scripts"))
            deps = os.path.join(tree, "scripts", "install-deps")
            with open(deps, "w") as f:
                f.write("#!/bin/sh\n" + "".join(f"echo {p}\n" for p in packages))
            os.chmod(deps, 0o755)
            target = os.path.join(tree, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "w") as f:
                f.write(text)
            return subprocess.run([SCRIPT, tree], capture_output=True, text=True)

    def test_cases(self):
        for case, packages, path, text, named in CASES:
            with self.subTest(case):
                run = self.run_case(packages, path, text)
                if named is None:
                    self.assertEqual(run.returncode, 0, run.stderr)
                else:
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertIn(f" {named} (used by {path})", run.stderr)

    def test_the_tree_itself_passes(self):
        run = subprocess.run([SCRIPT, ROOT], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)


if __name__ == "__main__":
    unittest.main()

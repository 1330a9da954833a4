"""What the documentation checks (doc-moves.py, doc-paths.py) read of the
tree: the repository root, git's answers, and the ctest labels the CMake
files define (`LABEL name` of vn_module and vn_test_program)."""

import os
import re
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

LABEL_CALL = re.compile(r"\bLABEL\s+([a-z0-9_]+)")


def git(*args):
    return subprocess.run(["git", *args], cwd=ROOT, check=True, capture_output=True,
                          text=True).stdout


def tree_labels():
    labels = set()
    for path in git("ls-files", "*CMakeLists.txt", "cmake/*.cmake").split():
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            labels.update(LABEL_CALL.findall(f.read()))
    return labels

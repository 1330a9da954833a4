#!/usr/bin/env python3
"""Fails when a test puts a GoogleTest assertion alone under an if without else.

    tools/gtest-braces.py [paths...]

EXPECT_* and ASSERT_* expand to an if/else of their own, so
`if (c) EXPECT_EQ(a, b);` with no else of its own is a dangling else to
GCC (an if with its own else, or an assertion under else, is not), which stops the
GCC build (-Wdangling-else -Werror) while clang compiles it silently. CI
builds with clang only; this scan (a fraction of a second) keeps the GCC
build whole without compiling the tree twice. It reads the tracked test,
benchmark and fuzz sources (git ls-files) unless paths are given, and
prints file:line for each assertion that needs braces.
"""

import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSERTION = r"(?:EXPECT|ASSERT)_[A-Z0-9_]+\s*\("
# "if (...) EXPECT_..." on one line.
SAME_LINE = re.compile(r"^\s*(?:\}\s*else\s+)?(?:else\s+)?if\s*\(.*\)\s*" + ASSERTION)
# "if (...)" ending its line, the assertion on the next one.
OPEN_HEAD = re.compile(r"^\s*(?:\}\s*else\s+)?(?:else\s+)?if\s*\(.*\)\s*(?://.*)?$")
NEXT_ASSERTION = re.compile(r"^\s*" + ASSERTION)
ELSE = re.compile(r"^\s*else\b")


def has_own_else(lines, start):
    """Whether the statement starting on line index start is followed by else."""
    i = start
    while i < len(lines) and not lines[i].rstrip().endswith(";"):
        i += 1
    return i + 1 < len(lines) and bool(ELSE.search(lines[i + 1]))


def sources(paths):
    if paths:
        return paths
    listed = subprocess.run(["git", "ls-files", "*.cpp", "*.cc", "*.h"], cwd=ROOT,
                            capture_output=True, text=True, check=True).stdout.split()
    return [os.path.join(ROOT, p) for p in listed
            if re.search(r"(^|/)(tests|bench|fuzz)/", p)]


def offences(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().split("\n")
    except OSError:
        return []
    return scan(lines)


def scan(lines):
    found = []
    for i, line in enumerate(lines):
        if SAME_LINE.search(line):
            if not has_own_else(lines, i):
                found.append(i + 1)
        elif (OPEN_HEAD.search(line) and i + 1 < len(lines) and
              NEXT_ASSERTION.search(lines[i + 1]) and not has_own_else(lines, i + 1)):
            found.append(i + 2)
    return found


def self_check():
    cases = [
        (["if (x) EXPECT_EQ(a, b);", "next();"], 1),
        (["    } else if (y) ASSERT_TRUE(z);", "}"], 1),
        (["if (x)", "    EXPECT_EQ(a,", "              b);", "x = 1;"], 1),
        (["if (x)", "    EXPECT_EQ(a, b);", "else", "    EXPECT_TRUE(c);"], 0),
        (["if (x) EXPECT_EQ(a, b);", "else EXPECT_TRUE(c);"], 0),
        (["for (int i : v) EXPECT_EQ(i, 0);"], 0),
        (["if (x) {", "    EXPECT_EQ(a, b);", "}"], 0),
    ]
    for text, bad in cases:
        if len(scan(text)) != bad:
            sys.exit("gtest-braces: self-check failed on: " + " / ".join(text))


def main():
    if sys.argv[1:] == ["--help"]:
        print(__doc__)
        return 0
    self_check()
    bad = 0
    for path in sources(sys.argv[1:]):
        for line in offences(path):
            print("%s:%d: a GoogleTest assertion alone under an if without else needs braces "
                  "(GCC: -Wdangling-else)" % (os.path.relpath(path, ROOT), line))
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Checks that every option and label the old, long README named is still
written down in its new place.

    tools/doc-moves.py [--verbose]

The README of commit OLD_README_COMMIT held the inventory, the tools and
the test machinery; they moved to README.md, docs/, tools/README.md, the
tools' --help texts and the module headers. This reads that README from git,
lists every command-line option (--name), ctest label (a label the tree
defines, named in backquotes) and environment or build switch (an upper-case
NAME_WITH_UNDERSCORES in backquotes) it named, and looks for each where it
now belongs:

    options   README.md, docs/*.md, tools/README.md, the tools' sources (their
              --help and usage texts), clients/ (desko's own options), the
              module headers (the programs a module starts)
    labels    docs/testing.md (its list of labels)
    switches  README.md, docs/*.md, tools/README.md, the tools' sources,
              the module headers and CMake files

It prints one line per name with the first place that has it (all places
with --verbose) and fails, naming them, when any is found nowhere.
"""

import glob
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OLD_README_COMMIT = "1954960e"

OPTION = re.compile(r"(?<![\w-])(--[a-zA-Z][\w-]*)")
QUOTED = re.compile(r"`([^`\n]+)`")
SWITCH = re.compile(r"^[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+$")
LABEL_CALL = re.compile(r"\bLABEL\s+([a-z0-9_]+)")


def git(*args):
    return subprocess.run(["git", *args], cwd=ROOT, check=True, capture_output=True,
                          text=True).stdout


def old_readme():
    try:
        return git("show", OLD_README_COMMIT + ":README.md")
    except subprocess.CalledProcessError:
        sys.exit("doc-moves: commit %s (the old README) is not in this clone" % OLD_README_COMMIT)


def tree_labels():
    labels = set()
    for path in git("ls-files", "*CMakeLists.txt").split():
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            labels.update(LABEL_CALL.findall(f.read()))
    return labels


def read(paths):
    texts = {}
    for path in paths:
        full = os.path.join(ROOT, path)
        if os.path.isfile(full):
            with open(full, encoding="utf-8", errors="replace") as f:
                texts[path] = f.read()
    return texts


def tracked(*patterns):
    return [p for p in git("ls-files", *patterns).split() if p != "README.md"]


def names(readme):
    options = sorted(set(OPTION.findall(readme)))
    quoted = set()
    for text in QUOTED.findall(readme):
        quoted.update(re.split(r"[\s,=()\[\]]+", text))
    labels = sorted(quoted & tree_labels())
    switches = sorted(w for w in quoted if SWITCH.match(w))
    return options, labels, switches


def main():
    if sys.argv[1:] == ["--help"]:
        print(__doc__)
        return 0
    verbose = "--verbose" in sys.argv[1:]
    docs = ["README.md", "tools/README.md"] + sorted(
        os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "docs", "*.md")))
    tools = tracked("tools/*.cpp", "tools/*.h", "tools/*.sh", "tools/*.py")
    clients = tracked("clients/*.cpp", "clients/*.h")
    headers = tracked("*.h", "*CMakeLists.txt", "cmake/*.cmake")
    places = {
        "option": read(docs + tools + clients + headers),
        "label": read(["docs/testing.md"]),
        "switch": read(docs + tools + headers),
    }
    options, labels, switches = names(old_readme())
    missing = []
    for kind, found in (("option", options), ("label", labels), ("switch", switches)):
        for name in found:
            pattern = re.compile(r"(?<![\w-])" + re.escape(name) + r"(?![\w-])")
            where = [p for p, text in places[kind].items() if pattern.search(text)]
            if not where:
                missing.append((kind, name))
                print("%-7s %-40s MISSING" % (kind, name))
            else:
                print("%-7s %-40s %s" % (kind, name, ", ".join(where) if verbose else where[0]))
    print("doc-moves: %d options, %d labels, %d switches; %d missing" %
          (len(options), len(labels), len(switches), len(missing)))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())

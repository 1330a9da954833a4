#!/usr/bin/env python3
"""Checks that every option and label the old, long README named is still
written down in its new place.

    tools/doc-moves.py [--build DIR] [--verbose]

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

With --build DIR (a build folder holding the tools, such as build/ci) the
tools' places are what they print: every program built under DIR/tools and
every script in tools/ is run with --help, and an option counts only where a
document, a module header, desko's sources or that output has it.

It prints one line per name with the first place that has it (all places
with --verbose) and fails, naming them, when any is found nowhere.
"""

import glob
import os
import re
import subprocess
import sys

from doc_tree import ROOT, git, tree_labels

OLD_README_COMMIT = "1954960e"

OPTION = re.compile(r"(?<![\w-])(--[a-zA-Z][\w-]*)")
QUOTED = re.compile(r"`([^`\n]+)`")
SWITCH = re.compile(r"^[A-Z][A-Z0-9]*(?:_[A-Z0-9]+)+$")


def old_readme():
    try:
        return git("show", OLD_README_COMMIT + ":README.md")
    except subprocess.CalledProcessError:
        sys.exit("doc-moves: commit %s (the old README) is not in this clone" % OLD_README_COMMIT)


def read(paths):
    texts = {}
    for path in paths:
        full = os.path.join(ROOT, path)
        if os.path.isfile(full):
            with open(full, encoding="utf-8", errors="replace") as f:
                texts[path] = f.read()
    return texts


def tracked(*patterns):
    # A test, benchmark or fuzz target that passes an option is no place a
    # reader looks for it; a script beside the tests (chat_partner.py) is a
    # tool with a --help of its own.
    return [p for p in git("ls-files", *patterns).split()
            if p != "README.md" and not (p.endswith((".cpp", ".h")) and
                                         re.search(r"(^|/)(tests|bench|fuzz)/", p))]


def helps(build):
    """What every tool of the build and every script in tools/ prints for
    --help, by its path."""
    texts = {}
    programs = []
    for folder, subfolders, files in os.walk(os.path.join(build, "tools")):
        subfolders[:] = [d for d in subfolders if d != "CMakeFiles"]
        for name in files:
            path = os.path.join(folder, name)
            if os.access(path, os.X_OK) and "." not in name and not name.endswith(
                    ("_tests", "_bench", "_fuzz")):
                programs.append(path)
    # Only scripts that answer --help: the others (a test's check script)
    # would take it for an argument and run.
    scripts = []
    for path in git("ls-files", "tools/*.sh", "tools/*.py").split():
        full = os.path.join(ROOT, path)
        if os.access(full, os.X_OK) and re.search(r"--help|argparse", read([path])[path]):
            scripts.append(full)
    for path in sorted(programs) + scripts:
        try:
            done = subprocess.run([path, "--help"], cwd=ROOT, capture_output=True, text=True,
                                  timeout=30, stdin=subprocess.DEVNULL)
        except (subprocess.TimeoutExpired, OSError):
            continue
        if done.returncode == 0:
            texts[os.path.relpath(path, ROOT) + " --help"] = done.stdout + done.stderr
    return texts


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
    args = sys.argv[1:]
    verbose = "--verbose" in args
    build = os.path.abspath(args[args.index("--build") + 1]) if "--build" in args else None
    docs = ["README.md", "tools/README.md"] + sorted(
        os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "docs", "*.md")))
    tools = tracked("tools/*.cpp", "tools/*.h", "tools/*.sh", "tools/*.py")
    clients = tracked("clients/*.cpp", "clients/*.h")
    headers = tracked("*.h", "*CMakeLists.txt", "cmake/*.cmake")
    if build:
        # The tools' own texts are what they print, not their sources.
        own = [p for p in headers if not p.startswith("tools/")]
        option_places = dict(read(docs + clients + own), **helps(build))
    else:
        option_places = read(docs + tools + clients + headers)
    places = {
        "option": option_places,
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

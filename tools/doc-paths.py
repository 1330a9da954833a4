#!/usr/bin/env python3
"""Checks that what README.md, docs/*.md and tools/README.md name exists.

    tools/doc-paths.py [--build DIR] [--run] [--verbose]

For each document it checks:

    links     every [text](target) that is not a web address names a file or
              folder, relative to the document
    paths     every path in backquotes or in a command block (a word with a
              slash, from the repository root or the document's folder;
              `*` as in a glob, `<name>` and `...` stand for anything) exists;
              build/<preset>/PATH needs the preset and, with --build, the file
              in that build folder
    commands  in command blocks: a tools/ script exists and is executable;
              `--preset P` names a preset of CMakePresets.json; `--target T`
              a target (of the build folder with --build, else a module, its
              test program, a test label's program or an executable of the
              CMake files); `-L LABEL` a ctest label the tree defines
    names     a program or test program named in backquotes in README.md is
              a target; an upper-case VN_ switch, a Vn... type and a
              Scope::name in backquotes occur in the sources
    ranks     each row of the README's map gives the rank cmake/CheckDeps.cmake
              gives that folder
    tools     each script or program in the first column of a table of
              tools/README.md is in tools/ or is a target
    --run     every tools/ script a command block starts answers --help with
              status 0

It prints each fault and a summary line (with --verbose each document's counts
and every check), and fails when there is any fault.
"""

import glob
import json
import os
import re
import subprocess
import sys

from doc_tree import ROOT, git, tree_labels


LINK = re.compile(r"\]\(([^)\s]+)\)")
QUOTED = re.compile(r"`([^`\n]+)`")
FENCE = re.compile(r"^```[^\n]*\n(.*?)^```", re.M | re.S)
PLACEHOLDER = re.compile(r"<[^>]*>|\.\.\.|…|(?:^|/)[A-Z][A-Z0-9_]*(?:/|$)")
WORD_STRIP = "`'\",;:()[]{}"
MAP_ROW = re.compile(r"^\|\s*(`[^|]*)\|\s*(\d+)\s*\|", re.M)
IDENT = re.compile(r"^(?:VN_[A-Z0-9_]+|[A-Z][a-z0-9]+[A-Z]\w*|[A-Z]\w*(?:::\w+)+)$")
SOURCE_FOLDERS = ("platform", "common", "protocols", "media", "modules", "client_core", "clients",
                  "tools", "cmake", "CMakeLists.txt", "CMakePresets.json")
PROGRAM_CALL = re.compile(r"\b(?:add_executable|vn_program|vn_tool|vn_test_program)\(\s*([\w-]+)")
PROGRAM = re.compile(r"^[a-z][a-z0-9]*(?:-[a-z0-9]+)+$|^[a-z0-9_]+_tests$|^desko$")


def cmake_files():
    return git("ls-files", "*CMakeLists.txt", "cmake/*.cmake").split()


def read(path):
    with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
        return f.read()


def presets():
    data = json.loads(read("CMakePresets.json"))
    return {p["name"] for p in data.get("configurePresets", [])}


def tree_targets(build):
    if build:
        out = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], capture_output=True,
                             text=True, check=True).stdout
        return {line.split(":")[0].rsplit("/", 1)[-1] for line in out.splitlines()}
    targets = set()
    for path in cmake_files():
        text = read(path)
        for name in re.findall(r"\bvn_module\(\s*([\w-]+)", text):
            targets.update({name, name + "_tests", name + "_interop_tests"})
        targets.update(re.findall(PROGRAM_CALL, text))
        targets.update(re.findall(r"\bOUTPUT_NAME\s+([\w-]+)", text))
    targets.update("vn_tests_" + label for label in tree_labels())
    return targets


def ranks():
    table = re.search(r"set\(VN_RANKS(.*?)\)", read("cmake/CheckDeps.cmake"), re.S).group(1)
    return dict(re.findall(r'"([\w/]+)=(\d+)"', table))


def rank_of(folder, table):
    folder = folder.strip("/")
    best, rank = "", None
    for name, value in table.items():
        if (folder == name or folder.startswith(name + "/")) and len(name) > len(best):
            best, rank = name, value
    return rank


def exists(word, doc_dir):
    word = word.rstrip("/.")
    if not word or PLACEHOLDER.search(word):
        return True
    for base in (ROOT, os.path.join(ROOT, doc_dir)):
        if glob.glob(os.path.join(base, word)):
            return True
    return False


def looks_like_path(word):
    if "/" not in word.rstrip("/") and not re.match(r"^[\w-]+/$", word):
        return False
    if "://" in word or word.startswith(("/", "$", "-")) or "=" in word:
        return False
    return re.match(r"^[\w.<>*…-]+(/[\w.<>*…+-]*)+$", word) is not None


class Check:
    def __init__(self, build, run, verbose):
        self.build, self.run, self.verbose = build, run, verbose
        self.presets = presets()
        self.labels = tree_labels()
        self.targets = tree_targets(build)
        self.ranks = ranks()
        self.faults = []
        self.made = {}
        self.tracked = None
        self.checked = []
        self.helped = set()

    def fault(self, doc, text):
        self.faults.append("%s: %s" % (doc, text))

    def path(self, doc, word):
        doc_dir = os.path.dirname(doc)
        m = re.match(r"^build/([\w<>-]+)(?:/(.*))?$", word)
        if m:
            preset, rest = m.groups()
            if preset in self.made.get(doc, ()):
                return
            if not PLACEHOLDER.search(preset) and preset not in self.presets:
                self.fault(doc, "%s: no preset %s" % (word, preset))
            elif self.build and not PLACEHOLDER.search(word) and os.path.basename(
                    self.build.rstrip("/")) == preset and not os.path.exists(
                        os.path.join(self.build, rest)):
                self.fault(doc, "%s: not in %s" % (word, self.build))
            return
        if not exists(word, doc_dir) and not self.folder_name(word):
            self.fault(doc, "%s does not exist" % word)

    def folder_name(self, word):
        # "tests/": a kind of folder every module may have.
        if not re.match(r"^[\w-]+/$", word):
            return False
        if self.tracked is None:
            self.tracked = git("ls-files")
        return "/" + word in self.tracked

    def command(self, doc, line):
        self.checked.append((doc, "command", line.strip()))
        words = line.split("#", 1)[0].split()
        for i, word in enumerate(words):
            following = words[i + 1] if i + 1 < len(words) else ""
            if word == "--preset" and following not in self.presets:
                self.fault(doc, "no preset %r: %s" % (following, line))
            if word == "--target" and following not in self.targets:
                self.fault(doc, "no target %r: %s" % (following, line))
            if word == "-L" and not PLACEHOLDER.search(following):
                for label in re.split(r"[|\"]", following):
                    if label and label not in self.labels:
                        self.fault(doc, "no label %r: %s" % (label, line))
        for word in words:
            word = word.split("=", 1)[-1]
            if not word.startswith("tools/") or PLACEHOLDER.search(word):
                continue
            full = os.path.join(ROOT, word)
            if not os.access(full, os.X_OK):
                self.fault(doc, "%s is not an executable script" % word)
            elif self.run and word not in self.helped:
                self.helped.add(word)
                done = subprocess.run([full, "--help"], cwd=ROOT, capture_output=True, text=True,
                                      timeout=60)
                if done.returncode != 0 or not done.stdout.strip():
                    self.fault(doc, "%s --help: status %d" % (word, done.returncode))

    def names(self, doc, quoted):
        for text in quoted:
            word = text.split()[0].strip(WORD_STRIP).split("(")[0].rstrip(";")
            if IDENT.match(word):
                self.checked.append((doc, "name", word))
                grep = ["git", "grep", "-q", "-w", word.rsplit("::", 1)[-1], "--"]
                if subprocess.run(grep + list(SOURCE_FOLDERS), cwd=ROOT).returncode != 0:
                    self.fault(doc, "%s occurs in no source" % word)
            elif doc == "README.md" and PROGRAM.match(word) and "/" not in word:
                self.checked.append((doc, "program", word))
                if word not in self.targets | self.labels | self.presets:
                    self.fault(doc, "%s is no target, label or preset" % word)

    def tool_rows(self, doc, text):
        # | `run.sh [--keep]`, `other.py` | what |: each script or program of
        # the first column exists in tools/ or is a target.
        for cell in re.findall(r"^\|\s*(`[^|]*)\|", text, re.M):
            for item in QUOTED.findall(cell):
                name = item.split()[0]
                self.checked.append((doc, "tool", name))
                if not os.path.exists(os.path.join(ROOT, "tools", name)) and \
                        name not in self.targets:
                    self.fault(doc, "%s is neither in tools/ nor a target" % name)

    def map_ranks(self, doc, text):
        for folders, rank in MAP_ROW.findall(text):
            first = QUOTED.findall(folders)
            if not first:
                continue
            folder = first[0].strip("/")
            given = rank_of(folder, self.ranks)
            self.checked.append((doc, "rank", "%s %s" % (folder, rank)))
            if given != rank:
                self.fault(doc, "%s: rank %s in the map, %s in cmake/CheckDeps.cmake" %
                           (folder, rank, given))

    def document(self, doc):
        text = read(doc)
        counts = {"links": 0, "paths": 0, "commands": 0}
        for target in LINK.findall(text):
            if re.match(r"^[a-z]+:", target) or target.startswith("#"):
                continue
            counts["links"] += 1
            if not os.path.exists(os.path.join(ROOT, os.path.dirname(doc), target.split("#")[0])):
                self.fault(doc, "link %s does not exist" % target)
        blocks = FENCE.findall(text)
        self.made[doc] = set(re.findall(r"(?:-B|--build|--test-dir)\s+build/([\w-]+)", text))
        outside = FENCE.sub("", text)
        quoted = QUOTED.findall(outside)
        words = []
        for q in quoted:
            words.extend(q.split())
        for block in blocks:
            for line in block.splitlines():
                if not line.strip():
                    continue
                if line.lstrip().startswith(("tools/", "cmake ", "ctest ", "build/", "VN_",
                                             "SSL_")):
                    counts["commands"] += 1
                    self.command(doc, line)
                words.extend(line.split("#", 1)[0].split())
        for word in words:
            word = word.strip(WORD_STRIP).split("=", 1)[-1]
            if looks_like_path(word):
                counts["paths"] += 1
                self.checked.append((doc, "path", word))
                self.path(doc, word)
        self.names(doc, quoted)
        if doc == "tools/README.md":
            self.tool_rows(doc, text)
        if doc == "README.md":
            self.map_ranks(doc, text)
        if self.verbose:
            print("%-18s %3d links, %3d paths, %3d commands" %
                  (doc, counts["links"], counts["paths"], counts["commands"]))


def main():
    args = sys.argv[1:]
    if "--help" in args:
        print(__doc__)
        return 0
    build = None
    if "--build" in args:
        build = os.path.abspath(args[args.index("--build") + 1])
    check = Check(build, "--run" in args, "--verbose" in args)
    docs = ["README.md", "tools/README.md"] + sorted(
        os.path.relpath(p, ROOT) for p in glob.glob(os.path.join(ROOT, "docs", "*.md")))
    for doc in docs:
        check.document(doc)
    if check.verbose:
        for doc, kind, what in check.checked:
            print("%-18s %-8s %s" % (doc, kind, what))
    for fault in check.faults:
        print("FAULT " + fault)
    print("doc-paths: %d documents, %d checks; %d faults" %
          (len(docs), len(check.checked), len(check.faults)))
    return 1 if check.faults else 0


if __name__ == "__main__":
    sys.exit(main())

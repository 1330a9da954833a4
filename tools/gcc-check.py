#!/usr/bin/env python3
"""Reads every file of a clang build with GCC's front end, warnings as errors.

    tools/gcc-check.py <clang build folder> [file substring ...]

The tree must also build with GCC (the default preset), whose front end warns
about things clang 14 lets pass (an else that binds to the inner if of a test
macro, a memset over a class, a fall-through without a mark). A whole GCC
build costs as much as the sanitizer build, so CI instead parses each
translation unit of its clang build once with `g++ -fsyntax-only`, with the
same definitions, include folders and warning flags: a few minutes of CPU at
low priority beside the tests. Warnings GCC gives only when optimising
(-Wmaybe-uninitialized and kin) need the full GCC build.

The build folder must have been built (Qt's generated files exist then).
With file substrings, only the matching units are read.
"""

import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import time

# Flags of the clang build that GCC does not take or that only the clang
# build needs; the second set takes the next argument with it.
DROPPED_PREFIXES = ("-fsanitize", "-fno-sanitize", "-Wthread-safety", "-Werror=thread-safety",
                    "-Wno-error=thread-safety", "-gline-tables-only", "-g", "-fno-pch-timestamp",
                    "-Winvalid-pch", "-MD", "-fcolor-diagnostics", "-fuse-ld=")
DROPPED_WITH_ARGUMENT = ("-o", "-MT", "-MF", "-Xclang")


def gcc_command(entry):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    compiler = "gcc" if entry["file"].endswith(".c") else "g++"
    out = [compiler, "-fsyntax-only", "-Wno-subobject-linkage"]
    skip = False
    rest = args[1:]
    for i, arg in enumerate(rest):
        if skip:
            skip = False
            continue
        if arg in DROPPED_WITH_ARGUMENT:
            skip = True
            continue
        if arg == "-include" and i + 1 < len(rest) and "cmake_pch" in rest[i + 1]:
            skip = True
            continue
        if arg == "-c" or arg.startswith(DROPPED_PREFIXES):
            continue
        out.append(arg)
    return out


def check(entry):
    command = gcc_command(entry)
    result = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stderr


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = sys.argv[1]
    wanted = sys.argv[2:]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    units = [e for e in entries
             if not e["file"].endswith((".hxx.cxx", ".hxx.c")) and "_pch.cpp" not in e["file"]
             and (not wanted or any(w in e["file"] for w in wanted))]
    start = time.monotonic()
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        for name, code, errors in pool.map(check, units):
            if code != 0:
                failed.append(name)
                sys.stdout.write(errors)
    print(f"gcc-check: {len(units)} units read by GCC in {time.monotonic() - start:.0f} s, "
          f"{len(failed)} with warnings or errors")
    for name in failed:
        print(f"gcc-check: {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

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

The units are those the clang build compiles: its unity batches where a
module has them, single files elsewhere. A unit that reused one of the
build's shared precompiled headers (standard headers, the test framework, Qt)
reads a GCC precompiled header of the same headers, built once per run under
<build>/gcc-check/ with the flags of the clang one, as the GCC build does.
Two units with the same file and the same flags (a support file two test
programs share) are read once. Qt's generated units (moc's and rcc's output,
in the targets' *_autogen folders) are left to clang: they hold Qt's code and
resource data, while our headers they include are read with our sources
that include them.

The build folder must have been built (Qt's generated files exist then).
With file substrings, only the matching units are read.
"""

import concurrent.futures
import json
import os
import re
import resource
import shlex
import subprocess
import sys
import time

# Flags of the clang build that GCC does not take or that only the clang
# build needs; the second set takes the next argument with it.
DROPPED_PREFIXES = ("-fsanitize", "-fno-sanitize", "-Wthread-safety", "-Werror=thread-safety",
                    "-Wno-error=thread-safety", "-gline-tables-only", "-g", "-fno-pch-timestamp",
                    "-Winvalid-pch", "-MD", "-fcolor-diagnostics", "-fuse-ld=", "-fpch-instantiate-templates")
DROPPED_WITH_ARGUMENT = ("-o", "-MT", "-MF", "-Xclang", "-x")

# The header of a shared precompiled-header kind, as clang's command names it:
# -Xclang -include -Xclang <build>/.../CMakeFiles/vn_<kind>_pch.dir/cmake_pch.hxx
PCH_HEADER = re.compile(r"/vn_([a-z0-9]+)_pch\.dir/cmake_pch\.hxx$")


def arguments(entry):
    return shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])


def gcc_flags(entry):
    """The clang command's flags that GCC takes, without the source file."""
    out = []
    skip = False
    for arg in arguments(entry)[1:]:
        if skip:
            skip = False
            continue
        if arg in DROPPED_WITH_ARGUMENT:
            skip = True
            continue
        if arg == "-c" or arg == entry["file"] or arg.startswith(DROPPED_PREFIXES):
            continue
        out.append(arg)
    return out


def pch_kind(entry):
    """The shared precompiled-header kind the clang command reuses, or None."""
    args = arguments(entry)
    for i, arg in enumerate(args[:-3]):
        if arg == "-Xclang" and args[i + 1] == "-include" and args[i + 2] == "-Xclang":
            match = PCH_HEADER.search(args[i + 3])
            if match:
                return match.group(1), args[i + 3]
    return None


def compiler(entry):
    return "gcc" if entry["file"].endswith(".c") else "g++"


def build_pch(build, kind, header, entry):
    """Builds kind's GCC precompiled header from the clang one's header and
    flags; returns the header to -include (its .gch beside it), or None."""
    folder = os.path.join(build, "gcc-check", kind)
    os.makedirs(folder, exist_ok=True)
    with open(header) as f:
        text = f.read()
    local = os.path.join(folder, "cmake_pch.hxx")
    with open(local, "w") as f:
        f.write(text.replace("#pragma clang system_header", "#pragma GCC system_header"))
    source = os.path.join(folder, "cmake_pch.hxx.cxx")
    with open(source, "w") as f:
        f.write("/* Compiled as the header above. */\n")
    command = [compiler(entry)] + gcc_flags(entry) + ["-x", "c++-header", "-include", local, source,
                                                      "-o", local + ".gch"]
    result = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
    if result.returncode != 0:
        # Each unit then reads the headers themselves: slower, same findings.
        sys.stdout.write(f"gcc-check: no precompiled {kind} header:\n{result.stderr}")
        return None
    return local


def check(unit):
    entry, command = unit
    result = subprocess.run(command, cwd=entry["directory"], capture_output=True, text=True)
    return entry["file"], result.returncode, result.stderr


def cost(unit):
    """Roughly how long GCC takes: a unity batch holds many files."""
    entry = unit[0]
    try:
        with open(entry["file"]) as f:
            return sum(1 for line in f if line.startswith("#include"))
    except OSError:
        return 1


def main():
    if sys.argv[1:] == ["--help"]:
        print(__doc__)
        return 0
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    wanted = sys.argv[2:]
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    start = time.monotonic()
    # The kinds' own entries: the file compiled as the precompiled header.
    pch_entries = {}
    for e in entries:
        match = re.search(r"/vn_([a-z0-9]+)_pch\.dir/cmake_pch\.hxx\.c(xx)?$", e["file"])
        if match:
            pch_entries[match.group(1)] = e
    selected = [e for e in entries
                if not e["file"].endswith((".hxx.cxx", ".hxx.c")) and "_pch.cpp" not in e["file"]
                and "_autogen/" not in e["file"]
                and (not wanted or any(w in e["file"] for w in wanted))]
    kinds = {}
    for e in selected:
        found = pch_kind(e)
        if found and found[0] in pch_entries:
            kinds.setdefault(found[0], found[1])
    workers = len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        built = dict(zip(kinds, pool.map(lambda k: build_pch(build, k, kinds[k], pch_entries[k]), kinds)))
    units = []
    seen = set()
    for e in selected:
        command = [compiler(e), "-fsyntax-only", "-Wno-subobject-linkage"] + gcc_flags(e)
        found = pch_kind(e)
        if found and built.get(found[0]):
            # A header GCC refuses (flags that differ) is read as text: the
            # same findings, slower; the warning says so without failing.
            command += ["-Winvalid-pch", "-Wno-error=invalid-pch", "-include", built[found[0]]]
        command.append(e["file"])
        key = (e["directory"], tuple(command))
        if key in seen:
            continue
        seen.add(key)
        units.append((e, command))
    # The longest first, so that the last ones to finish are short.
    units.sort(key=cost, reverse=True)
    failed = []
    refused = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for name, code, errors in pool.map(check, units):
            if code != 0:
                failed.append(name)
                sys.stdout.write(errors)
            elif "[-Winvalid-pch]" in errors:
                refused += 1
    if refused:
        print(f"gcc-check: {refused} units could not use the precompiled header (-Winvalid-pch)")
    used = resource.getrusage(resource.RUSAGE_CHILDREN)
    # The last line on success: tools/test.sh prints it.
    print(f"gcc-check: {len(units)} units read by GCC in {time.monotonic() - start:.0f} s "
          f"({used.ru_utime + used.ru_stime:.0f} s of processor time; "
          f"{len(selected) - len(units)} read once for two; precompiled headers: "
          f"{', '.join(k for k in sorted(built) if built[k]) or 'none'}), "
          f"{len(failed)} with warnings or errors")
    for name in failed:
        print(f"gcc-check: {name}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Fails when a C++ function of ours is longer than the limit (200 lines).

    tools/long-functions.py [--limit N] [--list] [paths...]

Without paths it walks the tracked *.cpp, *.cc and *.h files of the
repository (git ls-files). A function's length counts the lines from the one
holding its opening brace to the one holding its closing brace, both
included. Files named in tools/long-functions-allow.txt (generated files and
data tables, one path and the reason per line) are skipped.

The scanner is a brace counter, not a parser: comments, string and character
literals (raw strings too) and preprocessor lines are blanked first; then a
brace whose statement head ends in a parameter list (after qualifiers such
as const, override, noexcept, an annotation macro or a trailing return type)
at namespace or class scope opens a function body. Member initialisers with
braces, aggregate initialisers and lambdas outside functions are skipped.
--list prints every function with its length instead of checking.
"""

import argparse
import bisect
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ALLOW_FILE = os.path.join(ROOT, "tools", "long-functions-allow.txt")
EXTENSIONS = (".cpp", ".cc", ".h", ".hpp")

# Words that may follow a parameter list before the body.
TRAILING_WORDS = {"const", "override", "final", "noexcept", "volatile", "mutable", "try"}


BLANKED = re.compile(
    r"//[^\n]*"  # line comment
    r"|/\*.*?\*/"  # block comment
    r'|(?<![\w])R"([^(\s]{0,16})\(.*?\)\1"'  # raw string
    r'|"(?:\\.|[^"\\\n])*"'  # string literal
    r"|(?<![\w])'(?:\\.|[^'\\\n])*'"  # character literal (not a digit separator)
    r"|^[ \t]*\#(?:[^\n]*\\\n)*[^\n]*",  # preprocessor line and its continuations
    re.S | re.M,
)


def blank_code(text):
    """Comments, literals and preprocessor lines become spaces; newlines stay."""
    return BLANKED.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def strip_balanced_tail(head):
    """Drops trailing qualifiers after a parameter list; answers the rest."""
    s = head.rstrip()
    while True:
        before = s
        # A trailing return type: "... ) -> type".
        m = re.search(r"\)\s*->[^()]*$", s)
        if m:
            s = s[: m.start() + 1].rstrip()
        word = re.search(r"([A-Za-z_]\w*)$", s)
        if word and word.group(1) in TRAILING_WORDS:
            s = s[: word.start()].rstrip()
        elif s.endswith("&&"):
            s = s[:-2].rstrip()
        elif s.endswith("&"):
            s = s[:-1].rstrip()
        elif s.endswith(")"):
            # An annotation or noexcept(...): NAME(...) after another ")".
            start = matching_open(s, len(s) - 1)
            if start is None:
                return s
            name = re.search(r"([A-Za-z_]\w*)\s*$", s[:start])
            if name and (name.group(1).isupper() or name.group(1) in ("noexcept", "throw", "alignas")):
                rest = s[: name.start()].rstrip()
                if rest.endswith(")"):
                    s = rest
        if s == before:
            return s


def matching_open(s, close_index):
    depth = 0
    for k in range(close_index, -1, -1):
        if s[k] == ")":
            depth += 1
        elif s[k] == "(":
            depth -= 1
            if depth == 0:
                return k
    return None


def top_level(s):
    """The text with everything inside parentheses and angle-free brackets removed."""
    out = []
    depth = 0
    for ch in s:
        if ch == "(":
            depth += 1
            if depth == 1:
                out.append("(")
        elif ch == ")":
            depth -= 1
            if depth == 0:
                out.append(")")
        elif depth == 0:
            out.append(ch)
    return "".join(out)


CLASS_HEAD = re.compile(r"^\s*(template\s*<.*>\s*)?(typedef\s+)?(class|struct|union|enum)\b", re.S)
NAMESPACE_HEAD = re.compile(r'^\s*((inline\s+)?namespace\b|extern\s*"C")', re.S)


def classify(head):
    """'namespace', 'class', 'function', 'init' (a member initialiser), or 'data'."""
    h = head.strip()
    if NAMESPACE_HEAD.match(h) or h.startswith('extern') and h.endswith('""'):
        return "namespace"
    if h.count("(") > h.count(")"):
        # Inside an argument list: a braced argument or a lambda.
        return "init"
    flat = top_level(h)
    if re.search(r"\)\s*:(?!:)", flat) and re.search(r"[\w>]\s*$", flat):
        # "X(...) : member(...), other" then "{": a member's brace initialiser.
        return "init"
    if CLASS_HEAD.match(h) and not strip_balanced_tail(h).endswith(")"):
        return "class"
    if "=" in re.sub(r"(==|!=|<=|>=|operator\s*\S+)", "", flat):
        return "data"
    tail = strip_balanced_tail(h)
    if tail.endswith(")") or re.search(r"\)\s*:(?!:)", flat):
        return "function"
    return "data"


def function_name(head):
    flat = top_level(strip_balanced_tail(head.strip()))
    # The name before the parameter list (the first top-level "(").
    m = re.search(r"((?:[\w~]+::)*[~\w]+(?:\s*(?:operator\s*\S+))?)\s*\(", flat)
    if m:
        return m.group(1)
    return flat.strip()[:60]


def scan(text):
    """Yields (name, first line, last line) of every function body."""
    code = blank_code(text)
    newlines = [m.start() for m in re.finditer("\n", code)]

    def line_of(position):
        return bisect.bisect_left(newlines, position) + 1

    stack = []  # kinds of the open braces outside functions
    head_start = 0
    tokens = list(re.finditer(r"[{};:]", code))
    k = 0
    while k < len(tokens):
        i = tokens[k].start()
        c = code[i]
        k += 1
        if c == ";" and not (stack and stack[-1] in ("data", "init")):
            head_start = i + 1
        elif c == "}":
            if stack:
                kind = stack.pop()
                if kind != "init":
                    head_start = i + 1
        elif c == "{":
            if stack and stack[-1] in ("data", "init"):
                stack.append("data")
                continue
            kind = classify(code[head_start:i])
            if kind == "function":
                name = function_name(code[head_start:i])
                depth = 1
                while k < len(tokens) and depth:
                    ch = code[tokens[k].start()]
                    depth += 1 if ch == "{" else -1 if ch == "}" else 0
                    k += 1
                end = tokens[k - 1].start() if depth == 0 else len(code)
                yield name, line_of(i), line_of(end)
                head_start = end + 1
                continue
            stack.append(kind)
            if kind != "init":
                head_start = i + 1
        elif c == ":" and stack and stack[-1] == "class":
            # "public:" and the like end a head inside a class.
            before = code[head_start:i].strip()
            if before in ("public", "private", "protected") and code[i + 1 : i + 2] != ":":
                head_start = i + 1


# The forms the scanner must get right: (source, [(name, first line, last line)]).
SELF_TEST_CASES = [
    ("int f(int a) {\n  return a;\n}\n", [("f", 1, 3)]),
    ("namespace n {\nvoid A::g() const VN_REQUIRES(m) {\n}\n}\n", [("A::g", 2, 3)]),
    ("struct S {\n  int x = 1;\n  S() : x{2}, y{3} {\n  }\n  int get() const { return x; }\n};\n",
     [("S", 3, 4), ("get", 5, 5)]),
    ("W::W(Q* p)\n    : B([](T* w) { w->a(); }, p) {}\n", [("W::W", 2, 2)]),
    ("auto x = [] {\n  return 1;\n};\nint t[] = {1, 2};\n", []),
    ('const char* s() {\n  return R"(}{)" "}" /* { */;  // {\n}\n', [("s", 1, 3)]),
    ("int n() {\n  return 1'000 + '{';\n}\n#define X {\n", [("n", 1, 3)]),
    ("auto h(int a) -> int {\n  return a;\n}\nTEST(Suite, Case) {\n}\n",
     [("h", 1, 3), ("TEST", 4, 5)]),
    ("class VN_CAPABILITY(\"m\") M {\npublic:\n  void lock() VN_ACQUIRE() {\n  }\n};\n",
     [("lock", 3, 4)]),
    ("std::vector<int> v(int b, std::vector<int> r = {}) {\n  return r;\n}\n", [("v", 1, 3)]),
]


def self_test():
    """Answers the cases the scanner gets wrong (none when it is sound)."""
    wrong = []
    for source, expected in SELF_TEST_CASES:
        found = list(scan(source))
        if found != expected:
            wrong.append(f"{source!r}: found {found}, expected {expected}")
    return wrong


def tracked_files():
    out = subprocess.run(["git", "ls-files", "-z"], cwd=ROOT, capture_output=True, check=True).stdout
    return sorted(p for p in out.decode().split("\0") if p.endswith(EXTENSIONS))


def read_allow_list():
    allowed = {}
    if os.path.exists(ALLOW_FILE):
        with open(ALLOW_FILE, encoding="utf-8") as f:
            for raw in f:
                entry = raw.split("#", 1)
                path = entry[0].strip()
                if path:
                    allowed[path] = entry[1].strip() if len(entry) > 1 else ""
    return allowed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--limit", type=int, default=200)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    wrong = self_test()
    for line in wrong:
        print(f"long-functions: scanner self-test failed: {line}")
    if wrong:
        return 2
    allowed = read_allow_list()
    paths = args.paths or tracked_files()
    missing = [p for p in allowed if not os.path.exists(os.path.join(ROOT, p))]
    for p in missing:
        print(f"long-functions: {p} is allowed but no longer exists: drop it from {ALLOW_FILE}")
    failures = 0
    for path in paths:
        # Paths given are taken from the working folder, tracked ones from the root.
        rel = os.path.relpath(os.path.abspath(path) if args.paths else os.path.join(ROOT, path), ROOT)
        if rel in allowed and not args.list:
            continue
        try:
            with open(os.path.join(ROOT, rel), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError as e:
            print(f"long-functions: {rel}: {e}")
            failures += 1
            continue
        for name, first, last in scan(text):
            length = last - first + 1
            if args.list:
                print(f"{length:6d} {rel}:{first}: {name}")
            elif length > args.limit:
                print(f"{rel}:{first}: {name} is {length} lines (limit {args.limit}): split it into named stages")
                failures += 1
    if failures or missing:
        return 1
    if not args.list:
        print(f"long-functions: no function over {args.limit} lines in {len(paths)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main())

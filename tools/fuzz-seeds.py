#!/usr/bin/env python3
"""Cuts seed corpora for the fuzz targets from the unit tests' XML and SDP
texts and writes a dictionary of the names the readers compare against.

    tools/fuzz-seeds.py [TARGET...]     (default: every target listed below)

Seeds:      <module>/fuzz/corpus/<target>/<sha1 prefix>   (replaced each run)
Dictionary: <module>/fuzz/<target>.dict                   (rewritten)

The tests build their documents from adjacent string literals joined with
"+" and a few named values (GUIDs, namespaces); those are put back here well
enough for a seed, which the fuzzer mutates anyway.
"""
import hashlib
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUID = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"
TEST_BASE = "http://vn.example/s"
MAX_SEEDS = 80
MAX_SIZE = 4096

LITERAL = re.compile(r'(?:u8|L|u|U)?"((?:[^"\\\n]|\\.)*)"|R"([^(]*)\((.*?)\)\2"', re.S)


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        n = text[i + 1]
        i += 2
        simple = {"n": 10, "r": 13, "t": 9, "0": 0, "\\": 92, '"': 34, "'": 39, "a": 7}
        if n == "x":
            m = re.match(r"[0-9a-fA-F]{1,2}", text[i:])
            out.append(int(m.group(0), 16))
            i += len(m.group(0))
        elif n in "01234567" and re.match(r"[0-7]{1,3}", text[i - 1:]):
            m = re.match(r"[0-7]{1,3}", text[i - 1:])
            out.append(int(m.group(0), 8) & 0xFF)
            i += len(m.group(0)) - 1
        else:
            out.append(simple.get(n, ord(n)))
    return bytes(out)


def value_of(identifier, base):
    """What a named value between two literals most likely holds."""
    named = {"kBase": "", "kMc": "/management_client", "kMedia": "/media",
             "kControl": "/control", "kHuddlet": "/huddlet", "kClient": "/client"}
    if identifier in named:
        return (base + named[identifier]).encode()
    if re.search(r"[Gg]uid|^kG\d|^g\d|Guid", identifier):
        return GUID.encode()
    return b"x"


def groups(path, base):
    """Joined literal groups of one source file."""
    text = open(path, encoding="utf-8", errors="replace").read()
    found = []
    current = None
    last_end = 0
    for m in LITERAL.finditer(text):
        value = unescape(m.group(1)) if m.group(3) is None else m.group(3).encode()
        gap = text[last_end:m.start()]
        if current is not None:
            g = gap.strip()
            if g == "":
                current.append(value)
            else:
                joined = re.fullmatch(r"\)?\s*\+\s*([\w:.]+(?:\(\))?)\s*\+\s*(?:std::string\()?", g)
                if joined:
                    current.append(value_of(joined.group(1).split("::")[-1].rstrip("()"), base))
                    current.append(value)
                elif re.fullmatch(r"\)?\s*\+\s*(?:std::string\()?", g):
                    current.append(value)
                else:
                    found.append((b"".join(current), text[max(0, start - 12):start]))
                    current = None
        if current is None:
            current = [value]
            start = m.start()
        last_end = m.end()
    if current is not None:
        found.append((b"".join(current), text[max(0, start - 12):start]))
    return found


def namespace_for(before, default, base):
    for wrapper, suffix in (("media(", "/media"), ("control(", "/control"),
                            ("mc(", "/management_client"), ("huddlet(", "/huddlet")):
        if before.rstrip().endswith(wrapper.rstrip("(")) or wrapper in before:
            return base + suffix
    return base + default


def xml_seeds(patterns, base, default_suffix, keep=lambda s: True):
    files = subprocess.run(["git", "ls-files"] + patterns, cwd=ROOT, capture_output=True,
                           text=True, check=True).stdout.split()
    seeds = []
    for f in files:
        for value, before in groups(os.path.join(ROOT, f), base):
            if b"<" not in value or b">" not in value or len(value) < 8:
                continue
            ns = namespace_for(before, default_suffix, base).encode()
            value = value.replace(b"{ns}", ns).replace(TEST_BASE.encode(), base.encode())
            value = re.sub(rb"\{g\d\}", GUID.encode(), value)
            if keep(value):
                seeds.append(value)
    return seeds


def sdp_seeds(patterns):
    files = subprocess.run(["git", "ls-files"] + patterns, cwd=ROOT, capture_output=True,
                           text=True, check=True).stdout.split()
    seeds = []
    for f in files:
        for value, _ in groups(os.path.join(ROOT, f), TEST_BASE):
            if value.startswith(b"v=0") and len(value) > 20:
                seeds.append(value)
    return seeds


def strip_jingle(seed):
    m = re.match(rb"\s*<jingle\b[^>]*>(.*)</jingle>\s*$", seed, re.S)
    return m.group(1) if m else seed


def names_in(seeds):
    """Element names, attribute names and namespace values of the seeds."""
    words = set()
    for s in seeds:
        for m in re.finditer(rb"</?([A-Za-z_][\w:.-]*)", s):
            words.add(b"<" + m.group(1))
            words.add(b"</" + m.group(1) + b">")
        for m in re.finditer(rb"\s([A-Za-z_][\w:.-]*)=", s):
            words.add(b" " + m.group(1) + b"=")
        for m in re.finditer(rb"xmlns(?::\w+)?=['\"]([^'\"]{1,120})['\"]", s):
            words.add(b"xmlns='" + m.group(1) + b"'")
        for m in re.finditer(rb"=['\"]([\w.:-]{1,40})['\"]", s):
            words.add(b"'" + m.group(1) + b"'")
    return words


def source_words(folders):
    """Short identifier-like literals of the readers: the names they compare with."""
    words = set()
    for folder in folders:
        src = os.path.join(ROOT, folder)
        for dirpath, _, names in os.walk(src):
            if "/tests" in dirpath or "/fuzz" in dirpath or "/bench" in dirpath:
                continue
            for n in names:
                if not n.endswith((".cpp", ".h")):
                    continue
                text = open(os.path.join(dirpath, n), encoding="utf-8", errors="replace").read()
                for m in re.finditer(r'"([A-Za-z][\w:+.-]{1,40})"', text):
                    words.add(m.group(1).encode())
    return words


def dict_line(word):
    out = "".join(chr(b) if 32 <= b < 127 and b not in (34, 92) else "\\x%02X" % b for b in word)
    return '"' + out + '"'


def write(target, folder, seeds, words, prefix=b""):
    corpus = os.path.join(ROOT, folder, "corpus", target)
    os.makedirs(corpus, exist_ok=True)
    for old in os.listdir(corpus):
        os.remove(os.path.join(corpus, old))
    unique = []
    for s in seeds:
        s = prefix(s) if callable(prefix) else prefix + s
        if len(s) <= MAX_SIZE and s not in unique:
            unique.append(s)
    unique.sort(key=len)
    # Spread the pick over sizes rather than keeping only the shortest.
    if len(unique) > MAX_SEEDS:
        step = len(unique) / MAX_SEEDS
        unique = [unique[int(i * step)] for i in range(MAX_SEEDS)]
    for s in unique:
        name = hashlib.sha1(s).hexdigest()[:16]
        with open(os.path.join(corpus, name), "wb") as f:
            f.write(s)
    if words:
        with open(os.path.join(ROOT, folder, target + ".dict"), "w") as f:
            f.write("# Names and keywords the readers compare with (tools/fuzz-seeds.py).\n")
            for w in sorted(words):
                if 1 < len(w) <= 64:
                    f.write(dict_line(w) + "\n")
    print("%-36s %3d seeds, %4d dictionary entries" % (target, len(unique), len(words)))


def message_target(target, module, base, suffix, extra=()):
    folder = "protocols/%s/fuzz" % module
    seeds = xml_seeds(["protocols/%s/tests/*.cpp" % module] + list(extra), base, suffix)
    words = names_in(seeds) | source_words(["protocols/%s" % module])
    write(target, folder, seeds, words)


def pick_list(seed):
    if b"<resourceList" in seed:
        return b"\x01" + seed
    if b"<conferenceList" in seed:
        return b"\x02" + seed
    return b"\x00" + seed


TARGETS = {
    "xml_parser_fuzz": lambda: write(
        "xml_parser_fuzz", "common/xml/fuzz",
        xml_seeds(["common/xml/tests/*.cpp", "protocols/xmpp/tests/stream_test.cpp"], TEST_BASE, ""),
        names_in(xml_seeds(["common/xml/tests/*.cpp"], TEST_BASE, "")) |
        {b"<?xml version='1.0'?>", b"<!DOCTYPE", b"<![CDATA[", b"]]>", b"<!--", b"-->", b"&amp;",
         b"&lt;", b"&#x", b"&#", b"xmlns:", b"encoding='UTF-8'", b"<?", b"?>"},
        prefix=b"\x0f"),
    "jingle_reader_fuzz": lambda: write(
        "jingle_reader_fuzz", "common/session_description/fuzz",
        [strip_jingle(s) for s in xml_seeds(["common/session_description/tests/*.cpp",
                                             "protocols/jingle/tests/*.cpp"], TEST_BASE, "")],
        names_in(xml_seeds(["common/session_description/tests/*.cpp"], TEST_BASE, "")) |
        source_words(["common/session_description/src/jingle_reader.cpp"])),
    "sdp_parser_fuzz": lambda: write(
        "sdp_parser_fuzz", "common/session_description/fuzz",
        sdp_seeds(["common/session_description/tests/*.cpp", "protocols/*/tests/*.cpp"]),
        {b"v=0\r\n", b"o=", b"s=", b"c=IN IP4 ", b"c=IN IP6 ", b"t=0 0\r\n", b"m=audio ",
         b"m=video ", b"m=application ", b"RTP/AVP", b"RTP/SAVP", b"RTP/SAVPF", b"a=rtpmap:",
         b"a=fmtp:", b"a=crypto:", b"a=fingerprint:", b"a=setup:", b"a=candidate:", b"a=ssrc:",
         b"a=rtcp-fb:", b"a=rtcp:", b"a=ice-ufrag:", b"a=ice-pwd:", b"a=mid:", b"a=sendrecv",
         b"a=recvonly", b"a=sendonly", b"a=inactive", b"b=AS:", b"b=TIAS:", b"\r\n",
         b"AES_CM_128_HMAC_SHA1_80", b"inline:", b"sha-256", b"typ host", b"typ srflx",
         b"typ relay", b"raddr", b"rport", b"H264/90000", b"opus/48000/2", b"PCMU/8000",
         b"profile-level-id=", b"packetization-mode=", b"nack", b"pli", b"ccm fir"} |
        source_words(["common/session_description/src/sdp_parser.cpp"]),
        prefix=b"\x1f"),
    "contact_readers_fuzz": lambda: message_target(
        "contact_readers_fuzz", "vn_contact_messages", "urn:f", "/client"),
    "media_readers_fuzz": lambda: message_target(
        "media_readers_fuzz", "vn_control_messages", "urn:f", "/media"),
    "huddlet_readers_fuzz": lambda: message_target(
        "huddlet_readers_fuzz", "vn_huddlet_messages", "urn:f", "/huddlet"),
    "management_client_readers_fuzz": lambda: message_target(
        "management_client_readers_fuzz", "vn_management_client_messages", "urn:f",
        "/management_client"),
    "list_receivers_fuzz": lambda: write(
        "list_receivers_fuzz", "protocols/vn_resource_control_messages/fuzz",
        xml_seeds(["protocols/vn_resource_control_messages/tests/*.cpp",
                   "protocols/vn_conference_messages/tests/conference_list_messages_test.cpp"],
                  "u", "/control"),
        names_in(xml_seeds(["protocols/vn_resource_control_messages/tests/*.cpp",
                            "protocols/vn_conference_messages/tests/*.cpp"], "u", "/control")) |
        source_words(["protocols/vn_resource_control_messages", "protocols/vn_conference_messages"]),
        prefix=pick_list),
    "xmpp_stream_fuzz": lambda: write(
        "xmpp_stream_fuzz", "protocols/xmpp/fuzz",
        xml_seeds(["protocols/xmpp/tests/*.cpp"], TEST_BASE, "",
                  keep=lambda s: re.match(rb"\s*<(iq|message|presence|stream:error|r |a )", s)
                  is not None),
        names_in(xml_seeds(["protocols/xmpp/tests/*.cpp"], TEST_BASE, "")) |
        source_words(["protocols/xmpp/src/stanza_readers.cpp", "protocols/xmpp/src/common.cpp",
                      "protocols/xmpp/src/common_iq.cpp", "protocols/xmpp/src/pubsub.cpp"])),
}

EXTRA = {
    "recent_call_readers_fuzz": lambda: write(
        "recent_call_readers_fuzz", "protocols/vn_recent_call_messages/fuzz",
        xml_seeds(["protocols/vn_recent_call_messages/tests/*.cpp",
                   "protocols/vn_conference_messages/tests/*.cpp"], "urn:f", "/management_client"),
        names_in(xml_seeds(["protocols/vn_recent_call_messages/tests/*.cpp",
                            "protocols/vn_conference_messages/tests/*.cpp"], "urn:f",
                           "/management_client")) |
        source_words(["protocols/vn_recent_call_messages", "protocols/vn_conference_messages"])),
    "resource_readers_fuzz": lambda: write(
        "resource_readers_fuzz", "protocols/vn_resource_control_messages/fuzz",
        xml_seeds(["protocols/vn_resource_control_messages/tests/*.cpp"], "urn:f", "/control"),
        names_in(xml_seeds(["protocols/vn_resource_control_messages/tests/*.cpp"], "urn:f",
                           "/control")) |
        source_words(["protocols/vn_resource_control_messages"])),
}


def main():
    wanted = sys.argv[1:] or sorted(list(TARGETS) + list(EXTRA))
    for t in wanted:
        (TARGETS.get(t) or EXTRA[t])()


if __name__ == "__main__":
    main()

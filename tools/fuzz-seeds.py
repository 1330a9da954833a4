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
import hmac
import os
import re
import struct
import subprocess
import sys
import zlib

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


def write(target, folder, seeds, words, prefix=b"", max_size=MAX_SIZE):
    corpus = os.path.join(ROOT, folder, "corpus", target)
    os.makedirs(corpus, exist_ok=True)
    for old in os.listdir(corpus):
        os.remove(os.path.join(corpus, old))
    unique = []
    for s in seeds:
        s = prefix(s) if callable(prefix) else prefix + s
        if len(s) <= max_size and s not in unique:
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


# --- datagram seeds: STUN/TURN and RTP messages built here, some of the
# largest size a datagram allows (65535 bytes), with MESSAGE-INTEGRITY and
# FINGERPRINT at the end, as a sender builds them.

DATAGRAM_MAX = 65535
STUN_COOKIE = 0x2112A442
FUZZ_KEY = b"fuzzing-key"  # the key stun_parse_fuzz verifies with


def stun_type(cls, method):
    t = (method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2)
    return t | ((cls & 1) << 4) | ((cls & 2) << 7)


def stun_attr(kind, value, pad=True):
    tail = b"\0" * ((4 - len(value) % 4) % 4) if pad else b""
    return struct.pack("!HH", kind, len(value)) + value + tail


def xor_address(kind, a, b, c, d, port):
    addr = struct.unpack("!I", bytes([a, b, c, d]))[0] ^ STUN_COOKIE
    return stun_attr(kind, struct.pack("!BBHI", 0, 1, port ^ (STUN_COOKIE >> 16), addr))


def plain_address(kind, a, b, c, d, port):
    return stun_attr(kind, struct.pack("!BBH", 0, 1, port) + bytes([a, b, c, d]))


def stun(cls, method, attrs, key=None, ms=False, fingerprint=True, tid=b"\x5a" * 12,
         type_override=None):
    """A whole message; MESSAGE-INTEGRITY in the RFC 5389 or MS form with
    the length field its sender hashes, FINGERPRINT last."""
    kind = type_override if type_override is not None else stun_type(cls, method)
    msg = bytearray(struct.pack("!HHI", kind, 0, STUN_COOKIE) + tid + b"".join(attrs))
    if key is not None:
        length = len(msg)
        hashed = bytearray(msg)
        pad = (64 - length % 64) % 64 if ms else 0
        if ms and method == 1 and cls == 0:
            field = length + 12
        elif ms and method == 1:
            field = length + pad + 4
        else:
            field = length + 4
        struct.pack_into("!H", hashed, 2, field & 0xFFFF)
        mac = hmac.new(key, bytes(hashed) + b"\0" * pad, "sha1").digest()
        msg += stun_attr(0x0008, mac)
    if fingerprint:
        struct.pack_into("!H", msg, 2, len(msg) + 8 - 20)
        crc = (zlib.crc32(bytes(msg)) ^ 0x5354554E) & 0xFFFFFFFF
        msg += stun_attr(0x8028, struct.pack("!I", crc))
    struct.pack_into("!H", msg, 2, (len(msg) - 20) & 0xFFFF)
    return bytes(msg)


def filler(total, before, after, kind=0x0013):
    """An attribute that makes a message of before + it + after bytes total."""
    n = total - before - after - 4
    n -= n % 4
    return stun_attr(kind, bytes((i * 7) & 0xFF for i in range(max(n, 0))))


def binding_request(extra=(), key=FUZZ_KEY, ms=False, size=None):
    attrs = [stun_attr(0x0006, b"abcdefghijklmnopqrstuvwxyz0123456789abcd:peer"),
             stun_attr(0x0024, struct.pack("!I", 0x6E0001FF)),
             stun_attr(0x802A, b"\x93\x2f\xf9\xb1\x51\x26\x3b\x36")] + list(extra)
    if ms:
        attrs.append(stun_attr(0x8070, struct.pack("!I", 2)))
    if size:
        before = 20 + sum(len(a) for a in attrs)
        attrs.append(filler(size, before, 24 + 8))
    return stun(0, 1, attrs, key=key, ms=ms)


def allocate_success(key=FUZZ_KEY, size=None, cls=2, method=3, lifetime=600):
    attrs = [xor_address(0x0016, 10, 9, 9, 9, 49152), xor_address(0x0020, 192, 0, 2, 7, 40000),
             stun_attr(0x000D, struct.pack("!I", lifetime)), stun_attr(0x8022, b"fuzz server")]
    if size:
        attrs.append(filler(size, 20 + sum(len(a) for a in attrs), 24 + 8, kind=0x8022))
    return stun(cls, method, attrs, key=key)


def ms_allocate_success(key=FUZZ_KEY, size=None):
    attrs = [stun_attr(0x000F, struct.pack("!I", 0x72C64BC6), pad=False),
             plain_address(0x0001, 10, 9, 9, 9, 50000),
             xor_address(0x8020, 192, 0, 2, 7, 40000),
             stun_attr(0x8050, b"\x33" * 20 + struct.pack("!I", 1), pad=False),
             stun_attr(0x0010, struct.pack("!I", 5000), pad=False),
             stun_attr(0x000D, struct.pack("!I", 600), pad=False)]
    if size:
        n = size - 20 - sum(len(a) for a in attrs) - 24 - 8 - 4
        attrs.append(stun_attr(0x8022, b"m" * n, pad=False))
    return stun(2, 3, attrs, key=key, ms=True)


def error(cls_method, code, reason, extra=(), key=None):
    value = struct.pack("!HBB", 0, code // 100, code % 100) + reason
    return stun(3, cls_method, [stun_attr(0x0009, value)] + list(extra), key=key)


def stun_seeds():
    realm = stun_attr(0x0014, b"fuzz.example")
    nonce = stun_attr(0x0015, b"\"f00dfeed0123\"")
    seeds = [
        binding_request(),
        binding_request(ms=True),
        binding_request(extra=[stun_attr(0x0025, b"")]),
        stun(2, 1, [xor_address(0x0020, 192, 0, 2, 1, 32853), stun_attr(0x8022, b"Vennaris3")],
             key=FUZZ_KEY),
        stun(2, 1, [stun_attr(0x0020, struct.pack("!BBH", 0, 2, 0x8155) + bytes(range(16)))],
             key=FUZZ_KEY),
        error(3, 401, b"Unauthorized", [realm, nonce]),
        error(4, 438, b"Stale Nonce", [realm, nonce]),
        error(1, 487, b"Role Conflict", key=FUZZ_KEY),
        allocate_success(),
        ms_allocate_success(),
        stun(1, 7, [xor_address(0x0012, 10, 0, 0, 2, 7000),
                    stun_attr(0x0013, binding_request())], fingerprint=False),
        stun(1, 5, [stun_attr(0x000F, struct.pack("!I", 0x72C64BC6), pad=False),
                    plain_address(0x0012, 10, 0, 0, 2, 7000),
                    stun_attr(0x0013, binding_request(), pad=False)],
             fingerprint=False, type_override=0x0115),
        struct.pack("!HH", 0x4000, len(binding_request())) + binding_request(),
    ]
    for size in (4200, DATAGRAM_MAX):
        seeds.append(binding_request(size=size))
        seeds.append(binding_request(ms=True, size=size))
        seeds.append(allocate_success(size=size))
    seeds.append(ms_allocate_success(size=DATAGRAM_MAX))
    return seeds


def stun_words():
    """Attribute headers (type and the usual length), the cookies and the
    ChannelData header: the fuzzer puts them together into messages."""
    words = {struct.pack("!I", STUN_COOKIE), struct.pack("!I", 0x72C64BC6),
             b"\x00\x08\x00\x14", b"\x80\x28\x00\x04", b"\x40\x00"}
    for kind in (0x0001, 0x0006, 0x0009, 0x000C, 0x000D, 0x000F, 0x0010, 0x0011, 0x0012, 0x0013,
                 0x0014, 0x0015, 0x0016, 0x0020, 0x0022, 0x0024, 0x0025, 0x8020, 0x8022, 0x8029,
                 0x802A, 0x8050, 0x8054, 0x8070, 0x9001, 0x9002):
        words.add(struct.pack("!H", kind))
    for method in (1, 3, 4, 6, 7, 8, 9):
        for cls in range(4):
            words.add(struct.pack("!H", stun_type(cls, method)))
    return words


def turn_answers(flags, answers):
    """turn_answer_fuzz input: flags, then (wait, answer) pairs."""
    out = bytes([flags])
    for wait, answer in answers:
        out += struct.pack("!HB", len(answer), wait) + answer
    return out


def turn_seeds():
    ok = allocate_success()
    refresh = lambda lifetime: stun(2, 4, [stun_attr(0x000D, struct.pack("!I", lifetime))],
                                    key=FUZZ_KEY)
    granted = stun(2, 9, [], key=FUZZ_KEY)
    stale = error(4, 438, b"Stale Nonce", [stun_attr(0x0015, b"newnonce0123")])
    seeds = [
        turn_answers(0, [(0, ok)]),
        turn_answers(0, [(0, ok), (0, refresh(600)), (10, granted), (255, refresh(600))]),
        turn_answers(0, [(0, ok), (0, stale), (0, stale), (0, stale), (0, stale), (40, stale),
                         (0, refresh(1)), (30, refresh(0))]),
        turn_answers(0, [(0, ok), (0, error(4, 437, b"Allocation Mismatch", key=FUZZ_KEY))]),
        turn_answers(0, [(0, error(3, 401, b"Unauthorized")), (0, error(3, 440, b"x"))]),
        turn_answers(0, [(0, error(3, 431, b"Integrity")), (0, error(3, 508, b"Capacity"))]),
        turn_answers(0, [(0, ok), (0, refresh(600)), (0, error(9, 400, b"Bad Request"))]),
        turn_answers(0, [(255, b""), (255, b""), (255, ok)]),
        turn_answers(1, [(0, ms_allocate_success()), (10, stun(2, 6, [], key=FUZZ_KEY, ms=True))]),
        turn_answers(0, [(0, allocate_success(size=DATAGRAM_MAX - 1 - 3))]),
        turn_answers(1, [(0, ms_allocate_success(size=DATAGRAM_MAX - 1 - 3))]),
        turn_answers(0, [(0, ok), (0, allocate_success(size=DATAGRAM_MAX // 2, method=4))]),
    ]
    return seeds


def request_seeds():
    seeds = []
    for ms in (False, True):
        for extra in ([], [stun_attr(0x0025, b"")],
                      [stun_attr(0x8029, b"\xff" * 8)], [stun_attr(0x802A, b"\xff" * 8)]):
            seeds.append(binding_request(extra=extra, ms=ms))
        for size in (4200, DATAGRAM_MAX):
            seeds.append(binding_request(ms=ms, size=size))
    # The last id byte picks the agent and the source: vary it.
    return seeds + [s[:19] + bytes([i]) + s[20:] for i in (1, 2, 3) for s in seeds[:2]]


def rtp(seq, payload, pt=96, marker=False, ssrc=0x1234ABCD, ts=None, csrcs=(), extension=None,
        padding=0):
    first = 0x80 | (0x20 if padding else 0) | (0x10 if extension else 0) | len(csrcs)
    head = struct.pack("!BBHII", first, pt | (0x80 if marker else 0), seq & 0xFFFF,
                       (ts if ts is not None else seq * 3000) & 0xFFFFFFFF, ssrc)
    head += b"".join(struct.pack("!I", c) for c in csrcs)
    if extension:
        body = b"".join(bytes([(i << 4) | (len(v) - 1)]) + v for i, v in extension)
        body += b"\0" * ((4 - len(body) % 4) % 4)
        head += struct.pack("!HH", 0xBEDE, len(body) // 4) + body
    tail = (b"\0" * (padding - 1) + bytes([padding])) if padding else b""
    return head + payload + tail


def rtp_seeds():
    big = bytes((i * 13) & 0xFF for i in range(DATAGRAM_MAX - 12))
    packets = [
        rtp(1, b"\x01" * 160),
        rtp(2, b"\x02" * 1200, marker=True, csrcs=(1, 2, 3)),
        rtp(3, b"\x03" * 100, extension=[(1, b"\x01\x02\x03"), (5, b"\x00\x00\x00\x01")]),
        rtp(4, b"\x04" * 40, padding=8),
        rtp(5, big),
        b"\xc0\x00\x00\x00\x00" + rtp(6, b"\x06" * 500),  # the 5-byte FEC prefix
    ]
    channel = [struct.pack("!HH", 0x4001, len(p)) + p for p in packets[:2]]
    return packets + channel


def rtp_stream_seeds(flags_list):
    seeds = []
    for flags in flags_list:
        stream = [rtp(s, bytes([s]) * 200, marker=s % 4 == 3) for s in range(1, 9)]
        stream[2], stream[3] = stream[3], stream[2]
        used = 1 + sum(2 + len(p) for p in stream)
        stream.append(rtp(9, bytes((i * 3) & 0xFF for i in range(DATAGRAM_MAX - used - 2 - 12))))
        seeds.append(bytes([flags]) + b"".join(struct.pack("!H", len(p)) + p for p in stream))
    return seeds


DATAGRAM_TARGETS = {
    "stun_parse_fuzz": lambda: write("stun_parse_fuzz", "protocols/ice/fuzz", stun_seeds(),
                                     stun_words(), max_size=DATAGRAM_MAX),
    "ice_binding_request_fuzz": lambda: write("ice_binding_request_fuzz", "protocols/ice/fuzz",
                                              request_seeds(), stun_words(),
                                              max_size=DATAGRAM_MAX),
    "turn_answer_fuzz": lambda: write("turn_answer_fuzz", "protocols/ice/fuzz", turn_seeds(),
                                      stun_words(), max_size=DATAGRAM_MAX),
    "rtp_parse_fuzz": lambda: write("rtp_parse_fuzz", "media/media_common/rtp/fuzz", rtp_seeds(),
                                    set(), max_size=DATAGRAM_MAX),
    "rtp_rx_fuzz": lambda: write("rtp_rx_fuzz", "media/media_common/rtp/transport/fuzz",
                                 rtp_stream_seeds([0x00, 0x01, 0x03, 0x08, 0x80]), set(),
                                 max_size=DATAGRAM_MAX),
    "rfc5109_fuzz": lambda: write("rfc5109_fuzz", "media/media_common/rtp/transport/fuzz",
                                  rtp_stream_seeds([0x00, 0x01]), set(),
                                  max_size=DATAGRAM_MAX),
}
EXTRA.update(DATAGRAM_TARGETS)


def main():
    if sys.argv[1:] == ["--help"]:
        print(__doc__)
        return 0
    wanted = sys.argv[1:] or sorted(list(TARGETS) + list(EXTRA))
    for t in wanted:
        (TARGETS.get(t) or EXTRA[t])()


if __name__ == "__main__":
    main()

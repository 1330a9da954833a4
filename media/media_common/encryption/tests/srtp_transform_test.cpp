// vn_srtp (own SRTP transform) against the libsrtp2 form of the same layer:
// every key change, packet and rollover-counter call goes to both, and
// results, lengths and bytes must be equal.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "media/media_common/encryption/tests/libsrtp_oracle_support.h"
#include "media/media_common/encryption/vn_srtp.h"

namespace {

// The largest generated packet has 331 bytes, so a tag always fits.
constexpr int kCapacity = 2048;
// Three streams that may get fixed keys. Repeated fixed keys can fill the four policy slots, which
// brings the refusal of a further key into the comparison.
const uint32_t kSsrcs[] = {0x11111111, 0x2222, 0xCAFEBABE};

// One direction held in both forms. It owns the raw context, so copying is disabled to keep it
// from being destroyed twice.
struct Side {
    explicit Side(bool sender) : ours(vn_srtp_create(sender ? 1 : 0, nullptr)), oracle(sender) {}
    ~Side() { vn_srtp_destroy(ours); }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;
    vn_srtp* ours;
    LibsrtpOracle oracle;
};

struct Packet {
    std::vector<uint8_t> bytes;
    // Number of payload bytes at the end that travel clear. It is not part of the bytes, so it has
    // to be handed on separately.
    int trailer = 0;
};

// Runs the same call on both implementations of one side and compares.
void processBoth(Side& side, const Packet& in, std::vector<uint8_t>* out, int* result) {
    // Both calls work in place, so each gets its own copy of the input.
    std::vector<uint8_t> a(kCapacity, 0);
    std::vector<uint8_t> b(kCapacity, 0);
    memcpy(a.data(), in.bytes.data(), in.bytes.size());
    memcpy(b.data(), in.bytes.data(), in.bytes.size());
    int len_a = static_cast<int>(in.bytes.size());
    int len_b = len_a;
    int ra = vn_srtp_process(side.ours, a.data(), &len_a, kCapacity, in.trailer);
    int rb = side.oracle.process(b.data(), &len_b, kCapacity, in.trailer);
    // Failure codes must match too, not just success.
    ASSERT_EQ(ra, rb) << "length " << in.bytes.size() << " trailer " << in.trailer;
    *result = ra;
    // The buffers are compared after success only; on failure the output vector is left as it was.
    if (ra == 0) {
        ASSERT_EQ(len_a, len_b);
        ASSERT_EQ(0, memcmp(a.data(), b.data(), static_cast<size_t>(len_a)));
        out->assign(a.begin(), a.begin() + len_a);
    }
}

// A failed ASSERT leaves just this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
// as well.
void setKeyBoth(Side& side, uint32_t ssrc, bool wildcard, int profile,
                const std::vector<uint8_t>& key) {
    int length = static_cast<int>(key.size());
    ASSERT_EQ(vn_srtp_set_key(side.ours, ssrc, wildcard, profile, key.data(), length),
              side.oracle.setKey(ssrc, wildcard, profile, key.data(), length));
}

void rocBoth(Side& side, uint32_t ssrc, bool set, uint32_t value) {
    if (set) {
        ASSERT_EQ(vn_srtp_set_roc(side.ours, ssrc, value), side.oracle.setRoc(ssrc, value));
    }
    // Both start at 0, so a stream that neither form knows still compares equal.
    uint32_t a = 0;
    uint32_t b = 0;
    ASSERT_EQ(vn_srtp_get_roc(side.ours, ssrc, &a), side.oracle.getRoc(ssrc, &b));
    ASSERT_EQ(a, b);
}

// Builds a packet with random content but a consistent header. About one in eight may carry CSRCs
// and one in six has an extension, so the payload offset varies.
Packet makeRtp(std::mt19937& rng, uint32_t ssrc, uint16_t seq) {
    Packet p;
    int csrcs = rng() % 8 == 0 ? static_cast<int>(rng() % 3) : 0;
    bool extension = rng() % 6 == 0;
    int ext_words = extension ? static_cast<int>(rng() % 3) : 0;
    int payload = static_cast<int>(rng() % 300);
    p.bytes.resize(
        static_cast<size_t>(12 + 4 * csrcs + (extension ? 4 + 4 * ext_words : 0) + payload));
    // Random bytes go in first, and the fields that must be valid are written over them.
    for (auto& b : p.bytes) {
        b = static_cast<uint8_t>(rng());
    }
    // Version 2 with the padding bit clear, then the extension flag and the CSRC count, which must
    // agree with the size reserved above.
    p.bytes[0] = static_cast<uint8_t>(0x80 | (extension ? 0x10 : 0) | csrcs);
    p.bytes[2] = static_cast<uint8_t>(seq >> 8);
    p.bytes[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        p.bytes[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    if (extension) {
        size_t at = static_cast<size_t>(12 + 4 * csrcs);
        p.bytes[at + 2] = 0;
        p.bytes[at + 3] = static_cast<uint8_t>(ext_words);
    }
    // Up to 11 bytes, which can exceed a short payload; both forms must then give the same
    // refusal.
    p.trailer = rng() % 4 == 0 ? static_cast<int>(rng() % 12) : 0;
    return p;
}

// Next sequence number: mostly in order, sometimes a jump forward or back
// (across the wrap, past the replay window, more than half a cycle).
uint16_t nextSeq(std::mt19937& rng, uint16_t seq) {
    // Six of the 22 entries are +1. The cast wraps the sum, so 65535 + 1 gives 0 and 2 - 5 gives
    // 65533; the entry 0 repeats a number, which senders may do.
    static const int jumps[] = {1,     1,     1,     1,     1,      1,     2,   0,
                                -1,    -5,    -126,  -127,  -128,   -129,  100, 1000,
                                30000, 32767, 32768, 32769, -30000, -40000};
    return static_cast<uint16_t>(seq + jumps[rng() % std::size(jumps)]);
}

// A received packet: the sent one, an older one (replay), or a damaged one.
Packet receivedForm(std::mt19937& rng, const std::vector<Packet>& sent) {
    // The list must not be empty. Four times in five the newest packet is taken, otherwise a
    // random one that may be long outside the replay window or protected with an earlier key.
    Packet p = rng() % 5 == 0 ? sent[rng() % sent.size()] : sent.back();
    switch (rng() % 10) {
        case 0:
            // The flipped bit can fall in the header, the payload or the tag.
            p.bytes[rng() % p.bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            break;
        case 1:
            // The new length is shorter than before and may be 0, so headers cut below 12 bytes
            // occur too.
            p.bytes.resize(rng() % p.bytes.size());
            break;
        case 2:
            // This trailer length need not match the one used by the sender, and can be larger
            // than the payload.
            p.trailer = static_cast<int>(rng() % 40);
            break;
        default:
            break;
    }
    return p;
}

// Plays 400 random steps on a sender and a receiver. The seed fixes every draw, so a failing seed
// can be run again with the same steps.
void runSession(uint32_t seed) {
    std::mt19937 rng(seed);
    Side tx(true);
    Side rx(false);
    std::vector<Packet> sent;
    uint16_t seq = static_cast<uint16_t>(rng());
    for (int step = 0; step < 400; ++step) {
        unsigned what = rng() % 100;
        // The first step sets a key in any case, so packets do not start on an empty context.
        if (what < 3 || step == 0) {
            int profile = 1 + static_cast<int>(rng() % 6);
            // Up to two surplus key bytes check that both forms accept a key longer than the
            // profile needs.
            std::vector<uint8_t> key(static_cast<size_t>(vn_srtp_key_material_length(profile)) +
                                     rng() % 3);
            for (auto& b : key) {
                b = static_cast<uint8_t>(rng());
            }
            bool wildcard = rng() % 2 == 0;
            uint32_t ssrc = kSsrcs[rng() % std::size(kSsrcs)];
            ASSERT_NO_FATAL_FAILURE(setKeyBoth(tx, ssrc, wildcard, profile, key));
            ASSERT_NO_FATAL_FAILURE(setKeyBoth(rx, ssrc, wildcard, profile, key));
        } else if (what < 5) {
            uint32_t ssrc = kSsrcs[rng() % std::size(kSsrcs)];
            uint32_t roc = rng() % 4;
            ASSERT_NO_FATAL_FAILURE(rocBoth(tx, ssrc, rng() % 2 == 0, roc));
            ASSERT_NO_FATAL_FAILURE(rocBoth(rx, ssrc, rng() % 2 == 0, roc));
        } else if (what < 6) {
            // Clearing the receiver alone leaves the sender running, so its packets arrive at a
            // side without a key until the next key change.
            vn_srtp_clear_key(rx.ours);
            rx.oracle.clearKey();
        } else {
            seq = nextSeq(rng, seq);
            // 0x5EED never gets a fixed key, so it passes under a wildcard and is refused
            // otherwise.
            uint32_t ssrc = rng() % 20 == 0 ? 0x5EED : kSsrcs[rng() % std::size(kSsrcs)];
            Packet clear = makeRtp(rng, ssrc, seq);
            Packet wire;
            int result = 0;
            ASSERT_NO_FATAL_FAILURE(processBoth(tx, clear, &wire.bytes, &result));
            // Nothing reached the wire, so there is nothing to receive. This also skips the
            // counter check at the end of the step.
            if (result != 0) {
                continue;
            }
            wire.trailer = clear.trailer;
            // The list survives key changes, so packets under old keys can come back later.
            sent.push_back(wire);
            std::vector<uint8_t> back;
            ASSERT_NO_FATAL_FAILURE(processBoth(rx, receivedForm(rng, sent), &back, &result));
        }
        // Comparing the counters of every stream after the step shows hidden state drifting apart
        // before it changes a packet.
        for (uint32_t ssrc : kSsrcs) {
            ASSERT_NO_FATAL_FAILURE(rocBoth(tx, ssrc, false, 0));
            ASSERT_NO_FATAL_FAILURE(rocBoth(rx, ssrc, false, 0));
        }
    }
}

// Builds a packet without random parts: a 12-byte header and a payload that depends on position
// and sequence number.
Packet plainRtp(uint32_t ssrc, uint16_t seq, int payload, int trailer) {
    Packet p;
    p.bytes.assign(static_cast<size_t>(12 + payload), 0);
    p.bytes[0] = 0x80;
    p.bytes[1] = 96;
    p.bytes[2] = static_cast<uint8_t>(seq >> 8);
    p.bytes[3] = static_cast<uint8_t>(seq);
    for (int i = 0; i < 4; ++i) {
        p.bytes[static_cast<size_t>(8 + i)] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    for (int i = 0; i < payload; ++i) {
        p.bytes[static_cast<size_t>(12 + i)] = static_cast<uint8_t>(i * 13 + seq);
    }
    p.trailer = trailer;
    return p;
}

}  // namespace

// Named sequences: the sender protects them in this order, the receiver gets
// them in recv order (indexes into the sent list; repeats are replays). Both
// forms must agree on every byte and answer, and these answers are expected.
TEST(SrtpTransform, ScriptedSequencesMatchLibsrtp) {
    // In the expected results 9 is libsrtp's replay failure and 10 means too old for the window.
    // In "window edge" 1127 is one behind 1128 and passes, while 1000 is 128 behind and falls just
    // outside the 128-packet window. In "first packet past half" 5 counts as a wrap, since it lies
    // more than 32768 below 40000.
    const struct {
        const char* name;
        bool wildcard;
        uint32_t roc;  // set on both sides first when not 0
        std::vector<uint16_t> seqs;
        std::vector<size_t> recv;
        std::vector<int> expect;  // receiver results
    } cases[] = {
        {"wrap", false, 0, {65534, 65535, 0, 1}, {0, 1, 2, 3}, {0, 0, 0, 0}},
        {"wrap reordered", true, 0, {65534, 65535, 0, 1}, {0, 2, 1, 3}, {0, 0, 0, 0}},
        {"replay", true, 0, {10, 11, 12}, {0, 1, 1, 2, 0}, {0, 0, 9, 0, 9}},
        {"window edge", false, 0, {1000, 1127, 1128}, {2, 1, 0}, {0, 0, 10}},
        {"first packet past half", true, 0, {40000, 5, 6}, {0, 1, 2}, {0, 0, 0}},
        {"set roc", false, 3, {65535, 0, 7}, {0, 1, 2}, {0, 0, 0}},
        {"trailer", false, 0, {1, 2}, {0, 1, 1}, {0, 0, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Side tx(true);
        Side rx(false);
        // 30 bytes are a 16-byte AES-128 key followed by a 14-byte salt.
        std::vector<uint8_t> key(30);
        for (size_t i = 0; i < key.size(); ++i) {
            key[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        ASSERT_NO_FATAL_FAILURE(setKeyBoth(tx, 0x4242, c.wildcard, 1, key));
        ASSERT_NO_FATAL_FAILURE(setKeyBoth(rx, 0x4242, c.wildcard, 1, key));
        // The trailer is chosen by the case name, so renaming that case would turn it off.
        int trailer = std::string(c.name) == "trailer" ? 4 : 0;
        std::vector<Packet> sent;
        for (uint16_t seq : c.seqs) {
            // The counter must be in place before the first packet. Wildcard cases are left out
            // because their stream does not exist until a packet has arrived.
            if (c.roc != 0 && sent.empty() && !c.wildcard) {
                ASSERT_NO_FATAL_FAILURE(rocBoth(tx, 0x4242, true, c.roc));
                ASSERT_NO_FATAL_FAILURE(rocBoth(rx, 0x4242, true, c.roc));
            }
            Packet wire;
            wire.trailer = trailer;
            int result = -1;
            ASSERT_NO_FATAL_FAILURE(
                processBoth(tx, plainRtp(0x4242, seq, 40, trailer), &wire.bytes, &result));
            ASSERT_EQ(result, 0);
            sent.push_back(wire);
        }
        for (size_t i = 0; i < c.recv.size(); ++i) {
            std::vector<uint8_t> back;
            int result = -1;
            // The stored packet is copied inside, so an index listed twice replays identical
            // bytes.
            ASSERT_NO_FATAL_FAILURE(processBoth(rx, sent[c.recv[i]], &back, &result));
            EXPECT_EQ(result, c.expect[i]) << i;
        }
        // The last comparison covers the counters after all wraps and refused packets.
        ASSERT_NO_FATAL_FAILURE(rocBoth(tx, 0x4242, false, 0));
        ASSERT_NO_FATAL_FAILURE(rocBoth(rx, 0x4242, false, 0));
    }
}

TEST(SrtpTransform, RandomSessionsMatchLibsrtpByteForByte) {
    // 120 seeds of 400 steps make 48000 steps, and the trace names the seed that failed.
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        SCOPED_TRACE(seed);
        ASSERT_NO_FATAL_FAILURE(runSession(seed));
    }
}

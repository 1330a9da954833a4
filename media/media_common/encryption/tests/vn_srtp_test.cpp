/*
 * Exercises the SRTP context with real RTP packets: key rules, round trips, tampering, replay,
 * clear trailers, rollover counters and key changes from a second thread. Most tests protect a
 * packet with a sending context, copy the wire bytes into a new packet and pass that to a
 * receiving context. One test compares the wire bytes with libsrtp, and two exchange audio with
 * ffmpeg over loopback UDP. Packets are reference counted, so what a test creates or gets back it
 * also releases.
 */
#include "media/media_common/encryption/vn_srtp.h"
#include "common/vn_error_codes/vn_error_ranges.h"

#include <gtest/gtest.h>
#include <srtp2/srtp.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/data_structures/vn_codecs.h"
#include "media/media_common/encryption/tests/udp_support.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

// A repeatable key: seed 1 gives 37, 48, 59 and so on, modulo 256. Since 37 is odd, each of the
// 256 seeds gives a different key.
std::vector<uint8_t> testKey(int length, uint8_t seed = 1) {
    std::vector<uint8_t> key(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) {
        key[static_cast<size_t>(i)] = static_cast<uint8_t>(seed * 37 + i * 11);
    }
    return key;
}

// Payload type 96 with a payload counting up from the fill value. The tests rely on a plain
// 12-byte header, so payload byte i sits at offset 12 + i. The caller releases the packet.
rtp_packet* makePacket(uint16_t seq, uint32_t ssrc, size_t payload, uint8_t fill = 0x5A) {
    std::vector<uint8_t> body(payload);
    for (size_t i = 0; i < payload; ++i) {
        body[i] = static_cast<uint8_t>(fill + i);
    }
    return rtp_packet_create(nullptr, 96, false, seq, 1000u * seq, ssrc, body.data(), payload);
}

// A sender and a receiver that share a key, both destroyed with the pair, also when an ASSERT
// leaves the test early.
struct Pair {
    vn_srtp* tx = vn_srtp_create(1, nullptr);
    vn_srtp* rx = vn_srtp_create(0, nullptr);
    // The same key on both sides: the sender's result when it failed, else the receiver's.
    int setKeys(uint32_t ssrc, bool wildcard, int profile, const std::vector<uint8_t>& key) {
        int length = static_cast<int>(key.size());
        int sender = vn_srtp_set_key(tx, ssrc, wildcard, profile, key.data(), length);
        // The receiver keeps its old key when the sender refuses the new one.
        if (sender != VN_SRTP_OK) return sender;
        return vn_srtp_set_key(rx, ssrc, wildcard, profile, key.data(), length);
    }
    ~Pair() {
        vn_srtp_destroy(tx);
        vn_srtp_destroy(rx);
    }
};

std::string base64(const std::vector<uint8_t>& bytes) {
    std::string out(vn_base64_encoded_length(bytes.size()) + 1, '\0');
    // The buffer gets one byte more than the encoded length, and the string is then cut to the
    // count the encoder returns. A 30-byte key becomes 40 characters.
    size_t n = vn_base64_encode(&out[0], out.size(), bytes.data(), bytes.size());
    out.resize(n);
    return out;
}

TEST(VnSrtp, EachCodeHasItsTextInTheSrtpRange) {
    // The list is kept by hand, so a new error code is checked here only once it has been added.
    const int codes[] = {VN_SRTP_E_PROFILE, VN_SRTP_E_KEY_LENGTH, VN_SRTP_E_FULL,
                         VN_SRTP_E_SESSION};
    EXPECT_EQ(0,
              vn_error_codes_check("SRTP contexts", codes, std::size(codes), vn_srtp_error_text));
    EXPECT_STREQ("ok", vn_srtp_error_text(VN_SRTP_OK));
}

}  // namespace

// The RTCP session initialises libsrtp as well; when it came first, the
// library's answer to our own srtp_init is an error, yet keys and packets
// must work. Run in a fresh process, where nothing has touched libsrtp yet.
TEST(VnSrtpLibrary, WorksWhenLibsrtpWasInitialisedElsewhereFirst) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style starts the test program again for the child. The flag is cleared on the
    // wire packet because the receiver would otherwise hand it back untouched. The child reports
    // through its exit code and stderr, and both must match.
    EXPECT_EXIT(
        {
            srtp_init();
            Pair pair;
            bool keyed =
                pair.tx && pair.rx &&
                pair.setKeys(0x1234, false, VN_SRTP_AES_128_CM_SHA1_80, testKey(30)) == VN_SRTP_OK;
            rtp_packet* p = makePacket(1, 0x1234, 100);
            rtp_packet* wire = keyed ? srtp_encrypt(pair.tx, p) : nullptr;
            if (wire) wire->flags &= static_cast<uint16_t>(~RTP_PACKET_SRTP_DONE);
            rtp_packet* back = wire ? srtp_encrypt(pair.rx, wire) : nullptr;
            bool same = back && back->length == p->length &&
                        std::memcmp(back->data, p->data, static_cast<size_t>(p->length)) == 0;
            std::fprintf(stderr, "keyed %d protected %d round trip %d\n", keyed, wire != nullptr,
                         same);
            std::_Exit(same ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "keyed 1 protected 1 round trip 1");
}

TEST(VnSrtp, WithoutKeyPacketPassesAsSameObjectFlagged) {
    vn_srtp* tx = vn_srtp_create(1, nullptr);
    rtp_packet* p = makePacket(1, 0x1234, 40);
    int32_t before = p->reference_count;
    rtp_packet* out = srtp_encrypt(tx, p);
    EXPECT_EQ(out, p);
    // The same object comes back with one more reference, so both the input and the result need a
    // release.
    EXPECT_EQ(p->reference_count, before + 1);
    EXPECT_TRUE(p->flags & RTP_PACKET_SRTP_DONE);
    EXPECT_EQ(vn_srtp_trailer_length(tx), 0);
    rtp_packet_release(out);
    rtp_packet_release(p);
    vn_srtp_destroy(tx);
}

TEST(VnSrtp, PolicyChainFollowsWildcardRules) {
    auto key = testKey(30);
    struct Step {
        uint32_t ssrc;
        bool wildcard;
        int expect_code;
        int expect_count;
    };
    // The order matters, since each step builds on the policies left by the ones before it. The
    // refused fifth key must leave the count at 4.
    const Step steps[] = {
        {0, true, VN_SRTP_OK, 1},    // first wildcard
        {0, true, VN_SRTP_OK, 1},    // second wildcard replaces it
        {11, false, VN_SRTP_OK, 1},  // fixed after wildcard: becomes the only policy
        {12, false, VN_SRTP_OK, 2}, {13, false, VN_SRTP_OK, 3},
        {14, false, VN_SRTP_OK, 4}, {15, false, VN_SRTP_E_FULL, 4},  // fifth fixed key ignored
    };
    vn_srtp* tx = vn_srtp_create(1, nullptr);
    for (const Step& s : steps) {
        EXPECT_EQ(
            vn_srtp_set_key(tx, s.ssrc, s.wildcard, VN_SRTP_AES_128_CM_SHA1_80, key.data(), 30),
            s.expect_code)
            << s.ssrc;
        EXPECT_EQ(vn_srtp_policy_count(tx), s.expect_count) << s.ssrc;
    }
    // Ten bytes is the 80-bit tag that a protected packet grows by.
    EXPECT_EQ(vn_srtp_trailer_length(tx), 10);
    // SSRC 15 has no key: protect fails and nothing leaves.
    rtp_packet* p = makePacket(1, 15, 20);
    EXPECT_EQ(srtp_encrypt(tx, p), nullptr);
    rtp_packet_release(p);
    vn_srtp_clear_key(tx);
    // Once the key is cleared, packets no longer grow.
    EXPECT_EQ(vn_srtp_trailer_length(tx), 0);
    vn_srtp_destroy(tx);
}

TEST(VnSrtp, RejectsBadProfilesAndKeyLengths) {
    vn_srtp* tx = vn_srtp_create(1, nullptr);
    // The buffer has 63 bytes, while one call below claims 64. That call must be refused by its
    // length before the key is read.
    auto key = testKey(63);
    EXPECT_EQ(vn_srtp_set_key(tx, 0, true, 9, key.data(), 30), VN_SRTP_E_PROFILE);
    // One byte short of the 30 that AES-128 needs.
    EXPECT_EQ(vn_srtp_set_key(tx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key.data(), 29),
              VN_SRTP_E_KEY_LENGTH);
    // AES-256 takes 46 bytes, a 32-byte key and a 14-byte salt, so an AES-128 key is too short.
    EXPECT_EQ(vn_srtp_set_key(tx, 0, true, VN_SRTP_AES_256_CM_SHA1_80, key.data(), 30),
              VN_SRTP_E_KEY_LENGTH);
    EXPECT_EQ(vn_srtp_set_key(tx, 0, true, VN_SRTP_AES_128_CM_SHA1_80, key.data(), 64),
              VN_SRTP_E_KEY_LENGTH);
    // None of the refused calls may leave a policy behind.
    EXPECT_EQ(vn_srtp_policy_count(tx), 0);
    // Names are accepted in two spellings, and an unknown one gives -1.
    EXPECT_EQ(vn_srtp_profile_from_name("SRTP_AES_256_CM_SHA1_32"), VN_SRTP_AES_256_CM_SHA1_32);
    EXPECT_EQ(vn_srtp_profile_from_name("AES_CM_128_HMAC_SHA1_80"), VN_SRTP_AES_128_CM_SHA1_80);
    EXPECT_EQ(vn_srtp_profile_from_name("AES_CM_128_HMAC_SHA1_81"), -1);
    vn_srtp_destroy(tx);
}

TEST(VnSrtp, EveryProfileRoundTripsAndDetectsTampering) {
    // The tag is 10 bytes for the 80-bit profiles and 4 for the 32-bit ones. The null profiles
    // authenticate without encrypting.
    const struct {
        int profile;
        int tag;
        bool encrypts;
    } cases[] = {
        {VN_SRTP_AES_128_CM_SHA1_80, 10, true}, {VN_SRTP_AES_128_CM_SHA1_32, 4, true},
        {VN_SRTP_AES_256_CM_SHA1_80, 10, true}, {VN_SRTP_AES_256_CM_SHA1_32, 4, true},
        {VN_SRTP_AES_NULL_SHA1_80, 10, false},  {VN_SRTP_AES_NULL_SHA1_32, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        Pair pair;
        int klen = vn_srtp_key_material_length(c.profile);
        auto key = testKey(klen);
        ASSERT_EQ(pair.setKeys(0, true, c.profile, key), VN_SRTP_OK);
        for (uint16_t seq = 100; seq < 104; ++seq) {
            rtp_packet* clear = makePacket(seq, 0xABCD, 50);
            rtp_packet* wire = srtp_encrypt(pair.tx, clear);
            ASSERT_NE(wire, nullptr);
            // With a key set, the sender returns a new packet and leaves the clear one intact for
            // the comparisons below.
            ASSERT_NE(wire, clear);
            EXPECT_EQ(wire->length, clear->length + c.tag);
            // The RTP header is authenticated but stays readable, as receivers need its sequence
            // number and SSRC first.
            EXPECT_EQ(memcmp(wire->data, clear->data, 12), 0);
            // The payload must differ from the clear text exactly when the profile encrypts.
            EXPECT_EQ(memcmp(wire->data + 12, clear->data + 12, 50) != 0, c.encrypts);
            // A received packet starts fresh (not flagged as through SRTP).
            rtp_packet* in = rtp_packet_create_from_data(
                nullptr, wire->data, static_cast<size_t>(wire->length), "t", false);
            rtp_packet* back = srtp_encrypt(pair.rx, in);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->length, clear->length);
            EXPECT_EQ(memcmp(back->data, clear->data, static_cast<size_t>(clear->length)), 0);
            // The same bytes again are a replay; a flipped byte fails authentication.
            rtp_packet* again = rtp_packet_create_from_data(
                nullptr, wire->data, static_cast<size_t>(wire->length), "t", false);
            EXPECT_EQ(srtp_encrypt(pair.rx, again), nullptr);
            // Offset 20 is the ninth payload byte.
            wire->data[20] ^= 1;
            wire->data[3] ^= 0x40;  // another sequence number, so not a replay
            rtp_packet* bad = rtp_packet_create_from_data(
                nullptr, wire->data, static_cast<size_t>(wire->length), "t", false);
            // Sequence 100 turned into 36, which is 64 behind and still inside the replay window.
            // The refusal therefore comes from the tag and not from the packet's age.
            EXPECT_EQ(srtp_encrypt(pair.rx, bad), nullptr);
            for (rtp_packet* p : {clear, wire, in, back, again, bad}) {
                rtp_packet_release(p);
            }
        }
    }
}

TEST(VnSrtp, PacketAlreadyThroughSrtpIsNotProcessedAgain) {
    Pair pair;
    auto key = testKey(30);
    ASSERT_EQ(vn_srtp_set_key(pair.rx, 0, true, 1, key.data(), 30), VN_SRTP_OK);
    rtp_packet* p = makePacket(7, 9, 30);
    // This packet was never protected, so real processing would fail on its tag. Getting the same
    // object back shows that the flag alone skips the work.
    p->flags |= RTP_PACKET_SRTP_DONE;
    rtp_packet* out = srtp_encrypt(pair.rx, p);
    EXPECT_EQ(out, p);
    rtp_packet_release(out);
    rtp_packet_release(p);
}

TEST(VnSrtp, TrailerTravelsClearButAuthenticated) {
    Pair pair;
    auto key = testKey(30);
    ASSERT_EQ(pair.setKeys(0x77, false, 1, key), VN_SRTP_OK);
    for (uint16_t seq = 1; seq <= 3; ++seq) {
        rtp_packet* clear = makePacket(seq, 0x77, 40);
        // The packet is 12 + 40 = 52 bytes long, so the clear trailer covers offsets 48 to 51 and
        // the encrypted part offsets 12 to 47.
        clear->trailer_bytes = 4;
        rtp_packet* wire = srtp_encrypt(pair.tx, clear);
        ASSERT_NE(wire, nullptr);
        ASSERT_EQ(wire->length, clear->length + 10);
        // The last 4 payload bytes are clear on the wire, the rest is not.
        EXPECT_EQ(memcmp(wire->data + 48, clear->data + 48, 4), 0);
        EXPECT_NE(memcmp(wire->data + 12, clear->data + 12, 36), 0);
        std::vector<uint8_t> bytes(wire->data, wire->data + wire->length);
        // Changing a clear trailer byte breaks the tag.
        std::vector<uint8_t> forged = bytes;
        // Offset 50 lies inside the clear trailer.
        forged[50] ^= 0x01;
        rtp_packet* bad =
            rtp_packet_create_from_data(nullptr, forged.data(), forged.size(), "t", false);
        // The trailer length is not carried in the bytes, so the receiver has to be told.
        bad->trailer_bytes = 4;
        // The forged packet goes first on purpose. Its failure must not mark the sequence number
        // as seen, or the genuine packet after it would be refused as a replay.
        EXPECT_EQ(srtp_encrypt(pair.rx, bad), nullptr);
        rtp_packet* in =
            rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "t", false);
        in->trailer_bytes = 4;
        rtp_packet* back = srtp_encrypt(pair.rx, in);
        ASSERT_NE(back, nullptr);
        // The receiver removes the tag but keeps the trailer as part of the payload.
        ASSERT_EQ(back->length, clear->length);
        EXPECT_EQ(memcmp(back->data, clear->data, static_cast<size_t>(clear->length)), 0);
        for (rtp_packet* p : {clear, wire, bad, in, back}) {
            rtp_packet_release(p);
        }
    }
}

TEST(VnSrtp, WithoutTrailerTheWireIsPlainLibsrtpOutput) {
    srtp_init();  // vn_srtp does not use libsrtp: the reference is set up here
    vn_srtp* tx = vn_srtp_create(1, nullptr);
    auto key = testKey(30);
    ASSERT_EQ(vn_srtp_set_key(tx, 0x55, false, 1, key.data(), 30), VN_SRTP_OK);
    srtp_policy_t policy;
    memset(&policy, 0, sizeof(policy));
    // The libsrtp default is AES-128 in counter mode with an 80-bit HMAC-SHA1 tag, the same as the
    // profile given to the tested context.
    srtp_crypto_policy_set_rtp_default(&policy.rtp);
    srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    policy.ssrc.type = ssrc_specific;
    policy.ssrc.value = 0x55;
    policy.key = key.data();
    policy.window_size = 128;
    srtp_t raw = nullptr;
    ASSERT_EQ(srtp_create(&raw, &policy), srtp_err_status_ok);
    // Runs through 65530 to 65535 and then 0 to 4, which is 11 packets.
    for (uint16_t seq = 65530; seq != 5; ++seq) {  // across the wrap: the ROC moves too
        rtp_packet* clear = makePacket(seq, 0x55, 64);
        rtp_packet* wire = srtp_encrypt(tx, clear);
        ASSERT_NE(wire, nullptr);
        uint8_t buf[200];
        // libsrtp protects in place, so it gets a copy. The buffer has room for the 76-byte packet
        // and its 10-byte tag.
        memcpy(buf, clear->data, static_cast<size_t>(clear->length));
        int len = clear->length;
        ASSERT_EQ(srtp_protect(raw, buf, &len), srtp_err_status_ok);
        ASSERT_EQ(len, wire->length);
        EXPECT_EQ(memcmp(buf, wire->data, static_cast<size_t>(len)), 0) << seq;
        rtp_packet_release(clear);
        rtp_packet_release(wire);
    }
    // Starts at a value that cannot be right, so a call that succeeds without writing it is
    // noticed.
    uint32_t roc = 99;
    EXPECT_TRUE(vn_srtp_get_roc(tx, 0x55, &roc));
    EXPECT_EQ(roc, 1u);
    // No key was set for SSRC 0x56, so there is no counter to read.
    EXPECT_FALSE(vn_srtp_get_roc(tx, 0x56, &roc));
    srtp_dealloc(raw);
    vn_srtp_destroy(tx);
}

TEST(VnSrtp, ReceiverJoiningLateNeedsTheRolloverCounter) {
    Pair pair;
    auto key = testKey(30);
    ASSERT_EQ(pair.setKeys(0x99, false, 1, key), VN_SRTP_OK);
    // Puts the sender at packet index 3 * 65536 + 10 = 196618, as if it had been running for a
    // long time. The sequence field on the wire still says just 10.
    ASSERT_TRUE(vn_srtp_set_roc(pair.tx, 0x99, 3));
    rtp_packet* clear = makePacket(10, 0x99, 32);
    rtp_packet* wire = srtp_encrypt(pair.tx, clear);
    ASSERT_NE(wire, nullptr);
    std::vector<uint8_t> bytes(wire->data, wire->data + wire->length);
    rtp_packet* in = rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "t", false);
    EXPECT_EQ(srtp_encrypt(pair.rx, in), nullptr);  // ROC 0 assumed: wrong keystream index
    // The refused packet must not have moved the receiver's state, so correcting the counter is
    // enough for the same bytes to pass.
    ASSERT_TRUE(vn_srtp_set_roc(pair.rx, 0x99, 3));
    // The receiver gets a fresh packet object made from the saved wire bytes.
    rtp_packet* in2 = rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "t", false);
    rtp_packet* back = srtp_encrypt(pair.rx, in2);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(memcmp(back->data, clear->data, static_cast<size_t>(clear->length)), 0);
    uint32_t roc = 0;
    EXPECT_TRUE(vn_srtp_get_roc(pair.rx, 0x99, &roc));
    EXPECT_EQ(roc, 3u);
    for (rtp_packet* p : {clear, wire, in, in2, back}) {
        rtp_packet_release(p);
    }
}

// Key changes, rollover-counter reads and protects from different threads
// (the encoder, the message thread) meet under the context's lock.
TEST(VnSrtp, KeyChangesRaceProtectSafely) {
    Pair pair;
    auto key = testKey(30);
    ASSERT_EQ(vn_srtp_set_key(pair.tx, 0, true, 1, key.data(), 30), VN_SRTP_OK);
    std::atomic<bool> stop{false};
    // The second thread replaces the key while this one protects packets, and also reads the
    // counter and the tag length. It ends after 200 rounds or as soon as the packet loop is done.
    std::thread rekey([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            auto k = testKey(30, static_cast<uint8_t>(i));
            // A wildcard over a wildcard replaces it, so the chain does not fill up however often
            // this runs.
            EXPECT_EQ(0, vn_srtp_set_key(pair.tx, 0, true, 1, k.data(), 30));
            uint32_t roc = 0;
            vn_srtp_get_roc(pair.tx, 0x31, &roc);
            vn_srtp_trailer_length(pair.tx);
        }
    });
    int protected_count = 0;
    for (uint16_t seq = 0; seq < 2000; ++seq) {
        rtp_packet* p = makePacket(seq, 0x31, 100);
        // Every third packet has a trailer, so both ways of protecting meet the key changes.
        p->trailer_bytes = seq % 3 == 0 ? 4 : 0;
        rtp_packet* w = srtp_encrypt(pair.tx, p);
        protected_count += w != nullptr;
        rtp_packet_release(w);
        rtp_packet_release(p);
    }
    stop = true;
    // Joined before the final checks, so the policy count is read when no key change is running.
    rekey.join();
    // No packet may be refused, whichever key was current when it was sent.
    EXPECT_EQ(protected_count, 2000);
    EXPECT_EQ(vn_srtp_policy_count(pair.tx), 1);
}

// ffmpeg encrypts a PCMU stream with its own SRTP; every packet must
// authenticate and decrypt here, and the sequence must be gap-free.
TEST(VnSrtpInterop, FfmpegSendsSrtpWeDecryptAll) {
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is required";
    // Opened before ffmpeg starts, because packets sent to a port nobody has bound would be lost.
    // They wait in the socket's receive buffer until ffmpeg has finished.
    RtpTest::UdpSocket sock;
    ASSERT_TRUE(sock.ok());
    auto key = testKey(30, 7);
    vn_srtp* rx = vn_srtp_create(0, nullptr);
    ASSERT_EQ(vn_srtp_set_key(rx, 0, true, 1, key.data(), 30), VN_SRTP_OK);
    // A packet size of 172 is the 12-byte header plus 160 one-byte samples, or 20 ms of audio. The
    // quotes keep the shell from treating the question mark in the address as a pattern.
    std::string cmd =
        "timeout 30 ffmpeg -hide_banner -loglevel error -f lavfi -i "
        "sine=frequency=440:sample_rate=8000:duration=1 -c:a pcm_mulaw -ar 8000 "
        "-f rtp -srtp_out_suite AES_CM_128_HMAC_SHA1_80 -srtp_out_params " +
        base64(key) + " 'srtp://127.0.0.1:" + std::to_string(sock.port()) +
        "?pkt_size=172' </dev/null >/dev/null 2>&1";
    ASSERT_EQ(TestSupport::runCommand(cmd), 0) << cmd;
    int ok = 0;
    int failed = 0;
    std::set<uint16_t> seqs;
    size_t payload_bytes = 0;
    std::vector<uint8_t> buf;
    // ffmpeg has already exited, so half a second without data means that the queue is empty.
    while (sock.receive(&buf, 500) > 0) {
        rtp_packet* in = rtp_packet_create_from_data(nullptr, buf.data(), buf.size(), "t", false);
        rtp_packet* clear = srtp_encrypt(rx, in);
        if (clear) {
            ++ok;
            rtp_packet_release(clear);
            seqs.insert(in->sequence_number);
            // Takes off the 12-byte header and the 10-byte tag, leaving the audio bytes.
            payload_bytes += buf.size() - 12 - 10;
        } else {
            ++failed;
        }
        rtp_packet_release(in);
    }
    vn_srtp_destroy(rx);
    EXPECT_EQ(failed, 0);
    // One second of 8 kHz PCMU: 8000 payload bytes.
    EXPECT_EQ(payload_bytes, 8000u);
    ASSERT_GT(ok, 40);
    // The set keeps each sequence number once, so equal counts mean that no packet came twice.
    EXPECT_EQ(static_cast<int>(seqs.size()), ok);
    EXPECT_EQ(static_cast<int>(static_cast<uint16_t>(*seqs.rbegin() - *seqs.begin())) + 1, ok);
}

// We encrypt a PCMU sine; ffmpeg reads it through an SDP with a=crypto and
// decodes every sample.
TEST(VnSrtpInterop, FfmpegDecodesOurSrtp) {
    ASSERT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is required";
    // A pair is needed because ffmpeg also opens the next port up for RTCP.
    int port = RtpTest::freeUdpPortPair();
    ASSERT_GT(port, 0);
    std::string dir = TestSupport::makeTempFolder("h9-srtp");
    auto key = testKey(30, 3);
    std::string sdp_path = dir + "/in.sdp";
    std::string wav_path = dir + "/out.wav";
    {
        // The block closes the file at its end, so the session description is completely written
        // before ffmpeg opens it.
        std::ofstream sdp(sdp_path);
        sdp << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=test\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            << "m=audio " << port << " RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\n"
            << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << base64(key) << "\r\n";
    }
    // ffmpeg runs in the background and the shell prints the process id. That id belongs to the
    // timeout command, which ends together with ffmpeg.
    std::string cmd =
        "timeout 30 ffmpeg -hide_banner -loglevel error -y -protocol_whitelist "
        "file,udp,rtp,srtp,crypto -i " +
        sdp_path + " -t 1 -f wav " + wav_path + " </dev/null >" + dir +
        "/ffmpeg.log 2>&1 & echo $!";
    std::string pid_text;
    ASSERT_EQ(TestSupport::runCommand(cmd, &pid_text), 0);
    int pid = atoi(pid_text.c_str());
    ASSERT_GT(pid, 0);
    vn_srtp* tx = vn_srtp_create(1, nullptr);
    ASSERT_EQ(vn_srtp_set_key(tx, 0, true, 1, key.data(), 30), VN_SRTP_OK);
    RtpTest::UdpSocket sock;
    // 160 samples per packet; sent until ffmpeg has its second of audio and exits.
    uint16_t seq = 1000;
    uint32_t ts = 0;
    std::string exited;
    // At least 5 ms per round lets this go on for 15 seconds or more, enough for ffmpeg to start
    // listening and collect its second of audio.
    for (int i = 0; i < 3000; ++i) {
        uint8_t payload[160];
        for (int k = 0; k < 160; ++k) {
            // The timestamp is part of the phase, so the 440 Hz tone continues without a jump from
            // one packet to the next.
            double v = 8000.0 * sin(2 * M_PI * 440.0 * (ts + k) / 8000.0);
            int s = static_cast<int>(v);
            // G.711 mu-law
            int sign = s < 0 ? 0x80 : 0;
            // The bias of 132 makes sure that a bit at or above 0x80 is set, so the search below
            // finds a segment from 0 to 7.
            int mag = (s < 0 ? -s : s) + 132;
            if (mag > 32767) mag = 32767;
            int exp = 7;
            for (int m = 0x4000; (mag & m) == 0 && exp > 0; m >>= 1) --exp;
            // For a sample of 1000 the magnitude is 1132, its highest bit is 0x400, the segment is
            // 3 and the mantissa is 1. Inverting 0x31 gives the byte 0xCE.
            int mant = (mag >> (exp + 3)) & 0x0F;
            payload[k] = static_cast<uint8_t>(~(sign | (exp << 4) | mant));
        }
        rtp_packet* clear = rtp_packet_create(nullptr, 0, i == 0, seq++, ts, 0x4242, payload, 160);
        // The RTP clock runs at 8000 Hz, so it advances by one for each sample.
        ts += 160;
        rtp_packet* wire = srtp_encrypt(tx, clear);
        ASSERT_NE(wire, nullptr);
        // The result is ignored, as packets sent before ffmpeg has opened its port are expected to
        // get lost.
        sock.sendTo(port, wire->data, static_cast<size_t>(wire->length));
        rtp_packet_release(clear);
        rtp_packet_release(wire);
        // Each packet holds 20 ms of audio, so the stream runs at up to four times real time.
        usleep(5000);  // pacing of the stream itself, not a wait for a result
        // Signal 0 delivers nothing and just tells whether the process still exists.
        if (kill(pid, 0) != 0) {
            break;
        }
    }
    vn_srtp_destroy(tx);
    // Covers the case where the loop ran out before ffmpeg ended; the output file is complete only
    // after the exit.
    EXPECT_TRUE(TestSupport::waitFor([pid] { return kill(pid, 0) != 0; }));
    std::ifstream wav(wav_path, std::ios::binary);
    ASSERT_TRUE(wav.good()) << "ffmpeg wrote no output";
    std::vector<char> bytes((std::istreambuf_iterator<char>(wav)),
                            std::istreambuf_iterator<char>());
    // 1 s of 8 kHz 16-bit mono plus the header; silence would mean no decryption.
    ASSERT_GE(bytes.size(), 16000u);
    // Counting back from the end picks the last 8000 samples whatever the size of the WAV header.
    // The size check above keeps the pointer inside the buffer.
    const int16_t* s = reinterpret_cast<const int16_t*>(bytes.data() + bytes.size() - 16000);
    int loud = 0;
    for (int i = 0; i < 8000; ++i) {
        if (s[i] > 4000 || s[i] < -4000) ++loud;
    }
    // A sine of amplitude 8000 is beyond 4000 in either direction for two thirds of the time,
    // about 5333 of 8000 samples. The lower limit leaves room for packets missed at the start.
    EXPECT_GT(loud, 3000);
}

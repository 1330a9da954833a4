/*
 * Sends remote input events through a real sender and receiver and checks the verdict on each
 * packet. The fixture gives both ends one media key and one control key. A test builds a packet
 * from an event, may damage or withhold it, then delivers it at a chosen clock time; an accepted
 * event comes back in the fixture's got. Sender and receiver keep state between packets, so the
 * order of deliveries within a test matters.
 */
#include "client_core/media/rtp_session_media/remote_input_channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/vn_random/vn_random.h"

namespace {

using namespace ClientCore::Media::RemoteControl;

// The senders draw their SSRC and sequence at construction.
const bool g_randomReady = (vn_random_initialise(), true);

constexpr uint8_t kPayloadType = 97;
constexpr uint32_t kControlKey = 0x11223344;

// The bytes count up from fill * 7, so key(1) starts at 7 and key(2) at 14, and the two differ in
// every byte.
CryptoAttribute key(uint8_t fill, uint32_t suite = CRYPTO_AES_CM_128_HMAC_SHA1_80) {
    CryptoAttribute k;
    CryptoAttribute::init(&k);
    k.suite = suite;
    for (size_t i = 0; i < CRYPTO_KEY_SALT_SIZE; ++i)
        k.keySalt[i] = static_cast<uint8_t>(fill * 7 + i);
    return k;
}

RemoteInputEvent press(uint16_t x, uint16_t y) {
    RemoteInputEvent e;
    *input_event_init_kind0(&e) = {0x9000, x, y};
    return e;
}

class RemoteInputChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture's sender is constructed before SetUp runs, so the generator has to be ready
        // from static initialisation; here it is only confirmed.
        ASSERT_TRUE(g_randomReady);
        const CryptoAttribute k = key(1);
        sender.setKey(&k);
        sender.setPayloadType(kPayloadType);
        sender.setRemoteInputKey(kControlKey);
        receiver.setKey(&k);
        receiver.grant(kControlKey);
    }
    std::vector<uint8_t> packet(RemoteInputSender& from, const RemoteInputEvent& e) {
        std::vector<uint8_t> p(REMOTE_INPUT_MAX_PACKET);
        const int n = from.build(e, 9000, p.data(), p.size());
        // A failed build gives an empty vector, which a test can tell from a packet.
        p.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return p;
    }
    // The packet is taken by value because receive gets a writable buffer; the caller's copy stays
    // as sent, which the replay check needs.
    RemoteInputVerdict deliver(std::vector<uint8_t> p, bool selected = true, uint64_t now = 5000) {
        return receiver.receive(p.data(), p.size(), selected, now, &got);
    }

    RemoteInputSender sender;
    RemoteInputReceiver receiver;
    RemoteInputEvent got{};
};

TEST_F(RemoteInputChannelTest, AGrantedAuthenticatedEventArrivesWhole) {
    const auto p = packet(sender, press(100, 50));
    // RTP header 12, header extension 12, pointer event 10 and the 80-bit authentication tag 10:
    // 44 bytes.
    ASSERT_EQ(p.size(), 12u + 12u + 10u + 10u);
    EXPECT_EQ(p[0], 0x90);
    EXPECT_EQ(p[1], kPayloadType);
    // The one-byte extension form: two 32-bit words follow, 0x13 is id 1 with 3 + 1 = 4 data
    // bytes, then the control key and three bytes of padding. SRTP leaves the header readable, so
    // this can be compared directly.
    const uint8_t extension[] = {0xBE, 0xDE, 0, 2, 0x13, 0x11, 0x22, 0x33, 0x44, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(p.data() + 12, extension, sizeof extension));
    const uint8_t clearEvent[] = {0, 0, 0, 0, 0x90, 0, 0, 0x64, 0, 0x32};
    EXPECT_NE(0, std::memcmp(p.data() + 24, clearEvent, sizeof clearEvent)) << "encrypted";
    ASSERT_EQ(deliver(p), REMOTE_INPUT_ACCEPTED);
    EXPECT_EQ(got.type, 0u);
    EXPECT_EQ(got.pointer.flags, 0x9000u);
    EXPECT_EQ(got.pointer.x, 100);
    EXPECT_EQ(got.pointer.y, 50);
}

TEST_F(RemoteInputChannelTest, SsrcAndSequenceAreDrawnPerSenderNotFixed) {
    RemoteInputSender other;
    const CryptoAttribute k = key(1);
    other.setKey(&k);
    other.setPayloadType(kPayloadType);
    other.setRemoteInputKey(kControlKey);
    const auto a = packet(sender, press(1, 1));
    const auto b = packet(other, press(1, 1));
    // Bytes 2 to 3 are the sequence and 8 to 11 the SSRC; the OR is zero only when both match.
    EXPECT_NE(
        0, std::memcmp(a.data() + 2, b.data() + 2, 2) | std::memcmp(a.data() + 8, b.data() + 8, 4))
        << "two senders drew the same sequence and SSRC";
}

TEST_F(RemoteInputChannelTest, ForgedEventsNeverArrive) {
    RemoteInputSender wrongKey, wrongStream, noKey;
    const CryptoAttribute other = key(2);
    wrongKey.setKey(&other);
    wrongKey.setPayloadType(kPayloadType);
    wrongKey.setRemoteInputKey(kControlKey);
    const CryptoAttribute k = key(1);
    wrongStream.setKey(&k);
    wrongStream.setPayloadType(kPayloadType);
    // The media key is right, so this packet authenticates and is stopped by the control key
    // alone.
    wrongStream.setRemoteInputKey(kControlKey + 1);
    EXPECT_TRUE(packet(noKey, press(1, 1)).empty()) << "an unkeyed sender sends nothing";

    std::vector<uint8_t> tampered = packet(sender, press(7, 7));
    // Byte 30 lies in the encrypted event, which starts at 24; one changed bit is enough to break
    // the tag.
    tampered[30] ^= 1;
    // A well-formed packet of the same 44 bytes, with the event unencrypted and ten zeros in place
    // of the tag.
    std::vector<uint8_t> clear = {
        0x90, kPayloadType, 0,    1,    0,    0,    0, 1, 0, 0, 0, 1, 0xBE, 0xDE, 0,
        2,    0x13,         0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0, 0, 0, 0,    0x90, 0,
        0,    0x64,         0,    0x32, 0,    0,    0, 0, 0, 0, 0, 0, 0,    0};
    RemoteInputEvent future = press(3, 3);
    future.version = 1;

    EXPECT_EQ(deliver(packet(wrongKey, press(1, 1))), REMOTE_INPUT_UNAUTHENTICATED);
    EXPECT_EQ(deliver(tampered), REMOTE_INPUT_UNAUTHENTICATED);
    EXPECT_EQ(deliver(clear), REMOTE_INPUT_UNAUTHENTICATED);
    EXPECT_EQ(deliver(packet(sender, press(2, 2)), false), REMOTE_INPUT_FOREIGN);
    EXPECT_EQ(deliver(packet(wrongStream, press(4, 4))), REMOTE_INPUT_WRONG_KEY);
    EXPECT_EQ(deliver(packet(sender, future)), REMOTE_INPUT_MALFORMED);
    const auto replayed = packet(sender, press(5, 5));
    EXPECT_EQ(deliver(replayed), REMOTE_INPUT_ACCEPTED);
    EXPECT_EQ(deliver(replayed), REMOTE_INPUT_UNAUTHENTICATED) << "a replay";
    receiver.grant(0);
    EXPECT_EQ(deliver(packet(sender, press(6, 6))), REMOTE_INPUT_NOT_GRANTED);
    EXPECT_EQ(receiver.count(REMOTE_INPUT_ACCEPTED), 1u);
    // The wrong key, the tampered packet, the clear one and the replay.
    EXPECT_EQ(receiver.count(REMOTE_INPUT_UNAUTHENTICATED), 4u);
}

TEST_F(RemoteInputChannelTest, AtMostTwoHundredEventsASecond) {
    for (uint32_t i = 0; i < REMOTE_INPUT_MAX_PER_SECOND; ++i) {
        ASSERT_EQ(deliver(packet(sender, press(1, 1)), true, 10000 + i), REMOTE_INPUT_ACCEPTED)
            << i;
    }
    // At 10999 the event of 10000 is 999 ms old and still counts. The two refusals here use up no
    // allowance, or the event at 11000 would be refused too.
    EXPECT_EQ(deliver(packet(sender, press(1, 1)), true, 10999), REMOTE_INPUT_OVER_RATE);
    EXPECT_EQ(deliver(packet(sender, press(1, 1)), true, 10999), REMOTE_INPUT_OVER_RATE);
    // The first of the 200 is a second old at 11000.
    EXPECT_EQ(deliver(packet(sender, press(1, 1)), true, 11000), REMOTE_INPUT_ACCEPTED);
    // The next oldest event, of 10001, is still inside the second, so only one place came free.
    EXPECT_EQ(deliver(packet(sender, press(1, 1)), true, 11000), REMOTE_INPUT_OVER_RATE);
}

}  // namespace

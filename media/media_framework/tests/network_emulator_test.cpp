/*
 * Tests the network emulator with a hand-moved clock and a fixed random seed, so that loss, jitter
 * and pacing repeat exactly. Each test sets up a Harness, switches the emulator on, configures it
 * with command words and sends packets. Enabled traffic waits until pass() moves the time and asks
 * for what is due, after which the test inspects the recorded deliveries. Packets carry their
 * number in their first two bytes, which shows which ones arrived and in what order.
 */
#include "media/media_common/network_emulator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The emulator holds this object's address both as packet owner and as clock user, so a Harness
// must not be copied or moved while in use.
struct Harness {
    uint64_t now = 1000;
    std::vector<std::string> delivered;
    std::vector<uint64_t> contexts;
    network_emulator* emulator = nullptr;

    static uint64_t clock(void* user) { return static_cast<Harness*>(user)->now; }
    static void deliver(void* owner, const void* packet, uint32_t length, const void* context,
                        uint32_t context_length) {
        Harness* h = static_cast<Harness*>(owner);
        h->delivered.emplace_back(static_cast<const char*>(packet), length);
        uint64_t value = 0;
        // A context of another length is recorded as 0, which keeps contexts and delivered in step
        // by index.
        if (context_length == 8) memcpy(&value, context, 8);
        h->contexts.push_back(value);
    }
    explicit Harness(uint32_t seed = 1234) {
        network_emulator_manual manual{clock, this, seed};
        emulator = network_emulator_create_manual(this, deliver, manual);
    }
    ~Harness() { network_emulator_destroy(emulator); }
    bool configure(std::vector<const char*> words) {
        return network_emulator_configure(emulator, static_cast<int>(words.size()), words.data());
    }
    void send(const std::string& packet, uint32_t traffic_class = 1, uint64_t context = 0) {
        network_emulator_send(emulator, packet.data(), static_cast<uint32_t>(packet.size()),
                              &context, sizeof context, traffic_class);
    }
    // Time moves before the delivery call, so a packet due exactly at the new time is looked at in
    // this pass.
    void pass(uint64_t advance_ms = 2) {
        now += advance_ms;
        network_emulator_deliver_due(emulator);
    }
};

// Low byte first: 300 becomes the bytes 44 and 1. The size must be at least 2.
std::string numbered(int i, size_t size = 12) {
    std::string s(size, '\0');
    s[0] = static_cast<char>(i);
    s[1] = static_cast<char>(i >> 8);
    return s;
}

}  // namespace

// The cases share one emulator and their settings pile up, which does no harm because only the
// return value is checked.
TEST(NetworkEmulator, ConfigureWordsTable) {
    Harness h;
    struct {
        std::vector<const char*> words;
        bool ok;
    } cases[] = {
        {{"packetloss", "10"}, true},  {{"packetloss", "10", "20"}, true},
        {{"packetloss"}, false},       {{"packetloss", "1", "2", "3"}, false},
        {{"jitter", "5"}, true},       {{"jitter", "5", "6"}, false},
        {{"delayspike", "50"}, true},  {{"delayspike", "50", "10"}, true},
        {{"filter", "audio"}, true},   {{"filter", "Audio"}, false},
        {{"filter"}, false},           {{"reorder", "0"}, true},
        {{"bandwidth", "8000"}, true}, {{"buffer", "1000"}, true},
        {{"periodicloss", "3"}, true}, {{"corruption", "1"}, true},
        {{"delay", "0"}, true},        {{"wobble", "1"}, false},
    };
    for (auto& c : cases)
        EXPECT_EQ(h.configure(c.words), c.ok) << c.words[0] << " " << c.words.size();
}

TEST(NetworkEmulator, DisabledForwardsAtOnceAndEnabledDefaultsKeepOrder) {
    Harness h;
    h.send("a", 1, 7);
    ASSERT_EQ(h.delivered.size(), 1u);
    EXPECT_EQ(h.contexts[0], 7u);
    network_emulator_set_enabled(h.emulator, true);
    for (int i = 0; i < 20; ++i) h.send(numbered(i), 1, static_cast<uint64_t>(i));
    // Still only the packet sent while disabled: enabled traffic waits for a pass even with no
    // delay configured.
    EXPECT_EQ(h.delivered.size(), 1u);
    h.pass();
    ASSERT_EQ(h.delivered.size(), 21u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(h.delivered[i + 1], numbered(i));
}

TEST(NetworkEmulator, LossRatesWithAFixedSeed) {
    struct {
        std::vector<const char*> words;
        int expected_delivered;  // of 100
    } cases[] = {
        {{"packetloss", "1000"}, 0},
        {{"packetloss", "0", "1000"}, 100},  // nothing is lost to start the second rate
        {{"periodicloss", "3"}, 67},         // packets 3, 6, 9 ... are lost
    };
    for (auto& c : cases) {
        Harness h;
        network_emulator_set_enabled(h.emulator, true);
        ASSERT_TRUE(h.configure(c.words));
        // Numbering starts at 1 so that a packet's number equals its place in the periodic count.
        // Of 100 packets, 3 to 99 in steps of three are lost, 33 in all, leaving 67.
        for (int i = 1; i <= 100; ++i) h.send(numbered(i));
        h.pass();
        EXPECT_EQ(static_cast<int>(h.delivered.size()), c.expected_delivered) << c.words[0];
        if (c.words[0] == std::string("periodicloss")) {
            for (auto& p : h.delivered) EXPECT_NE(static_cast<unsigned char>(p[0]) % 3, 0);
        }
    }
    // A rate of 100 per mille loses about a tenth, the same on every run.
    int totals[2];
    // Both runs use seed 99, so their totals must be equal. About 900 of 1000 should arrive, and
    // the bounds leave 50 either way.
    for (int run = 0; run < 2; ++run) {
        Harness h(99);
        network_emulator_set_enabled(h.emulator, true);
        h.configure({"packetloss", "100"});
        for (int i = 0; i < 1000; ++i) h.send(numbered(i));
        h.pass();
        totals[run] = static_cast<int>(h.delivered.size());
    }
    EXPECT_EQ(totals[0], totals[1]);
    EXPECT_GT(totals[0], 850);
    EXPECT_LT(totals[0], 950);
}

// Each packet is as large as the whole buffer, so a single one uses up a full bucket. Packet 2
// shows that the balance is checked before the packet's own size is taken off.
TEST(NetworkEmulator, BucketPassesABurstThenPacesAndDropsOverdraft) {
    Harness h;
    network_emulator_set_enabled(h.emulator, true);
    ASSERT_TRUE(h.configure({"bandwidth", "8000"}));
    ASSERT_TRUE(h.configure({"buffer", "1000"}));
    h.send(numbered(1, 1000));
    h.pass();
    EXPECT_EQ(h.delivered.size(), 1u);  // the full bucket passes the burst
    h.send(numbered(2, 1000));
    h.pass();  // bucket just at zero: the packet goes and leaves it negative
    EXPECT_EQ(h.delivered.size(), 2u);
    h.send(numbered(3, 1000));
    h.pass(100);  // still negative: the packet that falls due is lost
    EXPECT_EQ(h.delivered.size(), 2u);
    // Nothing is waiting at this point, since packet 3 was dropped and not held back; packet 4
    // therefore becomes the third delivery.
    h.pass(2000);  // refilled
    h.send(numbered(4, 1000));
    h.pass();
    ASSERT_EQ(h.delivered.size(), 3u);
    EXPECT_EQ(h.delivered[2], numbered(4, 1000));
}

TEST(NetworkEmulator, ReorderWindowAndClassFilter) {
    Harness h(7);
    network_emulator_set_enabled(h.emulator, true);
    ASSERT_TRUE(h.configure({"jitter", "50"}));
    for (int i = 0; i < 50; ++i) h.send(numbered(i));
    // 40 passes of 2 ms move the clock 80 ms, enough for all 50 jittered packets to fall due.
    for (int i = 0; i < 40; ++i) h.pass(2);
    ASSERT_EQ(h.delivered.size(), 50u);
    // Numbers below 50 fit in the first byte, so comparing strings compares send order, and a
    // smaller one after a larger one was overtaken.
    bool overtaken = false;
    for (size_t i = 1; i < h.delivered.size(); ++i)
        overtaken |= h.delivered[i] < h.delivered[i - 1];
    EXPECT_TRUE(overtaken);  // a packet due earlier passes those still waiting

    // Same seed, jitter and traffic as above, so the "reorder" setting alone accounts for the kept
    // order.
    Harness ordered(7);
    network_emulator_set_enabled(ordered.emulator, true);
    ordered.configure({"jitter", "50"});
    ordered.configure({"reorder", "0"});
    for (int i = 0; i < 50; ++i) ordered.send(numbered(i));
    for (int i = 0; i < 40; ++i) ordered.pass(2);
    ASSERT_EQ(ordered.delivered.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(ordered.delivered[i], numbered(i));

    Harness filtered;
    network_emulator_set_enabled(filtered.emulator, true);
    filtered.configure({"delay", "100"});
    filtered.configure({"filter", "audio"});
    filtered.send("video", 5);
    filtered.send("other", 0);
    filtered.send("audio", 3);
    ASSERT_EQ(filtered.delivered.size(), 1u);  // video bypasses; class 0 is emulated
    EXPECT_EQ(filtered.delivered[0], "video");
    // One millisecond past the configured delay of 100, so the two held packets join the video
    // packet, making three.
    filtered.pass(101);
    EXPECT_EQ(filtered.delivered.size(), 3u);
}

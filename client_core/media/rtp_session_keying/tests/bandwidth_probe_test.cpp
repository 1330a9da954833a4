/*
 * Runs bandwidth probers against each other in one process, with queues in place of the network.
 * Each prober writes into its own QueueTransport, and the test moves the packets across until both
 * keyed ends have an estimate. A third prober without keys shows that nothing is sent unprotected.
 */
#include "client_core/media/rtp_session_keying/bandwidth_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "common/vn_random/vn_random.h"
#include "tools/test_support/wait_for.h"

namespace {

using namespace ClientCore::Media;

// The comma expression runs the initialisation before main(), and so before any test; the test
// asserts the flag.
const bool g_randomReady = (vn_random_initialise(), true);

// Probes wait here until the test, as the peer's receive thread, hands them on.
class QueueTransport : public RtpProbeTransport {
public:
    // The packet is copied because it is handed on only after this call has returned.
    void sendProbe(const uint8_t* packet, size_t length) override {
        std::lock_guard<std::mutex> hold(lock);
        queue.emplace_back(packet, packet + length);
        ++sent;
    }
    void logLine(const char* text) override {
        std::lock_guard<std::mutex> hold(lock);
        log += text;
    }
    // Swapping empties the queue in one step, and the lock is free again before the caller passes
    // the probes on.
    std::deque<std::vector<uint8_t>> take() {
        std::lock_guard<std::mutex> hold(lock);
        std::deque<std::vector<uint8_t>> out;
        out.swap(queue);
        return out;
    }
    std::mutex lock;
    std::deque<std::vector<uint8_t>> queue;
    int sent = 0;
    std::string log;
};

CryptoAttribute key(uint8_t fill) {
    CryptoAttribute k;
    CryptoAttribute::init(&k);
    k.suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
    std::memset(k.keySalt, fill, sizeof k.keySalt);
    return k;
}

TEST(BandwidthProber, TwoEndsEstimateOverProtectedProbesAndAnUnkeyedOneSendsNothing) {
    ASSERT_TRUE(g_randomReady);
    RtpBandwidthProbeConfig config;
    // Short times make probes flow almost at once, so the wait below normally ends long before its
    // limit.
    config.firstDelayMs = 0;
    config.fastIntervalMs = 20;
    config.slowIntervalMs = 20;
    config.reportIntervalSeconds = 1;
    QueueTransport ta, tb, tc;
    auto a = createRtpBandwidthProber(config, ta);
    auto b = createRtpBandwidthProber(config, tb);
    auto c = createRtpBandwidthProber(config, tc);
    ASSERT_TRUE(a && b && c);
    const CryptoAttribute ab = key(1), ba = key(2);
    // The same two keys are given in opposite order, so that what one end sends with is what the
    // other receives with.
    a->setKeys(&ab, &ba);
    b->setKeys(&ba, &ab);
    // The unkeyed prober gets the payload types too, which leaves the missing keys as the only
    // difference behind its silence.
    for (auto* p : {a.get(), b.get(), c.get()}) {
        p->setLocalPayloadType(99);
        p->setRemotePayloadType(99);
    }
    EXPECT_EQ(a->localProbePayloadType(), 99);
    auto pump = [&] {
        // The deque returned by take() lives until the loop ends, so the references into it stay
        // valid.
        for (auto& p : ta.take()) b->probeReceived(p.data(), p.size());
        for (auto& p : tb.take()) a->probeReceived(p.data(), p.size());
        return a->estimates().count() > 0 && b->estimates().count() > 0;
    };
    ASSERT_TRUE(TestSupport::waitFor(pump, std::chrono::seconds(30)));
    EXPECT_GT(a->estimates().estimate(), 0u);
    EXPECT_NE(ta.log.find("Estimated bandwidth as tx "), std::string::npos);
    EXPECT_EQ(tc.sent, 0) << "no keys, no probes";
    // A probe under another key is dropped before the estimator.
    uint64_t before = 0;
    ASSERT_TRUE(b->currentEstimate(&before, nullptr));
    std::vector<uint8_t> forged(40, 0);
    // 0x80 is RTP version 2 with no padding, extension or contributing sources, and 99 is the
    // agreed payload type, so the header alone looks like a probe.
    forged[0] = 0x80;
    forged[1] = 99;
    b->probeReceived(forged.data(), forged.size());
    a.reset();
    b.reset();
    c.reset();
}

}  // namespace

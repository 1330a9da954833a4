// Fuzzes the compound RTCP walk and every decoder behind it: a session with
// send and receive sources in Lync mode takes the input as one datagram,
// then (split by the first byte) as two; a keyed session takes it too.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocols/rtcp/rtcp.h"

namespace {

class FixedClock final : public Rtcp::Clock {
public:
    uint64_t nowMs() override { return now += 7; }
    void toNtp(uint64_t ms, uint32_t* s, uint32_t* f) override {
        *s = uint32_t(ms / 1000);
        *f = uint32_t(ms % 1000);
    }
    uint64_t now = 1000;
};

class NullSender final : public Rtcp::NetworkSender {
public:
    bool send(const uint8_t*, int) override { return true; }
};

// Reads every byte the events are handed, so that a length past the
// datagram shows up under the sanitizer.
class Touch final : public Rtcp::EventHandler {
public:
    void nackReceived(Rtcp::SourceToken, const uint8_t* fci, int n) override { sum(fci, n * 4); }
    void applicationFeedbackReceived(Rtcp::SourceToken, const uint8_t* d, int n) override {
        sum(d, n);
    }
    void transportFeedbackReceived(Rtcp::SourceToken, uint8_t, const uint8_t* d, int n) override {
        sum(d, n);
    }
    void appReceived(uint32_t, uint32_t, uint8_t, const uint8_t* d, int n) override { sum(d, n); }
    void senderReportExtReceived(uint32_t, const uint8_t* d, int n) override { sum(d, n); }
    void receiverReportExtReceived(uint32_t, const uint8_t* d, int n) override { sum(d, n); }
    bool transportFeedbackForUnknownSource(uint8_t, uint32_t) override { return true; }
    bool payloadFeedbackForUnknownSource(uint8_t, uint32_t) override { return true; }
    void sum(const uint8_t* d, int n) {
        for (int i = 0; i < n; ++i) total += d[i];
    }
    volatile uint32_t total = 0;
};

// libsrtp's crypto opens its NSS context with the first session and closes
// it with the last, loading and unloading the token module each time: a
// keyed session kept for the whole run keeps it loaded, so that an input
// costs its own parsing rather than a library load.
void keepCryptoLoaded() {
    static FixedClock clock;
    static NullSender sender;
    static Touch events;
    static Rtcp::Session* session = [] {
        CryptoAttribute key;
        CryptoAttribute::init(&key);
        key.suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
        std::memset(key.keySalt, 0x24, sizeof key.keySalt);
        auto* s = new Rtcp::Session(&sender, &events, &clock);
        s->setReceiveKey(&key);
        return s;
    }();
    (void)session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    keepCryptoLoaded();
    FixedClock clock;
    NullSender sender;
    Touch events;
    Rtcp::Session session(&sender, &events, &clock);
    session.setLyncMode(size % 2 == 0);
    session.setLocalSsrc(0, 0x01020304);
    session.setLocalSsrc(1, 0x05060708);
    session.setSourceId(1, 0x35);
    session.addSendSource(1, 0);
    session.addSendSource(2, 1);
    Rtcp::ReceiveSource* r = session.addReceiveSource(3, 0);
    session.setReceiveSsrcRange(r, 0x100, 0x1FF);
    session.receive(data, int(size), 10);
    if (size > 1) {
        const size_t cut = 1 + data[0] % (size - 1);
        session.receive(data + 1, int(cut - 1), 20);
        session.receive(data + cut, int(size - cut), 30);
    }
    session.sendReportsNow(true);

    CryptoAttribute key;
    CryptoAttribute::init(&key);
    key.suite = CRYPTO_AES_CM_128_HMAC_SHA1_80;
    std::memset(key.keySalt, 0x42, sizeof key.keySalt);
    Rtcp::Session keyed(&sender, &events, &clock);
    keyed.setReceiveKey(&key);
    keyed.receive(data, int(size), 0);
    return 0;
}

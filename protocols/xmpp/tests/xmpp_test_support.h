// In-memory transport and a minimal client session for driving the stream
// core with byte sequences in tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/network_logger.h"
#include "protocols/xmpp/src/common.h"

namespace XmppTest {

// Collects what the stream queues; every message is kept whole.
class MemoryNetwork : public Xmpp::Network {
public:
    void release() override { delete this; }
    void connect(bool) override { ++connects; }
    void startTls() override {}
    void certificateDecision(bool accept) override { decisions.push_back(accept); }
    void disconnect() override { ++disconnects; }
    void waitUntilIdle() override { ++idleWaits; }
    void dropConnection() override { ++drops; }
    void setServer(const char*, uint16_t) override {}
    void setServerSrv(const char*, uint32_t) override {}
    void setDscp(uint32_t, uint32_t) override {}
    void serverAddress(IpAddress*) override {}
    void wakeSender() override {}
    bool queueMessage(const char* text, size_t length, uint32_t kind) override;
    uint32_t startMessage(const char* text, size_t length) override;
    bool appendMessage(uint32_t group, const char* text, size_t length) override;
    bool endMessage(uint32_t group, const char* text, size_t length) override;
    void clearQueue() override {}
    bool enableCompression() override { return true; }
    void setValidateOutgoing(bool) override {}
    void getStatistics(Xmpp::NetworkStatistics* out) override { out->createdMarker = 1; }
    void setDnsTrace(bool) override {}

    std::vector<std::string> sent();  // completed messages, in order
    std::string last();               // "" when none
    size_t count();
    void clear();
    // Fail the next queue/start operations (out of memory).
    bool failSends = false;
    bool failAppends = false;

    int connects = 0, disconnects = 0, drops = 0, idleWaits = 0;
    std::vector<bool> decisions;

private:
    VnStdMutex m_mutex;
    std::vector<std::string> m_sent VN_GUARDED_BY(m_mutex);
    std::vector<std::pair<uint32_t, std::string>> m_open VN_GUARDED_BY(m_mutex);
    uint32_t m_nextGroup VN_GUARDED_BY(m_mutex) = 1;
};

struct EventLog : Xmpp::CommonEventHandler {
    void connectionUp() override { ++ups; }
    void connectionDown(uint32_t reason) override { downs.push_back(reason); }
    void certificateFailure(uint32_t v, uint32_t s) override { failures.push_back({v, s}); }
    int ups = 0;
    std::vector<uint32_t> downs;
    std::vector<std::pair<uint32_t, uint32_t>> failures;
};

struct RecordingLogger : Xmpp::NetworkLogger {
    void log(const char* format, ...) override;
    void received(const char*, size_t, size_t) override {}
    void sent(const char*, size_t, size_t) override {}
    bool contains(const std::string& text);
    VnStdMutex mutex;
    std::vector<std::string> lines VN_GUARDED_BY(mutex);
};

// A minimal client session for the tests: account user@example.com/desk on
// example.com.
class TestStream : public Xmpp::Common {
public:
    TestStream(Xmpp::CommonEventHandler* events, uint32_t poolSize);
    size_t getBareJid(char* buffer, size_t size) override;
    size_t getFullJid(char* buffer, size_t size) override;
    size_t getDomain(char* buffer, size_t size) override;
    void startStream() override { ++streamStarts; }
    void resetNegotiation() override { ++resets; }
    void negotiationStartElement(const char*, int, const char*, int, const Xml::XmlAttribute*,
                                 int) override {}

    // Connect, read the server's stream header, establish.
    void establish();
    // Simulated reconnect: transport closes and the stream comes up again.
    void reconnect();
    // Feeds text; returns input()'s answer.
    bool feed(const std::string& text) { return input(text.data(), text.size()); }
    // Addresses what it sends from `address`, as a component does.
    void addressAs(const std::string& address) { setStanzaFrom(address); }

    MemoryNetwork* net() { return static_cast<MemoryNetwork*>(network()); }
    std::atomic<uint64_t> fakeNow{1000};  // read by the housekeeping thread too
    int streamStarts = 0, resets = 0;

protected:
    ~TestStream() override = default;
};

// The stream header the server sends.
extern const char kServerHeader[];

// Value of attribute `name` in the first element of a sent stanza.
std::string attributeOf(const std::string& stanza, const std::string& name);

// Owns a TestStream and destroys it properly.
struct StreamFixture {
    explicit StreamFixture(uint32_t poolSize = 3000, bool established = true);
    ~StreamFixture();
    EventLog events;
    TestStream* stream;
};

}  // namespace XmppTest

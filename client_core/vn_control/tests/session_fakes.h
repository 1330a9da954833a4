// Test doubles of the session-layer tests: a fake stream that also plays the
// component lookup and the account's bare JID, a TURN chooser whose
// measurements the test sets, recording report handlers and a clock the test
// moves for a timer system of its own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/vn_control/vn_control.h"
#include "common/memory_allocator/memory_allocator.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_environment/vn_clock.h"
#include "common/vn_random/vn_guid.h"
#include "common/vn_timer/vn_timer.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/ice/turn_chooser.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/component_lookup.h"
#include "protocols/xmpp/testing/fake_stream.h"
#include "tools/test_support/wait_for.h"

namespace SessionTest {

inline std::string ns() {
    return VnMessages::managementClientNamespace().text;
}

// Collects what a writer is given.
class StringWriter : public TextWriter {
public:
    void writeBytes(const char* data, size_t length) override { text.append(data, length); }
    std::string text;
};

// The GUID a test writes as text; a malformed text gives the null GUID.
inline vn_guid guidOf(const char* text) {
    vn_guid g{};
    vn_guid_from_string(&g, text);
    return g;
}

class FakeLookup : public Xmpp::ComponentLookupInterface {
public:
    explicit FakeLookup(bool startWorks) : m_startWorks(startWorks) {}
    bool start() override { return m_startWorks; }

private:
    bool m_startWorks;
};

// FakeStream plus the component lookup (the test reports the entities) and
// the signed-in bare JID.
class SessionStream : public XmppTesting::FakeStream {
public:
    std::string bareJid = "alice@example.test";
    bool lookupStarts = true;

    Xmpp::ComponentLookupInterface* startComponentLookup(Xmpp::ComponentLookupResponseHandler* h,
                                                         const char* category, const char* type,
                                                         const char* feature) override {
        VnStdLock hold(m_lookupMutex);
        EXPECT_EQ(nullptr, category);
        EXPECT_EQ(nullptr, type);
        EXPECT_EQ(nullptr, feature);
        m_lookups.push_back(h);
        m_done.push_back(!lookupStarts);
        return new FakeLookup(lookupStarts);
    }
    size_t getBareJid(char* buffer, size_t size) override {
        snprintf(buffer, size, "%s", bareJid.c_str());
        return bareJid.size();
    }
    // The latest lookup finds jids and completes.
    void finishLookup(const std::vector<std::string>& jids) {
        Xmpp::ComponentLookupResponseHandler* h;
        {
            VnStdLock hold(m_lookupMutex);
            ASSERT_FALSE(m_lookups.empty());
            h = m_lookups.back();
            m_done.back() = true;
        }
        for (const std::string& j : jids) h->componentFound(j.data(), j.size());
        h->lookupComplete();
    }
    // Completes every lookup still running with nothing found; false when none was.
    bool finishPendingLookups() {
        std::vector<Xmpp::ComponentLookupResponseHandler*> pending;
        {
            VnStdLock hold(m_lookupMutex);
            for (size_t i = 0; i < m_lookups.size(); ++i) {
                if (!m_done[i]) pending.push_back(m_lookups[i]);
                m_done[i] = true;
            }
        }
        for (Xmpp::ComponentLookupResponseHandler* h : pending) h->lookupComplete();
        return !pending.empty();
    }
    size_t lookupCount() {
        VnStdLock hold(m_lookupMutex);
        return m_lookups.size();
    }
    // Index of the first unanswered IQ sent to `to` whose payload holds `text`; -1 when none.
    long find(const std::string& to, const std::string& text) const {
        std::vector<XmppTesting::SentIq> all = sent();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i].to == to && !all[i].answered &&
                all[i].payload.find(text) != std::string::npos)
                return static_cast<long>(i);
        }
        return -1;
    }
    size_t countSent(const std::string& text) const {
        size_t n = 0;
        for (const XmppTesting::SentIq& iq : sent())
            n += iq.payload.find(text) != std::string::npos;
        return n;
    }

private:
    VnStdMutex m_lookupMutex;
    std::vector<Xmpp::ComponentLookupResponseHandler*> m_lookups VN_GUARDED_BY(m_lookupMutex);
    std::vector<bool> m_done VN_GUARDED_BY(m_lookupMutex);
};

// A TURN chooser whose answers the test sets: rtt per server id (-1 or absent:
// known but unreachable).
class FakeChooser : public TurnChooser {
public:
    void setRtt(const vn_guid& id, int32_t rtt) {
        VnStdLock hold(m_mutex);
        m_rtt[key(id)] = rtt;
    }
    // The host names of the last table given, in order.
    std::vector<std::string> hosts() {
        VnStdLock hold(m_mutex);
        std::vector<std::string> out;
        for (const TurnServerDescriptor& d : m_table) out.push_back(d.hostName);
        return out;
    }
    std::vector<TurnServerDescriptor> table() {
        VnStdLock hold(m_mutex);
        return m_table;
    }

    void destroy() override {}
    void setOption(bool) override {}
    void processPending() override {}
    void dump(std::string*) override {}
    bool receivedPacket(const uint8_t*, size_t) override { return false; }
    void setProvider(TurnChooserProvider*) override {}
    void setTurnServers(const TurnServerDescriptor* d, uint32_t count) override {
        VnStdLock hold(m_mutex);
        m_table.assign(d, d + count);
    }
    void setLocalAddress(const IpAddress&) override {}
    int getServerState(const vn_guid& id, uint32_t* count, TurnServerState* states,
                       uint32_t capacity) override {
        VnStdLock hold(m_mutex);
        bool listed = false;
        for (const TurnServerDescriptor& d : m_table) listed = listed || vn_guid_equal(&d.id, &id);
        if (!listed) return TURN_STATE_UNKNOWN_ID;
        *count = 0;
        auto it = m_rtt.find(key(id));
        if (capacity == 0) return TURN_STATE_KNOWN;
        TurnServerState s{};
        s.reachable = it != m_rtt.end() && it->second >= 0;
        s.rttKnown = s.reachable;
        s.rtt = s.reachable ? static_cast<uint32_t>(it->second) : 0;
        states[0] = s;
        *count = 1;
        return TURN_STATE_KNOWN;
    }
    bool chooseServerOfKind(vn_guid*, TurnServerState*, int) override { return false; }
    bool chooseServer(vn_guid*, TurnServerState*) override { return false; }
    void runTimers() override {}
    uint64_t nextTimer() override { return UINT64_MAX; }

    // The id the table gave an address ("10.0.0.1"); null GUID when absent.
    vn_guid idOf(const std::string& host) {
        VnStdLock hold(m_mutex);
        for (const TurnServerDescriptor& d : m_table)
            if (host == d.hostName) return d.id;
        return vn_guid{};
    }

private:
    static std::string key(const vn_guid& id) {
        return std::string(reinterpret_cast<const char*>(&id), sizeof id);
    }
    VnStdMutex m_mutex;
    std::vector<TurnServerDescriptor> m_table VN_GUARDED_BY(m_mutex);
    std::map<std::string, int32_t> m_rtt VN_GUARDED_BY(m_mutex);
};

// A timer system on a clock the test moves; also the control module's clock.
class TestClock {
public:
    TestClock() {
        vn_clock_initialise();
        memory_allocator_providers_initialise();
        m_provider = memory_allocator_provider_basic_create(16);
        timers = vn_timer_system_create_with_clock(m_provider, &TestClock::read, nullptr);
        ClientCore::VnControl::setClock(&TestClock::read, nullptr);
    }
    ~TestClock() {
        ClientCore::VnControl::setClock(nullptr, nullptr);
        timers->Destroy();
        // The timer thread frees the system; the provider stays (a few bytes per test).
    }
    void advance(uint64_t ms) {
        now() += ms;
        timers->wake();
    }
    // One time for the process: a destroyed system's thread may still read it.
    static std::atomic<uint64_t>& now() {
        static std::atomic<uint64_t> time{1000000};
        return time;
    }
    static uint64_t read(void*) { return now().load(); }

    VnTimerSystem* timers = nullptr;

private:
    MemoryAllocatorProvider* m_provider = nullptr;
};

// Every report of the session objects, as lines, in order.
class Recorder : public ClientCore::VnControl::PreHelloResponseEventHandler,
                 public ClientCore::VnControl::HelloResponseEventHandler,
                 public ClientCore::VnControl::KeepaliveEventHandler,
                 public ClientCore::VnControl::UserProfileEventHandler,
                 public ClientCore::VnControl::TurnServerResponseHandler {
public:
    void preHelloComplete(const char* jid) override { add("preHelloComplete " + std::string(jid)); }
    void preHelloFailed(ClientCore::VnControl::HELLO_FAILURE_REASON r) override {
        add("preHelloFailed " + std::to_string(r));
    }
    void helloComplete(const char* jid, size_t length,
                       const VnManagementClientMessages::HelloResponse& r) override {
        add("helloComplete " + std::string(jid, length) + " " + r.display);
    }
    void helloFailed(ClientCore::VnControl::HELLO_FAILURE_REASON r) override {
        add("helloFailed " + std::to_string(r));
    }
    void keepaliveFailed() override { add("keepaliveFailed"); }
    void userProfileChanged(const VnManagementClientMessages::UserProfile& p) override {
        add(std::string("profile chat=") + (p.canChat ? "1" : "0") +
            " call=" + (p.canCreateCall ? "1" : "0"));
    }
    void turnServerComplete(const VnManagementClientMessages::TurnServerList& l) override {
        add("turn " + std::to_string(l.count) +
            (l.count ? " " + std::string(l.servers[0].ip) : ""));
    }
    void turnServerFailed(uint32_t code) override { add("turnFailed " + std::to_string(code)); }

    std::vector<std::string> lines() {
        VnStdLock hold(m_mutex);
        return m_lines;
    }
    bool waitCount(size_t n) {
        return TestSupport::waitFor([&] { return lines().size() >= n; });
    }

private:
    void add(const std::string& line) {
        VnStdLock hold(m_mutex);
        m_lines.push_back(line);
    }
    VnStdMutex m_mutex;
    std::vector<std::string> m_lines VN_GUARDED_BY(m_mutex);
};

}  // namespace SessionTest

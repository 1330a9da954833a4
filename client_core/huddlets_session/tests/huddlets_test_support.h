// Test doubles shared by the huddlet-session tests: GUIDs written as text, a
// fake stream whose end the test plays and the second-phase clock the test
// moves.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "client_core/vn_control/message_handlers.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/testing/fake_stream.h"
#include "protocols/xmpp/xmpp_network.h"

namespace HuddletsTest {

// The GUID a test writes as text; a malformed text gives the null GUID.
inline vn_guid guidOf(const char* text) {
    vn_guid g{};
    vn_guid_from_string(&g, text);
    return g;
}

// A fake stream whose end the test plays: the registered request handlers
// hear streamDown, as on a real stream.
class DroppableStream : public XmppTesting::FakeStream {
public:
    Xmpp::IqHandlerRegistration* registerIqRequestHandler(Xmpp::IqRequestHandler* handler,
                                                          const char* ns) override {
        Xmpp::IqHandlerRegistration* made = FakeStream::registerIqRequestHandler(handler, ns);
        std::lock_guard<std::mutex> hold(m_dropMutex);
        m_registered.emplace_back(made, handler);
        return made;
    }
    void unregisterIqRequestHandler(Xmpp::IqHandlerRegistration* registration) override {
        {
            std::lock_guard<std::mutex> hold(m_dropMutex);
            for (size_t i = 0; i < m_registered.size(); ++i) {
                if (m_registered[i].first == registration) {
                    m_registered.erase(m_registered.begin() + static_cast<long>(i));
                    break;
                }
            }
        }
        FakeStream::unregisterIqRequestHandler(registration);
    }
    // The request handler registered first; null when none.
    Xmpp::IqRequestHandler* firstHandler() {
        std::lock_guard<std::mutex> hold(m_dropMutex);
        return m_registered.empty() ? nullptr : m_registered.front().second;
    }
    void drop() {
        std::vector<std::pair<Xmpp::IqHandlerRegistration*, Xmpp::IqRequestHandler*>> handlers;
        {
            std::lock_guard<std::mutex> hold(m_dropMutex);
            handlers = m_registered;
        }
        for (auto& h : handlers) h.second->streamDown(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    }

private:
    std::mutex m_dropMutex;
    std::vector<std::pair<Xmpp::IqHandlerRegistration*, Xmpp::IqRequestHandler*>> m_registered;
};

// The second-phase clock, moved by the test; starts at the process clock.
// One at a time: the clock is the process's.
class FakeClock {
public:
    FakeClock() {
        now() = ClientCore::VnControl::secondPhaseNow();
        ClientCore::VnControl::setSecondPhaseClock(read, nullptr);
    }
    ~FakeClock() { ClientCore::VnControl::setSecondPhaseClock(nullptr, nullptr); }
    void advance(uint64_t ms) { now() += ms; }

private:
    static std::atomic<uint64_t>& now() {
        static std::atomic<uint64_t> value{0};
        return value;
    }
    static uint64_t read(void*) { return now().load(); }
};

}  // namespace HuddletsTest

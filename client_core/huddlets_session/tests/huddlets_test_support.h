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

using XmppTesting::DroppableStream;

// The GUID a test writes as text; a malformed text gives the null GUID.
inline vn_guid guidOf(const char* text) {
    vn_guid g{};
    vn_guid_from_string(&g, text);
    return g;
}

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

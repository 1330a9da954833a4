// Fakes for the media layer's tests: a TURN chooser that records what it is
// given, an RTP session that counts what is routed to it, and a media state
// whose records bind their sockets on 127.0.0.1 whatever their address.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/media/src/media_state.h"
#include "tools/test_support/wait_for.h"

namespace MediaTest {

class FakeChooser final : public TurnChooser {
public:
    void destroy() override { destroyed = true; }
    void setOption(bool) override {}
    void processPending() override { ++pendingRuns; }
    void dump(std::string*) override {}
    bool receivedPacket(const uint8_t* data, size_t length) override;
    void setProvider(TurnChooserProvider* p) override { provider = p; }
    void setTurnServers(const TurnServerDescriptor* descriptors, uint32_t count) override;
    void setLocalAddress(const IpAddress& address) override { local = address; }
    int getServerState(const vn_guid&, uint32_t*, TurnServerState*, uint32_t) override {
        return TURN_STATE_UNKNOWN_ID;
    }
    bool chooseServerOfKind(vn_guid* id, TurnServerState* state, int) override {
        return chooseServer(id, state);
    }
    bool chooseServer(vn_guid* id, TurnServerState* state) override;
    void runTimers() override {}
    uint64_t nextTimer() override { return 0; }

    std::atomic<bool> destroyed{false};
    std::atomic<uint32_t> pendingRuns{0};
    std::atomic<uint32_t> packets{0};
    std::atomic<uint32_t> largestPacket{0};
    TurnChooserProvider* provider = nullptr;
    IpAddress local{};
    uint32_t serverCount = 0xFFFFFFFFu;  // not given yet
    std::string firstHost;
    bool hasBest = false;
    IpAddress best{};
    uint16_t bestPort = 0;
};

// Owns every chooser the state makes (a destroyed one stays, marked).
struct ChooserFarm {
    std::mutex lock;
    std::vector<std::unique_ptr<FakeChooser>> made;
    bool refuse = false;  // makeChooser answers null
    bool refuseSockets = false;

    ClientCore::Media::MediaStateOptions options();
    FakeChooser* last();
    size_t count();
};

class CountingSession : public ClientCore::Media::RtpSession {
public:
    void sendMediaPacket(const void*, uint32_t length) override {
        ++packets;
        bytes += length;
    }
    void sendApplicationFeedback(uint32_t ssrc, const void*, uint32_t) override {
        ++feedback;
        lastSsrc = ssrc;
    }
    void lipSyncData(const void*, uint32_t) override { ++lipSync; }
    void interfacesChanged() override { ++changes; }
    void writeDump(TextWriter*) override {}

    std::atomic<uint64_t> packets{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint32_t> feedback{0};
    std::atomic<uint32_t> lastSsrc{0};
    std::atomic<uint32_t> lipSync{0};
    std::atomic<uint32_t> changes{0};
};

vn_local_address localAddress(const char* name, const char* ip, bool ethernet = true);
IpAddress ip(const char* text);
// Starts sockets once per process.
void initialiseNetwork();
// The layer's one wait: up to 10 s for a condition.
using TestSupport::waitFor;

}  // namespace MediaTest

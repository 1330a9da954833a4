// Call-bridge probes: the client's own round-trip times to each candidate
// bridge's addresses and to the TURN servers through which a bridge can be
// reached, measured by a TURN chooser of the session layer's own (it never
// carries media). The pre-hello sender fills the probe table as answers
// arrive and empties it when it is made and destroyed; the choice reads it.
//
// The table is one per process, made on first use and never destroyed; it
// holds at most 32 servers (more are dropped; their bridges count as
// unreachable). Every operation may be called from any thread (the table
// has its own lock, taken before the chooser's).
#pragma once

#include <cstdint>

#include "common/vn_random/vn_guid.h"
#include "platform/ip_address/ip_address.h"
#include "protocols/ice/turn_chooser.h"

class NetworkSocketUdp;

namespace ClientCore {
namespace VnControl {
struct CallBridgeCandidate;
}

namespace Media {

constexpr int32_t kMaxCallBridgeProbes = 32;

// Measure one of the bridge's own addresses.
void addCallBridgeProbe(const VnControl::CallBridgeCandidate& candidate, const IpAddress& address,
                        uint16_t port);
// Measure one TURN server (once, whatever number of bridges list its id).
void addCallBridgeTurnProbe(const vn_guid& id, const char* address, uint16_t port);
void resetCallBridgeProbes();
// Best round-trip time in ms among the reachable addresses of the server,
// -1 when there is none (or no measurement yet).
int32_t getProbeRoundTripTime(const vn_guid& id);
// Best over the bridge's own addresses, -1 when none answered.
int32_t getCallBridgeRoundTripTime(const VnControl::CallBridgeCandidate& candidate);
// Servers in the table (tests, diagnostics).
int32_t callBridgeProbeCount();

// Measure with chooser instead of making the real one (tests). Not owned;
// must outlive its use. Call before the table's first use, or again with
// null to go back to making the real one on next use.
void setCallBridgeChooser(TurnChooser* chooser);

// Carries the probe chooser's datagrams: one UDP socket per address family
// on the wildcard address and a loopback pair that wakes its receive thread.
// Made once per process with the table; its thread, which also runs the
// chooser's timers, lasts for the process.
class ServerChooserProvider : public TurnChooserProvider {
public:
    // Null when the loopback wake sockets cannot be made.
    static ServerChooserProvider* create();
    // Starts the receive thread, which feeds chooser (must live for the process).
    bool start(TurnChooser* chooser);

    bool sendProbe(const IpAddress& address, uint16_t port, const uint8_t* data,
                   size_t length) override;
    void wake() override;

private:
    ServerChooserProvider() = default;
    static void receiveThread(void* argument);

    NetworkSocketUdp* m_wakeReceive = nullptr;
    NetworkSocketUdp* m_probeV4 = nullptr;  // null when it could not be made
    NetworkSocketUdp* m_probeV6 = nullptr;  // null when it could not be made
    uint32_t m_receiveSocketCount = 0;
    NetworkSocketUdp* m_wakeSend = nullptr;
    TurnChooser* m_chooser = nullptr;  // set before the thread starts
    uint8_t m_buffer[1400] = {};       // receive thread only
};

}  // namespace Media
}  // namespace ClientCore

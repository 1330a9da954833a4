// TURN server choice: keeps configured TURN servers (or call bridges) under
// observation with STUN probes every 10 s and answers which are reachable and
// which is best (round-trip time, then number of allocations).
//
// Session layer: the chooser opens no socket and runs no thread of its own.
// Its owner (TurnChooserProvider) sends the probes, is woken whenever work is
// pending and then calls processPending on its own thread, and hands every
// received datagram to receivedPacket. Timers: a chooser made without a clock
// is driven by the ICE timeout thread (Ice::initialise first); one made with
// a clock is driven by its creator through runTimers.
//
// Threads: every operation but destroy takes "impl->m_mutex"; timer and DNS
// callbacks take only "impl->m_pendingMutex" (always after m_mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/vn_random/vn_guid.h"
#include "platform/ip_address/ip_address.h"

namespace Ice {
class Clock;
}

struct TurnServerDescriptor {
    vn_guid id;
    uint8_t turn;        // a plain TURN server
    uint8_t msEdge;      // an MS-TURN edge server
    uint8_t own;         // one of the service's own servers (reports its load)
    char hostName[129];  // a name or a literal IPv4/IPv6 address
    uint16_t port;
};

struct TurnServerState {
    IpAddress address;
    uint16_t port;
    uint8_t reachable;
    uint8_t mappedKnown;
    IpAddress mapped;
    uint16_t mappedPort;
    uint8_t rttKnown;
    uint32_t rtt;            // ms
    int32_t currentLoad;     // tenths of a percent, -1 unknown
    int32_t averageLoad;     // tenths of a percent, -1 unknown
    int32_t numAllocations;  // -1 unknown
};

class TurnChooserProvider {
public:
    virtual ~TurnChooserProvider() = default;
    // True when the whole datagram was sent.
    virtual bool sendProbe(const IpAddress& address, uint16_t port, const uint8_t* data,
                           size_t length) = 0;
    // Work is pending: call processPending soon. Called with m_pendingMutex held.
    virtual void wake() = 0;
    // Called with m_mutex held.
    virtual void reachabilityChanged() {}
};

enum TurnServerStateResult : int {
    TURN_STATE_UNKNOWN_ID = 0,
    TURN_STATE_RESOLVING = 1,
    TURN_STATE_NO_ADDRESS = 2,
    TURN_STATE_WRONG_FAMILY = 3,
    TURN_STATE_KNOWN = 4,
};

class TurnChooser {
public:
    // Null on failure. clock: see the header comment.
    static TurnChooser* create(Ice::Clock* clock = nullptr);

    virtual void destroy() = 0;
    virtual void setOption(bool logging) = 0;
    virtual void processPending() = 0;
    virtual void dump(std::string* out) = 0;
    // True when the datagram answers one of the chooser's probes (consumed).
    virtual bool receivedPacket(const uint8_t* data, size_t length) = 0;
    virtual void setProvider(TurnChooserProvider* provider) = 0;
    virtual void setTurnServers(const TurnServerDescriptor* descriptors, uint32_t count) = 0;
    virtual void setLocalAddress(const IpAddress& address) = 0;
    virtual int getServerState(const vn_guid& id, uint32_t* count, TurnServerState* states,
                               uint32_t capacity) = 0;
    // kind 0: every server but MS edge ones; otherwise MS edge servers only.
    virtual bool chooseServerOfKind(vn_guid* id, TurnServerState* state, int kind) = 0;
    virtual bool chooseServer(vn_guid* id, TurnServerState* state) = 0;

    // Fires the timers due at the clock's time (only queues work and wakes the provider).
    virtual void runTimers() = 0;
    virtual uint64_t nextTimer() = 0;

protected:
    ~TurnChooser() = default;
};

// Same ordering as the choice: negative when a is better than b.
int turnServerStateCompare(const TurnServerState& a, const TurnServerState& b);
// 0, 2, 3 and 4 are final; 1 (still resolving) is not.
bool turnServerStateResultIsFinal(int result);
const char* turnProbeFailureName(int code);

struct TurnChooserCounters {
    uint32_t choosersCreated, choosersDestroyed, dnsStatesCreated, dnsStatesDestroyed,
        serversCreated, serversDestroyed, transactionsCreated, transactionsDestroyed;
};
TurnChooserCounters turnChooserCounters();

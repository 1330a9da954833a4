// UDP socket that makes the network look worse than it is, for testing media
// over bad links: loss (a two-state burst model), drop counts, a size limit, a
// token-bucket rate limit and a send delay, separately for each direction.
//
// Ownership: network_socket_create_udp_debug takes the inner socket; release()
// releases it and frees datagrams still waiting for their delay. One sending
// and one receiving thread at most; setters take effect on the next datagram.
#pragma once

#include <cstdint>

#include "common/network_socket/network_socket.h"

class NetworkSocketUdpDebug : public NetworkSocketUdp {
public:
    virtual void setTxDelay(uint32_t milliseconds) = 0;
    virtual void setRxDelay(uint32_t milliseconds) = 0;                        // stored, not used
    virtual void setTxLoss(uint8_t afterDelivered, uint8_t afterDropped) = 0;  // percent
    virtual void setRxLoss(uint8_t afterDelivered, uint8_t afterDropped) = 0;
    virtual void setTxRate(uint32_t bitsPerSecond) = 0;  // 0 = unlimited
    virtual void setRxRate(uint32_t bitsPerSecond) = 0;
    virtual void setTxDropCount(uint32_t count) = 0;
    virtual void setRxDropCount(uint32_t count) = 0;
    virtual void setTxMaxSize(uint16_t bytes) = 0;  // 0 = no limit
    virtual void setRxMaxSize(uint16_t bytes) = 0;
};

// Null when there is no memory (the inner socket is then left to the caller).
NetworkSocketUdpDebug* network_socket_create_udp_debug(NetworkSocketUdp* inner);

// Loss decisions draw from this generator; tests fix the seed to repeat a run.
void network_socket_udp_debug_seed(uint32_t seed);
// The millisecond clock the rate limit and the delay use (null = monotonic
// time); tests install one they can move.
void network_socket_udp_debug_set_clock(uint64_t (*nowMs)());

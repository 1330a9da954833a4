// One STUN transaction of the ICE session: its message and its sending
// schedule (RFC 5389 section 7.2.1 as this agent runs it). The first
// retransmission leaves 50 ms after the first transmission and every later
// gap is twice the one before plus 50 ms; a TURN request's gaps stop growing
// after its 4th transmission and a keepalive check's after its 8th. The RTT
// of an answer is measured from the transmission it answers.
//
// No clock and no socket: the caller passes the time of each send and arms
// its own timer at `deadline`. Guarded like the rest of the session by the
// owning agent's mutex.
#pragma once

#include <cstdint>

#include "protocols/ice/stun/stun_message.h"

namespace Ice {

struct StunTransaction {
    static constexpr uint32_t kFirstIntervalMs = 50;
    // Requests end after this many transmissions (Refresh and deallocation
    // after fewer: they are repeated by the refresh timer anyway).
    static constexpr uint32_t kRequestSendLimit = 9;
    static constexpr uint32_t kRefreshSendLimit = 5;
    static constexpr uint32_t kTurnGrowthStopsAfter = 4;
    static constexpr uint32_t kKeepaliveGrowthStopsAfter = 8;

    // The gap after `interval`: twice it plus 50 ms.
    static uint32_t nextInterval(uint32_t interval) { return 2 * interval + 50; }
    // How long after the first transmission transmission n (from 1) leaves
    // when every gap grows.
    static uint64_t transmissionOffset(uint32_t n);

    // A transmission at now.
    void recordSend(uint64_t now);
    // A request that has been sent `limit` times is over.
    bool sendLimitReached(uint32_t limit) const {
        return message.messageClass() == STUN_CLASS_REQUEST && sendCount >= limit;
    }
    // Arms the timer one interval from now and grows the interval unless
    // growth stopped (growthStopsAfter 0: it never stops). Returns the deadline.
    uint64_t scheduleNext(uint64_t now, uint32_t growthStopsAfter);
    // Round trip of an answer received at answeredAt to the transmission n
    // (from 1) of this transaction; at least 1.
    uint64_t roundTrip(uint32_t transmission, uint64_t answeredAt) const;

    StunMessage message;
    bool ended = false;
    uint32_t sendCount = 0;
    uint64_t lastSend = 0, firstSend = 0, lastSuccessfulSend = 0;
    uint64_t deadline = 0;  // 0 = no timer
    uint32_t interval = kFirstIntervalMs;
};

}  // namespace Ice

/*
 * Computes when a STUN transaction's sends are due and turns an answer's arrival time into a round
 * trip.
 */
#include "protocols/ice/src/stun_transaction.h"

namespace Ice {

// For n = 4 the gaps are 50, 150 and 350, so the offset is 550.
uint64_t StunTransaction::transmissionOffset(uint32_t n) {
    uint64_t offset = 0;
    uint32_t gap = kFirstIntervalMs;
    for (uint32_t i = 1; i < n; ++i) {
        offset += gap;
        gap = nextInterval(gap);
    }
    return offset;
}

void StunTransaction::recordSend(uint64_t now) {
    ++sendCount;
    lastSend = now;
    if (!firstSend) firstSend = now;
}

uint64_t StunTransaction::scheduleNext(uint64_t now, uint32_t growthStopsAfter) {
    deadline = now + interval;
    if (!growthStopsAfter || sendCount <= growthStopsAfter) interval = nextInterval(interval);
    return deadline;
}

uint64_t StunTransaction::roundTrip(uint32_t transmission, uint64_t answeredAt) const {
    uint64_t sent = firstSend + transmissionOffset(transmission);
    // If the answer precedes the computed send time, the first transmission is the reference
    // instead.
    if (answeredAt > sent) return answeredAt - sent;
    return answeredAt > firstSend ? answeredAt - firstSend : 1;
}

}  // namespace Ice

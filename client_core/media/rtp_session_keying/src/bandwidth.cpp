/*
 * Splits the estimated bandwidth among transmit streams, keeps the estimator's latest results and
 * lays out the plain RTP probe packet; the parts share no state.
 */
#include "client_core/media/rtp_session_keying/bandwidth.h"

namespace ClientCore {
namespace Media {

uint32_t transmitShare(uint32_t transmitBitrateLimit, uint32_t estimatedBandwidth,
                       uint32_t activeTransmitters) {
    // Widened to 64 bits before doubling, as estimates from 2^31 up would overflow. Limit
    // 5,000,000, estimate 6,000,000 and two transmitters: cap 4,000,000, share 2,000,000.
    const uint32_t twoThirds =
        static_cast<uint32_t>(static_cast<uint64_t>(estimatedBandwidth) * 2 / 3);
    const uint32_t cap = transmitBitrateLimit < twoThirds ? transmitBitrateLimit : twoThirds;
    return cap / (activeTransmitters ? activeTransmitters : 1);
}

uint32_t transmittersToApply(const bool* present, const bool* active, uint32_t count,
                             uint32_t caller) {
    // The answer has 32 bits, so a longer list gets none at all.
    if (!present || !active || count == 0 || count > 32 || caller >= count) return 0;
    if (caller == 0) {
        uint32_t mask = 0;
        // Entries 0 and 2 present and active, entry 1 idle: mask 5.
        for (uint32_t i = 0; i < count; ++i) {
            if (present[i] && active[i]) mask |= 1u << i;
        }
        return mask;
    }
    if (present[0] && active[0]) return 0;
    return 1u << caller;
}

void BandwidthEstimates::estimateArrived(uint64_t transmitBitsPerSecond, int32_t mtu) {
    // Returns before counting, so an empty result does not bring the slower probe interval nearer.
    if (transmitBitsPerSecond == 0) return;
    m_count.fetch_add(1);
    m_estimate.store(static_cast<uint32_t>(transmitBitsPerSecond));
    m_mtu.store(mtu);
}

uint32_t BandwidthEstimates::probeIntervalMs() const {
    return m_count.load() < 4 ? 1000u : 30000u;
}

bool buildProbePacket(uint8_t* buffer, size_t capacity, uint8_t payloadType, uint16_t sequence,
                      uint32_t timestamp, uint32_t ssrc, const uint8_t* payload, size_t length,
                      size_t* packetLength) {
    // Capacity is compared with 12 first, so the subtraction cannot wrap; a payload type above 127
    // would spill into the marker bit.
    if (!buffer || !packetLength || (!payload && length) || capacity < 12 ||
        length > capacity - 12 || payloadType > 127)
        return false;
    buffer[0] = 0x80;
    buffer[1] = payloadType;
    buffer[2] = static_cast<uint8_t>(sequence >> 8);
    buffer[3] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) {
        buffer[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        buffer[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
    for (size_t i = 0; i < length; ++i) buffer[12 + i] = payload[i];
    *packetLength = 12 + length;
    return true;
}

}  // namespace Media
}  // namespace ClientCore

// The bandwidth side of an RTP session: the transmit share of the estimated
// bandwidth, the estimator's results and the probe packet (RTP of the "X-BW"
// codec). The probe and remote-input packets leave inside the session's own
// SRTP context (keyed like the media, its SSRC and sequence from the CSPRNG),
// so the packet built here is the plain RTP the session protects.
//
// Threads: BandwidthEstimates is written by the estimator's callback thread
// and read by any thread (atomics); the free functions are pure.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ClientCore {
namespace Media {

// The share of one transmit stream: the smaller of the limit and two thirds
// of the estimate, divided by the active transmitters (at least 1).
uint32_t transmitShare(uint32_t transmitBitrateLimit, uint32_t estimatedBandwidth,
                       uint32_t activeTransmitters);

// Which transmit entries get the settings (rate decision, packet size,
// channel bandwidth) that the transmitter at entry caller hands over: entry 0
// leads. A bit per entry of the answer; present/active per entry, count at
// most 32. Caller 0: every present and active entry. Another caller while
// entry 0 is present and active: none. Otherwise the caller alone.
uint32_t transmittersToApply(const bool* present, const bool* active, uint32_t count,
                             uint32_t caller);

class BandwidthEstimates {
public:
    // The estimator's result; a transmit estimate of 0 is ignored.
    void estimateArrived(uint64_t transmitBitsPerSecond, int32_t mtu);
    uint32_t estimate() const { return m_estimate.load(); }
    int32_t count() const { return m_count.load(); }
    int32_t mtu() const { return m_mtu.load(); }
    // 1000 ms while fewer than 4 estimates have arrived, 30,000 ms after.
    uint32_t probeIntervalMs() const;

private:
    std::atomic<uint32_t> m_estimate{0};
    std::atomic<int32_t> m_count{0};
    std::atomic<int32_t> m_mtu{0};
};

// A probe's RTP packet (version 2, no extension) of payload type, sequence,
// timestamp and SSRC, the payload behind it; false when it does not fit.
bool buildProbePacket(uint8_t* buffer, size_t capacity, uint8_t payloadType, uint16_t sequence,
                      uint32_t timestamp, uint32_t ssrc, const uint8_t* payload, size_t length,
                      size_t* packetLength);

}  // namespace Media
}  // namespace ClientCore

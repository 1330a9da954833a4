// Bandwidth probing of one RTP session: a packet-pair estimator whose probes
// travel as RTP of the "X-BW" payload type inside an SRTP context of their
// own (keyed from the session's media keys; SSRC and sequence from the
// CSPRNG), and the thread that drives it: first after firstDelayMs, then
// every fastIntervalMs until four estimates arrived, then every
// slowIntervalMs, until the prober is destroyed.
//
// Owner: the RTP session; the transport outlives the prober. Threads:
// probeReceived on the media receive thread; keys and payload types from the
// description and keying threads; the probe thread is the prober's own and
// is joined by the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "client_core/media/rtp_session_keying/bandwidth.h"
#include "common/session_description/session_description.h"

namespace ClientCore {
namespace Media {

class RtpProbeTransport {
public:
    virtual ~RtpProbeTransport() = default;
    // One protected probe packet for the media path (the session adds the
    // TURN channel header when relayed). Any thread.
    virtual void sendProbe(const uint8_t* packet, size_t length) = 0;
    virtual void logLine(const char* text) = 0;
};

struct RtpBandwidthProbeConfig {
    uint32_t firstDelayMs = 5000;
    uint32_t fastIntervalMs = 1000;
    uint32_t slowIntervalMs = 30000;
    int32_t reportIntervalSeconds = 30;
};

class RtpBandwidthProber {
public:
    virtual ~RtpBandwidthProber() = default;
    // The session's side-channel keys (null: none; nothing is sent or taken).
    virtual void setKeys(const CryptoAttribute* transmit, const CryptoAttribute* receive) = 0;
    // The remote description's "X-BW" payload type (255: none). The first
    // valid one starts the probe thread.
    virtual void setRemotePayloadType(uint8_t payloadType) = 0;
    // The local description's "X-BW" payload type (255: none).
    virtual void setLocalPayloadType(uint8_t payloadType) = 0;
    virtual uint8_t localProbePayloadType() const = 0;
    // A whole received SRTP probe packet (unprotected in place).
    virtual void probeReceived(uint8_t* packet, size_t length) = 0;
    virtual const BandwidthEstimates& estimates() const = 0;
    // The estimator's own figure (before its report interval).
    virtual bool currentEstimate(uint64_t* transmit, uint64_t* receive) = 0;
};

// Null when the estimator cannot be made.
std::unique_ptr<RtpBandwidthProber> createRtpBandwidthProber(const RtpBandwidthProbeConfig& config,
                                                             RtpProbeTransport& transport);

}  // namespace Media
}  // namespace ClientCore

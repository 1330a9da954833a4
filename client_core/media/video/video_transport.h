// What the video halves need of their RTP session beyond the receive and
// transmit hosts of the media bases: the stream's SSRC, whether the
// transport is ready, the bandwidth figures of the receive description, the
// transmit share of the estimated bandwidth and the hand-over of rate
// decisions to the session's transmitters (transmit entry 0 leads).
//
// The adapters over RtpSessionImplementation are made by the halves'
// session constructors; tests give their own. Threads: as the halves call
// them (the media layer's lock, the keying threads for readiness).
#pragma once

#include <cstdint>

namespace ClientCore {
namespace Media {

class RtpSession;
class TxVideo;

// The settings downspeeding hands to the transmitters.
struct TxRateDecision {
    uint32_t bitRate;
    uint32_t pacingRate;
    uint32_t packetSize;
};

struct TxTransmitShare {
    uint32_t share;     // bit/s for this stream
    uint32_t limit;     // the session's transmit bit-rate limit
    uint32_t mtu;       // the estimator's packet size (0: none yet)
    uint32_t estimate;  // the estimated bandwidth (0: none yet)
};

class RxVideoTransport {
public:
    virtual ~RxVideoTransport() = default;
    // The bandwidth the receive description announces (bit/s).
    virtual uint32_t receiveBandwidth() = 0;
    // The session probes bandwidth (its description offers "X-BW").
    virtual bool estimatesBandwidth() = 0;
    // Where the decoder's data goes (null: nowhere).
    virtual RtpSession* dataSession() = 0;
};

class TxVideoTransport {
public:
    virtual ~TxVideoTransport() = default;
    // The stream's SSRC (0 before it has one).
    virtual uint32_t ssrc() = 0;
    // ICE is complete and the media keys are in.
    virtual bool ready() = 0;
    virtual TxTransmitShare transmitShare() = 0;
    // Entry 0 leads: from it every active transmitter gets the settings; from
    // another, only the caller, and only while entry 0 is absent or inactive.
    // A packet size or channel bandwidth of 0 leaves that setting unchanged.
    virtual void applyToTransmitters(TxVideo& caller, const TxRateDecision& decision,
                                     uint32_t packetSize, uint32_t channelBandwidth) = 0;
    // Every transmitter of the session that sends runs configureEncoders
    // (the caller included). Called with no lock of the caller held.
    virtual void configureSendingTransmitters() = 0;
    // Where the encoder's data goes (null: nowhere).
    virtual RtpSession* dataSession() = 0;
};

}  // namespace Media
}  // namespace ClientCore

// What an audio half needs of its RTP session: the per-object host of its
// stream (the receive or the transmit one), its entry in the session's
// stream table, whether the session may send media now, whether it runs
// bandwidth estimation, and the data routes of the spine that bring its
// framework object's packets to the session. makeRtpAudioLink is the real
// one over an RtpSessionImplementation; tests give their own.
//
// Owner: the half. The RTP session outlives the link. Threads: as the half
// calls it.
#pragma once

#include <cstdint>
#include <memory>

#include "client_core/media/rtp_session_media/rx_media.h"
#include "client_core/media/rtp_session_media/tx_media.h"

namespace ClientCore {
namespace Media {

class RtpSessionImplementation;

class AudioRtpLink {
public:
    virtual ~AudioRtpLink() = default;
    virtual RxMediaHost& rxHost() = 0;
    virtual TxMediaHost& txHost() = 0;
    // The session's stream tables; false when full.
    virtual bool enterRx(RxMedia& media) = 0;
    virtual void leaveRx() = 0;
    virtual bool enterTx(TxMedia& media) = 0;
    virtual void leaveTx() = 0;
    // The SSRC of the transmit stream entered (0 before).
    virtual uint32_t txSsrc() = 0;
    // ICE (or the described address) and the media keys are in.
    virtual bool readyToSend() = 0;
    virtual bool estimatesBandwidth() = 0;
    // The spine's routes from a framework object to this session.
    virtual void addDataRoute(uint64_t handle) = 0;
    virtual void removeDataRoutes(uint64_t handle) = 0;
};

std::unique_ptr<AudioRtpLink> makeRtpAudioLink(RtpSessionImplementation& rtp);

}  // namespace Media
}  // namespace ClientCore

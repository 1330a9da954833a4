/*
 * Ties audio media to one RTP session. It owns the receive and transmit hosts that media register
 * with, and it answers questions about sending, the SSRC and bandwidth from the session's current
 * state. The session is held by reference and the hosts are built on it.
 */
#include "client_core/media/audio/audio_rtp_link.h"

#include "client_core/media/media.h"
#include "client_core/media/rtp_session/rtp_session.h"
#include "client_core/media/rtp_session/rtp_session_media_hosts.h"

namespace ClientCore {
namespace Media {

namespace {

class RtpAudioLink final : public AudioRtpLink {
public:
    explicit RtpAudioLink(RtpSessionImplementation& rtp) : m_rtp(rtp), m_rx(rtp), m_tx(rtp) {}

    RxMediaHost& rxHost() override { return m_rx; }
    TxMediaHost& txHost() override { return m_tx; }
    bool enterRx(RxMedia& media) override { return m_rx.registerMedia(media); }
    void leaveRx() override { m_rx.unregisterMedia(); }
    bool enterTx(TxMedia& media) override { return m_tx.registerMedia(media); }
    void leaveTx() override { m_tx.unregisterMedia(); }
    // Gives 0 while the transmit host has no send source.
    uint32_t txSsrc() override {
        Rtcp::SendSource* source = m_tx.source();
        return source ? m_rtp.txSsrc(source) : 0;
    }
    // Keys come first: if the session has a keying object, nothing is ready until its keys are in,
    // even with ICE complete. After that, either complete ICE or a known remote address with a
    // nonzero media port is enough.
    bool readyToSend() override {
        if (RtpSessionKeying* keying = m_rtp.keying()) {
            if (!keying->keysIn()) return false;
        }
        if (m_rtp.iceComplete()) return true;
        IpAddress address{};
        uint16_t mediaPort = 0;
        uint16_t controlPort = 0;
        return m_rtp.remoteAddress(&address, &mediaPort, &controlPort) && mediaPort != 0;
    }
    bool estimatesBandwidth() override { return m_rtp.hasBandwidthProbe(); }
    void addDataRoute(uint64_t handle) override { registerDataRoute(handle, &m_rtp); }
    void removeDataRoutes(uint64_t handle) override { unregisterDataRoutes(handle); }

private:
    RtpSessionImplementation& m_rtp;  // outlives the link
    RtpSessionRxHost m_rx;
    RtpSessionTxHost m_tx;
};

}  // namespace

std::unique_ptr<AudioRtpLink> makeRtpAudioLink(RtpSessionImplementation& rtp) {
    return std::unique_ptr<AudioRtpLink>(new RtpAudioLink(rtp));
}

}  // namespace Media
}  // namespace ClientCore

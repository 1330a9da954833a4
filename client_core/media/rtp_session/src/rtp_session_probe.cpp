/*
 * Joins an RTP session to a bandwidth prober, acting as the session's view of the probe and as the
 * prober's way to send. Probe packets that the session has picked out of its received media go
 * down to the prober, and packets the prober wants sent go out through the session's media
 * transport. The factory at the end gives the session a probe only once the prober behind it
 * exists.
 */
#include "client_core/media/rtp_session/rtp_session_probe.h"

#include <cstring>

#include "client_core/media/rtp_session/rtp_session.h"
#include "common/vn_media_log/vn_media_log.h"

namespace ClientCore {
namespace Media {

namespace {

class SessionProbe final : public RtpBandwidthProbe, public RtpProbeTransport {
public:
    explicit SessionProbe(RtpSessionImplementation& session) : m_session(session) {}
    // Must succeed before the forwarding methods are used, since they call m_prober without a null
    // check.
    bool start(const RtpBandwidthProbeConfig& config) {
        m_prober = createRtpBandwidthProber(config, *this);
        return m_prober != nullptr;
    }

    // RtpBandwidthProbe (the session).
    uint8_t localProbePayloadType() const override { return m_prober->localProbePayloadType(); }
    void probeReceived(const uint8_t* packet, size_t length) override {
        // The prober unprotects in place; the session's buffer stays as it was.
        uint8_t copy[kRtpDatagramSize];
        // An oversized datagram is dropped whole rather than cut to fit the copy.
        if (!packet || length > sizeof copy) return;
        std::memcpy(copy, packet, length);
        m_prober->probeReceived(copy, length);
    }
    void estimate(uint32_t* bitsPerSecond, int32_t* count) const override {
        if (bitsPerSecond) *bitsPerSecond = m_prober->estimates().estimate();
        if (count) *count = m_prober->estimates().count();
    }
    uint32_t packetSize() const override {
        const int32_t mtu = m_prober->estimates().mtu();
        // A negative mtu cast straight to unsigned would become a huge size, so zero and below
        // both give 0.
        return mtu > 0 ? static_cast<uint32_t>(mtu) : 0;
    }
    void setLocalPayloadType(uint8_t payloadType) override {
        m_prober->setLocalPayloadType(payloadType);
    }
    void setRemotePayloadType(uint8_t payloadType) override {
        m_prober->setRemotePayloadType(payloadType);
    }
    void setKeys(const CryptoAttribute* transmit, const CryptoAttribute* receive) override {
        m_prober->setKeys(transmit, receive);
    }

    // RtpProbeTransport (the probe thread, the receive thread).
    void sendProbe(const uint8_t* packet, size_t length) override {
        m_session.sendTransport(true, packet, length);
    }
    void logLine(const char* text) override {
        if (text) vn_media_log(VN_MEDIA_LOG_GENERAL, VN_MEDIA_LOG_LEVEL_INFO, "%s", text);
    }

private:
    RtpSessionImplementation& m_session;           // owns this probe
    std::unique_ptr<RtpBandwidthProber> m_prober;  // last: its thread goes first
};

}  // namespace

std::function<std::unique_ptr<RtpBandwidthProbe>(RtpSessionImplementation&)>
makeRtpSessionBandwidthProbe(const RtpBandwidthProbeConfig& config) {
    return [config](RtpSessionImplementation& session) -> std::unique_ptr<RtpBandwidthProbe> {
        auto probe = std::make_unique<SessionProbe>(session);
        // On failure the half-made probe is destroyed here and the caller gets null, which the
        // session's routing takes as having no probe.
        if (!probe->start(config)) return nullptr;
        return probe;
    };
}

}  // namespace Media
}  // namespace ClientCore

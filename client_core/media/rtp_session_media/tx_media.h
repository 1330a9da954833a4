// Base of the transmit media objects (audio and video): one transmitted
// stream of an RTP session around one framework encoder. It programs the
// encoder's SRTP, stream key and SSRC, turns encoder reports and RTCP report
// blocks into statistics, and takes the remote input addressed to its stream
// (authenticated, from the selected peer, while control is granted). When
// control is revoked or given to another key, the subclass lets go of what
// the far end held pressed (remoteControlEnded) before any later event is
// taken; an event being handed on finishes first.
//
// Owner: the subclass's session half. The host (the RTP session) outlives it.
// Threads: as RxMedia; remoteInputPacket on the media receive thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "client_core/media/rtp_session_common/rtp_session_hooks.h"
#include "client_core/media/rtp_session_media/media_statistics.h"
#include "client_core/media/rtp_session_media/remote_input_channel.h"
#include "client_core/media/status_reports/status_record.h"
#include "common/session_description/session_description.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/rtcp/rtcp_parser.h"

namespace ClientCore {
namespace Media {

struct RtpSendUpdate {
    uint32_t ssrc;
    uint32_t ntpHigh, ntpLow;
    uint32_t rtpTime;
    uint32_t packets;
    uint32_t octets;
};

// What a transmit media object needs of its RTP session.
class TxMediaHost {
public:
    virtual ~TxMediaHost() = default;
    virtual bool selectTransmitCrypto(CryptoAttribute* out) = 0;
    // The receive key of the session's own SRTP context for remote input.
    virtual bool remoteInputCrypto(CryptoAttribute* out) = 0;
    virtual void updateSendStatistics(const RtpSendUpdate& update) = 0;
    virtual uint64_t nowMs() = 0;  // the remote-input rate clock
    virtual void sendReportsNow() = 0;
    // The transmit entry of the session's table becomes keyed for remote
    // input with key (0: not keyed).
    virtual void setRemoteInputEntry(uint32_t key) = 0;
};

// The session holds it as its stream media (RtpTxStreamMedia).
class TxMedia : public RtpTxStreamMedia {
public:
    TxMedia(TxMediaHost& host, MediaControlChannel& control);
    ~TxMedia() override = default;
    TxMedia(const TxMedia&) = delete;
    TxMedia& operator=(const TxMedia&) = delete;

    void setRemoteMediaDescription(const MediaDescription* description) override {
        (void)description;
    }
    virtual bool ownsHandle(uint64_t handle) const { return handle && handle == m_encoder; }
    virtual void encoderReport(uint64_t handle, const StatusRecord& record);
    virtual bool isAudio() const { return true; }
    void reportBlockReceived(const rtcp_report_block& block) override;
    virtual void setMaxPacketSize(uint32_t bytes) { (void)bytes; }
    virtual void setChannelBandwidth(uint32_t bitsPerSecond) { (void)bitsPerSecond; }
    // An accepted remote input event (TxVideo injects it); called with the
    // remote-control lock held.
    virtual void remoteInputEvent(const RemoteControl::RemoteInputEvent& event) { (void)event; }
    // Control was revoked (or the subclass ends it): release whatever the
    // far end's events hold pressed. Called with the remote-control lock held.
    virtual void remoteControlEnded() {}
    virtual void transportStateChanged() {}
    void configureEncoders() override {}

    // The session's stream-media hooks.
    bool isActive() const override { return m_active.load(); }
    // The session checked the sender once it has a remote address.
    void remoteInputPacket(const uint8_t* packet, size_t length) override;
    void sendControl(const char* text) override;
    void programKeys() override { programEncoderSrtp(); }
    void transportReady() override { transportStateChanged(); }
    virtual void setActive(bool active);

    // Keying threads: program the encoder's SRTP from the session's choice.
    void programEncoderSrtp();
    // The stream's SSRC changed (restart).
    void ssrcChanged(uint32_t ssrc);
    // ICE completion on a relayed path.
    void turnChannel(uint16_t channel);

    // TxMediaInterface.
    void setStreamKey(uint32_t key);
    void setRemoteInputKey(uint32_t key);
    void clearRemoteInputKey();

    // Media receive thread: an RTP packet carrying this stream's key.
    // fromSelectedPeer: the session's sender check passed. Answers the verdict.
    RemoteControl::RemoteInputVerdict remoteInputPacket(uint8_t* packet, size_t length,
                                                        bool fromSelectedPeer, uint64_t nowMs);

    RtpMediaStatistics statistics();
    bool active() const { return m_active.load(); }

protected:
    void setEncoder(uint64_t handle) { m_encoder = handle; }
    uint64_t encoder() const { return m_encoder; }
    // The end of sharing or of the call: remoteControlEnded under the
    // remote-control lock, so that no event is injected after it. Not from
    // remoteInputEvent.
    void endRemoteControl();

    TxMediaHost& m_host;             // the RTP session; outlives this object
    MediaControlChannel& m_control;  // process-wide or the test's

private:
    void grantRemoteControl(uint32_t key);

    std::atomic<uint64_t> m_encoder{0};
    std::atomic<bool> m_active{false};
    RemoteControl::RemoteInputReceiver m_remoteInput;
    // Held while an accepted event is handed on and while control changes
    // hands; taken before the subclass's own locks.
    VnStdMutex m_controlMutex;
    uint32_t m_controlKey VN_GUARDED_BY(m_controlMutex) = 0;

    VnStdMutex m_mutex;
    CryptoAttribute m_programmed VN_GUARDED_BY(m_mutex){};
    bool m_hasProgrammed VN_GUARDED_BY(m_mutex) = false;
    CryptoAttribute m_remoteInputCrypto VN_GUARDED_BY(m_mutex){};
    bool m_remoteInputKeyed VN_GUARDED_BY(m_mutex) = false;
    RtpMediaStatistics m_statistics VN_GUARDED_BY(m_mutex){};
};

}  // namespace Media
}  // namespace ClientCore

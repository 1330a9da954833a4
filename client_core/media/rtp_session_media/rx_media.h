// Base of the receive media objects (audio and video): one received stream of
// an RTP session around one framework decoder. It programs the decoder's
// codecs and SRTP, turns decoder reports into statistics, RTCP receive
// statistics and PLI/FIR requests, and sends remote input events.
//
// Owner: the subclass's session half. The host (the RTP session) outlives it.
// Threads: all operations run serialised by the media layer's lock
// ("mediaMutex") except programDecoderSrtp, which the keying threads call;
// the object's own mutex covers what both touch.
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

namespace ClientCore {
namespace Media {

// What a receive media object needs of its RTP session.
struct RtpReceiveUpdate {
    uint32_t ssrc;
    uint32_t lost;
    uint32_t received;
    uint32_t highestSequence;
    uint32_t jitterRtpUnits;
    uint32_t largestPacket;
};
class RxMediaHost {
public:
    virtual ~RxMediaHost() = default;
    virtual bool selectReceiveCrypto(CryptoAttribute* out) = 0;
    // The transmit key of the session's own SRTP context for remote input.
    virtual bool remoteInputCrypto(CryptoAttribute* out) = 0;
    virtual void sendPli(uint32_t ssrc) = 0;
    virtual void sendFir(uint32_t ssrc) = 0;
    virtual void updateReceiveStatistics(const RtpReceiveUpdate& update) = 0;
    virtual void sendReportsNow() = 0;
    virtual void sendApplicationFeedback(uint32_t ssrc, const uint8_t* data, size_t length) = 0;
    // A protected remote-input packet on the media path (the session adds
    // the TURN channel header when relayed).
    virtual bool sendRemoteInputPacket(const uint8_t* data, size_t length) = 0;
    // The receive entry of the session's table.
    virtual void setReceiveEntry(bool active, bool keyed, uint32_t key) = 0;
    virtual uint32_t millisecondClock() = 0;
    // The transport of a new local description: connection address, media
    // and control ports, ICE credentials and local candidates.
    virtual void fillLocalTransport(MediaDescription* description) { (void)description; }
    // The session asks for security: packets reach the decoder only once it
    // has keys that protect (a decoder without keys would take clear RTP).
    virtual bool receiveNeedsKeys() { return false; }
};

// The session holds it as its stream media (RtpRxStreamMedia).
class RxMedia : public RtpRxStreamMedia {
public:
    RxMedia(RxMediaHost& host, MediaControlChannel& control);
    ~RxMedia() override;
    RxMedia(const RxMedia&) = delete;
    RxMedia& operator=(const RxMedia&) = delete;

    void setLocalMediaDescription(const MediaDescription* description) override;
    void setRemoteMediaDescription(const MediaDescription* description) override;
    // A new description with the media kind, the transport (the host fills
    // it), the profile, the two local crypto attributes (and, when readable,
    // the DTLS fingerprint as actpass) and the multiplex header extension.
    // Null when it cannot be made.
    virtual MediaDescription* createLocalMediaDescription(bool withCrypto);
    void lipSyncLink(const uint8_t* data, uint32_t length) override;
    virtual bool ownsHandle(uint64_t handle) const { return handle && handle == m_decoder; }
    virtual void decoderReport(uint64_t handle, const StatusRecord& record);
    // The framework object that gets a received packet (0: none, drop it):
    // the decoder, once it has keys when the host needs them.
    mf_object_handle_t packetArrived(const uint8_t* data, size_t length) override;
    void programKeys() override { programDecoderSrtp(); }
    virtual bool isAudio() const { return true; }

    // Keying threads: program the decoder's SRTP from the session's choice.
    void programDecoderSrtp();

    // RxMediaInterface.
    void setReceiveKey(uint32_t key);
    void receiveUnkeyed();
    void stopReceiving();
    void setRemoteInputKey(uint32_t key);
    void clearRemoteInputKey();
    bool sendRemoteInput(const RemoteControl::RemoteInputEvent& event);
    void sendFeedback(const uint8_t* data, size_t length);

    RtpMediaStatistics statistics();

protected:
    void setDecoder(uint64_t handle) { m_decoder = handle; }
    uint64_t decoder() const { return m_decoder; }

    RxMediaHost& m_host;             // the RTP session; outlives this object
    MediaControlChannel& m_control;  // process-wide or the test's

private:
    struct CodecEntry {
        uint32_t feedbackFlags;
        const char* name;
        uint32_t clockRate;
    };

    std::atomic<uint64_t> m_decoder{0};
    // The decoder was sent keys of a suite that protects (programDecoderSrtp).
    std::atomic<bool> m_decoderKeyed{false};
    CodecEntry m_codecs[128]{};
    CryptoAttribute m_localCryptos[2];
    uint8_t m_currentPayloadType = 255;
    uint8_t m_remoteInputPayloadType = 0;
    uint32_t m_remoteInputKey = 0;
    RemoteControl::RemoteInputSender m_remoteInput;
    CryptoAttribute m_remoteInputCrypto{};
    bool m_remoteInputKeyed = false;

    VnStdMutex m_mutex;
    CryptoAttribute m_programmed VN_GUARDED_BY(m_mutex){};
    bool m_hasProgrammed VN_GUARDED_BY(m_mutex) = false;
    RtpMediaStatistics m_statistics VN_GUARDED_BY(m_mutex){};
};

}  // namespace Media
}  // namespace ClientCore

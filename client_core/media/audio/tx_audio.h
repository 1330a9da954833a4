// The transmit half of an audio session: the microphone's audio encoded in a
// framework "audio_encoder" object with the codec it chooses from the far
// side's media description, sent over the RTP session, with DTMF digits as
// RFC 2833 events.
//
// It goes through: made (encoder programmed with its stream's SSRC), active
// (switched on by the session layer), started (once the RTP session may
// send: the encoder connected to the microphone, the data route in place,
// the session's event handler the microphone's second listener), and back.
// The microphone serves one encoder at a time: a half that finds it busy is
// not started; it logs and starts when the other one lets go (or at its own
// next update). The codec is chosen again whenever the remote description
// or the session's bitrate limit changes; a current codec stays unless a
// better one is rated more than 1.5 higher.
//
// Owner: the audio session (made and deleted on the media-session worker;
// sending is switched off before). Threads: the controls under "mediaMutex"
// (the factory's lock operations), the transport and bitrate changes on the
// RTP session's threads, encoder reports on the status-report dispatcher.
// One mutex serialises its state; the session's event handler is told
// nothing while it is held.
#pragma once

#include <cstdint>
#include <memory>

#include "client_core/media/audio/audio_rtp_link.h"
#include "client_core/media/audio/audio_side.h"
#include "client_core/media/rtp_session_media/tx_media.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/session_api/media_factory_interface.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Media {

class AudioEnvironment;
class RtpSessionImplementation;

namespace AudioDetail {
// Holds the link before the transmit base is made with its host.
struct TxAudioLinkHolder {
    explicit TxAudioLinkHolder(std::unique_ptr<AudioRtpLink> link) : m_link(std::move(link)) {}
    std::unique_ptr<AudioRtpLink> m_link;
};
}  // namespace AudioDetail

class TxAudio : private AudioDetail::TxAudioLinkHolder,
                public TxMedia,
                public TxAudioInterface,
                private StatusReportSession {
public:
    // On the process-wide audio side. sessionHandler may be null.
    TxAudio(RtpSessionImplementation& rtp, AudioEventHandler* sessionHandler);
    // Tests: a link and an audio side of their own.
    TxAudio(std::unique_ptr<AudioRtpLink> link, AudioEventHandler* sessionHandler, AudioSide& side,
            AudioEnvironment& environment);
    ~TxAudio() override;

    // Encoder reports reach the session given (null: this half) from now on.
    void registerWithDispatcher(StatusReportSession* session = nullptr);
    uint64_t encoderHandle() const { return encoder(); }
    bool started();
    // The configured codec: payload type, encoding name ("" before one) and clock rate.
    void configuredCodec(uint8_t* payloadType, const char** name, uint32_t* clockRate);

    // TxMedia.
    bool isAudio() const override { return true; }
    void setRemoteMediaDescription(const MediaDescription* description) override;
    void transportStateChanged() override { updateSending(); }
    void configureEncoders() override { configureCodec(); }
    void setActive(bool active) override;

    // TxAudioInterface (the session layer, "mediaMutex" held).
    bool getStatistics(MediaStatistics* out) override;
    void setSend(bool send) override { setActive(send); }
    void sendWithMultiplexId(uint32_t id) override { setStreamKey(id); }
    void setControlMuxId(uint32_t id) override { setRemoteInputKey(id); }
    void clearControlMuxId() override { clearRemoteInputKey(); }
    // False (nothing sent) before the RTP session may send, or without digits.
    bool sendDtmf(const char* digits) override;

    // The content's audio stream: from now on this half sends what the
    // machine plays while a share with its sound runs (the audio side's
    // grab) instead of the microphone. Before the half is first started
    // (false after).
    bool sendShareSound() override;
    bool sendsShareSound();

private:
    class Waiter;

    void updateSending();
    void updateSending(bool secondTry);
    // The source's side of starting and stopping: the microphone or the
    // share's sound (m_mutex held, as by updateSending).
    bool connectSource(uint64_t encoderObject, bool* muted, uint8_t* volume) VN_REQUIRES(m_mutex);
    bool disconnectSource(uint64_t encoderObject) VN_REQUIRES(m_mutex);
    void configureCodec();
    // StatusReportSession (dispatcher thread, "mediaMutex" held).
    void decoderReport(uint64_t handle, const StatusRecord& record) override;
    void encoderReport(uint64_t handle, const StatusRecord& record) override;

    AudioSide& m_side;                    // process-wide or the test's; outlives the half
    AudioEnvironment& m_environment;      // the same
    AudioEventHandler* m_sessionHandler;  // the session owner's; outlives the half
    std::shared_ptr<Waiter> m_waiter;     // the audio side holds it weakly
    bool m_routed = false;                // registered with the dispatcher

    VnStdMutex m_mutex;
    bool m_started VN_GUARDED_BY(m_mutex) = false;
    bool m_shareSound VN_GUARDED_BY(m_mutex) = false;             // the content's audio stream
    MediaDescription* m_remote VN_GUARDED_BY(m_mutex) = nullptr;  // owned copy
    uint32_t m_currentKind VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_currentClockRate VN_GUARDED_BY(m_mutex) = 0;
    uint8_t m_payloadType VN_GUARDED_BY(m_mutex) = 0;
    const char* m_encodingName VN_GUARDED_BY(m_mutex) = "";  // static text
    uint32_t m_clockRate VN_GUARDED_BY(m_mutex) = 0;
};

}  // namespace Media
}  // namespace ClientCore

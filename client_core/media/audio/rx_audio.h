// The receive half of an audio session: one audio stream of an RTP session,
// decoded in a framework "audio_decoder" object and played through one of
// the two playback inputs of the shared audio I/O object while it receives.
// It offers the audio media description (the codec table's offered rows,
// telephone-event and, with bandwidth estimation, X-BW) and passes the RTCP
// lip-sync times to its decoder.
//
// Owner: the audio session (made and deleted on the media-session worker).
// The RTP session outlives it. Threads: the receive controls under
// "mediaMutex" (the factory's lock operations); sender reports on the RTP
// session's control thread; decoder reports on the status-report
// dispatcher. Deleting it removes its decoder from the session's stream
// table, the data routes and the dispatcher before the decoder goes.
#pragma once

#include <cstdint>
#include <memory>

#include "client_core/media/audio/audio_rtp_link.h"
#include "client_core/media/audio/playback_inputs.h"
#include "client_core/media/rtp_session_media/rx_media.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/session_api/media_factory_interface.h"

namespace ClientCore {
namespace Media {

class AudioSide;
class AudioEnvironment;
class RtpSessionImplementation;

namespace AudioDetail {
// Holds the link before the receive base is made with its host.
struct RxAudioLinkHolder {
    explicit RxAudioLinkHolder(std::unique_ptr<AudioRtpLink> link) : m_link(std::move(link)) {}
    std::unique_ptr<AudioRtpLink> m_link;
};
}  // namespace AudioDetail

class RxAudio : private AudioDetail::RxAudioLinkHolder,
                public RxMedia,
                public RxMediaInterface,
                private PlaybackHolder,
                private StatusReportSession {
public:
    // On the process-wide audio side (which must have started).
    explicit RxAudio(RtpSessionImplementation& rtp);
    // Tests: a link and an audio side of their own.
    RxAudio(std::unique_ptr<AudioRtpLink> link, AudioSide& side, AudioEnvironment& environment);
    ~RxAudio() override;

    // Decoder reports reach the session given (null: this half) from now on.
    void registerWithDispatcher(StatusReportSession* session = nullptr);
    uint64_t decoderHandle() const { return decoder(); }

    // RxMedia.
    MediaDescription* createLocalMediaDescription(bool withCrypto) override;
    void senderReportReceived(const rtcp_sender_info& info) override;
    bool isAudio() const override { return true; }

    // The two start operations attach the playback input first; stopping
    // detaches it first.
    void setReceiveKey(uint32_t key);
    void receiveUnkeyed();

    // RxMediaInterface (the session layer, "mediaMutex" held).
    bool getStatistics(MediaStatistics* out) override;
    // A multiplex id of 0 receives unkeyed.
    void setMultiplexId(uint32_t id) override;
    void stopReceiving() override;
    void setControlMuxId(uint32_t id) override { setRemoteInputKey(id); }
    void clearControlMuxId() override { clearRemoteInputKey(); }

private:
    // PlaybackHolder.
    uint32_t playbackSsrc() override;
    // StatusReportSession (dispatcher thread, "mediaMutex" held).
    void decoderReport(uint64_t handle, const StatusRecord& record) override;
    void encoderReport(uint64_t handle, const StatusRecord& record) override;

    AudioSide& m_side;                // process-wide or the test's; outlives the half
    AudioEnvironment& m_environment;  // the same
    bool m_routed = false;            // registered with the dispatcher
};

}  // namespace Media
}  // namespace ClientCore

// The transmit half of a video session: one transmitted stream of the video
// RTP session around a one-pane framework video_compose fed by the camera
// source (or, with the transmit option set, the screen-grab source as
// content) and a video_encoder behind it. It chooses the codec from the far
// end's description, configures encoder and compose with rates and
// resolution choices, follows the session's rate decisions and the
// downspeeding of RTCP report blocks, answers refresh requests, and injects
// the far end's pointer and key events into the shared screen (content
// only, inside the pane, after the session's checks of the packet).
//
// Owner: the video session. The RTP session outlives it; destroy the half
// before the session. Threads: the session layer, the RTP session's receive,
// RTCP and keying paths and the status-report dispatcher call it; one
// mutex of its own serialises its state (never held while it calls the
// dispatcher, the data routes, the session's transmitters or a source).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "client_core/media/rtp_session_media/tx_media.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/media/video/remote_input_injection.h"
#include "client_core/media/video/video_framework.h"
#include "client_core/media/video/video_source_access.h"
#include "client_core/media/video/video_transport.h"
#include "client_core/session_api/media_factory_interface.h"
#include "common/media_downspeeding/media_downspeeding.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace Media {

class RtpSessionImplementation;
class RtpSessionTxHost;
class TxVideo;

// Geometry of the compose object's pane (its "ComposePaneLocationReport").
struct TxComposeGeometry {
    uint32_t composeWidth, composeHeight;
    uint32_t paneX, paneY, paneWidth, paneHeight;
    uint32_t sourceWidth, sourceHeight;
};

// The send settings last chosen (for the statistics and the tests).
struct TxVideoSettings {
    uint32_t configuredKind, configuredClock;
    uint32_t bitRateCap;
    uint32_t maxPacketSize;
    uint32_t rawChannelBandwidth;
    uint32_t currentBitRate, currentPacingRate, currentPacketSize;
    uint8_t payloadType;
    uint32_t clockRate;
    char codecName[32];
    bool sending;
    bool started;
};

namespace VideoDetail {
// What the session constructor makes before the bases (null in tests).
struct TxVideoSessionParts {
    std::unique_ptr<RtpSessionTxHost> host;
    std::unique_ptr<TxVideoTransport> transport;
    RtpSessionImplementation* session = nullptr;
    TxVideoSessionParts();
    explicit TxVideoSessionParts(RtpSessionImplementation& rtp);
    ~TxVideoSessionParts();
    // The session's video transmitters (rate decisions, reconfiguration).
    void enterRegistry(TxVideo& media);
    void leaveRegistry(TxVideo& media);
};
}  // namespace VideoDetail

// The seams a transmit half is made with (all required).
struct TxVideoWorld {
    VideoFramework* framework;
    VideoSourceAccess* sources;  // null: the installed access
    RemoteInputInjection* injection;
};
TxVideoWorld defaultTxVideoWorld();

class TxVideo : private VideoDetail::TxVideoSessionParts, public TxMedia, public TxVideoInterface {
public:
    // On a real session: enters the session's transmit table.
    TxVideo(RtpSessionImplementation& rtp, VideoEventHandler* sessionHandler,
            uint8_t transmitOption);
    TxVideo(RtpSessionImplementation& rtp, VideoEventHandler* sessionHandler,
            uint8_t transmitOption, const TxVideoWorld& world);
    // On the given host and transport (the caller enters it where needed).
    TxVideo(TxMediaHost& mediaHost, TxVideoTransport& videoTransport, const TxVideoWorld& world,
            VideoEventHandler* sessionHandler, uint8_t transmitOption);
    ~TxVideo() override;

    // The compose and encoder report under session (null: this half takes
    // its own reports).
    void registerWithDispatcher(StatusReportSession* session = nullptr);

    // ---- TxMedia and the session's stream hooks ----
    void setRemoteMediaDescription(const MediaDescription* description) override;
    bool ownsHandle(uint64_t handle) const override;
    void encoderReport(uint64_t handle, const StatusRecord& record) override;
    bool isAudio() const override { return false; }
    void reportBlockReceived(const rtcp_report_block& block) override;
    void setMaxPacketSize(uint32_t bytes) override;
    void setChannelBandwidth(uint32_t bitsPerSecond) override;
    void remoteInputEvent(const RemoteControl::RemoteInputEvent& event) override;
    void transportStateChanged() override;
    void configureEncoders() override;
    void refreshRequested() override;
    void applicationFeedback(const uint8_t* data, size_t length) override;
    // Sending on or off (the stream key also turns it on).
    void setActive(bool active) override;

    void applyRateDecision(const TxRateDecision& decision);
    // "control\niframe\n" to the encoder.
    void requestKeyFrame();
    void setSending(bool sending) { setActive(sending); }

    uint64_t composeHandle() const { return m_compose; }
    uint64_t encoderHandle() const { return encoder(); }
    bool content() const { return m_content; }
    TxVideoSettings settings();
    TxComposeGeometry composeGeometry();
    uint32_t refreshRequests() const { return m_refreshRequests.load(); }

    // ---- TxVideoInterface ----
    bool getStatistics(MediaStatistics* out) override;
    bool getVideoStatistics(VideoStatistics* out) override;
    void setSend(bool send) override { setSending(send); }
    void sendWithMultiplexId(uint32_t id) override { setStreamKey(id); }
    void setControlMuxId(uint32_t id) override { setRemoteInputKey(id); }
    void clearControlMuxId() override { clearRemoteInputKey(); }
    void requestIntraFrame() override { requestKeyFrame(); }

private:
    class ReportRoute final : public StatusReportSession {
    public:
        explicit ReportRoute(TxVideo& owner) : m_owner(owner) {}
        void decoderReport(uint64_t, const StatusRecord&) override {}
        void encoderReport(uint64_t handle, const StatusRecord& record) override {
            m_owner.encoderReport(handle, record);
        }

    private:
        TxVideo& m_owner;
    };
    // What configureEncoders decided, sent after the state is stored.
    struct EncoderPlan;

    void construct();
    void sendToEncoder(const char* text);
    void sendToCompose(const char* text);
    void print(const char* text);
    MediaSource* currentSource();
    void start() VN_REQUIRES(m_runMutex);
    void stop() VN_REQUIRES(m_runMutex);
    bool chooseCodec(EncoderPlan* plan) VN_REQUIRES(m_runMutex);
    void sendEncoderConfiguration(const EncoderPlan& plan) VN_REQUIRES(m_runMutex);
    void sendResolutionChoices(const EncoderPlan& plan);
    bool mapPointer(RemoteControl::RemoteInputEvent* event);

    TxVideoTransport& m_transport;  // the session's adapter or the test's
    VideoFramework& m_framework;    // process-wide or the test's
    VideoSourceAccess* m_sources;   // null: the installed access
    RemoteInputInjection& m_injection;
    VideoEventHandler* const m_sessionHandler;  // the session's; may be null
    const bool m_content;
    std::atomic<uint64_t> m_compose{0};
    std::atomic<uint32_t> m_refreshRequests{0};
    ReportRoute m_ownRoute{*this};
    bool m_registered = false;

    // Serialises starting, stopping and configuring (held while they call
    // sources, the framework and the session handler); then m_mutex.
    VnStdMutex m_runMutex VN_ACQUIRED_BEFORE(m_mutex);
    VnStdMutex m_mutex;
    bool m_sending VN_GUARDED_BY(m_mutex) = false;
    bool m_started VN_GUARDED_BY(m_mutex) = false;
    MediaSource* m_attachedSource VN_GUARDED_BY(m_runMutex) = nullptr;
    bool m_cameraListener VN_GUARDED_BY(m_runMutex) = false;
    MediaDescription* m_remote VN_GUARDED_BY(m_mutex) = nullptr;  // owned copy
    uint32_t m_configuredKind VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_configuredClock VN_GUARDED_BY(m_mutex) = 0;
    MediaDownspeeding m_downspeeding VN_GUARDED_BY(m_mutex);
    uint32_t m_bitRateCap VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_maxPacketSize VN_GUARDED_BY(m_mutex) = 1200;
    uint32_t m_rawChannelBandwidth VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_currentBitRate VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_currentPacingRate VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_currentPacketSize VN_GUARDED_BY(m_mutex) = 0;
    uint64_t m_lastPeriodicTime VN_GUARDED_BY(m_mutex) = 0;
    uint8_t m_payloadType VN_GUARDED_BY(m_mutex) = 0;
    uint32_t m_clockRate VN_GUARDED_BY(m_mutex) = 0;
    char m_codecName[32] VN_GUARDED_BY(m_mutex) = {};
    TxComposeGeometry m_geometry VN_GUARDED_BY(m_mutex){};
};

}  // namespace Media
}  // namespace ClientCore

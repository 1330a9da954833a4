// The receive half of a video session: one received stream of the video RTP
// session around a framework video_decoder, behind which either a
// video_bitmapifier hands pictures to the in-call window or, with the
// receive option set, a video_io object is the framework's own display. It
// describes what the client can receive (the codec table's receive rows,
// "X-IO" and, when the session probes bandwidth, "X-BW"), turns RTCP sender
// reports into lip-sync times for the decoder, asks the far end for key
// frames and hands out the latest picture.
//
// Owner: the video session. The RTP session outlives it; destroy the half
// before the session. Threads: every operation under the media layer's lock
// ("mediaMutex"), the session's RTCP and receive paths included; the
// keying threads program the decoder's SRTP (RxMedia). The display's
// record and the diagnostics switch have a lock of their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "client_core/media/rtp_session_media/rx_media.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/media/video/video_framework.h"
#include "client_core/media/video/video_transport.h"
#include "client_core/session_api/media_factory_interface.h"
#include "platform/annotations/annotated_mutex.h"

struct videosurface;

namespace ClientCore {
namespace Media {

class RtpSessionImplementation;
class RtpSessionRxHost;

namespace VideoDetail {
// What the session constructor makes before the bases (null in tests).
struct RxVideoSessionParts {
    std::unique_ptr<RtpSessionRxHost> host;
    std::unique_ptr<RxVideoTransport> transport;
    RxVideoSessionParts();
    explicit RxVideoSessionParts(RtpSessionImplementation& rtp);
    ~RxVideoSessionParts();
};
}  // namespace VideoDetail

class RxVideo : private VideoDetail::RxVideoSessionParts, public RxMedia, public RxVideoInterface {
public:
    // On a real session: enters the session's receive table.
    RxVideo(RtpSessionImplementation& rtp, uint8_t receiveOption);
    RxVideo(RtpSessionImplementation& rtp, uint8_t receiveOption, VideoFramework& framework);
    // On the given host and transport (the caller enters it where needed).
    RxVideo(RxMediaHost& mediaHost, RxVideoTransport& videoTransport, VideoFramework& framework,
            uint8_t receiveOption);
    ~RxVideo() override;

    // The decoder and bitmapifier report under session (null: this half
    // takes its own decoder reports).
    void registerWithDispatcher(StatusReportSession* session = nullptr);

    // ---- RxMedia ----
    MediaDescription* createLocalMediaDescription(bool withCrypto) override;
    void senderReportReceived(const rtcp_sender_info& info) override;
    bool ownsHandle(uint64_t handle) const override;
    bool isAudio() const override { return false; }

    // ---- what the in-call window uses ----
    // The picture due at time (90 kHz, 0 now) for a display of that size: a
    // new reference (the caller destroys it), or null (no bitmapifier).
    videosurface* getSurface(int64_t time, uint32_t width, uint32_t height);
    // diagnostics on or off; format 0 RGB32, 1 YUV420 (others: only the
    // diagnostics switch).
    void setDisplayMode(uint32_t diagnostics, uint32_t format);
    // Asks the far end for a key frame (an RTCP PLI for the stream).
    void requestKeyFrame();
    // Application-layer feedback for the stream's sender.
    void sendApplicationFeedback(const uint8_t* data, size_t length);
    // Lip-sync times of a sender report (NTP seconds, fraction, RTP time).
    void lipSync(uint32_t ntpSeconds, uint32_t ntpFraction, uint32_t rtpTime);

    uint64_t bitmapifierHandle() const { return m_bitmapifier; }
    uint64_t displayHandle() const { return m_display; }
    uint64_t decoderHandle() const { return decoder(); }

    // ---- RxVideoInterface ----
    bool getStatistics(MediaStatistics* out) override;
    bool getVideoStatistics(VideoStatistics* out) override;
    // Key 0 receives unkeyed (as the audio half does).
    void setMultiplexId(uint32_t id) override {
        if (id)
            setReceiveKey(id);
        else
            receiveUnkeyed();
    }
    void stopReceiving() override { RxMedia::stopReceiving(); }
    void setControlMuxId(uint32_t id) override { setRemoteInputKey(id); }
    void clearControlMuxId() override { clearRemoteInputKey(); }
    // display null: detachDisplay.
    void attachDisplay(const RxVideoDisplay* display, uint32_t format) override;
    // Clears the attached record alone: nothing reaches the framework, the
    // bitmapifier keeps its format and diagnostics switch.
    void detachDisplay() override;
    // The record attached now (null: none).
    const RxVideoDisplay* attachedDisplay();
    // The window takes pictures through getSurface; query answers whether one
    // is ready (1) for a display of b x c at time a (0 now), d unused.
    uint32_t query(uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
    // setDisplayMode (a diagnostics, b format).
    void control(uint32_t a, uint32_t b) override { setDisplayMode(a, b); }
    // Key (kind 0: code = scan code | virtual key << 16) or pointer (kind 1)
    // to the far end's shared screen, while remote control is granted.
    void remoteInputEvent(const RemoteInputEvent& event) override;
    videosurface* latestSurface(int64_t time, uint32_t width, uint32_t height) override {
        return getSurface(time, width, height);
    }

private:
    // Routes the half's own reports when no session is given.
    class ReportRoute final : public StatusReportSession {
    public:
        explicit ReportRoute(RxVideo& owner) : m_owner(owner) {}
        void decoderReport(uint64_t handle, const StatusRecord& record) override {
            m_owner.decoderReport(handle, record);
        }
        void encoderReport(uint64_t, const StatusRecord&) override {}

    private:
        RxVideo& m_owner;
    };

    void construct();
    uint32_t lastSsrc();

    RxVideoTransport& m_transport;  // the session's adapter or the test's
    VideoFramework& m_framework;    // process-wide or the test's
    const uint8_t m_receiveOption;
    std::atomic<uint64_t> m_bitmapifier{0};
    std::atomic<uint64_t> m_display{0};
    ReportRoute m_ownRoute{*this};
    bool m_registered = false;

    VnStdMutex m_displayMutex;
    uint32_t m_diagnostics VN_GUARDED_BY(m_displayMutex) = 0;
    const RxVideoDisplay* m_attached VN_GUARDED_BY(m_displayMutex) = nullptr;
};

}  // namespace Media
}  // namespace ClientCore

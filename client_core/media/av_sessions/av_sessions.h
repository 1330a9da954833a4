// The audio and video sessions of a call and the three factory operations on
// session descriptions. An audio session pairs a receive and a transmit half
// on one RTP session; a video session the same, with content flags. The
// halves come from the audio and video modules through the makers given to
// installMediaSessions (this module may not depend on them the other way).
//
// Owner: the default media factory makes and destroys the sessions
// (installMediaSessions gives it these functions); a session description
// made here belongs to the caller.
// Threads: the factory's callers (the media-session worker). Building and
// applying descriptions run with "mediaMutex" held by the factory; creating
// and destroying take it only for the handle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "client_core/media/rtp_session_media/rx_media.h"
#include "client_core/media/rtp_session_media/tx_media.h"
#include "client_core/media/status_reports/status_report_dispatcher.h"
#include "client_core/session_api/media_factory_interface.h"
#include "common/session_description/session_description.h"
#include "platform/ip_address/ip_address.h"

namespace ClientCore {
namespace Media {

class RtpSessionImplementation;

constexpr uint32_t kSessionNameSize = 32;

// A session's halves as their module makes them: each object is both the
// session's stream media and the interface the lock operations hand out.
struct AudioHalves {
    std::unique_ptr<RxMedia> rx;
    RxMediaInterface* rxInterface = nullptr;
    std::unique_ptr<TxMedia> tx;
    TxAudioInterface* txInterface = nullptr;
};
struct VideoHalves {
    std::unique_ptr<TxMedia> tx;
    TxVideoInterface* txInterface = nullptr;
    std::unique_ptr<RxMedia> rx;
    RxVideoInterface* rxInterface = nullptr;
};

class AudioSession;
class VideoSession;

// Make the halves on the RTP session and register their framework objects
// with the status-report dispatcher (under the session, which passes the
// reports on, or each half on its own): audio receive half first, video
// transmit half first. A half that could not be made stays null.
struct MediaSessionMakers {
    std::function<AudioHalves(RtpSessionImplementation& rtp, AudioSession& session,
                              AudioEventHandler* handler)>
        audio;
    std::function<VideoHalves(RtpSessionImplementation& rtp, VideoSession& session,
                              VideoEventHandler* handler, uint8_t transmitOption,
                              uint8_t receiveOption)>
        video;
};

class AudioSession final : public AudioSessionInterface, public StatusReportSession {
public:
    // Null without an RTP session of ours. Takes a handle (0 when the table
    // is full: the session works, every lookup by handle fails).
    static AudioSession* create(RtpSessionInterface* rtp, AudioEventHandler* handler,
                                const char* name, const MediaSessionMakers& makers);
    // Releases the handle, switches sending off, deletes the receive half,
    // the transmit half, then the session.
    static void destroy(AudioSession* session);

    RxMediaInterface* rxAudio() override { return m_halves.rxInterface; }
    TxAudioInterface* txAudio() override { return m_halves.txInterface; }
    uint32_t mediaHandle() const override { return m_handle; }
    void decoderReport(uint64_t handle, const StatusRecord& record) override;
    void encoderReport(uint64_t handle, const StatusRecord& record) override;

    RtpSessionImplementation& rtpSession() const { return m_rtp; }
    RxMedia* receiveHalf() const { return m_halves.rx.get(); }
    TxMedia* transmitHalf() const { return m_halves.tx.get(); }
    AudioEventHandler* eventHandler() const { return m_handler; }
    const char* name() const { return m_name; }

private:
    AudioSession(RtpSessionImplementation& rtp, AudioEventHandler* handler, const char* name);
    ~AudioSession() override;

    RtpSessionImplementation& m_rtp;
    AudioHalves m_halves;
    AudioEventHandler* m_handler;
    uint32_t m_handle = 0;
    char m_name[kSessionNameSize];
};

class VideoSession final : public VideoSessionInterface, public StatusReportSession {
public:
    static VideoSession* create(const VideoSessionParameters& parameters,
                                VideoEventHandler* handler, const char* name,
                                const MediaSessionMakers& makers);
    static void destroy(VideoSession* session);

    RxVideoInterface* rxVideo() override { return m_halves.rxInterface; }
    TxVideoInterface* txVideo() override { return m_halves.txInterface; }
    uint32_t mediaHandle() const override { return m_handle; }
    void decoderReport(uint64_t handle, const StatusRecord& record) override;
    void encoderReport(uint64_t handle, const StatusRecord& record) override;

    RtpSessionImplementation& rtpSession() const { return m_rtp; }
    RxMedia* receiveHalf() const { return m_halves.rx.get(); }
    TxMedia* transmitHalf() const { return m_halves.tx.get(); }
    VideoEventHandler* eventHandler() const { return m_handler; }
    const char* name() const { return m_name; }
    uint32_t contentFlags() const { return m_contentFlags; }

private:
    VideoSession(RtpSessionImplementation& rtp, VideoEventHandler* handler, const char* name,
                 uint32_t contentFlags);
    ~VideoSession() override;

    RtpSessionImplementation& m_rtp;
    VideoHalves m_halves;
    VideoEventHandler* m_handler;
    uint32_t m_handle = 0;
    char m_name[kSessionNameSize];
    uint32_t m_contentFlags;
};

// The local description: origin "ClientCore" at the origin address (invalid:
// none), session bandwidth 0, then per video session and then per audio
// session the receive half's media description (with the crypto attributes
// and fingerprint when withSecurity), marked sending, named after the
// session, the video ones with the session's content flags. A half that
// makes none adds nothing; floor control adds nothing (there is none).
SessionDescription* createSessionDescription(AudioSessionInterface* const* audio,
                                             uint32_t audioCount,
                                             VideoSessionInterface* const* video,
                                             uint32_t videoCount, bool floorControl,
                                             bool withSecurity, const IpAddress& origin);

// Hands the RTP media descriptions to the RTP sessions (at most 8; every
// pointer one of ours) by media kind: an audio description to the first
// audio session not yet given one, a video description likewise; others,
// and descriptions beyond the sessions of a kind, are passed over. Then every
// session given none gets null, which clears its description; a null
// description clears them all.
class SessionDescriptionVisitor : public MediaDescriptionVisitor {
public:
    static constexpr uint32_t kMaxSessions = 8;
    SessionDescriptionVisitor(RtpSessionInterface* const* sessions, uint32_t count, uint32_t flags);
    void visit(const MediaDescription* media) override;
    // Null to every session not taken: audio ones first, then video ones.
    void finish();

protected:
    virtual void give(RtpSessionImplementation& session, const MediaDescription* media) = 0;

private:
    struct Entry {
        RtpSessionImplementation* session;
        uint8_t taken;
    };
    uint32_t m_flags;
    Entry m_entries[kMaxSessions];
    uint32_t m_count = 0;
};

class LocalSessionDescriptionVisitor final : public SessionDescriptionVisitor {
public:
    using SessionDescriptionVisitor::SessionDescriptionVisitor;

protected:
    void give(RtpSessionImplementation& session, const MediaDescription* media) override;
};

class RemoteSessionDescriptionVisitor final : public SessionDescriptionVisitor {
public:
    using SessionDescriptionVisitor::SessionDescriptionVisitor;

protected:
    void give(RtpSessionImplementation& session, const MediaDescription* media) override;
};

void applyLocalSessionDescription(const SessionDescription* description,
                                  RtpSessionInterface* const* sessions, uint32_t count);
void applyRemoteSessionDescription(const SessionDescription* description,
                                   RtpSessionInterface* const* sessions, uint32_t count,
                                   bool floorControl);

// Gives the default media factory these sessions and operations, the halves
// made by makers. At start-up, before the first session.
void installMediaSessions(const MediaSessionMakers& makers);

}  // namespace Media
}  // namespace ClientCore

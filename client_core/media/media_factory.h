// The one media factory of the process (ClientCore::Media::defaultMediaFactory):
// every operation works on the process-wide media state of media.h. The
// factory lives for the process; it is made on first use.
//
// Sessions enter themselves in the handle tables when they are made and
// leave them when they are destroyed; a table holds 10 sessions of its kind,
// a further one gets handle 0 (which every lookup refuses) and still works
// through its object. Handle functions take "mediaMutex" themselves.
#pragma once

#include <cstdint>

#include "client_core/session_api/media_factory_interface.h"

namespace ClientCore {
namespace Media {

MediaFactoryInterface* defaultMediaFactory();

// How the factory makes and drives RTP sessions. The RTP session module
// installs them at start-up (installRtpSessions, before the first session);
// without them createRtpSession answers null and the others do nothing.
struct RtpSessionFactoryHooks {
    RtpSessionInterface* (*create)(const RtpSessionParameters& parameters, RtpSessionOwner* owner);
    void (*destroy)(RtpSessionInterface* session);
    void (*restart)(RtpSessionInterface* session);
    void (*setTransmitBitrateLimit)(RtpSessionInterface* session, uint32_t bitsPerSecond);
};
void setRtpSessionFactoryHooks(const RtpSessionFactoryHooks& hooks);

// How the factory makes audio and video sessions and moves session
// descriptions; the sessions module installs them at start-up
// (installMediaSessions). Without them the create operations answer null and
// the description operations do nothing. The description hooks run with
// "mediaMutex" held; origin is the preferred local interface's address
// (invalid when there is none).
struct MediaSessionFactoryHooks {
    AudioSessionInterface* (*createAudio)(RtpSessionInterface* rtp, AudioEventHandler* handler);
    void (*destroyAudio)(AudioSessionInterface* session);
    VideoSessionInterface* (*createVideo)(const VideoSessionParameters& parameters,
                                          VideoEventHandler* handler);
    void (*destroyVideo)(VideoSessionInterface* session);
    SessionDescription* (*createDescription)(AudioSessionInterface* const* audio,
                                             uint32_t audioCount,
                                             VideoSessionInterface* const* video,
                                             uint32_t videoCount, const IpAddress& origin);
    void (*applyLocal)(const SessionDescription* description, RtpSessionInterface* const* sessions,
                       uint32_t count);
    void (*applyRemote)(const SessionDescription* description, RtpSessionInterface* const* sessions,
                        uint32_t count);
};
void setMediaSessionFactoryHooks(const MediaSessionFactoryHooks& hooks);

uint32_t allocateVideoSessionHandle(VideoSessionInterface* session);
void releaseVideoSessionHandle(uint32_t handle);
uint32_t allocateAudioSessionHandle(AudioSessionInterface* session);
void releaseAudioSessionHandle(uint32_t handle);

}  // namespace Media
}  // namespace ClientCore

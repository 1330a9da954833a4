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

#include "client_core/session_api/media_factory.h"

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

uint32_t allocateVideoSessionHandle(VideoSessionInterface* session);
void releaseVideoSessionHandle(uint32_t handle);
uint32_t allocateAudioSessionHandle(AudioSessionInterface* session);
void releaseAudioSessionHandle(uint32_t handle);

}  // namespace Media
}  // namespace ClientCore

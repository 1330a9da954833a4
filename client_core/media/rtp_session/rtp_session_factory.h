// Gives the default media factory (media_factory.h) its RTP sessions: made
// from the caller's parameters, keyed by the DTLS-SRTP/SDES engine, in the
// process-wide media state. Call once at start-up, after Ssl::initialise and
// before the first media session.
#pragma once

#include "client_core/session_api/media_factory_interface.h"

namespace ClientCore {
namespace Media {

void installRtpSessions();

// The creation record the factory fills from the caller's parameters.
struct RtpSessionCreationRecord;
RtpSessionCreationRecord rtpSessionRecordFor(const RtpSessionParameters& parameters,
                                             RtpSessionOwner* owner);

}  // namespace Media
}  // namespace ClientCore

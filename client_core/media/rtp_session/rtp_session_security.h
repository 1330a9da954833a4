// Joins the DTLS-SRTP/SDES keying engine to an RTP session: the session's
// keying hook (RtpSessionKeying) on one side, the engine's transport
// (RtpKeyingTransport) on the other. DTLS leaves through the session's
// sockets (inside the TURN channel when relayed), SRTCP keys go to the RTCP
// session, and the stream media are told to program their keys.
//
//   RtpSessionHooks hooks;
//   hooks.makeKeying = makeRtpSessionSecurity({});
//
// Owner: the session (it destroys the keying). Threads: as the engine's.
#pragma once

#include <functional>
#include <memory>

#include "client_core/media/rtp_session_common/rtp_session_hooks.h"
#include "client_core/media/rtp_session_keying/keying.h"

namespace ClientCore {
namespace Media {

// A keying hook that makes the engine with config for each session; the
// session's keying then answers its engine (null when no DTLS endpoint can be
// made: Ssl::initialise has not run).
std::function<std::unique_ptr<RtpSessionKeying>(RtpSessionImplementation&)> makeRtpSessionSecurity(
    const RtpKeyingConfig& config);

}  // namespace Media
}  // namespace ClientCore

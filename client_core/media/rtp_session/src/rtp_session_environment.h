// The media layer as the RTP sessions of the program see it.
#pragma once

#include "client_core/media/rtp_session_common/rtp_session_hooks.h"

namespace ClientCore {
namespace Media {

// The process-wide environment over the media layer's state (lives for the
// process).
RtpSessionEnvironment* defaultRtpSessionEnvironment();

}  // namespace Media
}  // namespace ClientCore

// The receive and transmit statistics of the media bases as the session
// layer's interface shows them.
#pragma once

#include "client_core/media/rtp_session_media/media_statistics.h"
#include "client_core/session_api/media_factory_interface.h"

namespace ClientCore {
namespace Media {

void copyMediaStatistics(const RtpMediaStatistics& in, MediaStatistics* out);

}  // namespace Media
}  // namespace ClientCore

// The audio device layer's endpoint notifications as the hot-swap notifier
// takes them: each change of the platform's endpoints becomes one
// notifier event with the endpoint's friendly name and the state, flow and
// role words of the notifier's log.
#pragma once

#include <memory>

#include "media/media_common/hotswap_notify.h"

namespace VnAudio {
class EndpointPlatform;
}

// The platform outlives the feed. Calls come on the platform's threads.
std::unique_ptr<HotswapEndpointFeed> mf_audio_endpoint_feed(VnAudio::EndpointPlatform& platform);

// The endpoint platform on a PulseAudio server (libpulse, threaded main
// loop): sinks are render endpoints, sources that are not monitors capture
// endpoints; the server's default sink and source serve both roles; each
// endpoint's sample spec is the one format it takes exactly; this program's
// session volume is its playback streams' volume. There is no capture
// processor. The server is the one PULSE_SERVER names (or the user's).
// Owner: the caller of create; any thread.
#pragma once

#include <memory>

#include "platform/audio/endpoint_platform.h"

namespace VnAudio {

// Connects to the server; null (and *error set to a VN_AUDIO_E_* code) when
// it cannot be reached.
std::unique_ptr<EndpointPlatform> createPulseEndpointPlatform(const char* applicationName,
                                                              int* error);

}  // namespace VnAudio

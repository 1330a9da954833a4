// The sound player's output on a real device: each sound plays on a stream
// of the endpoint platform's default render endpoint (console role), opened
// when the sound starts and closed when it ends or is stopped, so that
// nothing is held open between sounds. The wave is converted to the
// engine's mix format (rate by linear interpolation, channels spread or
// averaged); a looping sound starts over at its end.
//
// Owner: whoever installs it (mm_set_sound_sink); the platform outlives
// it. Each sound is fed by a thread of its own, which stop() ends and
// joins; the player calls start, stop and playing under its lock.
#pragma once

#include <memory>

#include "platform/mm/sound_player.h"

namespace VnAudio {
class EndpointPlatform;
}

std::unique_ptr<MmSoundSink> mm_make_endpoint_sound_sink(VnAudio::EndpointPlatform& platform);

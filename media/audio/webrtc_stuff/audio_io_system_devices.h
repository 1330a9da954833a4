// The machine's two kinds of audio device for the audio input/output object:
// the sound server's endpoint device (PulseAudio, also served by desktops
// whose sound server speaks its protocol) and, where no such server answers,
// the wave device on ALSA's "default" PCM and control device (a plain ALSA
// machine, or a sound server reached through its ALSA plugin).
// Any thread; the kinds run on the creation attempts' threads.
#pragma once

#include <functional>

#include "media/audio/webrtc_stuff/audio_io_device_creator.h"

namespace VnAudio {
class EndpointPlatform;
}

// sound_server answers the process's connection to the sound server, or null
// while none can be made; it is asked again by every attempt, and what it
// answers outlives the devices made on it.
AudioIoDeviceKinds audio_io_system_device_kinds(
    std::function<VnAudio::EndpointPlatform*()> sound_server);

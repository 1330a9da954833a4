// What the audio_io object reaches the machine through: the audio device,
// the hot-swap feeds and the audio grab's source. By default the PulseAudio
// endpoint device (the ALSA wave device where no PulseAudio server answers,
// or as the media configuration forces), udev's monitor with PulseAudio's
// endpoint changes and the default sink's monitor; tools and tests set their
// own (the device layer's in-memory platform) before the
// first audio_io object is made. Any thread; the setting is copied.
#pragma once

#include <functional>
#include <memory>

#include "media/audio/webrtc_stuff/audio_grab.h"
#include "media/audio/webrtc_stuff/audio_io_device_creator.h"
#include "media/media_common/hotswap_notify.h"

namespace VnAudio {
class EndpointPlatform;
}

struct mf_audio_io_platform {
    AudioIoDeviceFactory device;                              // null: PulseAudio, else ALSA
    std::function<std::unique_ptr<HotswapSource>()> hotswap;  // null: udev
    // Whose endpoint notifications the hot-swap notifier hears; with a
    // device factory of its own, none unless given. Outlives the objects.
    VnAudio::EndpointPlatform* endpoints = nullptr;
    std::function<std::unique_ptr<AudioGrabSource>()> grab;  // null: PulseAudio monitor
    uint32_t device_timeout_ms = 5000;
};
void mf_audio_io_set_platform(const mf_audio_io_platform& platform);

#include "media/audio/webrtc_stuff/audio_io_system_devices.h"

#include <memory>
#include <utility>

#include "media/audio/audio_device/audio_device_core.h"
#include "media/audio/audio_device/audio_device_wave.h"
#include "platform/audio/alsa_wave_driver.h"

namespace {

// Keeps the wave driver for as long as the device that runs on it: the
// device (the later base) goes first.
struct WaveDriverHolder {
    std::unique_ptr<VnAudio::WaveDriver> driver;
};

class OwningWaveDevice : private WaveDriverHolder, public webrtc::AudioDeviceWindowsWave {
public:
    explicit OwningWaveDevice(std::unique_ptr<VnAudio::WaveDriver> d)
        : WaveDriverHolder{std::move(d)}, AudioDeviceWindowsWave(0, *driver) {}
    // The device's threads stop before its destruction begins: they call
    // its virtual operations.
    ~OwningWaveDevice() override { Terminate(); }
};

std::unique_ptr<webrtc::AudioDeviceGeneric> alsa_wave_device() {
    VnAudio::AlsaWaveConfig config;
    config.outputs = {"default"};
    config.inputs = {"default"};
    config.mixer = "default";
    int error = 0;
    std::unique_ptr<VnAudio::WaveDriver> driver = VnAudio::createAlsaWaveDriver(config, &error);
    if (!driver) return nullptr;
    return std::make_unique<OwningWaveDevice>(std::move(driver));
}

}  // namespace

AudioIoDeviceKinds audio_io_system_device_kinds(
    std::function<VnAudio::EndpointPlatform*()> sound_server) {
    AudioIoDeviceKinds kinds;
    kinds.endpoint_usable = [sound_server] {
        VnAudio::EndpointPlatform* p = sound_server ? sound_server() : nullptr;
        return p && webrtc::AudioDeviceWindowsCore::CoreAudioIsSupported(*p);
    };
    kinds.endpoint = [sound_server]() -> std::unique_ptr<webrtc::AudioDeviceGeneric> {
        VnAudio::EndpointPlatform* p = sound_server ? sound_server() : nullptr;
        if (!p) return nullptr;
        return std::make_unique<webrtc::AudioDeviceWindowsCore>(0, *p);
    };
    kinds.wave = alsa_wave_device;
    return kinds;
}

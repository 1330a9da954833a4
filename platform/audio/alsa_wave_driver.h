// The wave driver on ALSA (libasound2): each configured PCM name is one wave
// device per direction (16-bit PCM at 48 kHz, non-blocking; queued headers
// are pushed to or pulled from the PCM inside the stream's calls), the
// driver's clock is CLOCK_MONOTONIC, and the mixer is the configured control
// device's simple elements: the first playback element with a volume
// ("Master" when present) is the speaker destination, the first capture
// element ("Capture") the wave-in destination with one microphone source.
// Owner: the caller. Any thread; each stream serialises its own calls.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/wave_driver.h"

namespace VnAudio {

struct AlsaWaveConfig {
    std::vector<std::string> outputs{"pulse"};
    std::vector<std::string> inputs{"pulse"};
    std::string mixer = "pulse";
    // The PCM buffer each open asks for.
    uint32_t bufferMs = 200;
};

// Null with *error set (VN_AUDIO_E_*) when no PCM of the list opens.
std::unique_ptr<WaveDriver> createAlsaWaveDriver(const AlsaWaveConfig& config, int* error);

}  // namespace VnAudio

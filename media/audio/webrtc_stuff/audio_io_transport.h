// The transport an audio device buffer calls: it hands each 10 ms capture
// block and each playout request to the audio input/output object. The
// device buffer holds a pointer to it (RegisterAudioCallback); the owner of
// the object owns the transport and unregisters it before destroying either.
// Called on the device's capture and render threads.
#pragma once

#include <cstdint>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/webrtc_stuff/audio_io.h"

class AudioIoTransport final : public webrtc::AudioTransport {
public:
    explicit AudioIoTransport(audio_io* io);  // io outlives the transport
    ~AudioIoTransport() override = default;
    AudioIoTransport(const AudioIoTransport&) = delete;
    AudioIoTransport& operator=(const AudioIoTransport&) = delete;

    int32_t RecordedDataIsAvailable(const void* audioSamples, uint32_t nSamples,
                                    uint8_t nBytesPerSample, uint8_t nChannels,
                                    uint32_t samplesPerSec, uint32_t totalDelayMS,
                                    int32_t clockDrift, uint32_t currentMicLevel, bool keyPressed,
                                    uint32_t& newMicLevel) override;
    int32_t NeedMorePlayData(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                             uint32_t samplesPerSec, void* audioSamples,
                             uint32_t& nSamplesOut) override;

private:
    audio_io* m_io;
};

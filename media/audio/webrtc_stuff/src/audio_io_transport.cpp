/*
 * Adapts the audio device's two callbacks to the audio_io functions, passing the same audio_io
 * pointer to both. The results come back through local variables, which are then copied into the
 * callback's reference parameters.
 */
#include "media/audio/webrtc_stuff/audio_io_transport.h"

AudioIoTransport::AudioIoTransport(audio_io* io) : m_io(io) {}

int32_t AudioIoTransport::RecordedDataIsAvailable(const void* audioSamples, uint32_t nSamples,
                                                  uint8_t nBytesPerSample, uint8_t nChannels,
                                                  uint32_t samplesPerSec, uint32_t totalDelayMS,
                                                  int32_t clockDrift, uint32_t currentMicLevel,
                                                  bool /*keyPressed*/, uint32_t& newMicLevel) {
    // The fields are filled by position, so this order has to follow the struct's declaration. The
    // key-press flag is not passed on.
    audio_io_capture_block block{audioSamples,  nSamples,     nBytesPerSample, nChannels,
                                 samplesPerSec, totalDelayMS, clockDrift,      currentMicLevel};
    uint32_t level = 0;
    const int32_t rc = audio_io_recorded_data(m_io, &block, &level);
    newMicLevel = level;
    return rc;
}

int32_t AudioIoTransport::NeedMorePlayData(uint32_t nSamples, uint8_t nBytesPerSample,
                                           uint8_t nChannels, uint32_t samplesPerSec,
                                           void* audioSamples, uint32_t& nSamplesOut) {
    // Starts at 0 because audio_io_need_play_data returns without writing the count when its
    // audio_io is null.
    uint32_t written = 0;
    const int32_t rc = audio_io_need_play_data(m_io, nSamples, nBytesPerSample, nChannels,
                                               samplesPerSec, audioSamples, &written);
    nSamplesOut = written;
    return rc;
}

// The buffer between an audio device and the audio transport. The device
// stores each recorded 10 ms block and has it delivered to the transport's
// RecordedDataIsAvailable; for playout it asks the transport to fill a block
// and copies it out. Optional raw recordings of both directions (files 0600).
//
// Owner: the audio input/output object, which also owns the transport and
// attaches the buffer to its device. Set-up calls on the owner's thread; the
// device's capture thread calls the recording path (SetMicLevel,
// StoreRecordedSamples, SetDelays, SetKeyPressed, DeliverRecordedSamples,
// RequestedMicLevel), its render thread the playout path
// (RequestPlayoutSamples, GetPlayoutData).
//
// Locks: m_lock (formats, sample buffers, files) and m_callbackLock (the
// transport, held during each transport call) are never held together. The
// single words the device threads write without a lock (delays, drift, mic
// levels, key state) are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/annotations/annotated_mutex.h"

namespace webrtc {
inline namespace vn {

class FileWrapper;

// Implemented by the audio input/output object; called with no device lock
// held.
class AudioTransport {
public:
    // -1 is a failure; newMicLevel 0 asks for no change.
    virtual int32_t RecordedDataIsAvailable(const void* audioSamples, uint32_t nSamples,
                                            uint8_t nBytesPerSample, uint8_t nChannels,
                                            uint32_t samplesPerSec, uint32_t totalDelayMS,
                                            int32_t clockDrift, uint32_t currentMicLevel,
                                            bool keyPressed, uint32_t& newMicLevel) = 0;
    // 0 on success; nSamplesOut the sample frames written to audioSamples.
    virtual int32_t NeedMorePlayData(uint32_t nSamples, uint8_t nBytesPerSample, uint8_t nChannels,
                                     uint32_t samplesPerSec, void* audioSamples,
                                     uint32_t& nSamplesOut) = 0;

protected:
    virtual ~AudioTransport() = default;
};

enum ChannelType { kRecordLeft = 0, kRecordRight = 1, kRecordBoth = 2 };

// 10 ms of 16-bit stereo at 96 kHz.
constexpr uint32_t kMaxBufferSizeBytes = 3840;

class AudioDeviceBuffer {
public:
    AudioDeviceBuffer();
    virtual ~AudioDeviceBuffer();
    AudioDeviceBuffer(const AudioDeviceBuffer&) = delete;
    AudioDeviceBuffer& operator=(const AudioDeviceBuffer&) = delete;

    virtual int32_t SetRecordingSampleRate(uint32_t fsHz);
    virtual int32_t SetPlayoutSampleRate(uint32_t fsHz);
    virtual int32_t SetRecordingChannels(uint8_t channels);
    virtual int32_t SetPlayoutChannels(uint8_t channels);
    // n sample frames of 16-bit samples; 0 or -1 (no format, over 3840 bytes).
    virtual int32_t StoreRecordedSamples(const void* audioBuffer, uint32_t nSamples);
    virtual void SetDelays(uint32_t playDelayMS, uint32_t recDelayMS, int32_t clockDrift);
    virtual int32_t DeliverRecordedSamples();
    // The sample frames the transport delivered, or -1.
    virtual int32_t RequestPlayoutSamples(uint32_t nSamples);
    // Copies the whole requested block; answers its sample frames, or -1.
    virtual int32_t GetPlayoutData(void* audioBuffer);

    void SetId(int32_t id);
    int32_t RegisterAudioCallback(AudioTransport* audioCallback);  // not owned
    int32_t InitPlayout();
    int32_t InitRecording();
    int32_t SetMicLevel(uint32_t level);
    uint32_t RequestedMicLevel() const;
    int32_t SetKeyPressed(bool pressed);
    int32_t SetRecordingChannelSelection(ChannelType channel);
    int32_t RecordingChannelSelection(ChannelType& channel);
    uint32_t RecordingSampleRate();
    uint32_t PlayoutSampleRate();
    uint8_t RecordingChannels();
    uint8_t PlayoutChannels();
    int32_t StartInputFileRecording(const char* fileName);
    int32_t StopInputFileRecording();
    int32_t StartOutputFileRecording(const char* fileName);
    int32_t StopOutputFileRecording();

private:
    std::atomic<int32_t> m_id{-1};

    VnStdMutex m_lock;
    uint32_t m_recSampleRate VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_playSampleRate VN_GUARDED_BY(m_lock) = 0;
    uint8_t m_recChannels VN_GUARDED_BY(m_lock) = 0;
    uint8_t m_playChannels VN_GUARDED_BY(m_lock) = 0;
    ChannelType m_recChannelSelection VN_GUARDED_BY(m_lock) = kRecordBoth;
    uint8_t m_recBytesPerSample VN_GUARDED_BY(m_lock) = 0;
    uint8_t m_playBytesPerSample VN_GUARDED_BY(m_lock) = 0;
    // The recorded block: written by StoreRecordedSamples and read during the
    // delivery, both on the capture thread.
    alignas(4) uint8_t m_recBuffer[kMaxBufferSizeBytes] VN_GUARDED_BY(m_lock) = {};
    uint32_t m_recSamples VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_recSize VN_GUARDED_BY(m_lock) = 0;
    alignas(4) uint8_t m_playBuffer[kMaxBufferSizeBytes] VN_GUARDED_BY(m_lock) = {};
    uint32_t m_playSamples VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_playSize VN_GUARDED_BY(m_lock) = 0;
    std::unique_ptr<FileWrapper> m_recFile VN_GUARDED_BY(m_lock);
    std::unique_ptr<FileWrapper> m_playFile VN_GUARDED_BY(m_lock);

    VnStdMutex m_callbackLock;
    AudioTransport* m_transport VN_GUARDED_BY(m_callbackLock) = nullptr;

    std::atomic<uint32_t> m_currentMicLevel{0};
    std::atomic<uint32_t> m_newMicLevel{0};
    std::atomic<bool> m_keyPressed{false};
    std::atomic<uint32_t> m_playDelayMS{0};
    std::atomic<uint32_t> m_recDelayMS{0};
    std::atomic<int32_t> m_clockDrift{0};
    std::atomic<int32_t> m_highDelayCounter{500};
};

}  // namespace vn
}  // namespace webrtc

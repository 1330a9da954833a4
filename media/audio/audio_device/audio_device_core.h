// The endpoint audio device: endpoints, selection, names, volumes and the two
// event-driven streams over an endpoint platform (platform/audio: in memory
// or PulseAudio). The render thread fills the endpoint buffer in 10 ms
// blocks from the device buffer; the capture thread delivers 10 ms blocks
// with a delay estimate; two volume threads follow the microphone level for
// automatic gain control.
//
// Owner: the audio input/output object, through delete; the platform and the
// attached device buffer outlive the device. Operations on the owner's
// threads; the stream and volume threads are the device's own. m_lock guards
// the state, m_volumeLock each platform volume call; the two are never held
// together, and no device-buffer call is made under either.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/audio/audio_device/audio_device_generic.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/endpoint_platform.h"

namespace webrtc {
// The inline namespace leaves the names reachable as webrtc::AudioDeviceWindowsCore, but vn
// becomes part of their linker symbols, so they stay distinct from symbols declared directly in
// webrtc.
inline namespace vn {

// The two wrappers are incomplete types here. The unique_ptr members need them complete wherever
// they can be destroyed, so the constructor and destructor must be defined where both full
// definitions are included.
class EventWrapper;
class ThreadWrapper;

// An endpoint is chosen by index or by type, opened as a stream under m_lock, and then served by
// one thread per direction. The state getters with bodies here read atomics and take no lock, so
// they can be polled while a stream runs, but two flags read one after the other may belong to
// different moments. Private methods marked VN_REQUIRES expect the caller to hold m_lock already;
// the others must be entered without it if they reach guarded fields.
class AudioDeviceWindowsCore : public AudioDeviceGeneric {
public:
    // platform: not owned.
    AudioDeviceWindowsCore(int32_t id, VnAudio::EndpointPlatform& platform);
    ~AudioDeviceWindowsCore() override;
    // The thread entries receive the object's address as a void*, so the object has to stay where
    // it is. Deleting the copy operations also suppresses the implicit moves.
    AudioDeviceWindowsCore(const AudioDeviceWindowsCore&) = delete;
    AudioDeviceWindowsCore& operator=(const AudioDeviceWindowsCore&) = delete;

    // Whether the endpoint device can be used on this platform: every
    // endpoint of both directions must be available.
    static bool CoreAudioIsSupported(VnAudio::EndpointPlatform& platform);

    int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const override;
    int32_t Init() override;
    int32_t Terminate() override;
    bool Initialized() const override { return m_initialized; }
    int16_t PlayoutDevices() override;
    int16_t RecordingDevices() override;
    // The array bounds in the parameters are not checked: both decay to char*. The caller must
    // pass buffers of the full constant sizes, since deviceName receives plain pointers with no
    // length.
    int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
    int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                char guid[kAdmMaxGuidSize]) override;
    // The two overloads are told apart by type alone. A plain integer does not convert implicitly
    // to the enumeration, so it picks the index form; a device type must be passed as the
    // enumerator itself.
    int32_t SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) override;
    int32_t SetPlayoutDevice(uint16_t index) override;
    int32_t SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) override;
    int32_t SetRecordingDevice(uint16_t index) override;
    int32_t PlayoutIsAvailable(bool& available) override;
    int32_t InitPlayout() override;
    bool PlayoutIsInitialized() const override { return m_playIsInitialized; }
    int32_t RecordingIsAvailable(bool& available) override;
    int32_t InitRecording() override;
    bool RecordingIsInitialized() const override { return m_recIsInitialized; }
    int32_t StartPlayout() override;
    int32_t StopPlayout() override;
    bool Playing() const override { return m_playing; }
    int32_t StartRecording() override;
    int32_t StopRecording() override;
    bool Recording() const override { return m_recording; }
    int32_t SetAGC(bool enable) override;
    // This getter has no body here, unlike its neighbours, because m_AGC is a plain bool under
    // m_lock and not an atomic.
    bool AGC() const override;
    // Left and right wave volumes are refused with -1, as is microphone boost further down. The
    // getters return without writing their outputs, so a caller must check the result before
    // reading them.
    int32_t SetWaveOutVolume(uint16_t, uint16_t) override { return -1; }
    int32_t WaveOutVolume(uint16_t&, uint16_t&) const override { return -1; }
    int32_t SpeakerIsAvailable(bool& available) override;
    int32_t InitSpeaker() override;
    bool SpeakerIsInitialized() const override { return m_speakerIsInitialized; }
    int32_t MicrophoneIsAvailable(bool& available) override;
    int32_t InitMicrophone() override;
    bool MicrophoneIsInitialized() const override { return m_microphoneIsInitialized; }
    int32_t SpeakerVolumeIsAvailable(bool& available) override;
    int32_t SetSpeakerVolume(uint32_t volume) override;
    int32_t SpeakerVolume(uint32_t& volume) const override;
    int32_t MaxSpeakerVolume(uint32_t& maxVolume) const override;
    int32_t MinSpeakerVolume(uint32_t& minVolume) const override;
    int32_t SpeakerVolumeStepSize(uint16_t& stepSize) const override;
    int32_t MicrophoneVolumeIsAvailable(bool& available) override;
    int32_t SetMicrophoneVolume(uint32_t volume) override;
    int32_t MicrophoneVolume(uint32_t& volume) const override;
    int32_t MaxMicrophoneVolume(uint32_t& maxVolume) const override;
    int32_t MinMicrophoneVolume(uint32_t& minVolume) const override;
    int32_t MicrophoneVolumeStepSize(uint16_t& stepSize) const override;
    int32_t SpeakerMuteIsAvailable(bool& available) override;
    int32_t SetSpeakerMute(bool enable) override;
    int32_t SpeakerMute(bool& enabled) const override;
    int32_t MicrophoneMuteIsAvailable(bool& available) override;
    int32_t SetMicrophoneMute(bool enable) override;
    int32_t MicrophoneMute(bool& enabled) const override;
    int32_t MicrophoneBoostIsAvailable(bool& available) override;
    int32_t SetMicrophoneBoost(bool) override { return -1; }
    int32_t MicrophoneBoost(bool&) const override { return -1; }
    int32_t StereoPlayoutIsAvailable(bool& available) override;
    int32_t SetStereoPlayout(bool enable) override;
    int32_t StereoPlayout(bool& enabled) const override;
    int32_t StereoRecordingIsAvailable(bool& available) override;
    int32_t SetStereoRecording(bool enable) override;
    int32_t StereoRecording(bool& enabled) const override;
    int32_t SetPlayoutBuffer(const AudioDeviceModule::BufferType type, uint16_t sizeMS) override;
    int32_t PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const override;
    int32_t PlayoutDelay(uint16_t& delayMS) const override;
    int32_t RecordingDelay(uint16_t& delayMS) const override;
    int32_t CPULoad(uint16_t& load) const override;
    int32_t EnableBuiltInAEC(bool enable) override;
    bool BuiltInAECIsEnabled() const override { return m_builtInAecEnabled; }
    // The fields hold codes, and only zero or nonzero is reported. A code stays until it is
    // cleared or overwritten, so a true result can refer to something that happened well before
    // the call.
    bool PlayoutWarning() const override { return m_playWarning != 0; }
    bool PlayoutError() const override { return m_playError != 0; }
    bool RecordingWarning() const override { return m_recWarning != 0; }
    bool RecordingError() const override { return m_recError != 0; }
    void ClearPlayoutWarning() override { m_playWarning = 0; }
    void ClearPlayoutError() override { m_playError = 0; }
    void ClearRecordingWarning() override { m_recWarning = 0; }
    void ClearRecordingError() override { m_recError = 0; }
    void AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) override;

private:
    using EndpointPtr = std::shared_ptr<VnAudio::Endpoint>;
    using EndpointList = std::vector<EndpointPtr>;

    // Endpoints and names (device operations).
    int refreshDeviceList(VnAudio::Direction direction) VN_REQUIRES(m_lock);
    // This is the form for callers that already hold m_lock; deviceCount carries no such
    // requirement and serves callers that do not.
    int deviceListCount(VnAudio::Direction direction) VN_REQUIRES(m_lock);
    int16_t deviceCount(VnAudio::Direction direction);
    int32_t selectByIndex(VnAudio::Direction direction, uint16_t index);
    int32_t selectByType(VnAudio::Direction direction, AudioDeviceModule::WindowsDeviceType type);
    int32_t deviceName(VnAudio::Direction direction, uint16_t index, char* name, char* guid);
    int32_t initEndpoint(VnAudio::Direction direction);
    // Returns a shared_ptr by value, so the endpoint stays alive for the caller even if the
    // selection or the list changes once m_lock is released.
    EndpointPtr selected(VnAudio::Direction direction) const;
    // The volume and mute helpers need two locks in turn: m_lock to obtain the endpoint pointer,
    // then, after releasing it, m_volumeLock for the platform call. A slow volume call therefore
    // does not hold up the streams.
    int32_t readVolume(VnAudio::Direction direction, uint32_t& volume) const;
    int32_t writeVolume(VnAudio::Direction direction, uint32_t volume);
    int32_t readMute(VnAudio::Direction direction, bool& enabled) const;
    int32_t writeMute(VnAudio::Direction direction, bool enable);
    void traceFailure(int code) const;

    // Streams (stream operations and threads).
    int chooseFormat(VnAudio::EndpointStream& client, VnAudio::Direction direction,
                     VnAudio::PcmFormat* chosen) VN_REQUIRES(m_lock);
    // The lock is held on entry and still held on return, so the stream and the rate, channel and
    // block-size fields that describe it can change as one set.
    int32_t openStream(VnAudio::Direction direction) VN_REQUIRES(m_lock);
    // A static function has no this, so the device is reached through self. The object must
    // outlive every thread started with it.
    static bool renderThreadEntry(void* self);
    static bool captureThreadEntry(void* self);
    static bool volumeGetterEntry(void* self);
    static bool volumeSetterEntry(void* self);
    // These two have the same static shape as the thread entries, which lets them serve as
    // callbacks that carry only a void*.
    static void renderReady(void* self);
    static void captureReady(void* self);
    void renderThread();
    void captureThread();
    void volumeGetterThread();
    void volumeSetterThread();
    // There are two separate results: the return value and failed. m_lock is not required on entry
    // because filling a block involves the device buffer, which must be called with the lock
    // released.
    bool renderBlocks(uint32_t bufferFrames, bool& failed);
    // The caller owns sync and syncIndex and passes them by reference, so a partly filled block
    // can survive from one call to the next. For example, a 448-frame packet is short of a
    // 480-frame block at 48 kHz; a second packet makes 896, which is one block and 416 frames
    // over.
    bool captureBlocks(std::vector<uint8_t>& sync, uint32_t& syncIndex, bool& failed);
    // The owning pointer comes by reference, so the thread object can be released in place and the
    // member left empty for the next start.
    int32_t stopThread(std::unique_ptr<ThreadWrapper>& thread, const char* name);

    const int32_t m_id;
    VnAudio::EndpointPlatform& m_platform;  // the creator's

    // Both mutexes are mutable because const getters such as AGC and MicrophoneVolume have to lock
    // them.
    mutable VnStdMutex m_lock;
    mutable VnStdMutex m_volumeLock VN_ACQUIRED_AFTER(m_lock);

    AudioDeviceBuffer* m_audioBuffer VN_GUARDED_BY(m_lock) = nullptr;  // the owner's
    EndpointList m_renderCollection VN_GUARDED_BY(m_lock);
    EndpointList m_captureCollection VN_GUARDED_BY(m_lock);
    // An empty vector cannot tell a list that was not fetched from one without endpoints, so each
    // list has a flag beside it.
    bool m_haveRenderCollection VN_GUARDED_BY(m_lock) = false;
    bool m_haveCaptureCollection VN_GUARDED_BY(m_lock) = false;
    // The selected endpoints share ownership with the lists, so refreshing a list does not destroy
    // an endpoint still in use.
    EndpointPtr m_deviceOut VN_GUARDED_BY(m_lock);
    EndpointPtr m_deviceIn VN_GUARDED_BY(m_lock);
    std::unique_ptr<VnAudio::EndpointStream> m_clientOut VN_GUARDED_BY(m_lock);
    std::unique_ptr<VnAudio::EndpointStream> m_clientIn VN_GUARDED_BY(m_lock);
    // The volume objects: the endpoints themselves once initialised.
    EndpointPtr m_captureVolume VN_GUARDED_BY(m_lock);
    EndpointPtr m_renderSimpleVolume VN_GUARDED_BY(m_lock);

    // The events are declared before the threads on purpose to be kept: members are destroyed in
    // reverse order, so the thread objects go first and the events, streams and mutexes they use
    // go later.
    std::unique_ptr<EventWrapper> m_renderSamplesReady;
    std::unique_ptr<EventWrapper> m_renderStarted;
    std::unique_ptr<EventWrapper> m_captureSamplesReady;
    std::unique_ptr<EventWrapper> m_captureStarted;
    std::unique_ptr<EventWrapper> m_setVolumeEvent;
    std::unique_ptr<EventWrapper> m_getVolumeWake;
    // The shutdown flags are atomic, so a stop can be requested and noticed without m_lock.
    std::atomic<bool> m_renderShutdown{false};
    std::atomic<bool> m_captureShutdown{false};
    // Created and stopped on the owner's threads under the start/stop calls.
    std::unique_ptr<ThreadWrapper> m_playThread;
    std::unique_ptr<ThreadWrapper> m_recThread;
    std::unique_ptr<ThreadWrapper> m_getVolumeThread;
    std::unique_ptr<ThreadWrapper> m_setVolumeThread;

    uint32_t m_playAudioFrameSize VN_GUARDED_BY(m_lock) = 0;
    // The stream rate and the device's own rate are stored apart, each with its block size. A 10
    // ms block is a hundredth of the rate: 480 frames at 48,000 Hz.
    uint32_t m_playSampleRate VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_devicePlaySampleRate VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_playBlockSize VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_devicePlayBlockSize VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_playChannels VN_GUARDED_BY(m_lock) = 2;
    // At 48,000 a second a 32-bit count would wrap after about 24.9 hours; 64 bits remove that
    // limit for long calls.
    uint64_t m_writtenSamples VN_GUARDED_BY(m_lock) = 0;
    uint64_t m_playAcc VN_GUARDED_BY(m_lock) = 0;
    // Atomic, so the delay can pass between threads without m_lock. PlayoutDelay reports 16 bits,
    // so a value above 65535 would not fit its output.
    std::atomic<uint32_t> m_sndCardPlayDelay{0};

    uint32_t m_recAudioFrameSize VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_recSampleRate VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_recBlockSize VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_recChannels VN_GUARDED_BY(m_lock) = 2;
    uint64_t m_readSamples VN_GUARDED_BY(m_lock) = 0;
    std::atomic<uint32_t> m_sndCardRecDelay{0};

    // Channel counts in order of preference, with stereo ahead of mono at first.
    uint16_t m_recChannelsPrio[2] VN_GUARDED_BY(m_lock) = {2, 1};
    uint16_t m_playChannelsPrio[2] VN_GUARDED_BY(m_lock) = {2, 1};

    // Starts at 1 and not 0, so a division by the frequency is defined even before the real value
    // is stored.
    uint64_t m_perfCounterFreq VN_GUARDED_BY(m_lock) = 1;
    double m_perfCounterFactor VN_GUARDED_BY(m_lock) = 0.0;
    std::atomic<float> m_avgCPULoad{0.0f};

    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_recIsInitialized{false};
    std::atomic<bool> m_playIsInitialized{false};
    std::atomic<bool> m_speakerIsInitialized{false};
    std::atomic<bool> m_microphoneIsInitialized{false};
    // The flag says which selection counts: the index when true, the device type when false. Both
    // fields keep their values, so the flag has to change together with the one being set.
    bool m_usingInputDeviceIndex VN_GUARDED_BY(m_lock) = false;
    bool m_usingOutputDeviceIndex VN_GUARDED_BY(m_lock) = false;
    AudioDeviceModule::WindowsDeviceType m_inputDevice VN_GUARDED_BY(m_lock) =
        AudioDeviceModule::kDefaultCommunicationDevice;
    AudioDeviceModule::WindowsDeviceType m_outputDevice VN_GUARDED_BY(m_lock) =
        AudioDeviceModule::kDefaultCommunicationDevice;
    uint16_t m_inputDeviceIndex VN_GUARDED_BY(m_lock) = 0;
    uint16_t m_outputDeviceIndex VN_GUARDED_BY(m_lock) = 0;
    bool m_AGC VN_GUARDED_BY(m_lock) = false;
    std::atomic<uint16_t> m_playWarning{0};
    std::atomic<uint16_t> m_playError{0};
    std::atomic<uint16_t> m_recWarning{0};
    std::atomic<uint16_t> m_recError{0};
    AudioDeviceModule::BufferType m_playBufType VN_GUARDED_BY(m_lock) =
        AudioDeviceModule::kAdaptiveBufferSize;
    uint16_t m_playBufDelayFixed VN_GUARDED_BY(m_lock) = 80;
    // The level is passed between threads under m_lock, while m_setVolumeEvent does the waking;
    // the level must be stored before the event is set, or the woken thread could read the old
    // one.
    uint16_t m_newMicLevel VN_GUARDED_BY(m_lock) = 0;
    std::atomic<bool> m_builtInAecEnabled{false};
};

}  // namespace vn
}  // namespace webrtc

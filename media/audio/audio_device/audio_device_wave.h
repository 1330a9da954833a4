// The wave audio device: 16-bit PCM at 48 kHz in 10 ms blocks over a wave
// driver (platform/audio: in memory or ALSA), 200 headers per direction,
// all streaming on one module thread woken by a 2 ms periodic timer, which
// fills the output up to an adaptive threshold, collects every filled input
// buffer and estimates both delays from the driver's positions. Volume,
// mute and boost go through the mixer manager.
//
// Owner: the audio input/output object, through delete; the driver and the
// attached device buffer outlive the device. Operations on the owner's
// threads; the module thread and the two volume threads are the device's own.
// m_lock guards the state; it is released around every device-buffer call,
// and the start operations wait for the module thread without it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "media/audio/audio_device/audio_device_generic.h"
#include "media/audio/audio_device/src/wave_playout_control.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/audio/wave_driver.h"

namespace webrtc {
// As an inline namespace, vn needs no mention in calling code, yet it is part of the symbols the
// linker sees.
inline namespace vn {

// AudioMixerManager is also incomplete here, so inline bodies in this class cannot call it, and
// the constructor and destructor must be defined where all three types are complete.
class AudioMixerManager;
class EventWrapper;
class ThreadWrapper;

// Control calls on the owner's threads record selections, open streams and raise start requests;
// the module thread does the streaming work and answers through events and atomics. Methods marked
// VN_REQUIRES run with m_lock held on entry and on return, while the unmarked process steps take
// it piecemeal so that it can be dropped for the device buffer. The built-in echo canceller calls
// are not overridden, so the base class answers them.
class AudioDeviceWindowsWave : public AudioDeviceGeneric {
public:
    // At 10 ms a block, 200 buffers hold two seconds of audio in each direction.
    static constexpr uint32_t kBuffers = 200;
    // 48,000 frames a second times 0.01 s gives 480.
    static constexpr uint32_t kBlockFrames = 480;
    // 480 frames times 2 channels times 2 bytes gives 1920. A mono block needs 960 bytes and so
    // uses half of a buffer.
    static constexpr uint32_t kBufferBytes = 1920;

    // driver: not owned.
    AudioDeviceWindowsWave(int32_t id, VnAudio::WaveDriver& driver);
    ~AudioDeviceWindowsWave() override;
    AudioDeviceWindowsWave(const AudioDeviceWindowsWave&) = delete;
    AudioDeviceWindowsWave& operator=(const AudioDeviceWindowsWave&) = delete;

    int32_t ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const override;
    int32_t Init() override;
    int32_t Terminate() override;
    bool Initialized() const override { return m_initialized; }
    int16_t PlayoutDevices() override;
    int16_t RecordingDevices() override;
    int32_t PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
    int32_t RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                char guid[kAdmMaxGuidSize]) override;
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
    // m_AGC is atomic in this class, so the getter needs neither a lock nor an out-of-line body.
    bool AGC() const override { return m_AGC; }
    int32_t SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) override;
    int32_t WaveOutVolume(uint16_t& volumeLeft, uint16_t& volumeRight) const override;
    int32_t SpeakerIsAvailable(bool& available) override;
    int32_t InitSpeaker() override;
    // Speaker and microphone state belongs to the mixer manager, which is only declared here, so
    // these two getters cannot have inline bodies like the stream flags.
    bool SpeakerIsInitialized() const override;
    int32_t MicrophoneIsAvailable(bool& available) override;
    int32_t InitMicrophone() override;
    bool MicrophoneIsInitialized() const override;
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
    int32_t SetMicrophoneBoost(bool enable) override;
    int32_t MicrophoneBoost(bool& enabled) const override;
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
    using Direction = VnAudio::Direction;

    int32_t selectByType(Direction d, AudioDeviceModule::WindowsDeviceType type);
    int32_t selectByIndex(Direction d, uint16_t index);
    // No lengths are passed: name and guid must have the full sizes given in the public
    // declarations.
    int32_t deviceName(Direction d, uint16_t index, char* name, char* guid);
    void logDevices(Direction d);
    // The Locked forms let a method that already holds m_lock initialise the mixer side without
    // locking a second time.
    int32_t initSpeakerLocked() VN_REQUIRES(m_lock);
    int32_t initMicrophoneLocked() VN_REQUIRES(m_lock);
    int32_t openStream(Direction d) VN_REQUIRES(m_lock);
    // m_lock is deliberately not required: the caller waits here for the module thread, which
    // needs that lock to prime the stream. Waiting with it held would block both threads.
    int32_t startStream(bool play);
    // The event is needed beside the thread because a thread blocked in a wait cannot notice an
    // end flag until it is woken. The flag must therefore be set before wake.
    int32_t stopThread(std::unique_ptr<ThreadWrapper>& thread, EventWrapper& wake,
                       const char* failure);

    // Module thread (audio_device_wave_thread.cpp).
    static bool moduleThreadEntry(void* self);
    // Like the module entry, these reach the device through self, so the device must not be
    // destroyed while the threads run.
    static bool volumeGetterEntry(void* self);
    static bool volumeSetterEntry(void* self);
    bool moduleProcess();
    bool volumeGetter();
    bool volumeSetter();
    // Entered without m_lock, since fetching audio from the device buffer has to happen with the
    // lock released; guarded counters may change during that gap and must not be assumed unchanged
    // after it.
    void runPlayProc(uint32_t offset);
    void runRecProc(uint32_t now);
    // The two priming steps run on the module thread in answer to m_startPlay and m_startRec, so
    // the streams are touched by the same thread that later services them.
    bool primePlayout();
    bool primeRecording();
    // One row of m_playBuffer takes 1920 bytes, so a block may hold at most 480 stereo frames.
    int32_t writeOutputBlock(const uint8_t* data, uint32_t frames) VN_REQUIRES(m_lock);
    // Besides the delay, the two positions behind it are handed back. With 4800 frames written and
    // 3840 played, 960 are still queued, which is 20 ms at 48 kHz.
    uint32_t playoutBufferDelay(uint32_t& written, uint32_t& played) VN_REQUIRES(m_lock);
    // The deliver flag is separate from the return code, so a call can succeed and still have
    // nothing to pass on.
    int32_t recCollect(bool& deliver) VN_REQUIRES(m_lock);
    // The device buffer comes as an argument so that one pointer serves the whole step, even if
    // another is attached while m_lock is released for the delivery.
    int32_t recFinish(AudioDeviceBuffer* buffer) VN_REQUIRES(m_lock);
    bool putBack() VN_REQUIRES(m_lock);
    // The reverse of the playout case: the driver's recorded position runs ahead of what has been
    // read. With 1440 recorded and 480 read, 960 frames are waiting, or 20 ms.
    uint32_t recordingBufferDelay(uint32_t& read, uint32_t& recorded) VN_REQUIRES(m_lock);
    void checkRecordingRate(uint32_t now) VN_REQUIRES(m_lock);
    void checkTimer(uint32_t now);
    int64_t perfCounter() const;

    const int32_t m_id;
    VnAudio::WaveDriver& m_driver;  // the creator's
    // Declared ahead of the threads, so it is destroyed after them and remains valid for the
    // volume threads until their objects are gone.
    std::unique_ptr<AudioMixerManager> m_mixerManager;

    mutable VnStdMutex m_lock;
    AudioDeviceBuffer* m_audioBuffer VN_GUARDED_BY(m_lock) = nullptr;  // the owner's

    std::unique_ptr<EventWrapper> m_timeEvent;
    // The start events answer the start requests in the opposite direction: the module thread sets
    // them once it has acted, which releases the waiting owner's thread.
    std::unique_ptr<EventWrapper> m_recStartEvent;
    std::unique_ptr<EventWrapper> m_playStartEvent;
    std::unique_ptr<EventWrapper> m_getVolumeShutdown;
    std::unique_ptr<EventWrapper> m_setVolumeEvent;
    // One flag ends both volume threads, so it has to be cleared before they are started again.
    std::atomic<bool> m_volumeThreadsEnd{false};
    // Created and stopped on the owner's threads by Init and Terminate.
    std::unique_ptr<ThreadWrapper> m_ptrThread;
    std::unique_ptr<ThreadWrapper> m_getVolumeThread;
    std::unique_ptr<ThreadWrapper> m_setVolumeThread;

    // Selects between the index and the device type for each direction, so it must be updated
    // together with the field it points to.
    bool m_usingInputDeviceIndex VN_GUARDED_BY(m_lock) = false;
    bool m_usingOutputDeviceIndex VN_GUARDED_BY(m_lock) = false;
    AudioDeviceModule::WindowsDeviceType m_inputDevice VN_GUARDED_BY(m_lock) =
        AudioDeviceModule::kDefaultDevice;
    AudioDeviceModule::WindowsDeviceType m_outputDevice VN_GUARDED_BY(m_lock) =
        AudioDeviceModule::kDefaultDevice;
    uint16_t m_inputDeviceIndex VN_GUARDED_BY(m_lock) = 0;
    uint16_t m_outputDeviceIndex VN_GUARDED_BY(m_lock) = 0;
    // Kept beside the type because the type starts at a valid default, and its value alone cannot
    // show whether a device was chosen.
    bool m_inputDeviceIsSpecified VN_GUARDED_BY(m_lock) = false;
    bool m_outputDeviceIsSpecified VN_GUARDED_BY(m_lock) = false;

    std::unique_ptr<VnAudio::WaveInStream> m_hWaveIn VN_GUARDED_BY(m_lock);
    std::unique_ptr<VnAudio::WaveOutStream> m_hWaveOut VN_GUARDED_BY(m_lock);
    // Recording starts as mono and playout as stereo. The counts are atomic, so they can be read
    // without m_lock.
    std::atomic<uint8_t> m_recChannels{1};
    std::atomic<uint8_t> m_playChannels{2};
    // Each array takes 200 times 1920, or 384,000 bytes, and both lie inside the object. The
    // device therefore belongs on the heap, as a local variable could overflow a thread's stack.
    uint8_t m_recBuffer[kBuffers][kBufferBytes] VN_GUARDED_BY(m_lock);
    uint8_t m_playBuffer[kBuffers][kBufferBytes] VN_GUARDED_BY(m_lock);

    std::atomic<bool> m_initialized{false};
    std::atomic<bool> m_recording{false};
    std::atomic<bool> m_playing{false};
    std::atomic<bool> m_recIsInitialized{false};
    std::atomic<bool> m_playIsInitialized{false};
    // The start requests are separate from m_recording and m_playing: a request may be pending
    // while the stream is not yet running.
    std::atomic<bool> m_startRec{false};
    std::atomic<bool> m_startPlay{false};
    std::atomic<bool> m_AGC{false};

    // Module thread state.
    std::atomic<uint32_t> m_prevPlayTime{0};
    // Times are unsigned 32-bit values, so a difference stays right across one wrap: now 5 minus
    // previous 4294967290 gives 11. Comparing two times directly would fail there.
    std::atomic<uint32_t> m_prevRecTime{0};
    std::atomic<uint32_t> m_prevTimerCheckTime{0};
    uint32_t m_prevRecByteCheckTime VN_GUARDED_BY(m_lock) = 0;
    // Valid as a row number only from 0 to 199, so it has to return to 0 on reaching kBuffers.
    uint16_t m_playBufCount VN_GUARDED_BY(m_lock) = 0;
    // A 32-bit count advancing 48,000 a second wraps after about 24.9 hours, so positions should
    // be compared by unsigned subtraction.
    uint32_t m_writtenSamples VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_writeErrors VN_GUARDED_BY(m_lock) = 0;
    // Held by value, which is why its header is included and not merely forward declared like the
    // wrappers.
    WavePlayoutControl m_control VN_GUARDED_BY(m_lock);
    WavePlayoutDelay m_playDelayState VN_GUARDED_BY(m_lock);
    uint16_t m_recBufCount VN_GUARDED_BY(m_lock) = 0;
    uint16_t m_recDelayCount VN_GUARDED_BY(m_lock) = 0;
    uint16_t m_recPutBackDelay VN_GUARDED_BY(m_lock) = 4;
    uint16_t m_partialBufferCount VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_readSamples VN_GUARDED_BY(m_lock) = 0;
    // The earlier positions are kept so that progress can be measured as a difference; they have
    // to be reset together with the running counts when a stream starts afresh.
    uint32_t m_readSamplesOld VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_recSamplesOld VN_GUARDED_BY(m_lock) = 0;
    int32_t m_wrapCounter VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_recordedBytes VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_plSampOld VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_rcSampOld VN_GUARDED_BY(m_lock) = 0;
    int32_t m_timerFaults = 0;    // module thread only
    int32_t m_timerRestarts = 0;  // module thread only
    // Zero until the counter frequency is stored, so tick counts must not be divided by it before
    // then.
    int64_t m_perfFreq = 0;
    int64_t m_playAcc VN_GUARDED_BY(m_lock) = 0;
    std::atomic<float> m_avgCPULoad{0.0f};
    // The delays are atomic so that the public getters can read them while the module thread
    // updates them, without contending for m_lock.
    std::atomic<uint32_t> m_sndCardPlayDelay{0};
    std::atomic<uint32_t> m_sndCardRecDelay{0};
    std::atomic<uint16_t> m_playWarning{0};
    std::atomic<uint16_t> m_playError{0};
    std::atomic<uint16_t> m_recWarning{0};
    std::atomic<uint16_t> m_recError{0};
    // The requested level must be stored under m_lock before m_setVolumeEvent is set, so that the
    // woken volume thread finds the new value.
    uint32_t m_newMicLevel VN_GUARDED_BY(m_lock) = 0;
    // The limits are two separate atomics, so a reader can see one updated before the other.
    std::atomic<uint32_t> m_minMicVolume{0};
    std::atomic<uint32_t> m_maxMicVolume{0};
};

}  // namespace vn
}  // namespace webrtc

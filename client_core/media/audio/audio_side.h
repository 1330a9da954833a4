// The audio side of the media layer: the shared audio I/O object that every
// call plays and records through, the devices it reports, the choice of
// capture and playback device with the notifications to the shell, the
// microphone source with mute, volume, level reports and the rule that opens
// the capture device only while something needs it (a level display or a
// connected encoder), the effects and test messages, the two playback inputs
// and the audio section of the diagnostics text.
//
// installAudioSide() gives the media layer's start-up (step 6) and its
// diagnostics this module's hooks; the process-wide side is made by that
// start-up and lives for the process. Tests make their own AudioSide over a
// recording environment.
//
// Threads: reports on the status-report dispatcher; the setters and the
// enumerations on the GUI thread; mute also from the models; the encoder's
// connection on the threads that switch transmit audio. Locks, in this
// order, each held briefly: the report mutex (one report merged at a time),
// the device mutex (the device set), the selection mutex (the selections,
// the microphone's state and the messages that follow from them, sent under
// it so that the object sees them in order), the listener mutex (handlers
// and listeners). The effects have a mutex of their own. The media layer's
// device table is entered and left with none of them held but the report
// mutex (the shell may call in while it holds the table). Handlers,
// listeners and enumerators are called with no lock held, on the thread
// that caused the change, and may call back in.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "client_core/media/audio/audio_devices.h"
#include "client_core/media/audio/microphone_source.h"
#include "client_core/media/audio/playback_inputs.h"
#include "client_core/session_api/media_factory_interface.h"
#include "platform/annotations/annotated_mutex.h"

class TextWriter;

namespace ClientCore {
namespace Media {

class AudioEnvironment;
struct StatusRecord;

constexpr uint32_t kAudioTestOptions = 4;
// The audio I/O object's output that carries the grab of the machine's sound.
constexpr uint8_t kShareSoundOutput = 1;

class AudioSide {
public:
    explicit AudioSide(AudioEnvironment& environment);
    // Tests only (the process-wide side lives for the process).
    ~AudioSide();
    AudioSide(const AudioSide&) = delete;
    AudioSide& operator=(const AudioSide&) = delete;

    // Start-up step 6: the audio I/O object (not waited for), "enumerate_devices"
    // and "diagnostics", empty playback inputs, the microphone source over the
    // object (registered with the dispatcher) and the default device
    // (registered in the device table). Once.
    void start();
    uint64_t audioIo() const { return m_audioIo.load(); }
    PlaybackInputs& playbackInputs() { return m_playback; }
    MediaDeviceInterface* defaultDevice() { return m_default.get(); }

    // ---- the shell and the models ----
    void setDeviceEventHandler(AudioDeviceEventHandler* handler);
    // Sends "report_level yes" (or "no" for null), then installs it.
    void setLevelHandler(AudioLevelHandler* handler);
    void setMicrophoneMuteListener(AudioEventHandler* listener);
    bool microphoneMuted();
    void setMicrophoneMuted(bool muted);
    void startLevelMonitor();
    void stopLevelMonitor();
    uint32_t levelMonitorCount();
    // The default device first, then every device of that direction; the
    // count of those, the default included (a null enumerator only counts).
    uint32_t enumeratePlaybackDevices(MediaDeviceEnumerator* enumerator);
    uint32_t enumerateCaptureDevices(MediaDeviceEnumerator* enumerator);
    // A device this side does not know (deleted meanwhile, or foreign) is
    // ignored; null switches playback off.
    void setPlaybackDevice(MediaDeviceInterface* device);
    void setCaptureDevice(MediaDeviceInterface* device);
    void setEchoCancellation(bool on);
    void setNoiseSuppression(bool on);
    void setAutomaticGainControl(bool on);
    void setMicrophoneGainBounder(bool on);
    void setAudioTestOption(bool on, uint32_t index);  // index 0 to 3
    void sendAudioEffects();
    void startAudioTest();

    // ---- the transmit audio (one encoder at a time) ----
    // Connects the encoder to the microphone; on success the listener (may
    // be null) becomes the second listener and the muted state and volume
    // it must be told are given back (the caller tells it, holding no lock).
    // False when the microphone serves another encoder.
    bool connectEncoder(uint64_t encoder, AudioEventHandler* listener, bool* muted,
                        uint8_t* volume);
    // False when the encoder is not the one connected; on success the second
    // listener is cleared.
    bool disconnectEncoder(uint64_t encoder);
    uint64_t connectedEncoder();
    // A transmit half that found the microphone busy waits for it: retry()
    // runs (holding no lock of this side) after an encoder let go of it.
    class EncoderWaiter {
    public:
        virtual ~EncoderWaiter() = default;
        virtual void retry() = 0;
    };
    void waitForMicrophone(const std::shared_ptr<EncoderWaiter>& waiter);
    // Any thread, no lock held: every waiter retries once.
    void retryWaitingEncoders();

    // ---- the machine's sound with a share ----
    // What the machine plays (the audio I/O object's grab, on its own output
    // index kShareSoundOutput) feeds the content's sound encoder while a
    // share asked for its sound: the grab runs only then, and the
    // microphone never reaches that encoder.
    // The share's choice: on when a share with sound starts, off when it ends.
    void setShareSound(bool on);
    // The content's sound encoder (one at a time; false when another one
    // holds the place). It hears the grab whenever the share's choice is on.
    bool attachShareSoundEncoder(uint64_t encoder);
    // False when the encoder is not the one attached.
    bool detachShareSoundEncoder(uint64_t encoder);
    // The encoder the grab feeds now (0: the grab is off).
    uint64_t shareSoundFeeding();

    // ---- the media layer ----
    // The audio I/O object's parsed report (dispatcher thread).
    void report(const StatusRecord& record);
    // The ninth level of a diagnostics record; the first listener hears a change.
    void diagnosticsFlag(bool on);
    void writeDiagnostics(TextWriter* writer);

private:
    friend class MicrophoneSource;
    struct Notice;
    using DevicePtr = std::shared_ptr<MediaDeviceInterface>;

    // Device set (dispatcher thread).
    void beginEnumeration(std::vector<Notice>* notices);
    void mergeEntries(const StatusRecord& record);
    void endEnumeration(std::vector<Notice>* notices);
    void announceChanges(AudioDevice& device, std::vector<Notice>* notices);
    void audioIoState(const StatusRecord& record, std::vector<Notice>* notices);
    DevicePtr findDevice(MediaDeviceInterface* device);
    std::shared_ptr<AudioDevice> findReported(const char* name, const char* guid);

    void applyCaptureDeviceLocked() VN_REQUIRES(m_selectionMutex);
    // Grab on and connected, or disconnected and off, as the choice and the
    // encoder say.
    void applyShareSoundLocked() VN_REQUIRES(m_selectionMutex);
    void setCaptureDeviceLocked(const DevicePtr& device, std::vector<Notice>* notices)
        VN_REQUIRES(m_selectionMutex);
    void setPlaybackDeviceLocked(const DevicePtr& device, std::vector<Notice>* notices)
        VN_REQUIRES(m_selectionMutex);
    void setMicrophoneMutedLocked(bool muted, std::vector<Notice>* notices)
        VN_REQUIRES(m_selectionMutex);
    void setEffect(bool* flag, bool on);
    // A control text for the audio I/O object (nothing without one).
    int ioControlf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void deliver(const std::vector<Notice>& notices);
    uint32_t enumerate(MediaDeviceEnumerator* enumerator, bool playback);

    AudioEnvironment& m_environment;     // process-wide or the test's
    std::atomic<uint64_t> m_audioIo{0};  // set by start
    PlaybackInputs m_playback;
    std::shared_ptr<DefaultAudioDevice> m_default;
    std::unique_ptr<MicrophoneSource> m_microphone;  // made by start

    // Reports are merged one at a time (the dispatcher's thread, or a test's).
    VnStdMutex m_reportMutex VN_ACQUIRED_BEFORE(m_deviceMutex);
    VnStdMutex m_deviceMutex VN_ACQUIRED_BEFORE(m_selectionMutex);
    std::map<AudioDevice*, std::shared_ptr<AudioDevice>> m_devices VN_GUARDED_BY(m_deviceMutex);

    VnStdMutex m_selectionMutex VN_ACQUIRED_BEFORE(m_listenerMutex);
    DevicePtr m_playbackDevice VN_GUARDED_BY(m_selectionMutex);
    DevicePtr m_captureDevice VN_GUARDED_BY(m_selectionMutex);
    bool m_muted VN_GUARDED_BY(m_selectionMutex) = false;
    uint8_t m_volume VN_GUARDED_BY(m_selectionMutex) = 0;
    bool m_diagnosticsFlag VN_GUARDED_BY(m_selectionMutex) = false;
    uint32_t m_levelMonitorCount VN_GUARDED_BY(m_selectionMutex) = 0;
    bool m_captureOpen VN_GUARDED_BY(m_selectionMutex) = false;
    uint64_t m_encoder VN_GUARDED_BY(m_selectionMutex) = 0;            // the microphone's consumer
    bool m_shareSound VN_GUARDED_BY(m_selectionMutex) = false;         // the share's choice
    uint64_t m_shareSoundEncoder VN_GUARDED_BY(m_selectionMutex) = 0;  // attached
    uint64_t m_shareSoundFeeding VN_GUARDED_BY(m_selectionMutex) = 0;  // connected to the grab

    VnStdMutex m_listenerMutex;
    AudioDeviceEventHandler* m_deviceHandler VN_GUARDED_BY(m_listenerMutex) = nullptr;
    AudioLevelHandler* m_levelHandler VN_GUARDED_BY(m_listenerMutex) = nullptr;
    AudioEventHandler* m_firstListener VN_GUARDED_BY(m_listenerMutex) = nullptr;
    AudioEventHandler* m_secondListener VN_GUARDED_BY(m_listenerMutex) = nullptr;

    VnStdMutex m_waiterMutex;
    std::vector<std::weak_ptr<EncoderWaiter>> m_waiters VN_GUARDED_BY(m_waiterMutex);

    VnStdMutex m_effectsMutex;
    bool m_echoCancellation VN_GUARDED_BY(m_effectsMutex) = false;
    bool m_noiseSuppression VN_GUARDED_BY(m_effectsMutex) = false;
    bool m_automaticGainControl VN_GUARDED_BY(m_effectsMutex) = false;
    bool m_gainBounder VN_GUARDED_BY(m_effectsMutex) = false;
    bool m_testOptions[kAudioTestOptions] VN_GUARDED_BY(m_effectsMutex) = {};
};

// ---- the process-wide audio side ----
// Gives the media layer's start-up and diagnostics this module's hooks; call
// before ClientCore::Media::initialise (desko's media start-up does).
void installAudioSide();
// The audio engine's codec modules (Opus, Speex, the kit's G.7xx, comfort
// noise, RFC 2833) for the framework's encoders and decoders; the audio
// start-up runs it first. Any thread; repeating it changes nothing.
void installAudioCodecModules();
// Null before the audio start-up ran.
AudioSide* audioSide();
// The process-wide side, started now when the start-up has not run (a
// program that makes audio sessions without the media layer's start-up).
AudioSide& startedAudioSide();

// The shell's and the models' entry points (nothing happens, and the queries
// answer 0 or false, before the audio start-up).
void setAudioDeviceEventHandler(AudioDeviceEventHandler* handler);
void setAudioLevelHandler(AudioLevelHandler* handler);
void setMicrophoneMuteListener(AudioEventHandler* listener);
void setMicrophoneMuted(bool muted);
void startAudioLevelMonitor();
void stopAudioLevelMonitor();
uint32_t enumeratePlaybackDevices(MediaDeviceEnumerator* enumerator);
uint32_t enumerateCaptureDevices(MediaDeviceEnumerator* enumerator);
void setPlaybackDevice(MediaDeviceInterface* device);
void setCaptureDevice(MediaDeviceInterface* device);
void setEchoCancellation(bool on);
void setNoiseSuppression(bool on);
void setAutomaticGainControl(bool on);
void setMicrophoneGainBounder(bool on);
void setAudioTestOption(bool on, uint32_t index);
void sendAudioEffects();
void startAudioTest();
// The process-wide playback inputs (false: not attached, or no audio side).
bool attachPlaybackInput(uint64_t decoder, PlaybackHolder* holder);
void detachPlaybackInput(uint64_t decoder);
void compactPlaybackInputs();

}  // namespace Media
}  // namespace ClientCore

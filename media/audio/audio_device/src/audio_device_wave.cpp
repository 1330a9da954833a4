/*
 * Runs playout and recording on a wave driver at 48 kHz. A device must be selected first;
 * InitPlayout or InitRecording then opens the stream, and StartPlayout or StartRecording raises a
 * request flag and blocks until an event reports the outcome. Init brings up the audio thread, its
 * periodic timer and two volume threads, and Terminate takes them down again. m_lock guards the
 * selection, the stream handles and the buffer settings, while the initialized and running flags
 * are also read as atomics outside it. Level, mute and boost calls are passed to the mixer
 * manager.
 */
#include "media/audio/audio_device/audio_device_wave.h"

#include <cstring>
#include <string>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/audio_device/audio_mixer_manager.h"
#include "media/audio/audio_device/event_wrapper.h"
#include "media/audio/audio_device/src/utf8_copy.h"
#include "media/audio/audio_device/thread_wrapper.h"
#include "media/audio/audio_device/trace.h"
#include "platform/audio/audio_error.h"

namespace webrtc {
inline namespace vn {

using VnAudio::WaveTarget;

// Expands to a use of m_id, so it works only inside member functions; the free helpers below
// cannot call it.
#define WAVE_TRACE(level, ...) Trace::Add(level, kTraceAudioDevice, m_id, __VA_ARGS__)

namespace {

// Upper bound on how long StartPlayout or StartRecording can block: 10 seconds.
constexpr uint32_t kStartTimeoutMs = 10000;
// A period of 2 ms means about 500 ticks per second on the event that also serves to wake the
// audio thread at shutdown.
constexpr unsigned long kTimerPeriodMs = 2;

bool isOut(VnAudio::Direction d) {
    return d == VnAudio::Direction::Render;
}

}  // namespace

// No thread is started here; that is left to Init. The events are created up front because
// startStream, stopThread and the destructor dereference them without a null check.
AudioDeviceWindowsWave::AudioDeviceWindowsWave(int32_t id, VnAudio::WaveDriver& driver)
    : m_id(id),
      m_driver(driver),
      m_mixerManager(std::make_unique<AudioMixerManager>(id, driver)),
      m_timeEvent(EventWrapper::Create()),
      m_recStartEvent(EventWrapper::Create()),
      m_playStartEvent(EventWrapper::Create()),
      m_getVolumeShutdown(EventWrapper::Create()),
      m_setVolumeEvent(EventWrapper::Create()),
      m_perfFreq(1000000) {
    VnStdLock guard(m_lock);
    memset(m_recBuffer, 0, sizeof(m_recBuffer));
    memset(m_playBuffer, 0, sizeof(m_playBuffer));
    WAVE_TRACE(kTraceMemory, "%s created",
               "webrtc::AudioDeviceWindowsWave::AudioDeviceWindowsWave");
}

AudioDeviceWindowsWave::~AudioDeviceWindowsWave() {
    WAVE_TRACE(kTraceMemory, "%s destroyed",
               "webrtc::AudioDeviceWindowsWave::~AudioDeviceWindowsWave");
    Terminate();
    // A thread that did not stop in time is joined by its destructor here,
    // before the state it reads goes away.
    m_volumeThreadsEnd = true;
    // Both events are set after the end flag and before the joins, so that a volume thread blocked
    // in a wait wakes up and finds the flag already true. Without the wake-up the join could wait
    // on a sleeping thread.
    m_getVolumeShutdown->Set();
    m_setVolumeEvent->Set();
    m_ptrThread.reset();
    m_getVolumeThread.reset();
    m_setVolumeThread.reset();
    // Streams are closed last, once the threads are gone, so nothing can still be working on a
    // handle while it is reset and released. Both calls return at once when nothing is
    // initialized.
    StopPlayout();
    StopRecording();
}

int32_t AudioDeviceWindowsWave::ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const {
    audioLayer = AudioDeviceModule::kWindowsWaveAudio;
    return 0;
}

// Repeated calls return 0 without starting a second set of threads. The lock is held for the whole
// start-up, so a new thread that needs m_lock waits until the state below is complete.
int32_t AudioDeviceWindowsWave::Init() {
    VnStdLock guard(m_lock);
    if (m_initialized) {
        return 0;
    }
    // One reading seeds all the time marks, so the first elapsed-time differences count from this
    // call and not from a stale or unset value.
    const uint32_t now = m_driver.nowMs();
    m_prevPlayTime = now;
    m_prevRecTime = now;
    m_prevTimerCheckTime = now;
    m_prevRecByteCheckTime = now;
    m_recordedBytes = 0;
    m_playWarning = m_playError = m_recWarning = m_recError = 0;
    m_mixerManager->EnumerateAll();
    // The audio thread comes before the timer, so a failure here leaves no running timer to undo.
    m_ptrThread.reset(ThreadWrapper::CreateThread(moduleThreadEntry, this, kRealtimePriority,
                                                  "webrtc_audio_module_thread"));
    unsigned int threadId = 0;
    if (!m_ptrThread) {
        WAVE_TRACE(kTraceCritical, "failed to create the audio thread");
        return -1;
    }
    if (!m_ptrThread->Start(threadId)) {
        WAVE_TRACE(kTraceCritical, "failed to start the audio thread");
        m_ptrThread.reset();
        return -1;
    }
    if (!m_timeEvent->StartTimer(true, kTimerPeriodMs)) {
        WAVE_TRACE(kTraceCritical, "failed to start the timer event");
        // Same order as stopThread: the thread is told to end first, then waited for. If it does
        // not stop, the object is kept, since it must outlive the running thread; the destructor
        // joins it later.
        m_ptrThread->SetNotAlive();
        if (m_ptrThread->Stop()) {
            m_ptrThread.reset();
        } else {
            WAVE_TRACE(kTraceWarning, "unable to stop the activated thread");
        }
        return -1;
    }
    WAVE_TRACE(kTraceInfo, "periodic timer (dT=%d) is now active",
               static_cast<int>(kTimerPeriodMs));
    // Terminate leaves this flag true, so it has to be cleared before the volume threads exist. A
    // thread created first could read the old value and end at once.
    m_volumeThreadsEnd = false;
    m_getVolumeThread.reset(
        ThreadWrapper::CreateThread(volumeGetterEntry, this, kNormalPriority, "wave_volume_get"));
    m_setVolumeThread.reset(
        ThreadWrapper::CreateThread(volumeSetterEntry, this, kNormalPriority, "wave_volume_set"));
    unsigned int unused = 0;
    if (!m_getVolumeThread || !m_getVolumeThread->Start(unused)) {
        WAVE_TRACE(kTraceError, "  failed to create the volume getter thread");
        return -1;
    }
    if (!m_setVolumeThread || !m_setVolumeThread->Start(unused)) {
        WAVE_TRACE(kTraceError, "  failed to create the volume setter thread");
        return -1;
    }
    // Set only after everything has started, because Terminate uses it to decide whether there is
    // anything to shut down.
    m_initialized = true;
    return 0;
}

// Ends one worker and frees its wrapper. A null pointer counts as already stopped, which lets
// Terminate be called again after a partial failure and pass over the threads it has finished
// with. On failure the wrapper is kept, so the next attempt, or the destructor, still has it.
int32_t AudioDeviceWindowsWave::stopThread(std::unique_ptr<ThreadWrapper>& thread,
                                           EventWrapper& wake, const char* failure) {
    if (!thread) {
        return 0;
    }
    // The flag must change before the wake-up. In the other order the thread could wake, find
    // itself still alive and go back to waiting.
    thread->SetNotAlive();
    wake.Set();
    if (!thread->Stop()) {
        WAVE_TRACE(kTraceWarning, "%s", failure);
        return -1;
    }
    thread.reset();
    return 0;
}

// Stops the audio thread first and the two volume threads after it. Any failure returns early with
// m_initialized still true, so a later call resumes at the thread that would not stop. Open
// streams are not closed here; StopPlayout and StopRecording do that.
int32_t AudioDeviceWindowsWave::Terminate() {
    if (!m_initialized) {
        return 0;
    }
    m_mixerManager->Close();
    if (stopThread(m_ptrThread, *m_timeEvent, "failed to close down the audio thread") != 0) {
        return -1;
    }
    // Raised before either volume thread is woken, so each finds it set on waking.
    m_volumeThreadsEnd = true;
    if (stopThread(m_getVolumeThread, *m_getVolumeShutdown,
                   "  failed to close down volume getter thread") != 0) {
        return -1;
    }
    WAVE_TRACE(kTraceInfo, "  volume getter thread is now closed");
    if (stopThread(m_setVolumeThread, *m_setVolumeEvent,
                   "  failed to close down volume setter thread") != 0) {
        return -1;
    }
    WAVE_TRACE(kTraceInfo, "  volume setter thread is now closed");
    // The timer outlives the threads because its event is also what wakes the audio thread.
    m_timeEvent->StopTimer();
    // The lock is taken only now, after all the stops. Holding it earlier could deadlock with a
    // thread that needs it to finish its last pass.
    VnStdLock guard(m_lock);
    m_initialized = false;
    // Dropping both selections means a device must be chosen again after the next Init, or
    // InitPlayout and InitRecording return -1.
    m_outputDeviceIsSpecified = false;
    m_inputDeviceIsSpecified = false;
    return 0;
}

int16_t AudioDeviceWindowsWave::PlayoutDevices() {
    return static_cast<int16_t>(m_driver.deviceCount(Direction::Render));
}

int16_t AudioDeviceWindowsWave::RecordingDevices() {
    return static_cast<int16_t>(m_driver.deviceCount(Direction::Capture));
}

// Shared by the playout and recording name queries. The caller's name buffer must hold
// kAdmMaxDeviceNameSize bytes and guid, if given, kAdmMaxGuidSize, since both are cleared in full.
// guid may be null; name may not.
int32_t AudioDeviceWindowsWave::deviceName(Direction d, uint16_t index, char* name, char* guid) {
    const uint32_t count = m_driver.deviceCount(d);
    const uint32_t i = index == kDefaultDeviceIndex ? 0 : index;
    // The zero test has to come before count - 1, which would wrap to the largest unsigned value.
    // With two devices, indexes 0 and 1 pass and 2 is refused. Nothing is written to the buffers
    // on this path.
    if (!name || count == 0 || i > count - 1) {
        return -1;
    }
    // Cleared before the driver is asked, so a failed query leaves empty strings and not old
    // contents.
    memset(name, 0, kAdmMaxDeviceNameSize);
    if (guid) {
        memset(guid, 0, kAdmMaxGuidSize);
    }
    VnAudio::WaveCaps caps;
    const int rc = m_driver.caps(d, i, &caps);
    if (rc != 0) {
        WAVE_TRACE(kTraceWarning,
                   isOut(d) ? "waveOutGetDevCapsW() failed (err=%d)"
                            : "waveInGetDevCapsW() failed (err=%d)",
                   rc);
        return -1;
    }
    copyUtf8(name, kAdmMaxDeviceNameSize, caps.name);
    if (guid) {
        // The driver has no function-instance identifier: the name stands in.
        WAVE_TRACE(kTraceInfo,
                   isOut(d) ? "waveOutMessage(DRV_QUERYFUNCTIONINSTANCEIDSIZE) failed (err=%d)"
                            : "waveInMessage(DRV_QUERYFUNCTIONINSTANCEIDSIZE) failed (err=%d)",
                   VN_AUDIO_E_UNSUPPORTED);
        copyUtf8(guid, kAdmMaxGuidSize, caps.name);
    }
    return 0;
}

int32_t AudioDeviceWindowsWave::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                  char guid[kAdmMaxGuidSize]) {
    return deviceName(Direction::Render, index, name, guid);
}

int32_t AudioDeviceWindowsWave::RecordingDeviceName(uint16_t index,
                                                    char name[kAdmMaxDeviceNameSize],
                                                    char guid[kAdmMaxGuidSize]) {
    return deviceName(Direction::Capture, index, name, guid);
}

// Selects by role instead of by position. Turning the using-index flag off makes openStream and
// the mixer calls ignore an index stored earlier, so the latest selection of either kind wins.
int32_t AudioDeviceWindowsWave::selectByType(Direction d,
                                             AudioDeviceModule::WindowsDeviceType type) {
    // The choice is frozen while a stream is initialized, because the open handle belongs to the
    // device selected before. Stop the stream first, then select.
    if (isOut(d) ? m_playIsInitialized.load() : m_recIsInitialized.load()) {
        return -1;
    }
    VnStdLock guard(m_lock);
    if (isOut(d)) {
        m_outputDevice = type;
        m_usingOutputDeviceIndex = false;
        m_outputDeviceIsSpecified = true;
    } else {
        m_inputDevice = type;
        m_usingInputDeviceIndex = false;
        m_inputDeviceIsSpecified = true;
    }
    return 0;
}

// Counterpart of selectByType. The range is checked against the device count at this moment only;
// if devices change later, the query in openStream is what catches a stale index.
int32_t AudioDeviceWindowsWave::selectByIndex(Direction d, uint16_t index) {
    if (isOut(d) ? m_playIsInitialized.load() : m_recIsInitialized.load()) {
        return -1;
    }
    const uint32_t count = m_driver.deviceCount(d);
    WAVE_TRACE(kTraceInfo,
               isOut(d) ? "number of availiable waveform-audio output devices is %u"
                        : "number of availiable waveform-audio input devices is %u",
               count);
    // With three devices, 0 to 2 are accepted. An empty list is refused first, as count - 1 would
    // otherwise wrap and let every index through; the trace below avoids the same wrap by printing
    // 0.
    if (count == 0 || index > count - 1) {
        WAVE_TRACE(kTraceError, "device index is out of range [0,%u]", count ? count - 1 : 0);
        return -1;
    }
    VnStdLock guard(m_lock);
    if (isOut(d)) {
        m_outputDeviceIndex = index;
        m_usingOutputDeviceIndex = true;
        m_outputDeviceIsSpecified = true;
    } else {
        m_inputDeviceIndex = index;
        m_usingInputDeviceIndex = true;
        m_inputDeviceIsSpecified = true;
    }
    return 0;
}

int32_t AudioDeviceWindowsWave::SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) {
    return selectByType(Direction::Render, device);
}

int32_t AudioDeviceWindowsWave::SetPlayoutDevice(uint16_t index) {
    return selectByIndex(Direction::Render, index);
}

int32_t AudioDeviceWindowsWave::SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) {
    return selectByType(Direction::Capture, device);
}

int32_t AudioDeviceWindowsWave::SetRecordingDevice(uint16_t index) {
    return selectByIndex(Direction::Capture, index);
}

// Finds the answer by really opening the stream and closing it again. The return value is always
// 0, so the verdict is only in available. Both calls take m_lock themselves, hence no guard here.
int32_t AudioDeviceWindowsWave::PlayoutIsAvailable(bool& available) {
    available = InitPlayout() == 0;
    StopPlayout();
    return 0;
}

int32_t AudioDeviceWindowsWave::RecordingIsAvailable(bool& available) {
    available = InitRecording() == 0;
    StopRecording();
    return 0;
}

// Writes to the trace only and changes no state, so InitPlayout and InitRecording can call it
// without looking at a result.
void AudioDeviceWindowsWave::logDevices(Direction d) {
    const uint32_t count = m_driver.deviceCount(d);
    WAVE_TRACE(kTraceInfo, "===============================================================");
    WAVE_TRACE(kTraceInfo, isOut(d) ? "#output devices: %u" : "#input devices: %u", count);
    for (uint32_t i = 0; i < count; ++i) {
        VnAudio::WaveCaps caps;
        const int rc = m_driver.caps(d, i, &caps);
        if (rc != 0) {
            WAVE_TRACE(kTraceWarning,
                       isOut(d) ? "waveOutGetDevCaps() failed (err=%d)"
                                : "waveInGetDevCaps() failed (err=%d)",
                       rc);
            // One device that cannot be described is skipped, and the rest of the list is still
            // logged.
            continue;
        }
        WAVE_TRACE(kTraceInfo, "===============================================================");
        WAVE_TRACE(kTraceInfo, "Device ID %u:", i);
        WAVE_TRACE(kTraceInfo, "product name         : %s", caps.name.c_str());
        WAVE_TRACE(kTraceInfo, "dwFormats            : 0x%x", caps.formats);
        if (caps.formats & VnAudio::kWaveFormat48Stereo16) {
            WAVE_TRACE(kTraceInfo, "  48kHz,stereo,16bit : SUPPORTED");
        } else {
            WAVE_TRACE(kTraceWarning, " 48kHz,stereo,16bit  : *NOT* SUPPORTED");
        }
        if (caps.formats & VnAudio::kWaveFormat48Mono16) {
            WAVE_TRACE(kTraceInfo, "  48kHz,mono,16bit   : SUPPORTED");
        } else {
            WAVE_TRACE(kTraceWarning, " 48kHz,mono,16bit    : *NOT* SUPPORTED");
        }
        WAVE_TRACE(kTraceInfo, "wChannels            : %u", caps.channels);
    }
}

// Opens the wave device of a direction as selected: by index, as the
// communications device (the default when the driver refuses it) or as the
// default device.
int32_t AudioDeviceWindowsWave::openStream(Direction d) {
    // The caller must hold m_lock, as both Init methods do: the selection fields and the handle
    // are used here without further locking.
    const bool out = isOut(d);
    // The channel count is read once, so the query and the open that follows use the same format
    // even if a stereo setter runs in between.
    const VnAudio::PcmFormat format{48000, out ? m_playChannels.load() : m_recChannels.load()};
    const bool byIndex = out ? m_usingOutputDeviceIndex : m_usingInputDeviceIndex;
    const uint16_t index = out ? m_outputDeviceIndex : m_inputDeviceIndex;
    const auto type = out ? m_outputDevice : m_inputDevice;
    WaveTarget target = WaveTarget::Index;
    int rc = 0;
    if (byIndex) {
        // The driver is asked about the device and format before anything is opened. A refusal
        // leaves its code in rc, which skips the open and is reported below.
        rc = m_driver.query(d, target, index, format);
        if (rc == 0) {
            WAVE_TRACE(kTraceInfo,
                       out ? "opening output device corresponding to device ID %u"
                           : "opening input device corresponding to device ID %u",
                       index);
        }
    } else if (type == AudioDeviceModule::kDefaultCommunicationDevice) {
        target = WaveTarget::Communications;
        if (m_driver.query(d, target, 0, format) == 0) {
            WAVE_TRACE(kTraceInfo, "opening default communication device");
        } else {
            // rc is deliberately untouched by the refused query. It is still 0, so the open below
            // goes ahead with the default device; that device gets no query of its own, and the
            // open itself decides.
            target = WaveTarget::Default;
            WAVE_TRACE(kTraceInfo,
                       "unable to open default communication device => using default instead");
        }
    } else if (type == AudioDeviceModule::kDefaultDevice) {
        target = WaveTarget::Default;
        rc = m_driver.query(d, target, 0, format);
        if (rc == 0) {
            WAVE_TRACE(kTraceInfo,
                       out ? "opening default output device" : "opening default input device");
        }
    } else {
        // Any other device type has no target here. A nonzero rc sends it to the common error path
        // without touching the driver.
        rc = 1;
    }
    if (rc == 0) {
        rc = out ? m_driver.openOut(target, index, format, &m_hWaveOut)
                 : m_driver.openIn(target, index, format, &m_hWaveIn);
    }
    if (rc != 0) {
        WAVE_TRACE(kTraceError,
                   out ? "waveOutOpen() failed (err=%d)" : "waveInOpen() failed (err=%d)", rc);
        WAVE_TRACE(kTraceInfo, "Error details: %s", vn_audio_error_text(rc));
        return -1;
    }
    // The index comes from the opened stream and not from the selection, since the default and
    // communications targets name no index.
    const uint32_t used = out ? m_hWaveOut->deviceIndex() : m_hWaveIn->deviceIndex();
    VnAudio::WaveCaps caps;
    // Needed only for the trace lines, so a failure is logged and the stream stays open.
    if (m_driver.caps(d, used, &caps) != 0) {
        WAVE_TRACE(
            kTraceWarning,
            out ? "waveOutGetDevCaps() failed (err=%d)" : "waveInGetDevCaps() failed (err=%d)",
            VN_AUDIO_E_NOT_FOUND);
    }
    WAVE_TRACE(kTraceInfo, "utilized device ID : %u", used);
    WAVE_TRACE(kTraceInfo, "product name       : %s", caps.name.c_str());
    return 0;
}

// Needs a selected device and refuses with -1 while playing. A second call on an initialized
// stream returns 0 and leaves it as it is. If the open fails, m_playIsInitialized stays false and
// StartPlayout will refuse.
int32_t AudioDeviceWindowsWave::InitPlayout() {
    VnStdLock guard(m_lock);
    if (m_playing || !m_outputDeviceIsSpecified) {
        return -1;
    }
    if (m_playIsInitialized) {
        return 0;
    }
    // The Locked variant is used because m_lock is already held here. A mixer failure costs only
    // volume and mute control, so it is traced and playout still goes on.
    if (initSpeakerLocked() != 0) {
        WAVE_TRACE(kTraceWarning, "InitSpeaker() failed");
    }
    logDevices(Direction::Render);
    // Any earlier handle is released before the new open, so the same device is not held twice.
    m_hWaveOut.reset();
    if (openStream(Direction::Render) != 0) {
        return -1;
    }
    // From here on the open has succeeded. Buffer contents, counters and delays start over, so
    // that nothing measured on a previous stream carries into this one.
    memset(m_playBuffer, 0, sizeof(m_playBuffer));
    m_playIsInitialized = true;
    m_playBufCount = 0;
    m_control.reset();
    m_playDelayState.reset();
    m_writtenSamples = 0;
    m_writeErrors = 0;
    m_sndCardPlayDelay = 0;
    m_sndCardRecDelay = 0;
    Trace::Add(kTraceInfo, kTraceUtility, m_id,
               "initial playout status: _playBufDelay=%d, _minPlayBufDelay=%d",
               m_control.playBufDelay, m_control.minPlayBufDelay);
    return 0;
}

// Mirrors InitPlayout for the capture side: -1 while recording or with no device selected, 0 when
// already initialized, and a microphone mixer failure is only a warning.
int32_t AudioDeviceWindowsWave::InitRecording() {
    VnStdLock guard(m_lock);
    if (m_recording || !m_inputDeviceIsSpecified) {
        return -1;
    }
    if (m_recIsInitialized) {
        return 0;
    }
    // The load figure restarts with recording, so CPULoad reads 0 until a new value is stored.
    m_avgCPULoad = 0;
    m_playAcc = 0;
    if (initMicrophoneLocked() != 0) {
        WAVE_TRACE(kTraceWarning, "InitMicrophone() failed");
    }
    logDevices(Direction::Capture);
    m_hWaveIn.reset();
    if (openStream(Direction::Capture) != 0) {
        return -1;
    }
    // Set only after openStream succeeded, so the flag implies that m_hWaveIn holds a stream.
    m_recIsInitialized = true;
    m_recBufCount = 0;
    m_recDelayCount = 0;
    return 0;
}

// Does not start the stream itself: it raises a request flag, waits for the matching event, then
// reads the running flag for the outcome. Callers must not hold m_lock, because the wait can last
// the full timeout and the failure path calls a Stop method that takes the lock.
int32_t AudioDeviceWindowsWave::startStream(bool play) {
    if (!(play ? m_playIsInitialized.load() : m_recIsInitialized.load())) {
        return -1;
    }
    // Already running counts as success; asking again would wait for an event that nobody may set.
    if (play ? m_playing.load() : m_recording.load()) {
        return 0;
    }
    (play ? m_startPlay : m_startRec) = true;
    EventWrapper& started = play ? *m_playStartEvent : *m_recStartEvent;
    if (started.Wait(kStartTimeoutMs) != kEventSignaled) {
        (play ? m_startPlay : m_startRec) = false;
        // After a timeout the request has been withdrawn, and the stream is also closed, so a
        // retry has to begin with InitPlayout or InitRecording.
        if (play) {
            StopPlayout();
        } else {
            StopRecording();
        }
        WAVE_TRACE(kTraceError,
                   play ? "failed to activate playout" : "failed to activate recording");
        return -1;
    }
    // The event says only that the request was handled. Whether the stream really runs is told by
    // the flag, so it is checked separately.
    if (!(play ? m_playing.load() : m_recording.load())) {
        WAVE_TRACE(kTraceError,
                   play ? "failed to activate playing" : "failed to activate recording");
        return -1;
    }
    return 0;
}

int32_t AudioDeviceWindowsWave::StartPlayout() {
    return startStream(true);
}

int32_t AudioDeviceWindowsWave::StartRecording() {
    return startStream(false);
}

// Does nothing when playout is not initialized, which is why the destructor and the timeout path
// can call it without asking. Afterwards InitPlayout is needed before the next start.
int32_t AudioDeviceWindowsWave::StopPlayout() {
    VnStdLock guard(m_lock);
    if (!m_playIsInitialized) {
        return 0;
    }
    if (!m_hWaveOut) {
        return -1;
    }
    // State goes down before the handle does. The delays return to 0 because PlayoutDelay and
    // RecordingDelay read them without the lock and would go on reporting the closed stream.
    m_playIsInitialized = false;
    m_playing = false;
    m_sndCardPlayDelay = 0;
    m_sndCardRecDelay = 0;
    // A failed reset is only traced: the handle is released either way, so the caller is not left
    // with a half-closed stream.
    const int rc = m_hWaveOut->reset();
    if (rc != 0) {
        WAVE_TRACE(kTraceWarning, "waveOutReset() failed (err=%d)", rc);
    }
    m_hWaveOut.reset();
    WAVE_TRACE(kTraceInfo, "_hWaveOut is now set to NULL");
    return 0;
}

// Capture counterpart of StopPlayout, with the same rule that an uninitialized stream is a
// successful no-op.
int32_t AudioDeviceWindowsWave::StopRecording() {
    VnStdLock guard(m_lock);
    if (!m_recIsInitialized) {
        return 0;
    }
    if (!m_hWaveIn) {
        return -1;
    }
    m_recIsInitialized = false;
    m_recording = false;
    // Capture is halted first, then reset, then released. Neither error cuts the sequence short,
    // so the handle is freed whatever the driver answers.
    int rc = m_hWaveIn->stop();
    if (rc != 0) {
        WAVE_TRACE(kTraceWarning, "waveInStop() failed (err=%d)", rc);
    }
    rc = m_hWaveIn->reset();
    if (rc != 0) {
        WAVE_TRACE(kTraceWarning, "waveInReset() failed (err=%d)", rc);
    }
    m_hWaveIn.reset();
    WAVE_TRACE(kTraceInfo, "_hWaveIn is now set to NULL");
    return 0;
}

int32_t AudioDeviceWindowsWave::SetAGC(bool enable) {
    m_AGC = enable;
    return 0;
}

// Sets the level through the wave driver and not through the mixer manager. It works on the open
// playout device, or on device 0 when no stream is open.
int32_t AudioDeviceWindowsWave::SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) {
    VnStdLock guard(m_lock);
    uint32_t index = 0;
    if (m_hWaveOut) {
        index = m_hWaveOut->deviceIndex();
    } else {
        WAVE_TRACE(kTraceWarning, "no open playout device exists => using default");
    }
    VnAudio::WaveCaps caps;
    int rc = m_driver.caps(Direction::Render, index, &caps);
    if (rc != 0) {
        WAVE_TRACE(kTraceWarning, "waveOutGetDevCaps() failed (err=%d)", rc);
    }
    if (!(caps.support & VnAudio::kWaveSupportVolume)) {
        WAVE_TRACE(kTraceError, "device does not support volume control using the Wave API");
        return -1;
    }
    // Missing separate left and right control is only a warning; the packed value is still handed
    // to the driver.
    if (!(caps.support & VnAudio::kWaveSupportLrVolume)) {
        WAVE_TRACE(kTraceWarning, "device does not support volume control on both channels");
    }
    // Both levels share one 32-bit word, right in the upper half and left in the lower. Left
    // 0x4000 and right 0x8000 give 0x80004000. The cast comes before the shift so that it is done
    // in unsigned 32 bits.
    rc = m_driver.setOutVolume(index, (static_cast<uint32_t>(volumeRight) << 16) | volumeLeft);
    if (rc != 0) {
        WAVE_TRACE(kTraceError, "waveOutSetVolume() failed (err=%d)", rc);
        return -1;
    }
    return 0;
}

// Reads back what SetWaveOutVolume packs, choosing the device the same way. On any -1 the two
// output arguments are left unwritten.
int32_t AudioDeviceWindowsWave::WaveOutVolume(uint16_t& volumeLeft, uint16_t& volumeRight) const {
    VnStdLock guard(m_lock);
    uint32_t index = 0;
    if (m_hWaveOut) {
        index = m_hWaveOut->deviceIndex();
    } else {
        WAVE_TRACE(kTraceWarning, "no open playout device exists => using default");
    }
    VnAudio::WaveCaps caps;
    int rc = m_driver.caps(Direction::Render, index, &caps);
    if (rc != 0) {
        WAVE_TRACE(kTraceWarning, "waveOutGetDevCaps() failed (err=%d)", rc);
    }
    if (!(caps.support & VnAudio::kWaveSupportVolume)) {
        WAVE_TRACE(kTraceError, "device does not support volume control using the Wave API");
        return -1;
    }
    uint32_t packed = 0;
    rc = m_driver.outVolume(index, &packed);
    if (rc != 0) {
        WAVE_TRACE(kTraceError, "waveOutGetVolume() failed (err=%d)", rc);
        return -1;
    }
    // Undoes the packing: 0x80004000 yields left 0x4000 and right 0x8000.
    volumeLeft = static_cast<uint16_t>(packed & 0xffff);
    volumeRight = static_cast<uint16_t>(packed >> 16);
    return 0;
}

// The caller holds m_lock. The device list is refreshed before the open, so the stored index or
// role is matched against current devices. Refused during playout.
int32_t AudioDeviceWindowsWave::initSpeakerLocked() {
    if (m_playing) {
        return -1;
    }
    if (m_mixerManager->EnumerateSpeakers() != 0) {
        return -1;
    }
    return m_usingOutputDeviceIndex ? m_mixerManager->OpenSpeaker(m_outputDeviceIndex)
                                    : m_mixerManager->OpenSpeaker(m_outputDevice);
}

// The caller holds m_lock. Besides opening the microphone it caches the volume limits, which
// MaxMicrophoneVolume and MinMicrophoneVolume later return without asking the mixer.
int32_t AudioDeviceWindowsWave::initMicrophoneLocked() {
    if (m_recording) {
        return -1;
    }
    if (m_mixerManager->EnumerateMicrophones() != 0) {
        return -1;
    }
    const int32_t rc = m_usingInputDeviceIndex ? m_mixerManager->OpenMicrophone(m_inputDeviceIndex)
                                               : m_mixerManager->OpenMicrophone(m_inputDevice);
    if (rc != 0) {
        return -1;
    }
    uint32_t v = 0;
    // A limit that cannot be read keeps its previous value and does not fail the call, since the
    // microphone itself is open.
    if (m_mixerManager->MaxMicrophoneVolume(v) == 0) {
        m_maxMicVolume = v;
    } else {
        WAVE_TRACE(kTraceWarning, "  unable to retrieve max microphone volume");
    }
    if (m_mixerManager->MinMicrophoneVolume(v) == 0) {
        m_minMicVolume = v;
    } else {
        WAVE_TRACE(kTraceWarning, "  unable to retrieve min microphone volume");
    }
    return 0;
}

// Locking wrapper for callers from outside; code that already holds m_lock must use
// initSpeakerLocked.
int32_t AudioDeviceWindowsWave::InitSpeaker() {
    VnStdLock guard(m_lock);
    return initSpeakerLocked();
}

int32_t AudioDeviceWindowsWave::InitMicrophone() {
    VnStdLock guard(m_lock);
    return initMicrophoneLocked();
}

bool AudioDeviceWindowsWave::SpeakerIsInitialized() const {
    return m_mixerManager->SpeakerIsInitialized();
}

bool AudioDeviceWindowsWave::MicrophoneIsInitialized() const {
    return m_mixerManager->MicrophoneIsInitialized();
}

// Tests by opening the speaker line and closing it again, so a line opened earlier with
// InitSpeaker has to be opened anew afterwards.
int32_t AudioDeviceWindowsWave::SpeakerIsAvailable(bool& available) {
    available = InitSpeaker() == 0;
    m_mixerManager->CloseSpeaker();
    return 0;
}

int32_t AudioDeviceWindowsWave::MicrophoneIsAvailable(bool& available) {
    available = InitMicrophone() == 0;
    m_mixerManager->CloseMicrophone();
    return 0;
}

// The capability can be asked only of an open line. If InitSpeaker fails, as it does during
// playout, the answer stays false and the call still returns 0. The four queries below follow the
// same pattern.
int32_t AudioDeviceWindowsWave::SpeakerVolumeIsAvailable(bool& available) {
    available = false;
    if (InitSpeaker() == 0) {
        m_mixerManager->SpeakerVolumeIsAvailable(available);
        m_mixerManager->CloseSpeaker();
    }
    return 0;
}

int32_t AudioDeviceWindowsWave::SpeakerMuteIsAvailable(bool& available) {
    available = false;
    if (InitSpeaker() == 0) {
        m_mixerManager->SpeakerMuteIsAvailable(available);
        m_mixerManager->CloseSpeaker();
    }
    return 0;
}

int32_t AudioDeviceWindowsWave::MicrophoneVolumeIsAvailable(bool& available) {
    available = false;
    if (InitMicrophone() == 0) {
        m_mixerManager->MicrophoneVolumeIsAvailable(available);
        m_mixerManager->CloseMicrophone();
    }
    return 0;
}

int32_t AudioDeviceWindowsWave::MicrophoneMuteIsAvailable(bool& available) {
    available = false;
    if (InitMicrophone() == 0) {
        m_mixerManager->MicrophoneMuteIsAvailable(available);
        m_mixerManager->CloseMicrophone();
    }
    return 0;
}

int32_t AudioDeviceWindowsWave::MicrophoneBoostIsAvailable(bool& available) {
    available = false;
    if (InitMicrophone() == 0) {
        m_mixerManager->MicrophoneBoostIsAvailable(available);
        m_mixerManager->CloseMicrophone();
    }
    return 0;
}

int32_t AudioDeviceWindowsWave::SetSpeakerVolume(uint32_t volume) {
    return m_mixerManager->SetSpeakerVolume(volume);
}
int32_t AudioDeviceWindowsWave::SpeakerVolume(uint32_t& volume) const {
    return m_mixerManager->SpeakerVolume(volume);
}
int32_t AudioDeviceWindowsWave::MaxSpeakerVolume(uint32_t& maxVolume) const {
    return m_mixerManager->MaxSpeakerVolume(maxVolume);
}
int32_t AudioDeviceWindowsWave::MinSpeakerVolume(uint32_t& minVolume) const {
    return m_mixerManager->MinSpeakerVolume(minVolume);
}
int32_t AudioDeviceWindowsWave::SpeakerVolumeStepSize(uint16_t& stepSize) const {
    return m_mixerManager->SpeakerVolumeStepSize(stepSize);
}
int32_t AudioDeviceWindowsWave::SetMicrophoneVolume(uint32_t volume) {
    return m_mixerManager->SetMicrophoneVolume(volume);
}
int32_t AudioDeviceWindowsWave::MicrophoneVolume(uint32_t& volume) const {
    if (m_mixerManager->MicrophoneVolume(volume) != 0) {
        WAVE_TRACE(kTraceWarning, "failed to retrive current microphone level");
        return -1;
    }
    return 0;
}
// Served from the value cached by initMicrophoneLocked. A maximum of 0 is taken to mean that none
// is known, so maxVolume is then left unwritten.
int32_t AudioDeviceWindowsWave::MaxMicrophoneVolume(uint32_t& maxVolume) const {
    if (m_maxMicVolume == 0) {
        return -1;
    }
    maxVolume = m_maxMicVolume;
    return 0;
}
// Has no such check, because 0 is a perfectly valid minimum.
int32_t AudioDeviceWindowsWave::MinMicrophoneVolume(uint32_t& minVolume) const {
    minVolume = m_minMicVolume;
    return 0;
}
int32_t AudioDeviceWindowsWave::MicrophoneVolumeStepSize(uint16_t& stepSize) const {
    return m_mixerManager->MicrophoneVolumeStepSize(stepSize);
}
int32_t AudioDeviceWindowsWave::SetSpeakerMute(bool enable) {
    return m_mixerManager->SetSpeakerMute(enable);
}
int32_t AudioDeviceWindowsWave::SpeakerMute(bool& enabled) const {
    return m_mixerManager->SpeakerMute(enabled);
}
int32_t AudioDeviceWindowsWave::SetMicrophoneMute(bool enable) {
    return m_mixerManager->SetMicrophoneMute(enable);
}
int32_t AudioDeviceWindowsWave::MicrophoneMute(bool& enabled) const {
    return m_mixerManager->MicrophoneMute(enabled);
}
int32_t AudioDeviceWindowsWave::SetMicrophoneBoost(bool enable) {
    return m_mixerManager->SetMicrophoneBoost(enable);
}
int32_t AudioDeviceWindowsWave::MicrophoneBoost(bool& enabled) const {
    return m_mixerManager->MicrophoneBoost(enabled);
}

int32_t AudioDeviceWindowsWave::StereoPlayoutIsAvailable(bool& available) {
    available = true;
    return 0;
}
// Only stores the channel count. openStream reads it when it builds the format, so a stream that
// is already open keeps the format it was opened with.
int32_t AudioDeviceWindowsWave::SetStereoPlayout(bool enable) {
    m_playChannels = enable ? 2 : 1;
    return 0;
}
int32_t AudioDeviceWindowsWave::StereoPlayout(bool& enabled) const {
    enabled = m_playChannels == 2;
    return 0;
}
int32_t AudioDeviceWindowsWave::StereoRecordingIsAvailable(bool& available) {
    available = true;
    return 0;
}
// As with playout, the count reaches the driver at the next InitRecording that opens a stream.
int32_t AudioDeviceWindowsWave::SetStereoRecording(bool enable) {
    m_recChannels = enable ? 2 : 1;
    return 0;
}
int32_t AudioDeviceWindowsWave::StereoRecording(bool& enabled) const {
    enabled = m_recChannels == 2;
    return 0;
}

// sizeMS counts only for a fixed buffer. Fixed with 80 stores 80; a later adaptive call with 20
// ignores the 20 and leaves the stored 80 alone.
int32_t AudioDeviceWindowsWave::SetPlayoutBuffer(const AudioDeviceModule::BufferType type,
                                                 uint16_t sizeMS) {
    VnStdLock guard(m_lock);
    m_control.adaptive = type == AudioDeviceModule::kAdaptiveBufferSize;
    if (!m_control.adaptive) {
        m_control.playBufDelayFixed = sizeMS;
    }
    return 0;
}

// Reports the size that belongs to the current mode: the running delay when adaptive, the stored
// size when fixed.
int32_t AudioDeviceWindowsWave::PlayoutBuffer(AudioDeviceModule::BufferType& type,
                                              uint16_t& sizeMS) const {
    VnStdLock guard(m_lock);
    type = m_control.adaptive ? AudioDeviceModule::kAdaptiveBufferSize
                              : AudioDeviceModule::kFixedBufferSize;
    sizeMS = m_control.adaptive ? m_control.playBufDelay : m_control.playBufDelayFixed;
    return 0;
}

// Reads an atomic without m_lock, so polling it does not wait for a slow open or stop. The value
// is cut to 16 bits.
int32_t AudioDeviceWindowsWave::PlayoutDelay(uint16_t& delayMS) const {
    delayMS = static_cast<uint16_t>(m_sndCardPlayDelay.load());
    return 0;
}

int32_t AudioDeviceWindowsWave::RecordingDelay(uint16_t& delayMS) const {
    delayMS = static_cast<uint16_t>(m_sndCardRecDelay.load());
    return 0;
}

// Multiplies before the cast, which drops the decimals: a load of 0.256 is reported as 25.
int32_t AudioDeviceWindowsWave::CPULoad(uint16_t& load) const {
    load = static_cast<uint16_t>(100 * m_avgCPULoad.load());
    return 0;
}

// Keeps a plain pointer and does not take ownership, so the buffer must stay alive while attached.
// Null is accepted and detaches it.
void AudioDeviceWindowsWave::AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) {
    VnStdLock guard(m_lock);
    m_audioBuffer = audioBuffer;
    if (audioBuffer) {
        // Both rates must equal the 48000 in openStream, because the buffer has to interpret
        // samples at the rate the streams were opened with.
        audioBuffer->SetRecordingSampleRate(48000);
        audioBuffer->SetPlayoutSampleRate(48000);
        audioBuffer->SetRecordingChannels(1);
        audioBuffer->SetPlayoutChannels(2);
    }
}

#undef WAVE_TRACE

}  // namespace vn
}  // namespace webrtc

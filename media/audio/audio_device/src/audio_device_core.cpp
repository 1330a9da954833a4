/*
 * Lists the audio endpoints of a Windows Core Audio device, keeps the ones chosen for playout and
 * recording, and reads or changes their volume, mute, channel preference and buffer settings.
 * Playout and recording share helpers that take a Direction and pick the matching members. A
 * device is chosen first, then InitSpeaker or InitMicrophone looks it up again, and from then on
 * the volume and mute calls work. Choosing is refused while that direction's stream is
 * initialised. m_lock guards the lists, choices and settings, while m_volumeLock serialises volume
 * calls made after m_lock is released. CoreAudioIsSupported runs the whole sequence over the
 * listed endpoints with a temporary object.
 */
#include "media/audio/audio_device/audio_device_core.h"

#include <cstring>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/audio_device/event_wrapper.h"
#include "media/audio/audio_device/src/utf8_copy.h"
#include "media/audio/audio_device/thread_wrapper.h"
#include "media/audio/audio_device/trace.h"
#include "platform/audio/audio_error.h"

namespace webrtc {
inline namespace vn {

using VnAudio::Direction;
using VnAudio::Role;

namespace {

// Stands in for a friendly name or an id that could not be read, so a caller that gets a cleared
// buffer back still finds printable text in the name.
constexpr const char* kDeviceNotAvailable = "<Device not available>";

// kDefaultDevice maps to the console role and every other value of the type to the communications
// role.
Role roleOf(AudioDeviceModule::WindowsDeviceType type) {
    return type == AudioDeviceModule::kDefaultDevice ? Role::Console : Role::Communications;
}

}  // namespace

// The events are created here, not with the threads, because the stream callbacks and the threads
// set and wait on them throughout the object's life. No thread or stream exists until the Init and
// Start calls.
AudioDeviceWindowsCore::AudioDeviceWindowsCore(int32_t id, VnAudio::EndpointPlatform& platform)
    : m_id(id),
      m_platform(platform),
      m_renderSamplesReady(EventWrapper::Create()),
      m_renderStarted(EventWrapper::Create()),
      m_captureSamplesReady(EventWrapper::Create()),
      m_captureStarted(EventWrapper::Create()),
      m_setVolumeEvent(EventWrapper::Create()),
      m_getVolumeWake(EventWrapper::Create()) {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id, "%s created",
               "webrtc::AudioDeviceWindowsCore::AudioDeviceWindowsCore");
    VnStdLock hold(m_lock);
    // A reported frequency of zero becomes 1, so the division below and the later ones by
    // m_perfCounterFreq stay defined.
    m_perfCounterFreq = platform.clockFrequency() ? platform.clockFrequency() : 1;
    // Turns clock ticks into units of 100 ns, the unit captureBlocks needs for its delay. A 2.5
    // MHz clock gives 4.0, so 250 ticks become 1000 units, or 0.1 ms.
    m_perfCounterFactor = 10000000.0 / static_cast<double>(m_perfCounterFreq);
}

AudioDeviceWindowsCore::~AudioDeviceWindowsCore() {
    Trace::Add(kTraceMemory, kTraceAudioDevice, m_id, "%s destroyed",
               "webrtc::AudioDeviceWindowsCore::~AudioDeviceWindowsCore");
    // Streams left running are stopped here; threads that will not end in
    // time are joined by their wrappers' destructors before anything goes.
    StopRecording();
    // Playout goes second: with the built-in AEC on, StopPlayout logs a warning if recording is
    // still running.
    StopPlayout();
    // The flags are set before the events, so a thread that wakes sees its flag and leaves. This
    // repeats what the stop calls do because they return early when the stream is not marked
    // initialised, which is also the state after a stop that failed and kept its thread.
    m_renderShutdown = true;
    m_captureShutdown = true;
    m_renderSamplesReady->Set();
    m_captureSamplesReady->Set();
    m_setVolumeEvent->Set();
    m_getVolumeWake->Set();
    // The thread wrappers go before Terminate, which releases m_clientOut and m_clientIn only when
    // it finds no thread object left for them.
    m_playThread.reset();
    m_recThread.reset();
    m_getVolumeThread.reset();
    m_setVolumeThread.reset();
    Terminate();
}

// Logs the code twice, as a hexadecimal number and as text. It changes no state, so const methods
// such as readVolume can use it.
void AudioDeviceWindowsCore::traceFailure(int code) const {
    Trace::Add(kTraceError, kTraceAudioDevice, m_id, "Core Audio method failed (hr=0x%x)",
               static_cast<unsigned>(code));
    Trace::Add(kTraceError, kTraceAudioDevice, m_id, "%s",
               (std::string("Error details: ") + vn_audio_error_text(code)).c_str());
}

int32_t AudioDeviceWindowsCore::ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const {
    audioLayer = AudioDeviceModule::kWindowsCoreAudio;
    return 0;
}

// Clears the warning and error marks and logs the endpoints of both directions. The lists made
// here are local: the stored collections are filled by refreshDeviceList. A direction that cannot
// be listed is skipped and the result is still 0, and a second call does nothing until Terminate
// has run.
int32_t AudioDeviceWindowsCore::Init() {
    VnStdLock hold(m_lock);
    if (m_initialized) {
        return 0;
    }
    m_playWarning = 0;
    m_playError = 0;
    m_recWarning = 0;
    m_recError = 0;
    for (Direction d : {Direction::Render, Direction::Capture}) {
        EndpointList list;
        if (m_platform.activeEndpoints(d, &list) != 0) {
            continue;
        }
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "#%s devices: %u",
                   d == Direction::Render ? "rendering" : "capturing",
                   static_cast<unsigned>(list.size()));
        for (size_t i = 0; i < list.size(); ++i) {
            std::string name, id;
            list[i]->friendlyName(&name);
            list[i]->id(&id);
            Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "Endpoint %u: \"%s\" (%s)",
                       static_cast<unsigned>(i), name.c_str(), id.c_str());
        }
    }
    m_initialized = true;
    return 0;
}

// Undoes Init and also drops the chosen devices, so a device must be selected again before
// InitSpeaker or InitMicrophone can succeed. Without a preceding Init it returns 0 and touches
// nothing.
int32_t AudioDeviceWindowsCore::Terminate() {
    VnStdLock hold(m_lock);
    if (!m_initialized) {
        return 0;
    }
    m_initialized = false;
    m_speakerIsInitialized = false;
    m_microphoneIsInitialized = false;
    m_playing = false;
    m_recording = false;
    m_renderCollection.clear();
    m_captureCollection.clear();
    m_haveRenderCollection = false;
    m_haveCaptureCollection = false;
    m_deviceIn.reset();
    m_deviceOut.reset();
    m_captureVolume.reset();
    m_renderSimpleVolume.reset();
    // A client is released only when its thread object is gone, because the audio thread works
    // through the same pointer. The same holds for the recording side below.
    if (!m_playThread) {
        m_clientOut.reset();
    }
    if (!m_recThread) {
        m_clientIn.reset();
    }
    return 0;
}

// Expects the caller to hold m_lock, as it replaces a shared collection without locking. The new
// list is fetched into a local first, so a failed query leaves the former list in place.
int AudioDeviceWindowsCore::refreshDeviceList(Direction direction) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "%s",
               "webrtc::AudioDeviceWindowsCore::_RefreshDeviceList");
    EndpointList list;
    const int rc = m_platform.activeEndpoints(direction, &list);
    if (rc != 0) {
        traceFailure(rc);
        return -1;
    }
    if (direction == Direction::Render) {
        m_renderCollection = std::move(list);
        m_haveRenderCollection = true;
    } else {
        m_captureCollection = std::move(list);
        m_haveCaptureCollection = true;
    }
    return 0;
}

// Reports the size of the stored list without asking the platform, so it is as fresh as the last
// refreshDeviceList. The caller holds m_lock.
int AudioDeviceWindowsCore::deviceListCount(Direction direction) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "%s",
               "webrtc::AudioDeviceWindowsCore::_DeviceListCount");
    return static_cast<int>(direction == Direction::Render ? m_renderCollection.size()
                                                           : m_captureCollection.size());
}

// Refreshes and counts under one hold of m_lock, so no other thread can swap the list in between.
// A failed query gives -1, which callers must tell apart from 0, an empty list.
int16_t AudioDeviceWindowsCore::deviceCount(Direction direction) {
    VnStdLock hold(m_lock);
    if (refreshDeviceList(direction) != 0) {
        return -1;
    }
    return static_cast<int16_t>(deviceListCount(direction));
}

int16_t AudioDeviceWindowsCore::PlayoutDevices() {
    return deviceCount(Direction::Render);
}

int16_t AudioDeviceWindowsCore::RecordingDevices() {
    return deviceCount(Direction::Capture);
}

// Serves both name queries. deviceCount first refreshes the stored list, then the endpoint is
// taken from that list or, for kDefaultDeviceIndex, from the platform's default for
// communications. name is required and guid may be null.
int32_t AudioDeviceWindowsCore::deviceName(Direction direction, uint16_t index, char* name,
                                           char* guid) {
    const int16_t count = deviceCount(direction);
    const bool useDefault = index == kDefaultDeviceIndex;
    if (useDefault) {
        Trace::Add(kTraceInfo, kTraceAudioDevice, m_id,
                   "Default Communication endpoint device will be used");
    }
    // kDefaultDeviceIndex is a marker and not a position, so it is checked as 0 and passes
    // whenever at least one device exists. With three devices, indices 0 to 2 pass and 3 is
    // refused because 3 > 2.
    const int checked = useDefault ? 0 : index;
    if (count <= 0 || checked > count - 1 || !name) {
        return -1;
    }
    // The whole fixed size is cleared, not just the part written later, so the caller's buffers
    // must really be kAdmMaxDeviceNameSize and kAdmMaxGuidSize bytes long.
    memset(name, 0, kAdmMaxDeviceNameSize);
    if (guid) {
        memset(guid, 0, kAdmMaxGuidSize);
    }
    EndpointPtr endpoint;
    {
        VnStdLock hold(m_lock);
        if (useDefault) {
            Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "%s",
                       "webrtc::AudioDeviceWindowsCore::_GetDefaultDeviceName");
            if (m_platform.defaultEndpoint(direction, Role::Communications, &endpoint) != 0) {
                endpoint.reset();
            }
        } else {
            Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "%s",
                       "webrtc::AudioDeviceWindowsCore::_GetListDeviceName");
            const EndpointList& list =
                direction == Direction::Render ? m_renderCollection : m_captureCollection;
            // The index is checked again because m_lock was free after deviceCount, and another
            // thread may have stored a shorter list since.
            if (index < list.size()) {
                endpoint = list[index];
            }
        }
    }
    std::string text = kDeviceNotAvailable;
    // After a failed read the placeholder is assigned again, so whatever the call left in text
    // does not reach the caller.
    if (endpoint && endpoint->friendlyName(&text) != 0) {
        Trace::Add(kTraceError, kTraceAudioDevice, m_id,
                   "IPropertyStore::GetValue failed, hr = 0x%08X", 0u);
        text = kDeviceNotAvailable;
    }
    copyUtf8(name, kAdmMaxDeviceNameSize, text);
    std::string id = kDeviceNotAvailable;
    if (!endpoint || endpoint->id(&id) != 0) {
        id = kDeviceNotAvailable;
    }
    // When no endpoint was found, guid stays all zeros, name holds the placeholder and the result
    // is -1.
    if (guid && endpoint) {
        copyUtf8(guid, kAdmMaxGuidSize, id);
    }
    return endpoint ? 0 : -1;
}

int32_t AudioDeviceWindowsCore::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                  char guid[kAdmMaxGuidSize]) {
    return deviceName(Direction::Render, index, name, guid);
}

int32_t AudioDeviceWindowsCore::RecordingDeviceName(uint16_t index,
                                                    char name[kAdmMaxDeviceNameSize],
                                                    char guid[kAdmMaxGuidSize]) {
    return deviceName(Direction::Capture, index, name, guid);
}

// Selects the endpoint at a position in a list refreshed by deviceCount. An index refused by the
// first range check leaves the former choice alone. A failure after the lock is taken leaves
// nothing chosen, since the old endpoint has been dropped by then.
int32_t AudioDeviceWindowsCore::selectByIndex(Direction direction, uint16_t index) {
    const bool render = direction == Direction::Render;
    if (render ? m_playIsInitialized.load() : m_recIsInitialized.load()) {
        return -1;
    }
    const int16_t count = deviceCount(direction);
    if (count < 0 || index > count - 1) {
        Trace::Add(kTraceError, kTraceAudioDevice, m_id, "device index is out of range [0,%u]",
                   static_cast<unsigned>(count > 0 ? count - 1 : 0));
        return -1;
    }
    VnStdLock hold(m_lock);
    EndpointList& list = render ? m_renderCollection : m_captureCollection;
    EndpointPtr& chosen = render ? m_deviceOut : m_deviceIn;
    chosen.reset();
    // Repeats the range check under the lock, as the list may have been replaced since deviceCount
    // returned.
    if (index >= list.size()) {
        traceFailure(VN_AUDIO_E_NOT_FOUND);
        return -1;
    }
    // The index is stored beside the endpoint further down because initEndpoint does not reuse
    // this pointer: it finds the device again from the index.
    chosen = list[index];
    std::string name = kDeviceNotAvailable;
    chosen->friendlyName(&name);
    Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "friendly name: \"%s\"", name.c_str());
    (render ? m_usingOutputDeviceIndex : m_usingInputDeviceIndex) = true;
    (render ? m_outputDeviceIndex : m_inputDeviceIndex) = index;
    return 0;
}

// Selects the platform's default endpoint for the role that belongs to type. The outcome of the
// list refresh is ignored because the endpoint does not come from the list. On failure nothing
// stays chosen, while the remembered type or index keeps its former value.
int32_t AudioDeviceWindowsCore::selectByType(Direction direction,
                                             AudioDeviceModule::WindowsDeviceType type) {
    const bool render = direction == Direction::Render;
    if (render ? m_playIsInitialized.load() : m_recIsInitialized.load()) {
        return -1;
    }
    VnStdLock hold(m_lock);
    refreshDeviceList(direction);
    EndpointPtr& chosen = render ? m_deviceOut : m_deviceIn;
    chosen.reset();
    const int rc = m_platform.defaultEndpoint(direction, roleOf(type), &chosen);
    if (rc != 0 || !chosen) {
        chosen.reset();
        // The platform can report success and still give no endpoint; that case is logged as not
        // found instead of as code 0.
        traceFailure(rc ? rc : VN_AUDIO_E_NOT_FOUND);
        return -1;
    }
    std::string name = kDeviceNotAvailable;
    chosen->friendlyName(&name);
    Trace::Add(kTraceInfo, kTraceAudioDevice, m_id, "friendly name: \"%s\"", name.c_str());
    (render ? m_usingOutputDeviceIndex : m_usingInputDeviceIndex) = false;
    (render ? m_outputDevice : m_inputDevice) = type;
    return 0;
}

int32_t AudioDeviceWindowsCore::SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) {
    return selectByType(Direction::Render, device);
}

int32_t AudioDeviceWindowsCore::SetPlayoutDevice(uint16_t index) {
    return selectByIndex(Direction::Render, index);
}

int32_t AudioDeviceWindowsCore::SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) {
    return selectByType(Direction::Capture, device);
}

int32_t AudioDeviceWindowsCore::SetRecordingDevice(uint16_t index) {
    return selectByIndex(Direction::Capture, index);
}

// Finds out by really opening the stream and closing it again. Call it before InitPlayout, since
// the StopPlayout at the end closes whichever playout stream exists. The answer is in available;
// the return value is 0 either way.
int32_t AudioDeviceWindowsCore::PlayoutIsAvailable(bool& available) {
    available = InitPlayout() == 0;
    StopPlayout();
    return 0;
}

// Works like PlayoutIsAvailable, with the same need to be called before InitRecording.
int32_t AudioDeviceWindowsCore::RecordingIsAvailable(bool& available) {
    available = InitRecording() == 0;
    StopRecording();
    return 0;
}

// Sets a flag that is read while recording runs: captureBlocks then passes on requested microphone
// levels, and the volume getter thread reports the current one.
int32_t AudioDeviceWindowsCore::SetAGC(bool enable) {
    VnStdLock hold(m_lock);
    m_AGC = enable;
    return 0;
}

bool AudioDeviceWindowsCore::AGC() const {
    VnStdLock hold(m_lock);
    return m_AGC;
}

// Copies the pointer under m_lock, so callers can test and use the endpoint without holding the
// lock during the platform call.
AudioDeviceWindowsCore::EndpointPtr AudioDeviceWindowsCore::selected(Direction direction) const {
    VnStdLock hold(m_lock);
    return direction == Direction::Render ? m_deviceOut : m_deviceIn;
}

// Available here means that a playout device is selected; the device itself is not asked. Without
// a selection the result is -1 and available is left unwritten.
int32_t AudioDeviceWindowsCore::SpeakerIsAvailable(bool& available) {
    if (!selected(Direction::Render)) {
        return -1;
    }
    available = true;
    return 0;
}

int32_t AudioDeviceWindowsCore::MicrophoneIsAvailable(bool& available) {
    if (!selected(Direction::Capture)) {
        return -1;
    }
    available = true;
    return 0;
}

// Looks the selected device up afresh from the remembered index or type and keeps it for volume
// control. It needs an earlier selection and is refused while the direction is streaming. The old
// pointer is dropped first, so a failed lookup leaves no device chosen, and InitPlayout and
// InitRecording test for that afterwards.
int32_t AudioDeviceWindowsCore::initEndpoint(Direction direction) {
    const bool render = direction == Direction::Render;
    VnStdLock hold(m_lock);
    EndpointPtr& chosen = render ? m_deviceOut : m_deviceIn;
    if ((render ? m_playing.load() : m_recording.load()) || !chosen) {
        return -1;
    }
    const bool byIndex = render ? m_usingOutputDeviceIndex : m_usingInputDeviceIndex;
    const uint16_t index = render ? m_outputDeviceIndex : m_inputDeviceIndex;
    chosen.reset();
    int rc = 0;
    // The index is resolved against a list fetched now, not the stored collection, so it counts
    // positions in the present order and is checked against the present size.
    if (byIndex) {
        EndpointList list;
        rc = m_platform.activeEndpoints(direction, &list);
        if (rc == 0 && index >= list.size()) {
            Trace::Add(kTraceError, kTraceAudioDevice, m_id,
                       "current device selection is invalid => unable to initialize");
            return -1;
        }
        if (rc == 0) {
            chosen = list[index];
        }
    } else {
        rc = m_platform.defaultEndpoint(direction, roleOf(render ? m_outputDevice : m_inputDevice),
                                        &chosen);
    }
    if (rc != 0 || !chosen) {
        chosen.reset();
        Trace::Add(kTraceError, kTraceAudioDevice, m_id,
                   render ? "failed to initialize the rendering enpoint device"
                          : "failed to initialize the capturing enpoint device");
        return -1;
    }
    if (render) {
        // readVolume and writeVolume use this second pointer, while the mute calls go through the
        // selection itself.
        m_renderSimpleVolume = chosen;
        m_speakerIsInitialized = true;
    } else {
        m_captureVolume = chosen;
        m_microphoneIsInitialized = true;
    }
    return 0;
}

int32_t AudioDeviceWindowsCore::InitSpeaker() {
    return initEndpoint(Direction::Render);
}

int32_t AudioDeviceWindowsCore::InitMicrophone() {
    return initEndpoint(Direction::Capture);
}

// Volumes 0..255 map linearly onto the platform's 0.0..1.0; readings are
// truncated. The speaker volume is this program's session volume.
int32_t AudioDeviceWindowsCore::readVolume(Direction direction, uint32_t& volume) const {
    // The pointer is copied under m_lock and used after the lock is released, so a volume call
    // does not hold up the audio threads, which take m_lock for their blocks.
    EndpointPtr object;
    {
        VnStdLock hold(m_lock);
        const bool ready = direction == Direction::Render ? m_speakerIsInitialized.load()
                                                          : m_microphoneIsInitialized.load();
        object = direction == Direction::Render ? m_renderSimpleVolume : m_captureVolume;
        if (!ready || !object) {
            return -1;
        }
    }
    float scalar = 0.0f;
    int rc;
    {
        VnStdLock volume_hold(m_volumeLock);
        rc = direction == Direction::Render ? object->sessionVolume(&scalar)
                                            : object->volume(&scalar);
    }
    if (rc != 0) {
        traceFailure(rc);
        return -1;
    }
    // The cast drops the fraction: 1.0 gives 255, while 0.5 gives 127.5 and so 127. volume is
    // written only on success.
    volume = static_cast<uint32_t>(scalar * 255.0f);
    return 0;
}

// Readiness is checked before the range, and both refusals give -1 before the platform is called.
int32_t AudioDeviceWindowsCore::writeVolume(Direction direction, uint32_t volume) {
    EndpointPtr object;
    {
        VnStdLock hold(m_lock);
        const bool ready = direction == Direction::Render ? m_speakerIsInitialized.load()
                                                          : m_microphoneIsInitialized.load();
        object = direction == Direction::Render ? m_renderSimpleVolume : m_captureVolume;
        if (!ready || !object) {
            return -1;
        }
    }
    if (volume > 255) {
        return -1;
    }
    // Maps 0 to 0.0, 51 to about 0.2 and 255 to about 1.0.
    const float scalar = static_cast<float>(volume) * (1.0f / 255.0f);
    int rc;
    {
        VnStdLock volume_hold(m_volumeLock);
        rc = direction == Direction::Render ? object->setSessionVolume(scalar)
                                            : object->setVolume(scalar);
    }
    if (rc != 0 && direction == Direction::Render) {
        traceFailure(rc);
        return -1;
    }
    return 0;
}

int32_t AudioDeviceWindowsCore::SetSpeakerVolume(uint32_t volume) {
    return writeVolume(Direction::Render, volume);
}

int32_t AudioDeviceWindowsCore::SpeakerVolume(uint32_t& volume) const {
    return readVolume(Direction::Render, volume);
}

int32_t AudioDeviceWindowsCore::SetMicrophoneVolume(uint32_t volume) {
    Trace::Add(kTraceStream, kTraceAudioDevice, m_id,
               "AudioDeviceWindowsCore::SetMicrophoneVolume(volume=%u)", volume);
    return writeVolume(Direction::Capture, volume);
}

int32_t AudioDeviceWindowsCore::MicrophoneVolume(uint32_t& volume) const {
    return readVolume(Direction::Capture, volume);
}

// Tests by reading the session volume once and dropping the value. A selected device is enough;
// InitSpeaker need not have run. The microphone version reads the endpoint volume instead.
int32_t AudioDeviceWindowsCore::SpeakerVolumeIsAvailable(bool& available) {
    EndpointPtr endpoint = selected(Direction::Render);
    if (!endpoint) {
        return -1;
    }
    float scalar;
    available = endpoint->sessionVolume(&scalar) == 0;
    return 0;
}

int32_t AudioDeviceWindowsCore::MicrophoneVolumeIsAvailable(bool& available) {
    EndpointPtr endpoint = selected(Direction::Capture);
    if (!endpoint) {
        return -1;
    }
    float scalar;
    available = endpoint->volume(&scalar) == 0;
    return 0;
}

// The limits and step reported by this group are constants that match the 0 to 255 range accepted
// by writeVolume. They need the speaker or microphone to be initialised, although no device is
// asked.
int32_t AudioDeviceWindowsCore::MaxSpeakerVolume(uint32_t& maxVolume) const {
    if (!m_speakerIsInitialized) {
        return -1;
    }
    maxVolume = 255;
    return 0;
}

int32_t AudioDeviceWindowsCore::MinSpeakerVolume(uint32_t& minVolume) const {
    if (!m_speakerIsInitialized) {
        return -1;
    }
    minVolume = 0;
    return 0;
}

int32_t AudioDeviceWindowsCore::SpeakerVolumeStepSize(uint16_t& stepSize) const {
    if (!m_speakerIsInitialized) {
        return -1;
    }
    stepSize = 1;
    return 0;
}

int32_t AudioDeviceWindowsCore::MaxMicrophoneVolume(uint32_t& maxVolume) const {
    Trace::Add(kTraceStream, kTraceAudioDevice, m_id, "%s",
               "webrtc::AudioDeviceWindowsCore::MaxMicrophoneVolume");
    if (!m_microphoneIsInitialized) {
        return -1;
    }
    maxVolume = 255;
    return 0;
}

int32_t AudioDeviceWindowsCore::MinMicrophoneVolume(uint32_t& minVolume) const {
    if (!m_microphoneIsInitialized) {
        return -1;
    }
    minVolume = 0;
    return 0;
}

int32_t AudioDeviceWindowsCore::MicrophoneVolumeStepSize(uint16_t& stepSize) const {
    if (!m_microphoneIsInitialized) {
        return -1;
    }
    stepSize = 1;
    return 0;
}

// Both directions use the endpoint's own mute switch, unlike the speaker volume, which belongs to
// the session. InitSpeaker or InitMicrophone must have succeeded and a device must still be
// selected. enabled is meaningful only when the result is 0.
int32_t AudioDeviceWindowsCore::readMute(Direction direction, bool& enabled) const {
    const bool ready = direction == Direction::Render ? m_speakerIsInitialized.load()
                                                      : m_microphoneIsInitialized.load();
    EndpointPtr endpoint = selected(direction);
    if (!ready || !endpoint) {
        return -1;
    }
    const int rc = endpoint->mute(&enabled);
    if (rc != 0) {
        traceFailure(rc);
        return -1;
    }
    return 0;
}

int32_t AudioDeviceWindowsCore::writeMute(Direction direction, bool enable) {
    const bool ready = direction == Direction::Render ? m_speakerIsInitialized.load()
                                                      : m_microphoneIsInitialized.load();
    EndpointPtr endpoint = selected(direction);
    if (!ready || !endpoint) {
        return -1;
    }
    const int rc = endpoint->setMute(enable);
    if (rc != 0) {
        traceFailure(rc);
        return -1;
    }
    return 0;
}

// A device that answers a mute query counts as having a mute control; the state it reports is
// dropped.
int32_t AudioDeviceWindowsCore::SpeakerMuteIsAvailable(bool& available) {
    EndpointPtr endpoint = selected(Direction::Render);
    if (!endpoint) {
        return -1;
    }
    bool muted;
    available = endpoint->mute(&muted) == 0;
    return 0;
}

int32_t AudioDeviceWindowsCore::MicrophoneMuteIsAvailable(bool& available) {
    EndpointPtr endpoint = selected(Direction::Capture);
    if (!endpoint) {
        return -1;
    }
    bool muted;
    available = endpoint->mute(&muted) == 0;
    return 0;
}

int32_t AudioDeviceWindowsCore::SetSpeakerMute(bool enable) {
    return writeMute(Direction::Render, enable);
}

int32_t AudioDeviceWindowsCore::SpeakerMute(bool& enabled) const {
    return readMute(Direction::Render, enabled);
}

int32_t AudioDeviceWindowsCore::SetMicrophoneMute(bool enable) {
    return writeMute(Direction::Capture, enable);
}

int32_t AudioDeviceWindowsCore::MicrophoneMute(bool& enabled) const {
    return readMute(Direction::Capture, enabled);
}

// Microphone boost is not offered, so the query succeeds and answers no.
int32_t AudioDeviceWindowsCore::MicrophoneBoostIsAvailable(bool& available) {
    available = false;
    return 0;
}

// The answer is fixed and does not promise stereo on the chosen device: chooseFormat still falls
// back to one channel when two are refused.
int32_t AudioDeviceWindowsCore::StereoPlayoutIsAvailable(bool& available) {
    available = true;
    return 0;
}

// Sets the order in which chooseFormat tries channel counts: enabled gives 2 then 1, disabled 1
// then 2. It is a preference that takes effect when the stream is next opened, not a change to one
// already open.
int32_t AudioDeviceWindowsCore::SetStereoPlayout(bool enable) {
    VnStdLock hold(m_lock);
    m_playChannelsPrio[0] = enable ? 2 : 1;
    m_playChannelsPrio[1] = enable ? 1 : 2;
    m_playChannels = enable ? 2 : 1;
    return 0;
}

// Before the stream is opened this reflects the preference; afterwards it reflects the channel
// count the device accepted, because chooseFormat overwrites m_playChannels.
int32_t AudioDeviceWindowsCore::StereoPlayout(bool& enabled) const {
    VnStdLock hold(m_lock);
    enabled = m_playChannels == 2;
    return 0;
}

int32_t AudioDeviceWindowsCore::StereoRecordingIsAvailable(bool& available) {
    available = true;
    return 0;
}

int32_t AudioDeviceWindowsCore::SetStereoRecording(bool enable) {
    VnStdLock hold(m_lock);
    m_recChannelsPrio[0] = enable ? 2 : 1;
    m_recChannelsPrio[1] = enable ? 1 : 2;
    m_recChannels = enable ? 2 : 1;
    return 0;
}

int32_t AudioDeviceWindowsCore::StereoRecording(bool& enabled) const {
    VnStdLock hold(m_lock);
    enabled = m_recChannels == 2;
    return 0;
}

// sizeMS counts only for the fixed type. For other types it is ignored and the earlier fixed value
// is kept.
int32_t AudioDeviceWindowsCore::SetPlayoutBuffer(const AudioDeviceModule::BufferType type,
                                                 uint16_t sizeMS) {
    VnStdLock hold(m_lock);
    m_playBufType = type;
    if (type == AudioDeviceModule::kFixedBufferSize) {
        m_playBufDelayFixed = sizeMS;
    }
    return 0;
}

// For the adaptive type the size reported is the current playout delay estimate in milliseconds;
// otherwise it is the fixed value from SetPlayoutBuffer.
int32_t AudioDeviceWindowsCore::PlayoutBuffer(AudioDeviceModule::BufferType& type,
                                              uint16_t& sizeMS) const {
    VnStdLock hold(m_lock);
    type = m_playBufType;
    sizeMS = type == AudioDeviceModule::kAdaptiveBufferSize
                 ? static_cast<uint16_t>(m_sndCardPlayDelay.load())
                 : m_playBufDelayFixed;
    return 0;
}

// The render thread keeps this estimate up to date, and StopPlayout sets it to 0 after it has
// dealt with a running thread. It is atomic, so no lock is taken.
int32_t AudioDeviceWindowsCore::PlayoutDelay(uint16_t& delayMS) const {
    delayMS = static_cast<uint16_t>(m_sndCardPlayDelay.load());
    return 0;
}

int32_t AudioDeviceWindowsCore::RecordingDelay(uint16_t& delayMS) const {
    delayMS = static_cast<uint16_t>(m_sndCardRecDelay.load());
    return 0;
}

int32_t AudioDeviceWindowsCore::CPULoad(uint16_t& load) const {
    load = static_cast<uint16_t>(100 * m_avgCPULoad.load());
    return 0;
}

// Must be called before InitRecording. The capture processor is required even for switching the
// option off. Once on, StartRecording insists that playout is already running.
int32_t AudioDeviceWindowsCore::EnableBuiltInAEC(bool enable) {
    if (m_recIsInitialized) {
        Trace::Add(kTraceError, kTraceAudioDevice, m_id,
                   "Attempt to set Windows AEC with recording already initialized");
        return -1;
    }
    if (!m_platform.hasCaptureProcessor()) {
        Trace::Add(kTraceError, kTraceAudioDevice, m_id,
                   "Built-in AEC DMO was not initialized properly at create time");
        return -1;
    }
    m_builtInAecEnabled = enable;
    return 0;
}

// Stores the pointer without taking ownership; null detaches. Attach the buffer before InitPlayout
// or InitRecording, since openStream passes the real rate and channels to the buffer it finds
// then. Until that happens the zeros below mark the format as not set.
void AudioDeviceWindowsCore::AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) {
    {
        VnStdLock hold(m_lock);
        m_audioBuffer = audioBuffer;
    }
    if (audioBuffer) {
        audioBuffer->SetRecordingSampleRate(0);
        audioBuffer->SetPlayoutSampleRate(0);
        audioBuffer->SetRecordingChannels(0);
        audioBuffer->SetPlayoutChannels(0);
    }
}

// Tries each listed endpoint of both directions on a temporary instance. One failure makes the
// result false, but the loops go on so that every failing device is logged. With no devices the
// result rests on Init and Terminate alone.
bool AudioDeviceWindowsCore::CoreAudioIsSupported(VnAudio::EndpointPlatform& platform) {
    Trace::Add(kTraceInfo, kTraceAudioDevice, -1, "%s",
               "webrtc::AudioDeviceWindowsCore::CoreAudioIsSupported");
    AudioDeviceWindowsCore device(-1, platform);
    bool ok = device.Init() == 0;
    const int16_t recording = device.RecordingDevices();
    for (int16_t i = 0; i < recording; ++i) {
        bool available = false;
        // The order matters. RecordingIsAvailable closes its trial stream, which lets
        // InitMicrophone run here and lets SetRecordingDevice accept the next index, as both are
        // refused at later stages.
        if (device.SetRecordingDevice(static_cast<uint16_t>(i)) != 0 ||
            device.RecordingIsAvailable(available) != 0 || !available ||
            device.InitMicrophone() != 0) {
            Trace::Add(kTraceWarning, kTraceAudioDevice, -1,
                       "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to use Core Audio "
                       "Recording for device id=%i",
                       i);
            ok = false;
        }
    }
    const int16_t playout = device.PlayoutDevices();
    for (int16_t i = 0; i < playout; ++i) {
        bool available = false;
        if (device.SetPlayoutDevice(static_cast<uint16_t>(i)) != 0 ||
            device.PlayoutIsAvailable(available) != 0 || !available || device.InitSpeaker() != 0) {
            Trace::Add(kTraceWarning, kTraceAudioDevice, -1,
                       "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to use Core Audio "
                       "Playout for device id=%i",
                       i);
            ok = false;
        }
    }
    // Terminate stands on the left of && so that it runs even when ok is already false.
    ok = device.Terminate() == 0 && ok;
    Trace::Add(kTraceStateInfo, kTraceAudioDevice, -1,
               ok ? "*** Windows Core Audio is supported ***"
                  : "*** Windows Core Audio is NOT supported => will revert to the Wave API ***");
    return ok;
}

}  // namespace vn
}  // namespace webrtc

/*
 * Keeps the audio state shared by calls: the device list, the chosen devices, mute and volume,
 * effects, and the encoders fed by the microphone and by a share. Setters change this state under
 * a mutex and send text commands to the audio I/O object; its reports come back through
 * MicrophoneSource to report, which merges them. Changes that listeners hear of are collected as
 * notices under the locks and delivered after their release. Encoders can attach only once start
 * has run. Where locks nest, the report mutex is outermost and the selection mutex comes before
 * the listener mutex.
 */
#include "client_core/media/audio/audio_side.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client_core/media/audio/audio_environment.h"
#include "client_core/media/status_reports/status_record.h"
#include "common/text_utils/text_writer.h"

namespace ClientCore {
namespace Media {

// An event recorded while locks are held, for deliver to hand out later. The kind decides what
// value holds: a device id, a volume, or 0 or 1 for a flag. Only LEVEL uses the level field.
struct AudioSide::Notice {
    enum Kind {
        SOURCE_ADDED,
        SOURCE_REMOVED,
        SOURCE_CHOSEN,
        SINK_ADDED,
        SINK_REMOVED,
        SINK_CHOSEN,
        MUTED,   // first and second listener, level handler
        VOLUME,  // first and second listener
        LEVEL,   // level handler
        FLAG,    // first listener (diagnostics flag)
    };
    Kind kind;
    uint32_t value;
    float level;
};

namespace {

const char* yesNo(bool on) {
    return on ? "yes" : "no";
}

}  // namespace

// Formats a command for the audio I/O object. Nothing is sent when the text would need more than
// 511 characters, so a command is never acted on in part.
int AudioSide::ioControlf(const char* format, ...) {
    const uint64_t io = audioIo();
    if (!io) return -1;  // the framework made no audio I/O object: no audio
    char text[512];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (length < 0 || length >= static_cast<int>(sizeof text)) return -1;
    return m_environment.control(io, text, nullptr, 0);
}

AudioSide::AudioSide(AudioEnvironment& environment)
    : m_environment(environment),
      m_playback(environment),
      m_default(std::make_shared<DefaultAudioDevice>()) {}

AudioSide::~AudioSide() {
    // The report route goes first, because a report handled later in the teardown would work on
    // the device map and the source that are being taken apart.
    if (m_microphone) m_environment.dispatcher().setMicrophoneSource(0, nullptr);
    std::map<AudioDevice*, std::shared_ptr<AudioDevice>> devices;
    {
        // The map is swapped out so that unregisterDevice runs without the device mutex, in
        // keeping with the rule in mergeEntries that the device table's lock is not taken under
        // ours.
        VnStdLock hold(m_deviceMutex);
        devices.swap(m_devices);
    }
    for (auto& entry : devices) {
        if (entry.first->deviceId() != kNoDeviceId) {
            m_environment.unregisterDevice(entry.first->deviceId());
        }
    }
    if (m_default->deviceId() != kNoDeviceId) m_environment.unregisterDevice(m_default->deviceId());
    // The microphone source's destructor destroys the audio I/O object.
    m_microphone.reset();
}

void AudioSide::start() {
    // The microphone source marks a completed start, so a second call does nothing. It is created
    // even when the object's handle is 0; in that case ioControlf returns -1 and no command goes
    // out.
    if (m_microphone) return;
    const uint64_t audioIo = m_environment.createObject("audio_io");
    m_audioIo.store(audioIo);
    if (!audioIo) m_environment.print("Audio I/O object not made: calls will have no audio\n");
    m_playback.reset(audioIo);
    m_microphone.reset(new MicrophoneSource(*this, m_environment, audioIo));
    const int32_t id = m_environment.registerDevice(m_default.get());
    // A negative id means the registration failed. The default device can still be chosen, since
    // findDevice recognises it by its pointer and not by its id.
    if (id >= 0) m_default->setDeviceId(static_cast<uint32_t>(id));
    // The reports' route first: the object lists its devices once, on its
    // own thread, and the end of that list is what chooses the devices. A
    // list that came before the route would be dropped, and with it every
    // choice until a device came or went.
    m_environment.dispatcher().setMicrophoneSource(audioIo, m_microphone.get());
    ioControlf("enumerate_devices\n");
    ioControlf("diagnostics\nenabled yes\n");
}

// ---- handlers and listeners ----

void AudioSide::setDeviceEventHandler(AudioDeviceEventHandler* handler) {
    VnStdLock hold(m_listenerMutex);
    m_deviceHandler = handler;
}

// Levels are asked for only when there is someone to hear them: a null handler sends "report_level
// no".
void AudioSide::setLevelHandler(AudioLevelHandler* handler) {
    ioControlf("capture_device_control\nreport_level %s\n", yesNo(handler));
    VnStdLock hold(m_listenerMutex);
    m_levelHandler = handler;
}

void AudioSide::setMicrophoneMuteListener(AudioEventHandler* listener) {
    VnStdLock hold(m_listenerMutex);
    m_firstListener = listener;
}

// The pointers are copied under the listener mutex and called without it, so a handler may call
// back into this class, for example to choose another device, without meeting a lock its own
// thread holds. For the same reason callers must release the selection and report mutexes first.
// Notices go out in the order they were collected.
void AudioSide::deliver(const std::vector<Notice>& notices) {
    if (notices.empty()) return;
    AudioDeviceEventHandler* devices = nullptr;
    AudioLevelHandler* level = nullptr;
    AudioEventHandler* listeners[2] = {};
    {
        VnStdLock hold(m_listenerMutex);
        devices = m_deviceHandler;
        level = m_levelHandler;
        listeners[0] = m_firstListener;
        listeners[1] = m_secondListener;
    }
    for (const Notice& n : notices) {
        switch (n.kind) {
            case Notice::SOURCE_ADDED:
                if (devices) devices->sourceAdded(n.value);
                break;
            case Notice::SOURCE_REMOVED:
                if (devices) devices->sourceRemoved(n.value);
                break;
            case Notice::SOURCE_CHOSEN:
                if (devices) devices->sourceChosen(n.value);
                break;
            case Notice::SINK_ADDED:
                if (devices) devices->sinkAdded(n.value);
                break;
            case Notice::SINK_REMOVED:
                if (devices) devices->sinkRemoved(n.value);
                break;
            case Notice::SINK_CHOSEN:
                if (devices) devices->sinkChosen(n.value);
                break;
            case Notice::MUTED:
                for (AudioEventHandler* l : listeners) {
                    if (l) l->microphoneMuted(n.value != 0);
                }
                if (level) level->muted(n.value != 0);
                break;
            case Notice::VOLUME:
                for (AudioEventHandler* l : listeners) {
                    if (l) l->microphoneVolume(static_cast<uint8_t>(n.value));
                }
                break;
            case Notice::LEVEL:
                if (level) level->level(n.level);
                break;
            case Notice::FLAG:
                if (listeners[0]) listeners[0]->audioEcho(n.value != 0);
                break;
        }
    }
}

// ---- microphone: mute, level monitor, capture device ----

bool AudioSide::microphoneMuted() {
    VnStdLock hold(m_selectionMutex);
    return m_muted;
}

void AudioSide::setMicrophoneMuted(bool muted) {
    std::vector<Notice> notices;
    {
        VnStdLock hold(m_selectionMutex);
        setMicrophoneMutedLocked(muted, &notices);
    }
    deliver(notices);
}

// The caller holds the selection mutex. The notice is added even if the state did not change.
// Since m_muted is updated here, a later report from the object with the same state adds no second
// notice.
void AudioSide::setMicrophoneMutedLocked(bool muted, std::vector<Notice>* notices) {
    ioControlf("capture_device_control\nmuted %s\n", yesNo(muted));
    m_muted = muted;
    if (m_microphone) m_microphone->storeMuted(muted);
    notices->push_back({Notice::MUTED, muted ? 1u : 0u, 0.0f});
}

void AudioSide::startLevelMonitor() {
    VnStdLock hold(m_selectionMutex);
    // Only the step from 0 to 1 touches the device. Two starts and one stop leave the count at 1
    // and the device open; the second stop brings it to 0 and lets the device close, unless an
    // encoder is attached.
    if (m_levelMonitorCount++ == 0) applyCaptureDeviceLocked();
}

void AudioSide::stopLevelMonitor() {
    VnStdLock hold(m_selectionMutex);
    if (m_levelMonitorCount == 0) return;  // never below zero
    if (--m_levelMonitorCount == 0) applyCaptureDeviceLocked();
}

uint32_t AudioSide::levelMonitorCount() {
    VnStdLock hold(m_selectionMutex);
    return m_levelMonitorCount;
}

// Brings the capture device in line with what is needed: open while a level monitor is counted or
// the microphone has a consumer, and off otherwise. The caller holds the selection mutex. Each
// change to the count, the consumer or the chosen device ends here, so the rule stands in one
// place.
void AudioSide::applyCaptureDeviceLocked() {
    const bool needed = m_levelMonitorCount > 0 || (m_microphone && m_microphone->hasConsumer());
    // The command is sent even if a device is already open, since that is how a newly chosen
    // device replaces the old one.
    if (needed && m_captureDevice) {
        char text[128];
        char clean[128];
        // A guid is preferred when there is one. The default device has none, so it goes out as
        // "capture_device default".
        if (m_captureDevice->getGuid(text, sizeof text)) {
            sanitiseDeviceText(text, clean);
            m_environment.print("Setting capture device to guid\n");
            ioControlf("capture_guid %s\n", clean);
        } else {
            m_captureDevice->getName(text, sizeof text);
            sanitiseDeviceText(text, clean);
            m_environment.print("Setting capture device to device name\n");
            ioControlf("capture_device %s\n", clean);
        }
        // Remembers that a device was asked for, so the off command is sent once and not again
        // while capture stays unneeded.
        m_captureOpen = true;
    } else if (m_captureOpen) {
        m_environment.print("Setting capture device off\n");
        ioControlf("capture_device_off\n");
        m_captureOpen = false;
    }
}

// The pointer is only compared and looked up, so one that is not listed gives null without being
// read through. The shared pointer returned keeps the device alive after the mutex is released,
// even if a report removes it from the map.
AudioSide::DevicePtr AudioSide::findDevice(MediaDeviceInterface* device) {
    if (!device) return nullptr;
    if (device == m_default.get()) return m_default;
    VnStdLock hold(m_deviceMutex);
    auto found = m_devices.find(static_cast<AudioDevice*>(device));
    if (found == m_devices.end()) return nullptr;
    return found->second;
}

void AudioSide::setCaptureDevice(MediaDeviceInterface* device) {
    const DevicePtr known = findDevice(device);
    // Null ends here as well as an unknown pointer, so capture cannot be set to no device by this
    // call, unlike playback.
    if (!known) return;
    std::vector<Notice> notices;
    {
        VnStdLock hold(m_selectionMutex);
        setCaptureDeviceLocked(known, &notices);
    }
    deliver(notices);
}

void AudioSide::setCaptureDeviceLocked(const DevicePtr& device, std::vector<Notice>* notices) {
    // Choosing the same device again sends nothing and notifies nobody.
    if (device == m_captureDevice) return;
    m_captureDevice = device;
    applyCaptureDeviceLocked();
    // Tells of the choice, not of an open device: it is added even when nothing needs capture and
    // no command was sent.
    notices->push_back({Notice::SOURCE_CHOSEN, device->deviceId(), 0.0f});
}

void AudioSide::setPlaybackDevice(MediaDeviceInterface* device) {
    const DevicePtr known = findDevice(device);
    // Null is a request to turn playback off, while an unknown pointer is ignored. Without the
    // first test, a device that has just been removed would be taken for "off".
    if (device && !known) return;
    std::vector<Notice> notices;
    {
        VnStdLock hold(m_selectionMutex);
        setPlaybackDeviceLocked(known, &notices);
    }
    deliver(notices);
}

void AudioSide::setPlaybackDeviceLocked(const DevicePtr& device, std::vector<Notice>* notices) {
    // A repeated device is skipped, but a repeated null sends the off command again.
    if (device == m_playbackDevice && device) return;
    m_playbackDevice = device;
    if (!device) {
        ioControlf("playback_device_off\n");
        // Turning playback off adds no notice, as there is no device id to report.
        return;
    }
    char text[128];
    char clean[128];
    if (device->getGuid(text, sizeof text)) {
        sanitiseDeviceText(text, clean);
        ioControlf("playback_guid %s\n", clean);
    } else {
        device->getName(text, sizeof text);
        sanitiseDeviceText(text, clean);
        ioControlf("playback_device %s\n", clean);
    }
    notices->push_back({Notice::SINK_CHOSEN, device->deviceId(), 0.0f});
}

// ---- device lists ----

uint32_t AudioSide::enumerate(MediaDeviceEnumerator* enumerator, bool playback) {
    // The default device comes first and is counted, so two listed playback devices give 3. A
    // device with both roles appears in both lists.
    std::vector<DevicePtr> devices{m_default};
    {
        VnStdLock hold(m_deviceMutex);
        for (const auto& entry : m_devices) {
            if (playback ? entry.second->playback : entry.second->capture) {
                devices.push_back(entry.second);
            }
        }
    }
    // A null enumerator asks for the count alone.
    if (!enumerator) return static_cast<uint32_t>(devices.size());
    DevicePtr selected;
    {
        VnStdLock hold(m_selectionMutex);
        selected = playback ? m_playbackDevice : m_captureDevice;
    }
    // Called with no mutex held, so the enumerator may call back in; the shared pointers in the
    // vector keep each device alive meanwhile.
    for (const DevicePtr& device : devices) enumerator->device(device.get(), device == selected);
    return static_cast<uint32_t>(devices.size());
}

uint32_t AudioSide::enumeratePlaybackDevices(MediaDeviceEnumerator* enumerator) {
    return enumerate(enumerator, true);
}

uint32_t AudioSide::enumerateCaptureDevices(MediaDeviceEnumerator* enumerator) {
    return enumerate(enumerator, false);
}

// ---- effects and tests ----

void AudioSide::setEffect(bool* flag, bool on) {
    {
        VnStdLock hold(m_effectsMutex);
        *flag = on;
    }
    // Must follow the release above, because sendAudioEffects takes the same mutex.
    sendAudioEffects();
}

// Thread safety analysis is off because the flag's address is taken without the mutex; the write
// itself happens under it in setEffect. The same holds for the setters below.
void AudioSide::setEchoCancellation(bool on) VN_NO_THREAD_SAFETY_ANALYSIS {
    setEffect(&m_echoCancellation, on);
}

void AudioSide::setNoiseSuppression(bool on) VN_NO_THREAD_SAFETY_ANALYSIS {
    setEffect(&m_noiseSuppression, on);
}

void AudioSide::setAutomaticGainControl(bool on) VN_NO_THREAD_SAFETY_ANALYSIS {
    setEffect(&m_automaticGainControl, on);
}

void AudioSide::setMicrophoneGainBounder(bool on) VN_NO_THREAD_SAFETY_ANALYSIS {
    setEffect(&m_gainBounder, on);
}

void AudioSide::setAudioTestOption(bool on, uint32_t index) VN_NO_THREAD_SAFETY_ANALYSIS {
    // An index past the last test option is ignored, which also keeps the address below inside the
    // array.
    if (index >= kAudioTestOptions) return;
    setEffect(&m_testOptions[index], on);
}

void AudioSide::sendAudioEffects() {
    // Held until the command is sent. If two threads change flags at once, the last command sent
    // therefore carries both changes, as each command states all eight switches.
    VnStdLock hold(m_effectsMutex);
    ioControlf(
        "effects\necho_cancellation %s\nnoise_suppression %s\nagc %s\n"
        "mic_gain_bounder %s\ntest0 %s\ntest1 %s\ntest2 %s\ntest3 %s\n",
        yesNo(m_echoCancellation), yesNo(m_noiseSuppression), yesNo(m_automaticGainControl),
        yesNo(m_gainBounder), yesNo(m_testOptions[0]), yesNo(m_testOptions[1]),
        yesNo(m_testOptions[2]), yesNo(m_testOptions[3]));
}

void AudioSide::startAudioTest() {
    ioControlf("test\nspeaker_test yes\nmicrophone_test yes\necho_delay_test yes");
}

// ---- the transmit audio's encoder ----

bool AudioSide::connectEncoder(uint64_t encoder, AudioEventHandler* listener, bool* muted,
                               uint8_t* volume) {
    VnStdLock hold(m_selectionMutex);
    // attachConsumer leads back into applyCaptureDeviceLocked through consumerAttached, so the
    // selection mutex has to be held by now. A refusal leaves the encoder and the listener as they
    // were.
    if (!m_microphone || !encoder || !m_microphone->attachConsumer(encoder)) return false;
    m_encoder = encoder;
    // Read under the same lock that sets the listener, so the encoder starts from the current
    // values and no change is lost between them and the first notice.
    if (muted) *muted = m_muted;
    if (volume) *volume = m_volume;
    // Taken inside the selection mutex, so code that holds the listener mutex must not ask for the
    // selection mutex.
    VnStdLock listeners(m_listenerMutex);
    m_secondListener = listener;
    return true;
}

bool AudioSide::disconnectEncoder(uint64_t encoder) {
    VnStdLock hold(m_selectionMutex);
    // If the source refuses to detach this encoder, the stored encoder and its listener stay in
    // place.
    if (!m_microphone || !encoder || !m_microphone->detachConsumer(encoder)) return false;
    m_encoder = 0;
    VnStdLock listeners(m_listenerMutex);
    m_secondListener = nullptr;
    return true;
}

void AudioSide::waitForMicrophone(const std::shared_ptr<EncoderWaiter>& waiter) {
    VnStdLock hold(m_waiterMutex);
    for (const auto& w : m_waiters) {
        // A waiter already on the list is not added again, so it gets one retry for each round.
        // Weak pointers let a waiter go away while it waits.
        if (w.lock() == waiter) return;
    }
    m_waiters.push_back(waiter);
}

void AudioSide::retryWaitingEncoders() {
    std::vector<std::weak_ptr<EncoderWaiter>> waiters;
    {
        VnStdLock hold(m_waiterMutex);
        // The list is emptied before the calls, so a waiter whose retry fails can call
        // waitForMicrophone again: it joins the next round and does not meet a held mutex or a
        // vector that is being walked.
        waiters.swap(m_waiters);
    }
    for (const auto& w : waiters) {
        if (std::shared_ptr<EncoderWaiter> waiter = w.lock()) waiter->retry();
    }
}

// ---- the machine's sound with a share ----

void AudioSide::setShareSound(bool on) {
    VnStdLock hold(m_selectionMutex);
    m_shareSound = on;
    applyShareSoundLocked();
}

// Takes one encoder at a time; another is refused until the first is detached. Attaching succeeds
// with sharing off too, and the connection is then made when setShareSound turns it on.
bool AudioSide::attachShareSoundEncoder(uint64_t encoder) {
    VnStdLock hold(m_selectionMutex);
    if (!encoder || m_shareSoundEncoder) return false;
    m_shareSoundEncoder = encoder;
    applyShareSoundLocked();
    return true;
}

bool AudioSide::detachShareSoundEncoder(uint64_t encoder) {
    VnStdLock hold(m_selectionMutex);
    // Only the attached encoder can detach itself, so a late call from an earlier one does not cut
    // off its successor.
    if (!encoder || encoder != m_shareSoundEncoder) return false;
    m_shareSoundEncoder = 0;
    applyShareSoundLocked();
    return true;
}

uint64_t AudioSide::shareSoundFeeding() {
    VnStdLock hold(m_selectionMutex);
    return m_shareSoundFeeding;
}

// The grab is made before the connection and the connection goes before the
// grab (the object takes both in the order sent), so the encoder is never
// connected to that output while it has no grab behind it.
void AudioSide::applyShareSoundLocked() {
    const uint64_t io = m_audioIo.load();
    // The encoder that should be fed now, or 0. With encoder 7 attached, turning sharing on makes
    // this 7 while m_shareSoundFeeding is 0, so the grab is enabled and the output connected.
    // Turning it off makes this 0, and the first block undoes both.
    const uint64_t wanted = m_shareSound ? m_shareSoundEncoder : 0;
    if (!io || wanted == m_shareSoundFeeding) return;
    if (m_shareSoundFeeding) {
        m_environment.disconnectIndexed(io, kShareSoundOutput, m_shareSoundFeeding, 0);
        m_environment.controlf(io, "audio_grab\noutput_index %u\nenabled no",
                               static_cast<unsigned>(kShareSoundOutput));
        m_shareSoundFeeding = 0;
    }
    if (wanted) {
        m_environment.controlf(io, "audio_grab\noutput_index %u\nenabled yes",
                               static_cast<unsigned>(kShareSoundOutput));
        m_environment.connectIndexed(io, kShareSoundOutput, wanted, 0);
        m_shareSoundFeeding = wanted;
    }
}

uint64_t AudioSide::connectedEncoder() {
    VnStdLock hold(m_selectionMutex);
    return m_encoder;
}

// ---- reports of the audio I/O object ----

void AudioSide::report(const StatusRecord& record) {
    std::vector<Notice> notices;
    {
        // One report is merged at a time, since the steps of an enumeration share the seen and
        // before flags of the devices. A single record may hold the start, the entries and the end
        // of a list, so the three are handled in that order. The mutex is released before deliver.
        VnStdLock serial(m_reportMutex);
        const AudioDeviceEnumerationStatus& e = record.audioDevices;
        if (e.first) beginEnumeration(&notices);
        if (e.count) mergeEntries(record);
        if (e.last) endEnumeration(&notices);
        audioIoState(record, &notices);
        if (record.microphoneLevel.present) {
            notices.push_back({Notice::LEVEL, 0, record.microphoneLevel.currLevel});
        }
    }
    deliver(notices);
}

void AudioSide::beginEnumeration(std::vector<Notice>* notices) {
    (void)notices;
    // Saves each device's roles for the comparison at the end of the list and clears seen, so that
    // a device the new list does not mention can be told apart.
    VnStdLock hold(m_deviceMutex);
    for (auto& entry : m_devices) {
        AudioDevice& d = *entry.second;
        d.seen = false;
        d.playbackBefore = d.playback;
        d.captureBefore = d.capture;
    }
}

void AudioSide::mergeEntries(const StatusRecord& record) {
    const AudioDeviceEnumerationStatus& e = record.audioDevices;
    // A larger count in the record is cut to kMaxAudioDevices, which bounds the reads from the
    // array.
    const uint32_t count = e.count < kMaxAudioDevices ? e.count : kMaxAudioDevices;
    for (uint32_t i = 0; i < count; ++i) {
        const AudioDeviceEntry& entry = e.devices[i];
        // One byte longer than the field, so a name or guid that fills the field whole still gets
        // a terminator.
        char name[sizeof entry.name + 1];
        char guid[sizeof entry.guid + 1];
        std::memcpy(name, entry.name, sizeof entry.name);
        std::memcpy(guid, entry.guid, sizeof entry.guid);
        name[sizeof entry.name] = '\0';
        guid[sizeof entry.guid] = '\0';
        // Name and guid must both match, so two devices of the same name with different guids stay
        // separate. The report mutex keeps another report from adding the same device between this
        // lookup and the insertion.
        std::shared_ptr<AudioDevice> device = findReported(name, guid);
        if (!device) {
            // The device table's lock is taken without ours: the shell may
            // hold it while it calls in here.
            device = std::make_shared<AudioDevice>(name, guid);
            const int32_t id = m_environment.registerDevice(device.get());
            if (id < 0) continue;  // the device table is full: not listed
            device->setDeviceId(static_cast<uint32_t>(id));
            VnStdLock hold(m_deviceMutex);
            m_devices.emplace(device.get(), device);
        }
        const bool playback = entry.playback != 0;
        const bool capture = entry.capture != 0;
        VnStdLock hold(m_deviceMutex);
        // A list may name a device more than once. An entry with playback only, followed by one
        // with capture only, gives both roles. The first entry of a list replaces the old roles,
        // so one that has been lost does not linger.
        if (device->seen) {
            device->playback = device->playback || playback;
            device->capture = device->capture || capture;
        } else {
            device->playback = playback;
            device->capture = capture;
            device->seen = true;
        }
    }
}

std::shared_ptr<AudioDevice> AudioSide::findReported(const char* name, const char* guid) {
    VnStdLock hold(m_deviceMutex);
    for (const auto& known : m_devices) {
        if (std::strcmp(known.second->name(), name) == 0 &&
            std::strcmp(known.second->guid(), guid) == 0) {
            return known.second;
        }
    }
    return nullptr;
}

// Compares the roles with those saved at the start of the list. A device that had capture only and
// now has both gives a single SINK_ADDED. The caller holds the device mutex.
void AudioSide::announceChanges(AudioDevice& d, std::vector<Notice>* notices) {
    const uint32_t id = d.deviceId();
    if (d.capture != d.captureBefore) {
        notices->push_back({d.capture ? Notice::SOURCE_ADDED : Notice::SOURCE_REMOVED, id, 0.0f});
    }
    if (d.playback != d.playbackBefore) {
        notices->push_back({d.playback ? Notice::SINK_ADDED : Notice::SINK_REMOVED, id, 0.0f});
    }
    // Announced: an end without a new start does not announce it again.
    d.captureBefore = d.capture;
    d.playbackBefore = d.playback;
}

void AudioSide::endEnumeration(std::vector<Notice>* notices) {
    std::vector<std::shared_ptr<AudioDevice>> removed;
    {
        VnStdLock hold(m_deviceMutex);
        for (auto it = m_devices.begin(); it != m_devices.end();) {
            AudioDevice& d = *it->second;
            const uint32_t id = d.deviceId();
            // A list that ends without a new start finds the flag still set from before, so known
            // devices are not taken for removed.
            if (d.seen) {
                announceChanges(d, notices);
                ++it;
                continue;
            }
            // Only roles that were held before are reported as removed, so handlers hear of the
            // loss of just what they had been told about.
            if (d.captureBefore) notices->push_back({Notice::SOURCE_REMOVED, id, 0});
            if (d.playbackBefore) notices->push_back({Notice::SINK_REMOVED, id, 0});
            removed.push_back(it->second);
            // erase gives the next position; the copy in removed keeps the device alive past this
            // point.
            it = m_devices.erase(it);
        }
    }
    // Out of the device table (its lock without ours) before the last
    // reference can go.
    for (const auto& device : removed) {
        m_environment.unregisterDevice(device->deviceId());
        // Cleared because a selection or a caller may still hold the device, and its old number no
        // longer belongs to it.
        device->setDeviceId(kNoDeviceId);
    }
    const auto wasRemoved = [&removed](const DevicePtr& device) {
        for (const auto& r : removed) {
            if (device.get() == r.get()) return true;
        }
        return false;
    };
    VnStdLock hold(m_selectionMutex);
    // Covers the first list, when nothing is chosen yet, as well as the loss of the chosen device.
    // Its removal notice is already queued, so handlers hear of the removal before the new choice.
    if (!m_captureDevice || wasRemoved(m_captureDevice)) {
        setCaptureDeviceLocked(m_default, notices);
    }
    // Playback that was turned off with null also counts as not chosen, so the end of the next
    // list selects the default again.
    if (!m_playbackDevice || wasRemoved(m_playbackDevice)) {
        setPlaybackDeviceLocked(m_default, notices);
    }
}

// Takes over the mute state and volume that the object itself reports. Only differences add
// notices, so repeated equal reports are silent. No command is sent back, since the object already
// has this state.
void AudioSide::audioIoState(const StatusRecord& record, std::vector<Notice>* notices) {
    const AudioIoStatus& io = record.audioIo;
    if (!io.present) return;
    VnStdLock hold(m_selectionMutex);
    if (io.micMuted != m_muted) {
        m_muted = io.micMuted;
        if (m_microphone) m_microphone->storeMuted(m_muted);
        notices->push_back({Notice::MUTED, m_muted ? 1u : 0u, 0.0f});
    }
    if (io.micVolume != m_volume) {
        m_volume = io.micVolume;
        notices->push_back({Notice::VOLUME, m_volume, 0.0f});
    }
}

void AudioSide::diagnosticsFlag(bool on) {
    {
        VnStdLock hold(m_selectionMutex);
        // Dropped before start has run and when the flag has not changed. The mutex is released
        // before deliver, as for the other notices.
        if (!m_microphone || on == m_diagnosticsFlag) return;
        m_diagnosticsFlag = on;
    }
    deliver({{Notice::FLAG, on ? 1u : 0u, 0.0f}});
}

void AudioSide::writeDiagnostics(TextWriter* writer) {
    if (!writer) return;
    DevicePtr playback;
    DevicePtr capture;
    {
        // The shared pointers are copied so that names can be read and written out without holding
        // up selection changes.
        VnStdLock hold(m_selectionMutex);
        playback = m_playbackDevice;
        capture = m_captureDevice;
    }
    char name[128];
    if (playback) {
        playback->getName(name, sizeof name);
        writer->printf("Audio playback device: %s\n", name);
    } else {
        writer->writeString("Audio playback device: none\n");
    }
    m_playback.writeDiagnostics(writer);
    if (capture) {
        capture->getName(name, sizeof name);
        writer->printf("Audio capture device: %s\n", name);
    } else {
        writer->writeString("Audio capture device: none\n");
    }
}

// ---- the microphone source ----

MicrophoneSource::MicrophoneSource(AudioSide& side, MediaControlChannel& control, uint64_t audioIo)
    : MediaSource(control), m_side(side) {
    // The source takes the audio I/O handle from start, including 0 when no object was made.
    setSource(audioIo);
}

void MicrophoneSource::report(const StatusRecord& record) {
    m_side.report(record);
}

// Reports that come with a handle join the same path as the others, which ends in
// AudioSide::report and its mutex.
void MicrophoneSource::sourceReport(uint64_t handle, const StatusRecord& record) {
    (void)handle;
    report(record);
}

// Goes by way of the audio side, which sends the command, keeps its own state and comes back with
// storeMuted, so the two copies of the flag agree.
void MicrophoneSource::setMuted(bool muted) {
    m_side.setMicrophoneMuted(muted);
}

// The audio side holds its selection mutex around attachConsumer and
// detachConsumer, which call these.
void MicrophoneSource::consumerAttached() VN_NO_THREAD_SAFETY_ANALYSIS {
    m_side.applyCaptureDeviceLocked();
}

void MicrophoneSource::consumerDetached() VN_NO_THREAD_SAFETY_ANALYSIS {
    // Losing the consumer turns the device off only if no level monitor is counted.
    m_side.applyCaptureDeviceLocked();
}

}  // namespace Media
}  // namespace ClientCore

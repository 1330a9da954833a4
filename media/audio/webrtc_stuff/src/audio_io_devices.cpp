/*
 * Chooses, opens and watches the capture and playback sides of one audio device, each held in a
 * Side record under m_lock. A choice by name or guid is stored in the side first, then looked up
 * in the device's list and opened; the outcome goes to status and running. Because the choice
 * outlives a failure, watchdog can repeat it after a silent stop, a failed open or a change of the
 * default device. Standby stops playback but keeps its choice. The private helpers that work on a
 * side expect the caller to hold m_lock.
 */
#include "media/audio/webrtc_stuff/audio_io_devices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "media/audio/webrtc_stuff/src/audio_io_internal.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_diagnostics.h"

namespace {

constexpr uint32_t kFailureMs = 900000;

struct ExtraDelay {
    const char* name_substring;
    int ms;
};
// Searched in order by substring; the empty substring matches every name.
const ExtraDelay kExtraDelays[] = {{"CODECUNIT", 40}, {"", 0}};

}  // namespace

// The first row whose substring occurs in the name wins, so a name containing CODECUNIT gives 40
// ms; case matters. openCapture hands the result to audio_io_capture_started.
int audio_io_extra_delay_for_device(const char* name) {
    if (!name) return 0;
    for (const ExtraDelay& d : kExtraDelays) {
        if (std::strstr(name, d.name_substring)) return d.ms;
    }
    return 0;
}

AudioIoDevices::AudioIoDevices(audio_io* io, webrtc::AudioDeviceGeneric* device,
                               uint64_t diagnostics_owner)
    : m_io(io), m_device(device), m_owner(diagnostics_owner) {}

void AudioIoDevices::setCapture(const char* name) {
    // "[unset]" marks a side nobody has chosen for and is ignored as a request. Null is a request:
    // it becomes the empty name, which closes the side.
    if (!m_io || !m_device || (name && std::strcmp(name, "[unset]") == 0)) return;
    VnStdLock hold(m_lock);
    audio_io_capture_seen(m_io);
    select(m_capture, name ? name : "");
}

void AudioIoDevices::setPlayback(const char* name) {
    if (!m_io || !m_device || (name && std::strcmp(name, "[unset]") == 0)) return;
    microlog_printf(audio_io_log(AUDIO_IO_LOG_SPEAKER), "set_playback_device %s\n",
                    name ? name : "");
    VnStdLock hold(m_lock);
    audio_io_playout_seen(m_io);
    select(m_playback, name ? name : "");
}

void AudioIoDevices::select(Side& side, const char* name) {
    microlog* log = audio_io_log(side.capture ? AUDIO_IO_LOG_MIC : AUDIO_IO_LOG_SPEAKER);
    const bool active = side.capture ? m_device->Recording() : m_device->Playing();
    if (active) {
        // Asking again for the running device must not interrupt the sound. "default" is the
        // exception: the word stays the same while the device behind it may have changed.
        if (side.wanted == name && side.running &&
            (side.wanted != "default" || !side.default_changed)) {
            return;
        }
        if (side.capture) {
            microlog_printf(log, "Stop capture device [%s->%s]\n", side.wanted.c_str(), name);
            m_device->StopRecording();
        } else {
            m_device->StopPlayout();
        }
    }
    side.running = false;
    side.by_guid = false;
    // Cut to what a name buffer can hold with its terminator, so that a long name can still equal
    // the one the device returns.
    side.wanted = std::string(name).substr(0, webrtc::kAdmMaxDeviceNameSize - 1);
    side.is_default = side.wanted == "default";
    // Read the default afresh before searching for it. The refresh may set default_changed, which
    // is cleared just below because this selection already uses the new name; left set, it would
    // make the watchdog reopen the side. The refresh covers both sides, and the other side's flag
    // stays for the watchdog.
    if (side.is_default) refreshLocked();
    const std::string search = side.is_default ? side.default_name : side.wanted;
    side.default_changed = false;
    if (search.empty()) {
        // The watchdog selects a side with an empty name again on its runs, so the message is
        // logged just when the status changes.
        if (side.status != "[null]")
            microlog_printf(log, side.capture ? "Capture device set to [null]\n"
                                              : "Playback device set to [null]\n");
        side.status = "[null]";
        return;
    }
    // The choice is stored by now, so the end of standby can open it.
    if (waitsForStandbyEnd(side)) return;
    // A count of zero or a negative one skips the loop and ends in notFound.
    const int16_t count = side.capture ? m_device->RecordingDevices() : m_device->PlayoutDevices();
    for (int16_t i = 0; i < count; i++) {
        char found[webrtc::kAdmMaxDeviceNameSize] = {};
        char guid[webrtc::kAdmMaxGuidSize] = {};
        const int32_t rc = side.capture ? m_device->RecordingDeviceName(i, found, guid)
                                        : m_device->PlayoutDeviceName(i, found, guid);
        if (!side.capture) printf("..check %d/%d : %s [%s]\n", i, count, found, guid);
        // The whole name must match, and of two devices with the same name the first is opened.
        if (rc == 0 && search == found) {
            // The result can be ignored: after a failure running stays false, which is what makes
            // the watchdog try again.
            open(side, static_cast<uint16_t>(i), found);
            return;
        }
    }
    notFound(side, search);
}

void AudioIoDevices::setCaptureGuid(const char* guid) {
    if (!m_io || !m_device || !guid) return;
    VnStdLock hold(m_lock);
    // Returns early so that repeating the guid in use does not interrupt recording.
    if (m_device->Recording() && m_capture.by_guid && m_capture.wanted == guid && m_capture.running)
        return;
    microlog_printf(audio_io_log(AUDIO_IO_LOG_MIC), "Stop capture device [guid]\n");
    selectGuid(m_capture, guid);
}

void AudioIoDevices::setPlaybackGuid(const char* guid) {
    if (!m_io || !m_device || !guid) return;
    VnStdLock hold(m_lock);
    selectGuid(m_playback, guid);
}

// Unlike select, this stops the side whatever its state. by_guid makes the watchdog and the end of
// standby repeat the choice as a guid, and with is_default off a change of the system's default
// leaves the side alone.
void AudioIoDevices::selectGuid(Side& side, const char* guid) {
    if (side.capture) {
        audio_io_capture_seen(m_io);
        m_device->StopRecording();
    } else {
        audio_io_playout_seen(m_io);
        m_device->StopPlayout();
    }
    side.running = false;
    side.wanted = std::string(guid).substr(0, webrtc::kAdmMaxGuidSize - 1);
    side.by_guid = true;
    side.is_default = false;
    if (waitsForStandbyEnd(side)) return;
    const int16_t count = side.capture ? m_device->RecordingDevices() : m_device->PlayoutDevices();
    for (int16_t i = 0; i < count; i++) {
        char name[webrtc::kAdmMaxDeviceNameSize] = {};
        char found[webrtc::kAdmMaxGuidSize] = {};
        const int32_t rc = side.capture ? m_device->RecordingDeviceName(i, name, found)
                                        : m_device->PlayoutDeviceName(i, name, found);
        if (rc == 0 && side.wanted == found) {
            open(side, static_cast<uint16_t>(i), name);
            return;
        }
    }
    notFound(side, side.wanted);
}

// Capture does not wait, as standby concerns playback alone.
bool AudioIoDevices::waitsForStandbyEnd(Side& side) {
    if (side.capture || !m_playbackStandby) return false;
    side.status = "Idle";
    return true;
}

void AudioIoDevices::setPlaybackStandby(bool standby) {
    if (!m_io || !m_device) return;
    VnStdLock hold(m_lock);
    if (standby == m_playbackStandby) return;
    m_playbackStandby = standby;
    microlog_printf(audio_io_log(AUDIO_IO_LOG_SPEAKER), "Playback standby %s\n",
                    standby ? "on" : "off");
    if (standby) {
        audio_io_playout_seen(m_io);
        m_device->StopPlayout();
        // wanted and by_guid are left as they are, since the branch for the end of standby needs
        // them to open the same device again.
        m_playback.running = false;
        m_playback.status = "Idle";
        return;
    }
    if (m_playback.wanted == "[unset]") return;
    // A copy, because the selection assigns to m_playback.wanted.
    const std::string wanted = m_playback.wanted;
    if (m_playback.by_guid)
        selectGuid(m_playback, wanted.c_str());
    else
        select(m_playback, wanted.c_str());
}

void AudioIoDevices::open(Side& side, uint16_t index, const char* name) {
    if (side.capture)
        openCapture(index, name);
    else
        openPlayback(index, name);
}

// The side was marked as not running before the search, so the watchdog repeats it and finds a
// device that is plugged in later. The value 1 sets this case apart from the failures in
// openFailed, which carry 4 for setting the device, 3 for initialising and 2 for starting.
void AudioIoDevices::notFound(Side& side, const std::string& search) {
    microlog_printf(
        audio_io_log(side.capture ? AUDIO_IO_LOG_MIC : AUDIO_IO_LOG_SPEAKER),
        side.capture ? "Could not find capture device %s\n" : "could not find playback device %s\n",
        search.c_str());
    media_diagnostics_set(
        m_owner, side.capture ? MEDIA_DIAG_MICROPHONE_INIT_FAILED : MEDIA_DIAG_SPEAKER_INIT_FAILED,
        3, 1, kFailureMs);
    side.status = "Device not found";
}

// The device wants these steps in this order: select, initialise, start. The first failure ends
// the attempt through openFailed with running still false; the range and the counters of a good
// start are touched after StartRecording succeeds, apart from the provisional range and the mute
// check.
bool AudioIoDevices::openCapture(uint16_t index, const char* name) {
    microlog* log = audio_io_log(AUDIO_IO_LOG_MIC);
    auto fail = [&](const char* what, int32_t rc, uint32_t value)
                    VN_REQUIRES(m_lock) { return openFailed(m_capture, what, rc, value); };
    // A start that failed leaves recording initialised, and an initialised
    // device refuses a new selection: stopping first lets the next attempt
    // (or the watchdog's) succeed.
    m_device->StopRecording();
    int32_t rc = m_device->SetRecordingDevice(index);
    if (rc != 0) return fail("SetRecordingDevice", rc, 4);
    rc = m_device->InitRecording();
    if (rc != 0) return fail("InitRecording", rc, 3);
    // A provisional range of 0 to 255, used until queryMicRangeLocked gets the device's own.
    m_agcMin = 0;
    m_agcMax = 255;
    audio_io_set_mic_range(m_io, m_agcMin, m_agcMax);
    bool mute_available = false;
    // Both the call and its answer must be positive; pollMicState reads the mute switch on the
    // strength of this flag.
    m_micMuteAvailable = m_device->MicrophoneMuteIsAvailable(mute_available) == 0 && mute_available;
    rc = m_device->StartRecording();
    if (rc != 0) return fail("StartRecording", rc, 2);
    microlog_printf(log, "StartRecording OK [%s]\n", name);
    // Set before the range query below, which returns at once for a side that is not running.
    m_capture.running = true;
    m_capture.starts++;
    m_capture.status = name;
    media_diagnostics_set(m_owner, MEDIA_DIAG_MICROPHONE_INIT_FAILED, 0, 0, 500);
    audio_io_capture_started(m_io, audio_io_extra_delay_for_device(name));
    // Forget the range of the previous device, or queryMicRangeLocked would return without asking
    // the new one.
    m_micRangeKnown = false;
    queryMicRangeLocked();
    return true;
}

bool AudioIoDevices::openPlayback(uint16_t index, const char* name) {
    microlog* log = audio_io_log(AUDIO_IO_LOG_SPEAKER);
    auto fail = [&](const char* what, int32_t rc, uint32_t value)
                    VN_REQUIRES(m_lock) { return openFailed(m_playback, what, rc, value); };
    m_device->StopPlayout();  // as for capture: undo a half-done start
    int32_t rc = m_device->SetPlayoutDevice(index);
    if (rc != 0) return fail("SetPlayoutDevice", rc, 4);
    rc = m_device->InitPlayout();
    if (rc != 0) return fail("InitPlayout", rc, 3);
    rc = m_device->StartPlayout();
    if (rc != 0) return fail("StartPlayout", rc, 2);
    microlog_printf(log, "StartPlayout ok [%s]\n", name);
    m_playback.running = true;
    m_playback.starts++;
    m_playback.status = name;
    media_diagnostics_set(m_owner, MEDIA_DIAG_SPEAKER_INIT_FAILED, 0, 0, 500);
    audio_io_playout_started(m_io);
    return true;
}

// The result is false in every case, so that callers can return it directly. With rc -1 from
// InitRecording the status reads "InitRecording failed (-1)"; for playback the number goes to the
// log alone.
bool AudioIoDevices::openFailed(Side& side, const char* what, int32_t rc, uint32_t value) {
    microlog_printf(audio_io_log(side.capture ? AUDIO_IO_LOG_MIC : AUDIO_IO_LOG_SPEAKER),
                    "%s failed (%d)\n", what, rc);
    side.status = std::string(what) + " failed";
    if (side.capture) side.status += " (" + std::to_string(rc) + ")";
    media_diagnostics_set(
        m_owner, side.capture ? MEDIA_DIAG_MICROPHONE_INIT_FAILED : MEDIA_DIAG_SPEAKER_INIT_FAILED,
        3, value, kFailureMs);
    return false;
}

// AudioIoHost::periodicRun calls this right after refreshDefaults, so a changed default is acted
// on in the same run.
void AudioIoDevices::watchdog() {
    if (!m_io || !m_device) return;
    VnStdLock hold(m_lock);
    watchSide(m_capture);
    watchSide(m_playback);
}

// Works in two steps. A running side whose last samples are over 5 seconds old is stopped and
// marked as not running; then a side that is not running, or whose default has changed, is
// selected again. A silent device is thus stopped and reopened within one call.
void AudioIoDevices::watchSide(Side& side) {
    constexpr uint64_t kSilentUs = 5000000;
    const audio_io_counters c = audio_io_get_counters(m_io);
    const uint64_t last = side.capture ? c.last_capture_time_us : c.last_playout_time_us;
    const uint64_t now = audio_io_now_us(m_io);
    const uint32_t kind = side.capture ? MEDIA_DIAG_MICROPHONE_STOPPED : MEDIA_DIAG_SPEAKER_STOPPED;
    // now > last protects the unsigned subtraction, which would wrap to a huge gap if a callback
    // stamped a later time. With last at 10000000, a now of 15000000 is still accepted and
    // 15000001 triggers the restart.
    if (side.running && now > last && now - last > kSilentUs) {
        microlog_printf(audio_io_log(side.capture ? AUDIO_IO_LOG_MIC : AUDIO_IO_LOG_SPEAKER),
                        side.capture ? "restart microphone; last samples %d us; %u since restart\n"
                                     : "restart speaker; last samples %d us; %u since restart\n",
                        static_cast<int>(std::min<uint64_t>(now - last, INT32_MAX)),
                        side.capture ? c.mic_blocks_since_restart : c.spk_blocks_since_restart);
        if (audio_io_diagnostics_enabled(m_io)) media_diagnostics_set(m_owner, kind, 3, 0, 600000);
        if (side.capture)
            m_device->StopRecording();
        else
            m_device->StopPlayout();
        side.running = false;
        side.restarts++;
    } else if (side.restarts > 0 && audio_io_diagnostics_enabled(m_io) &&
               (side.capture ? c.mic_blocks_since_restart : c.spk_blocks_since_restart) > 10) {
        media_diagnostics_set(m_owner, kind, 0, 0, 2000);  // the restart took
    }
    // In standby playback is stopped on purpose and must not be reopened here.
    if (!side.capture && m_playbackStandby) return;
    if ((!side.running || (side.is_default && side.default_changed)) && side.wanted != "[unset]") {
        const std::string wanted = side.wanted;
        if (side.by_guid)
            selectGuid(side, wanted.c_str());
        else
            select(side, wanted.c_str());
    }
}

// The choice in wanted is kept, so a later watchdog run would open the side again. The host calls
// this just before it deletes the object.
void AudioIoDevices::stopCapture() {
    VnStdLock hold(m_lock);
    if (!m_device) return;
    m_device->StopRecording();
    m_capture.status = "Stopped";
    m_capture.running = false;
}

void AudioIoDevices::stopPlayback() {
    VnStdLock hold(m_lock);
    if (!m_device) return;
    m_device->StopPlayout();
    m_playback.status = "Stopped";
    m_playback.running = false;
}

void AudioIoDevices::refreshDefaults() {
    VnStdLock hold(m_lock);
    refreshLocked();
}

void AudioIoDevices::refreshLocked() {
    if (!m_device) return;
    for (Side* side : {&m_playback, &m_capture}) {
        char name[webrtc::kAdmMaxDeviceNameSize] = {};
        char guid[webrtc::kAdmMaxGuidSize] = {};
        const int32_t rc =
            side->capture ? m_device->RecordingDeviceName(webrtc::kDefaultDeviceIndex, name, guid)
                          : m_device->PlayoutDeviceName(webrtc::kDefaultDeviceIndex, name, guid);
        // A failed read keeps the last known name; clearing it would look like a change of device.
        if (rc != 0) continue;
        if (side->default_name != name) {
            // Stays set until select uses the new name, so a change is not lost between two
            // watchdog runs.
            side->default_changed = true;
            side->default_name = name;
        }
    }
}

AudioIoDevices::Status AudioIoDevices::status() {
    // One lock for the whole copy, so that the fields belong to the same moment.
    VnStdLock hold(m_lock);
    Status s;
    s.wanted_capture = m_capture.wanted;
    s.wanted_playback = m_playback.wanted;
    s.default_capture = m_capture.default_name;
    s.default_playback = m_playback.default_name;
    s.capture_status = m_capture.status;
    s.playback_status = m_playback.status;
    s.capture_running = m_capture.running;
    s.playout_running = m_playback.running;
    s.capture_is_default = m_capture.is_default;
    s.playback_is_default = m_playback.is_default;
    s.default_capture_changed = m_capture.default_changed;
    s.default_playback_changed = m_playback.default_changed;
    s.capture_starts = m_capture.starts;
    s.playout_starts = m_playback.starts;
    s.capture_restarts = m_capture.restarts;
    s.playout_restarts = m_playback.restarts;
    s.capture_by_guid = m_capture.by_guid;
    s.playback_by_guid = m_playback.by_guid;
    s.mic_range_known = m_micRangeKnown;
    s.agc_min_level = m_agcMin;
    s.agc_max_level = m_agcMax;
    s.mic_range_attempts = m_micRangeAttempts;
    s.enumerations = m_enumerations;
    s.enumerations_done = m_enumerationsDone;
    s.devices_listed = m_devicesListed;
    return s;
}

// A maximum of 0 asks for the number of devices; otherwise records is filled with playback entries
// first, then capture. With 2 playback and 3 capture devices, 0 returns 5, and a maximum of 4
// gives 2 of each when all names can be read.
int AudioIoDevices::enumerate(audio_device_entry* records, int maximum) {
    VnStdLock hold(m_lock);
    m_enumerations++;
    const int16_t p = m_device ? std::max<int16_t>(m_device->PlayoutDevices(), 0) : 0;
    const int16_t r = m_device ? std::max<int16_t>(m_device->RecordingDevices(), 0) : 0;
    // Done before the check for a device, so that having none is reported as no speaker and no
    // microphone.
    if (audio_io_diagnostics_enabled(m_io)) {
        media_diagnostics_set(m_owner, MEDIA_DIAG_NO_SPEAKER, p == 0 ? 2 : 0, 0,
                              p == 0 ? 10000 : 500);
        media_diagnostics_set(m_owner, MEDIA_DIAG_NO_MICROPHONE, r == 0 ? 2 : 0, 0,
                              r == 0 ? 10000 : 500);
    }
    if (!m_device) return 0;
    refreshLocked();
    if (maximum == 0) return p + r;
    if (!records || maximum < 0) return 0;
    microlog_printf(audio_io_log(AUDIO_IO_LOG_AUDIO), "enumerate devices %d play %d record\n", p,
                    r);
    int written = 0;
    for (const Side* side : {&m_playback, &m_capture}) {
        const int16_t count = side->capture ? r : p;
        for (int16_t i = 0; i < count && written < maximum; i++) {
            audio_device_entry& e = records[written];
            std::memset(&e, 0, sizeof(e));
            const int32_t rc = side->capture ? m_device->RecordingDeviceName(i, e.name, e.guid)
                                             : m_device->PlayoutDeviceName(i, e.name, e.guid);
            // written does not advance, so the next device reuses this record and the list has no
            // gaps. The result can therefore be lower than the count given for a maximum of 0.
            if (rc != 0) continue;
            e.name[sizeof(e.name) - 1] = '\0';
            e.guid[sizeof(e.guid) - 1] = '\0';
            e.sample_rate_hint = 16000;
            // Compared by name, so devices sharing the default's name are all flagged.
            const uint8_t is_default = side->default_name == e.name ? 1 : 0;
            if (side->capture) {
                e.capture = 1;
                e.default_capture = is_default;
            } else {
                e.playback = 1;
                e.default_playback = is_default;
            }
            written++;
        }
    }
    m_enumerationsDone++;
    m_devicesListed = static_cast<uint32_t>(written);
    return written;
}

void AudioIoDevices::queryMicRange() {
    VnStdLock hold(m_lock);
    queryMicRangeLocked();
}

// Tried when capture opens and again from the host's periodic run until both limits are read;
// after that it returns at once. A failed try leaves the provisional range in force.
void AudioIoDevices::queryMicRangeLocked() {
    if (m_micRangeKnown) return;
    m_micRangeAttempts++;
    uint32_t max = 0, min = 0;
    if (!m_device || !m_capture.running || m_device->MaxMicrophoneVolume(max) != 0 ||
        m_device->MinMicrophoneVolume(min) != 0)
        return;
    m_agcMin = min;
    m_agcMax = max;
    audio_io_set_mic_range(m_io, min, max);
    microlog_printf(audio_io_log(AUDIO_IO_LOG_MIC), "got mic volume range %u->%u (%u attempts)\n",
                    min, max, m_micRangeAttempts);
    m_micRangeKnown = true;
}

// The result tells whether the mute switch was read, not whether volume was set. Outputs that
// could not be read keep the caller's values.
bool AudioIoDevices::pollMicState(float* volume, bool* muted) {
    VnStdLock hold(m_lock);
    bool read = false;
    if (m_device && m_capture.running) {
        uint32_t level = 50;
        // The level is scaled to the device's maximum: 51 of 255 gives 0.2. The test for 0
        // prevents a division by zero.
        if (volume && m_micRangeKnown && m_agcMax != 0 && m_device->MicrophoneVolume(level) == 0)
            *volume = static_cast<float>(level) / static_cast<float>(m_agcMax);
        bool state = false;
        if (m_micMuteAvailable && m_device->MicrophoneMute(state) == 0) {
            audio_io_set_mic_muted(m_io, state);
            if (muted) *muted = state;
            read = true;
        }
    }
    // Raw silence counts as muted even if the switch says otherwise or could not be read; the
    // return value does not change.
    if (muted && audio_io_get_counters(m_io).raw_silent) *muted = true;
    return read;
}

void AudioIoDevices::setMute(bool mute) {
    {
        VnStdLock hold(m_lock);
        if (!m_device) return;
        // Set, undo and set again: some drivers only notice a change.
        m_device->SetMicrophoneMute(mute);
        m_device->SetMicrophoneMute(!mute);
        // The last of the three calls decides: if it fails, the recorded mute state stays as it
        // was.
        if (m_device->SetMicrophoneMute(mute) == 0) audio_io_set_mic_muted(m_io, mute);
    }
    if (audio_io_echo_detected(m_io)) {
        printf("webrtc_audio_io_wrapper: might be echo when unmuted; reiniting AEC\n");
        audio_io_request_reinit(m_io, AUDIO_IO_REINIT_ECHO_ON_UNMUTE);
    }
}

void AudioIoDevices::setMicVolume(float fraction) {
    VnStdLock hold(m_lock);
    bool available = false;
    if (!m_device || !m_capture.running || m_device->MicrophoneVolumeIsAvailable(available) != 0 ||
        !available)
        return;
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    uint32_t max = 0;
    if (m_device->MaxMicrophoneVolume(max) != 0) return;
    // The fraction is dropped in the cast: half of a maximum of 255 is 127.5 and becomes 127.
    m_device->SetMicrophoneVolume(static_cast<uint32_t>(static_cast<float>(max) * fraction));
}

// False means the state could not be read, and *muted is then left untouched.
bool AudioIoDevices::speakerMuted(bool* muted) {
    VnStdLock hold(m_lock);
    bool state = false;
    if (!m_device || !m_playback.running || m_device->SpeakerMute(state) != 0) return false;
    if (muted) *muted = state;
    return true;
}

// Both outputs are written on success alone and either pointer may be null. A maximum of 0 counts
// as a failure, so a caller can divide by it after true.
bool AudioIoDevices::speakerVolume(uint32_t* volume, uint32_t* max_volume) {
    VnStdLock hold(m_lock);
    bool available = false;
    uint32_t v = 0, max = 0;
    if (!m_device || !m_playback.running || m_device->SpeakerVolumeIsAvailable(available) != 0 ||
        !available || m_device->SpeakerVolume(v) != 0 || m_device->MaxSpeakerVolume(max) != 0 ||
        max == 0)
        return false;
    if (volume) *volume = v;
    if (max_volume) *max_volume = max;
    return true;
}

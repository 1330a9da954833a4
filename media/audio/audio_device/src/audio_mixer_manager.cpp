/*
 * Finds, for each mixer the driver reports, a speaker line and a microphone line together with
 * their volume, mute and boost controls, then reads and sets those controls on one chosen mixer
 * per direction. Enumeration fills two tables indexed by mixer number, and opening a side stores a
 * mixer number in m_outputMixer or m_inputMixer only when its table entry is marked valid, so
 * enumeration has to come before opening. Later calls take the stored number, look up the control
 * ID in the table and go to the driver with both. The methods that open, close or set hold m_lock,
 * while many getters read the stored state without it. Results are 0 for success and -1 for
 * failure, with the value itself passed back through a reference.
 */
#include "media/audio/audio_device/audio_mixer_manager.h"

#include <cstdio>
#include <string>

#include "media/audio/audio_device/trace.h"
#include "platform/audio/audio_error.h"

namespace webrtc {
inline namespace vn {

using VnAudio::Direction;
using VnAudio::MixerControl;
using VnAudio::MixerLine;
using VnAudio::WaveTarget;

// Uses m_id from the surrounding object, so it works only inside member functions. It is undefined
// again at the end of the namespace.
#define MIXER_TRACE(level, ...) Trace::Add(level, kTraceAudioDevice, m_id, __VA_ARGS__)

AudioMixerManager::AudioMixerManager(int32_t id, VnAudio::WaveDriver& driver)
    : m_id(id), m_driver(driver) {
    MIXER_TRACE(kTraceMemory, "%s constructed", "webrtc::AudioMixerManager::AudioMixerManager");
}

AudioMixerManager::~AudioMixerManager() {
    MIXER_TRACE(kTraceMemory, "%s destructed", "webrtc::AudioMixerManager::~AudioMixerManager");
    Close();
}

// Forgets which mixers are open but keeps both tables, so a side can be opened again without
// another enumeration. CloseSpeaker and CloseMicrophone differ here, since they also wipe the
// entry of the mixer they close.
int32_t AudioMixerManager::Close() {
    VnStdLock guard(m_lock);
    m_outputMixer = kNone;
    m_inputMixer = kNone;
    return 0;
}

// Wipes the table entry as well as the selection, so opening the same mixer again fails until
// EnumerateSpeakers has refilled it. Closing a side that is not open returns -1.
int32_t AudioMixerManager::CloseSpeaker() {
    VnStdLock guard(m_lock);
    // The exchange reads the old number and marks the side closed in one step, which leaves the
    // number available for clearing the entry below.
    const uint32_t mixer = m_outputMixer.exchange(kNone);
    if (mixer == kNone) {
        return -1;
    }
    clearSpeaker(mixer);
    return 0;
}

// Works as CloseSpeaker does for the capture side: the entry is wiped, so EnumerateMicrophones
// must run before this mixer can be opened again.
int32_t AudioMixerManager::CloseMicrophone() {
    VnStdLock guard(m_lock);
    const uint32_t mixer = m_inputMixer.exchange(kNone);
    if (mixer == kNone) {
        return -1;
    }
    clearMicrophone(mixer);
    return 0;
}

// Resets one entry to "nothing found". The flags, not the IDs, tell whether a control exists, so
// code must test the flag before it uses an ID. Numbers outside the table are ignored.
void AudioMixerManager::clearSpeaker(uint32_t mixer) {
    if (mixer >= kMaxMixers) {
        return;
    }
    SpeakerEntry& e = m_speakers[mixer];
    e.valid = e.volume = e.mute = false;
    e.lineId = e.volumeId = e.muteId = 0;
}

void AudioMixerManager::clearMicrophone(uint32_t mixer) {
    if (mixer >= kMaxMixers) {
        return;
    }
    MicrophoneEntry& e = m_microphones[mixer];
    e.valid = e.volume = e.mute = e.onOff = false;
    e.lineId = e.volumeId = e.muteId = e.onOffId = 0;
}

// Only writes the mixers and their destination lines to the trace; neither table changes. A mixer
// whose name or destinations can't be read is skipped, and mixers beyond kMaxMixers are left out
// rather than treated as an error, so the result is 0 in every case.
int32_t AudioMixerManager::EnumerateAll() {
    const uint32_t n = m_driver.mixerCount();
    for (uint32_t m = 0; m < n && m < kMaxMixers; ++m) {
        std::string name;
        std::vector<MixerLine> dests;
        if (m_driver.mixerName(m, &name) != 0 || m_driver.destinations(m, &dests) != 0) {
            continue;
        }
        MIXER_TRACE(kTraceInfo, "===============================================================");
        MIXER_TRACE(kTraceInfo, "Mixer ID %u:", m);
        MIXER_TRACE(kTraceInfo, "product name         : %s", name.c_str());
        MIXER_TRACE(kTraceInfo, "count of destinations: %u (+)",
                    static_cast<unsigned>(dests.size()));
        for (const MixerLine& d : dests) {
            MIXER_TRACE(kTraceInfo, "> Destination Line ID %u:", d.id);
            MIXER_TRACE(kTraceInfo, "# audio source lines   : %u (+)", d.sources);
            MIXER_TRACE(kTraceInfo, "# controls             : %u (*)", d.controls);
            MIXER_TRACE(kTraceInfo, "full name              : %s", d.name.c_str());
        }
    }
    return 0;
}

// Turns a driver error into a trace line and false. Some callers ignore the result and go by the
// contents of the list instead.
bool AudioMixerManager::readLineControls(uint32_t mixer, uint32_t lineId,
                                         std::vector<MixerControl>& out) const {
    const int rc = m_driver.controls(mixer, lineId, &out);
    if (rc != 0) {
        MIXER_TRACE(kTraceWarning,
                    "mixerGetLineControls(MIXER_GETLINECONTROLSF_ALL) failed  (err=%d)", rc);
        return false;
    }
    return true;
}

// Takes the first usable speaker or headphone destination and stops there, so later candidates on
// the same mixer are not looked at. The mixer number indexes m_speakers unchecked;
// EnumerateSpeakers keeps it in range by refusing counts above kMaxMixers.
bool AudioMixerManager::findSpeaker(uint32_t mixer) {
    std::vector<MixerLine> dests;
    int rc = m_driver.destinations(mixer, &dests);
    if (rc != 0) {
        MIXER_TRACE(kTraceWarning, "mixerGetDevCaps() failed (err=%d)", rc);
        return false;
    }
    if (dests.empty()) {
        MIXER_TRACE(kTraceError, "invalid number of mixer destinations");
        return false;
    }
    std::string name;
    (void)m_driver.mixerName(mixer, &name);
    MIXER_TRACE(kTraceInfo, "[mixerID=%d] %s: ", static_cast<int>(mixer), name.c_str());
    for (const MixerLine& d : dests) {
        // A speaker line must have controls of its own, because only the destination's controls
        // are searched here. findMicrophone leaves that condition out, since its controls may sit
        // on a source line.
        const bool usable = d.controls > 0 && d.sources > 0 &&
                            (d.flags & VnAudio::kMixerLineActive) &&
                            !(d.flags & VnAudio::kMixerLineDisconnected);
        if (!usable ||
            (d.type != VnAudio::kMixerDstSpeakers && d.type != VnAudio::kMixerDstHeadphones)) {
            continue;
        }
        MIXER_TRACE(kTraceInfo, "found valid speaker/headphone (name: %s, ID: %u)", d.name.c_str(),
                    d.id);
        SpeakerEntry& e = m_speakers[mixer];
        e.lineId = d.id;
        // The line counts as valid before its controls are read. If that read fails, the speaker
        // can still be opened, but volume and mute are reported as unavailable.
        e.valid = true;
        std::vector<MixerControl> controls;
        if (readLineControls(mixer, d.id, controls)) {
            for (const MixerControl& c : controls) {
                if (c.type == VnAudio::kMixerControlVolume) {
                    MIXER_TRACE(kTraceInfo, "found volume control (name: %s, ID: %u)",
                                c.name.c_str(), c.id);
                    e.volumeId = c.id;
                    // The flag is set after the ID, so a reader that sees the flag finds the ID
                    // already stored. If a line has several volume controls, the last one listed
                    // wins.
                    e.volume = true;
                } else if (c.type == VnAudio::kMixerControlMute) {
                    MIXER_TRACE(kTraceInfo, "found mute control (name: %s, ID: %u)", c.name.c_str(),
                                c.id);
                    e.muteId = c.id;
                    e.mute = true;
                }
            }
        }
        return true;
    }
    MIXER_TRACE(kTraceInfo, "unable to find a valid speaker destination line");
    return false;
}

// Rebuilds the whole speaker table. It returns -1 when there are too many mixers or when no mixer
// has a usable line, which includes the case of no mixers at all.
int32_t AudioMixerManager::EnumerateSpeakers() {
    MIXER_TRACE(kTraceInfo, "%s", "webrtc::AudioMixerManager::EnumerateSpeakers");
    const uint32_t n = m_driver.mixerCount();
    // This check comes before the clearing, so a refused enumeration leaves the earlier table as
    // it was.
    if (n > kMaxMixers) {
        return -1;
    }
    MIXER_TRACE(kTraceInfo, "#mixer devices: %u", n);
    // Clears all kMaxMixers entries, not just the first n, so that a mixer which has since
    // disappeared does not stay marked as valid.
    for (uint32_t m = 0; m < kMaxMixers; ++m) {
        clearSpeaker(m);
    }
    bool any = false;
    for (uint32_t m = 0; m < n; ++m) {
        // The call stands to the left of || on purpose: with the operands swapped, the first
        // success would short-circuit the rest and leave later mixers without an entry.
        any = findSpeaker(m) || any;
    }
    if (!any) {
        MIXER_TRACE(kTraceWarning, "failed to locate any valid speaker line");
        return -1;
    }
    return 0;
}

// Files a line's controls into the mixer's entry by type. Where several controls match the same
// slot, the last one wins, also across repeated calls for several microphone sources. withBoolean
// lets plain Boolean controls count as the on/off control that the boost methods use;
// findMicrophone asks for that only when it records a destination's own controls.
void AudioMixerManager::recordMicControls(uint32_t mixer, const std::vector<MixerControl>& controls,
                                          bool withBoolean) {
    MicrophoneEntry& e = m_microphones[mixer];
    for (const MixerControl& c : controls) {
        if (c.type == VnAudio::kMixerControlOnOff || c.type == VnAudio::kMixerControlLoudness ||
            (withBoolean && c.type == VnAudio::kMixerControlBoolean)) {
            MIXER_TRACE(kTraceInfo, "found on/off control (name: %s, ID: %u)", c.name.c_str(),
                        c.id);
            e.onOffId = c.id;
            e.onOff = true;
        } else if (c.type == VnAudio::kMixerControlMute) {
            MIXER_TRACE(kTraceInfo, "found mute control (name: %s, ID: %u)", c.name.c_str(), c.id);
            e.muteId = c.id;
            e.mute = true;
        } else if (c.type == VnAudio::kMixerControlVolume) {
            MIXER_TRACE(kTraceInfo, "found volume control (name: %s, ID: %u)", c.name.c_str(),
                        c.id);
            e.volumeId = c.id;
            e.volume = true;
        }
    }
}

// Settles the first wave-in destination of a mixer that leads to microphone
// controls: through its sources when it has no controls of its own, through
// the source a lone multiplexer selects, or through its own controls.
bool AudioMixerManager::findMicrophone(uint32_t mixer) {
    std::vector<MixerLine> dests;
    int rc = m_driver.destinations(mixer, &dests);
    if (rc != 0 || dests.empty()) {
        MIXER_TRACE(kTraceError, "invalid number of mixer destinations");
        return false;
    }
    MicrophoneEntry& e = m_microphones[mixer];
    for (const MixerLine& d : dests) {
        // The number of controls is not tested, because a destination without any is handled below
        // through its sources.
        const bool usable = d.sources > 0 && (d.flags & VnAudio::kMixerLineActive) &&
                            !(d.flags & VnAudio::kMixerLineDisconnected);
        if (!usable || d.type != VnAudio::kMixerDstWaveIn) {
            continue;
        }
        MIXER_TRACE(kTraceInfo, "found valid Wave In destination (name: %s, ID: %u)",
                    d.name.c_str(), d.id);
        // lineId stays the destination's ID even when the controls recorded later belong to a
        // source line. volumeControl relies on this and searches the destination first, then its
        // sources.
        e.lineId = d.id;
        e.valid = true;
        std::vector<MixerControl> controls;
        std::vector<MixerLine> sources;
        (void)readLineControls(mixer, d.id, controls);
        (void)m_driver.sources(mixer, d.id, &sources);
        // A failed control read that leaves the list empty takes this path too, because the result
        // of readLineControls was ignored.
        if (controls.empty()) {
            MIXER_TRACE(kTraceInfo, "this destination has no controls => must control source");
            for (const MixerLine& s : sources) {
                if (s.type != VnAudio::kMixerSrcMicrophone) {
                    continue;
                }
                MIXER_TRACE(kTraceInfo, "found microphone source ( name: %s, ID: %u)",
                            s.name.c_str(), s.id);
                std::vector<MixerControl> own;
                if (readLineControls(mixer, s.id, own)) {
                    recordMicControls(mixer, own, false);
                }
            }
            // Returns true even if no microphone source was found. The destination is then valid
            // and can be opened, but has no volume, mute or boost control.
            return true;
        }
        // A lone multiplexer has no level of its own to set; it only picks a source, so the
        // controls are taken from the source it currently selects. The choice is read once, during
        // enumeration, so a later switch of the multiplexer is not noticed until the next
        // EnumerateMicrophones.
        if (controls.size() == 1 && controls[0].type == VnAudio::kMixerControlMux) {
            uint32_t selected = 0;
            if (GetSelectedMuxSource(mixer, controls[0].id, controls[0].items, selected) != 0) {
                MIXER_TRACE(kTraceError, "failed to detect which source to control");
                // The destination stays valid without controls when the selection can't be read,
                // for example when the multiplexer has more than kMaxMultipleItems items.
                return true;
            }
            // The selection comes from the multiplexer's item count, which need not match the
            // number of sources returned, so it is checked before indexing. On a mismatch the
            // search moves on to the next destination.
            if (selected >= sources.size()) {
                continue;
            }
            const MixerLine& s = sources[selected];
            const bool live = s.controls > 0 && (s.flags & VnAudio::kMixerLineActive) &&
                              !(s.flags & VnAudio::kMixerLineDisconnected);
            if (!live) {
                continue;
            }
            // A source of another type is only reported. Its controls are still recorded, since it
            // is the one that feeds the capture line.
            if (s.type != VnAudio::kMixerSrcMicrophone) {
                MIXER_TRACE(kTraceInfo, "component type         : 0x%x ", s.type);
                MIXER_TRACE(kTraceWarning,
                            "the selected (to be controlled) source is not a microphone type");
            }
            std::vector<MixerControl> own;
            (void)readLineControls(mixer, s.id, own);
            MIXER_TRACE(kTraceInfo, "MUX selection is %u [0,%u]", selected, controls[0].items - 1);
            recordMicControls(mixer, own, false);
            return true;
        }
        // The destination's own controls are used only when exactly one source feeds it. With
        // several sources, or none, the line stays valid but no controls are recorded.
        if (sources.size() == 1) {
            const MixerLine& s = sources[0];
            if (s.type == VnAudio::kMixerSrcMicrophone) {
                MIXER_TRACE(kTraceInfo, s.controls > 0
                                            ? "microphone source controls will not be controlled"
                                            : "microphone source has no controls => use master "
                                              "controls instead");
            } else {
                MIXER_TRACE(kTraceInfo, "component type         : 0x%x ", s.type);
                MIXER_TRACE(kTraceWarning,
                            "the connected (to be controlled) source is not a microphone type");
            }
            // Passes true so that a Boolean control on the destination counts as the on/off
            // control, unlike in the two source paths above.
            recordMicControls(mixer, controls, true);
        } else {
            MIXER_TRACE(kTraceError, "failed to locate valid microphone controls for this mixer");
        }
        return true;
    }
    MIXER_TRACE(kTraceInfo, "unable to find a valid microphone destination line");
    return false;
}

// Rebuilds the microphone table in the same order as EnumerateSpeakers: the count is checked
// first, then all entries are cleared, then each mixer is searched. A count above kMaxMixers
// leaves the old table in place.
int32_t AudioMixerManager::EnumerateMicrophones() {
    MIXER_TRACE(kTraceInfo, "%s", "webrtc::AudioMixerManager::EnumerateMicrophones");
    const uint32_t n = m_driver.mixerCount();
    if (n > kMaxMixers) {
        return -1;
    }
    MIXER_TRACE(kTraceInfo, "#mixer devices: %u", n);
    for (uint32_t m = 0; m < kMaxMixers; ++m) {
        clearMicrophone(m);
    }
    bool any = false;
    for (uint32_t m = 0; m < n; ++m) {
        // findMicrophone comes first in the expression so that it runs for every mixer, even after
        // one has succeeded.
        any = (findMicrophone(m) && m_microphones[m].valid) || any;
    }
    if (!any) {
        MIXER_TRACE(kTraceWarning, "failed to locate any valid microphone line");
        return -1;
    }
    return 0;
}

// Translates the multiplexer's item values into an index into the source list. On failure index is
// left alone; on success without any set item it is 0.
int32_t AudioMixerManager::GetSelectedMuxSource(uint32_t mixId, uint32_t controlId, uint32_t items,
                                                uint32_t& index) const {
    if (items > kMaxMultipleItems) {
        return -1;
    }
    std::vector<uint32_t> values;
    const int rc = m_driver.values(mixId, controlId, &values);
    if (rc != 0) {
        MIXER_TRACE(kTraceWarning,
                    "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)", rc);
        return -1;
    }
    index = 0;
    // Bounded by both the item count and the number of values returned, so a short answer from the
    // driver is not read past its end. The first set item wins.
    for (uint32_t i = 0; i < items && i < values.size(); ++i) {
        if (values[i] > 0) {
            // Items are counted in the opposite order to the sources. With 4 items and values {0,
            // 1, 0, 0}, i is 1 and the index becomes 4 - 1 - 1 = 2, so sources[2] is the selected
            // line.
            index = items - i - 1;
            break;
        }
    }
    return 0;
}

// Shared by the four open methods. It settles which wave device is meant, asks the driver for that
// device's mixer, and accepts the mixer only if enumeration marked it valid. It takes m_lock
// itself, which is why the callers do not hold it around this call.
int32_t AudioMixerManager::openSide(Direction direction, WaveTarget target, uint16_t index) {
    const bool out = direction == Direction::Render;
    VnStdLock guard(m_lock);
    (out ? m_outputMixer : m_inputMixer) = kNone;
    // Which device the target names: query it as a wave open would.
    const VnAudio::PcmFormat format{48000, static_cast<uint16_t>(out ? 2 : 1)};
    uint32_t device = index;
    // Only Index uses the caller's number; the named targets go on with device 0. If the
    // communications device can't be queried, the target falls back to the default device, and the
    // query below then decides whether that one works.
    if (target != WaveTarget::Index) {
        if (target == WaveTarget::Communications &&
            m_driver.query(direction, target, 0, format) != 0) {
            target = WaveTarget::Default;
            MIXER_TRACE(kTraceInfo,
                        "unable to open default communication device => using default instead");
        } else {
            MIXER_TRACE(kTraceInfo, target == WaveTarget::Default
                                        ? (out ? "opening default output device"
                                               : "opening default input device")
                                        : "opening default communication device");
        }
        device = 0;
    }
    // This query decides the outcome for every target. Since the selection was reset at the top, a
    // failure here or further down leaves the side closed, even if it was open before the call.
    int rc = m_driver.query(direction, target, device, format);
    if (rc != 0) {
        if (target == WaveTarget::Index) {
            MIXER_TRACE(kTraceWarning,
                        out ? "waveOutOpen(deviceID=%u) failed (err=%d)"
                            : "waveInOpen(deviceID=%u) failed (err=%d)",
                        device, rc);
        } else {
            MIXER_TRACE(kTraceWarning,
                        out ? "waveOutOpen() failed (err=%d)" : "waveInOpen() failed (err=%d)", rc);
        }
        MIXER_TRACE(kTraceWarning, "Error details: %s", vn_audio_error_text(rc));
        return -1;
    }
    uint32_t mixer = 0;
    rc = m_driver.mixerOf(direction, device, &mixer);
    // A failed lookup does not end the open; mixer 0 is tried instead and must still pass the
    // validity check below.
    if (rc != 0) {
        MIXER_TRACE(kTraceWarning,
                    out ? "mixerGetID(MIXER_OBJECTF_HWAVEOUT) failed (err=%d)"
                        : "mixerGetID(MIXER_OBJECTF_HWAVEIN) failed (err=%d)",
                    rc);
        mixer = 0;
    }
    MIXER_TRACE(
        kTraceInfo,
        out ? "specified output device <=> mixer ID %u" : "specified input device <=> mixer ID %u",
        mixer);
    // The range test comes first because the table is indexed right after it. An entry is valid
    // only after an enumeration found a line on that mixer, and no longer after CloseSpeaker or
    // CloseMicrophone wiped it.
    const bool valid = mixer < kMaxMixers &&
                       (out ? m_speakers[mixer].valid.load() : m_microphones[mixer].valid.load());
    if (!valid) {
        MIXER_TRACE(kTraceWarning,
                    out ? "it is not possible to control the speaker volume for this "
                          "mixer device"
                        : "it is not possible to control the microphone volume for "
                          "this mixer device");
        return -1;
    }
    (out ? m_outputMixer : m_inputMixer) = mixer;
    // The traced value is the mixer number plus one, so mixer 0 shows up as 0x1.
    MIXER_TRACE(kTraceInfo,
                out ? "the output mixer device is now open (0x%x)"
                    : "the input mixer device is now open (0x%x)",
                mixer + 1);
    return 0;
}

int32_t AudioMixerManager::OpenSpeaker(uint16_t index) {
    MIXER_TRACE(kTraceInfo, "AudioMixerManager::OpenSpeaker(index=%d)", index);
    return openSide(Direction::Render, WaveTarget::Index, index);
}

int32_t AudioMixerManager::OpenMicrophone(uint16_t index) {
    MIXER_TRACE(kTraceInfo, "AudioMixerManager::OpenMicrophone(index=%d)", index);
    return openSide(Direction::Capture, WaveTarget::Index, index);
}

int32_t AudioMixerManager::OpenSpeaker(AudioDeviceModule::WindowsDeviceType device) {
    if (device == AudioDeviceModule::kDefaultDevice) {
        MIXER_TRACE(kTraceInfo, "AudioMixerManager::OpenSpeaker(kDefaultDevice)");
        return openSide(Direction::Render, WaveTarget::Default, 0);
    }
    if (device == AudioDeviceModule::kDefaultCommunicationDevice) {
        MIXER_TRACE(kTraceInfo, "AudioMixerManager::OpenSpeaker(kDefaultCommunicationDevice)");
        return openSide(Direction::Render, WaveTarget::Communications, 0);
    }
    // An unknown device type still closes the output side, which matches openSide, where a failed
    // open also drops the earlier selection.
    VnStdLock guard(m_lock);
    m_outputMixer = kNone;
    return -1;
}

int32_t AudioMixerManager::OpenMicrophone(AudioDeviceModule::WindowsDeviceType device) {
    if (device == AudioDeviceModule::kDefaultDevice) {
        MIXER_TRACE(kTraceInfo, "AudioMixerManager::OpenMicrophone(kDefaultDevice)");
        return openSide(Direction::Capture, WaveTarget::Default, 0);
    }
    if (device == AudioDeviceModule::kDefaultCommunicationDevice) {
        MIXER_TRACE(kTraceInfo, "AudioMixerManager::OpenMicrophone(kDefaultCommunicationDevice)");
        return openSide(Direction::Capture, WaveTarget::Communications, 0);
    }
    // As in OpenSpeaker, an unknown device type leaves this side closed. The lock is taken here
    // because openSide is not reached.
    VnStdLock guard(m_lock);
    m_inputMixer = kNone;
    return -1;
}

// True only after a successful open that has not been closed since; a filled speaker table alone
// is not enough.
bool AudioMixerManager::SpeakerIsInitialized() const {
    return m_outputMixer.load() != kNone;
}

bool AudioMixerManager::MicrophoneIsInitialized() const {
    return m_inputMixer.load() != kNone;
}

// Gate for the speaker methods: it hands out the open mixer's number and confirms that it fits the
// table. The reference is written even when the result is false, so callers must check the result
// before indexing with it. It takes no lock, so it can be called with m_lock held or without it.
bool AudioMixerManager::outputMixer(uint32_t& mixer) const {
    mixer = m_outputMixer.load();
    if (mixer == kNone || mixer >= kMaxMixers) {
        MIXER_TRACE(kTraceWarning, "no avaliable output mixer exists");
        return false;
    }
    return true;
}

// The capture counterpart of outputMixer, with the same rule: the number may be used as an index
// only when the result is true.
bool AudioMixerManager::inputMixer(uint32_t& mixer) const {
    mixer = m_inputMixer.load();
    if (mixer == kNone || mixer >= kMaxMixers) {
        MIXER_TRACE(kTraceWarning, "no avaliable input mixer exists");
        return false;
    }
    return true;
}

int32_t AudioMixerManager::SetBooleanControlValue(uint32_t mixId, uint32_t controlId,
                                                  uint32_t value) const {
    MIXER_TRACE(kTraceInfo,
                "AudioMixerManager::SetBooleanControlValue(mixId=%u, dwControlID=%d, value=%d)",
                mixId, static_cast<int>(controlId), static_cast<int>(value));
    // Only the value 1 switches the control on; any other value, such as 2, is written as 0.
    // Reading is looser, as GetBooleanControlValue takes any nonzero value as true.
    const int rc = m_driver.setValue(mixId, controlId, value == 1 ? 1 : 0);
    if (rc != 0) {
        MIXER_TRACE(kTraceWarning,
                    "mixerSetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)", rc);
        return -1;
    }
    return 0;
}

// Reads the control as a number and reduces it to true or false. On failure the caller's variable
// keeps its earlier value.
int32_t AudioMixerManager::GetBooleanControlValue(uint32_t mixId, uint32_t controlId,
                                                  bool& value) const {
    uint32_t v = 0;
    if (GetUnsignedControlValue(mixId, controlId, v) != 0) {
        return -1;
    }
    value = v != 0;
    return 0;
}

// Passes the value to the driver unchanged, without comparing it with the control's range. Callers
// can get the limits from the minimum and maximum volume methods.
int32_t AudioMixerManager::SetUnsignedControlValue(uint32_t mixId, uint32_t controlId,
                                                   uint32_t value) const {
    MIXER_TRACE(kTraceStream,
                "AudioMixerManager::SetUnsignedControlValue(mixId=%u, dwControlID=%d, dwValue=%d)",
                mixId, static_cast<int>(controlId), static_cast<int>(value));
    const int rc = m_driver.setValue(mixId, controlId, value);
    if (rc != 0) {
        MIXER_TRACE(kTraceWarning,
                    "mixerSetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)", rc);
        return -1;
    }
    return 0;
}

int32_t AudioMixerManager::GetUnsignedControlValue(uint32_t mixId, uint32_t controlId,
                                                   uint32_t& value) const {
    std::vector<uint32_t> values;
    const int rc = m_driver.values(mixId, controlId, &values);
    // An empty list counts as a failure because the first element is read below. In that case the
    // trace shows err=0, as the driver itself reported no error.
    if (rc != 0 || values.empty()) {
        MIXER_TRACE(kTraceWarning,
                    "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)", rc);
        return -1;
    }
    // Only the first value is returned; if the driver reports several for one control, the rest
    // are ignored.
    value = values[0];
    return 0;
}

// Fetches the full description of the recorded volume control, which the minimum, maximum and step
// methods need. The table keeps only the control's ID, so the lines are read again on each call
// and searched for that ID.
int32_t AudioMixerManager::volumeControl(bool speaker, MixerControl& out) const {
    uint32_t mixer = 0;
    if (!(speaker ? outputMixer(mixer) : inputMixer(mixer))) {
        return -1;
    }
    const bool has = speaker ? m_speakers[mixer].volume.load() : m_microphones[mixer].volume.load();
    const uint32_t line =
        speaker ? m_speakers[mixer].lineId.load() : m_microphones[mixer].lineId.load();
    const uint32_t id =
        speaker ? m_speakers[mixer].volumeId.load() : m_microphones[mixer].volumeId.load();
    // The flag has to be tested because a cleared entry holds ID 0, which could otherwise be
    // searched for as if it were a real control.
    if (!has) {
        return -1;
    }
    std::vector<MixerControl> controls;
    // The volume control may sit on the destination or on a source line.
    std::vector<MixerLine> lines{MixerLine{line, 0, 0, 0, 0, {}}};
    std::vector<MixerLine> sources;
    // If the sources can't be read, the search still covers the destination line.
    if (m_driver.sources(mixer, line, &sources) == 0) {
        lines.insert(lines.end(), sources.begin(), sources.end());
    }
    for (const MixerLine& l : lines) {
        // One unreadable line does not end the search, since the control may be on a later one.
        if (m_driver.controls(mixer, l.id, &controls) != 0) {
            continue;
        }
        for (const MixerControl& c : controls) {
            if (c.id == id) {
                out = c;
                return 0;
            }
        }
    }
    MIXER_TRACE(kTraceWarning,
                "mixerGetLineControls(MIXER_GETLINECONTROLSF_ONEBYID) failed (err=%d)",
                VN_AUDIO_E_NOT_FOUND);
    return -1;
}

// The lock keeps the selected mixer from being opened or closed between the lookup and the write.
// It returns -1 if no speaker is open or its line has no volume control.
int32_t AudioMixerManager::SetSpeakerVolume(uint32_t volume) {
    MIXER_TRACE(kTraceInfo, "AudioMixerManager::SetSpeakerVolume(volume=%u)", volume);
    VnStdLock guard(m_lock);
    uint32_t mixer = 0;
    if (!outputMixer(mixer) || !m_speakers[mixer].volume) {
        return -1;
    }
    return SetUnsignedControlValue(mixer, m_speakers[mixer].volumeId, volume);
}

int32_t AudioMixerManager::SpeakerVolume(uint32_t& volume) const {
    uint32_t mixer = 0;
    if (!outputMixer(mixer) || !m_speakers[mixer].volume) {
        return -1;
    }
    return GetUnsignedControlValue(mixer, m_speakers[mixer].volumeId, volume);
}

// Goes through volumeControl and so asks the driver on each call. maxVolume is set only on
// success.
int32_t AudioMixerManager::MaxSpeakerVolume(uint32_t& maxVolume) const {
    MixerControl c;
    if (volumeControl(true, c) != 0) {
        return -1;
    }
    maxVolume = c.maximum;
    return 0;
}

int32_t AudioMixerManager::MinSpeakerVolume(uint32_t& minVolume) const {
    MixerControl c;
    if (volumeControl(true, c) != 0) {
        return -1;
    }
    minVolume = c.minimum;
    return 0;
}

int32_t AudioMixerManager::SpeakerVolumeStepSize(uint16_t& stepSize) const {
    MixerControl c;
    if (volumeControl(true, c) != 0) {
        return -1;
    }
    // The driver's step value is narrowed to 16 bits, so values up to 65535 pass through
    // unchanged.
    stepSize = static_cast<uint16_t>(c.steps);
    return 0;
}

// The result code and the flag answer different questions: -1 means no speaker mixer is open and
// leaves available untouched, while 0 with available false means the open line has no volume
// control.
int32_t AudioMixerManager::SpeakerVolumeIsAvailable(bool& available) {
    uint32_t mixer = 0;
    if (!outputMixer(mixer)) {
        return -1;
    }
    available = m_speakers[mixer].volume;
    return 0;
}

int32_t AudioMixerManager::SpeakerMuteIsAvailable(bool& available) {
    uint32_t mixer = 0;
    if (!outputMixer(mixer)) {
        return -1;
    }
    available = m_speakers[mixer].mute;
    return 0;
}

// Needs both an open speaker and a mute control found by EnumerateSpeakers; the second case is
// traced separately, so the log tells the two failures apart.
int32_t AudioMixerManager::SetSpeakerMute(bool enable) {
    MIXER_TRACE(kTraceInfo, "AudioMixerManager::SetSpeakerMute(enable=%u)", enable ? 1u : 0u);
    VnStdLock guard(m_lock);
    uint32_t mixer = 0;
    if (!outputMixer(mixer)) {
        return -1;
    }
    if (!m_speakers[mixer].mute) {
        MIXER_TRACE(kTraceWarning, "it is not possible to mute this speaker line");
        return -1;
    }
    return SetBooleanControlValue(mixer, m_speakers[mixer].muteId, enable ? 1 : 0);
}

int32_t AudioMixerManager::SpeakerMute(bool& enabled) const {
    uint32_t mixer = 0;
    if (!outputMixer(mixer)) {
        return -1;
    }
    if (!m_speakers[mixer].mute) {
        MIXER_TRACE(kTraceWarning, "it is not possible to mute this speaker line");
        return -1;
    }
    return GetBooleanControlValue(mixer, m_speakers[mixer].muteId, enabled);
}

int32_t AudioMixerManager::SetMicrophoneVolume(uint32_t volume) {
    VnStdLock guard(m_lock);
    uint32_t mixer = 0;
    if (!inputMixer(mixer) || !m_microphones[mixer].volume) {
        return -1;
    }
    return SetUnsignedControlValue(mixer, m_microphones[mixer].volumeId, volume);
}

// Holds m_lock during the read, unlike SpeakerVolume, so it waits for an open, close or set that
// is in progress.
int32_t AudioMixerManager::MicrophoneVolume(uint32_t& volume) const {
    VnStdLock guard(m_lock);
    uint32_t mixer = 0;
    if (!inputMixer(mixer) || !m_microphones[mixer].volume) {
        return -1;
    }
    return GetUnsignedControlValue(mixer, m_microphones[mixer].volumeId, volume);
}

// The control found may belong to a source line rather than the wave-in destination; volumeControl
// searches both.
int32_t AudioMixerManager::MaxMicrophoneVolume(uint32_t& maxVolume) const {
    MIXER_TRACE(kTraceStream, "%s", "webrtc::AudioMixerManager::MaxMicrophoneVolume");
    MixerControl c;
    if (volumeControl(false, c) != 0) {
        return -1;
    }
    maxVolume = c.maximum;
    return 0;
}

int32_t AudioMixerManager::MinMicrophoneVolume(uint32_t& minVolume) const {
    MixerControl c;
    if (volumeControl(false, c) != 0) {
        return -1;
    }
    minVolume = c.minimum;
    return 0;
}

int32_t AudioMixerManager::MicrophoneVolumeStepSize(uint16_t& stepSize) const {
    MixerControl c;
    if (volumeControl(false, c) != 0) {
        return -1;
    }
    stepSize = static_cast<uint16_t>(c.steps);
    return 0;
}

int32_t AudioMixerManager::MicrophoneVolumeIsAvailable(bool& available) {
    uint32_t mixer = 0;
    if (!inputMixer(mixer)) {
        return -1;
    }
    available = m_microphones[mixer].volume;
    return 0;
}

int32_t AudioMixerManager::MicrophoneMuteIsAvailable(bool& available) {
    uint32_t mixer = 0;
    if (!inputMixer(mixer)) {
        return -1;
    }
    available = m_microphones[mixer].mute;
    return 0;
}

// Reports the on/off slot that recordMicControls fills from on/off and loudness controls, and in
// one case from Boolean ones. This slot is what the boost methods switch.
int32_t AudioMixerManager::MicrophoneBoostIsAvailable(bool& available) {
    uint32_t mixer = 0;
    if (!inputMixer(mixer)) {
        return -1;
    }
    available = m_microphones[mixer].onOff;
    return 0;
}

int32_t AudioMixerManager::SetMicrophoneMute(bool enable) {
    MIXER_TRACE(kTraceInfo, "AudioMixerManager::SetMicrophoneMute(enable=%u)", enable ? 1u : 0u);
    VnStdLock guard(m_lock);
    uint32_t mixer = 0;
    if (!inputMixer(mixer)) {
        return -1;
    }
    if (!m_microphones[mixer].mute) {
        MIXER_TRACE(kTraceWarning, "it is not possible to mute this microphone line");
        return -1;
    }
    return SetBooleanControlValue(mixer, m_microphones[mixer].muteId, enable ? 1 : 0);
}

int32_t AudioMixerManager::MicrophoneMute(bool& enabled) const {
    uint32_t mixer = 0;
    if (!inputMixer(mixer)) {
        return -1;
    }
    if (!m_microphones[mixer].mute) {
        MIXER_TRACE(kTraceWarning, "it is not possible to mute this microphone line");
        return -1;
    }
    return GetBooleanControlValue(mixer, m_microphones[mixer].muteId, enabled);
}

// Writes to the recorded on/off control, whichever of the accepted types it came from. Without
// such a control the call returns -1 and nothing is written.
int32_t AudioMixerManager::SetMicrophoneBoost(bool enable) {
    MIXER_TRACE(kTraceInfo, "AudioMixerManager::SetMicrophoneBoost(enable=%u)", enable ? 1u : 0u);
    VnStdLock guard(m_lock);
    uint32_t mixer = 0;
    if (!inputMixer(mixer)) {
        return -1;
    }
    if (!m_microphones[mixer].onOff) {
        MIXER_TRACE(kTraceWarning, "no boost control exists for this wave-in line");
        return -1;
    }
    return SetBooleanControlValue(mixer, m_microphones[mixer].onOffId, enable ? 1 : 0);
}

// Reads the same control that SetMicrophoneBoost writes, with any nonzero value counting as
// enabled. On failure enabled keeps its earlier value.
int32_t AudioMixerManager::MicrophoneBoost(bool& enabled) const {
    uint32_t mixer = 0;
    if (!inputMixer(mixer)) {
        return -1;
    }
    if (!m_microphones[mixer].onOff) {
        MIXER_TRACE(kTraceWarning, "no boost control exists for this wave-in line");
        return -1;
    }
    return GetBooleanControlValue(mixer, m_microphones[mixer].onOffId, enabled);
}

#undef MIXER_TRACE

}  // namespace vn
}  // namespace webrtc

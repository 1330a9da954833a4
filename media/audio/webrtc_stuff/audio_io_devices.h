// Device choice for the audio input/output object: opens the capture and
// playback devices the framework names ("default" follows the system's
// default communication device, a null or empty name switches the side off,
// "[unset]" changes nothing), keeps the default names, and reports what was
// selected or why it failed (status texts, media diagnostics 16 and 23).
// The capture device's name also sets the object's extra echo delay.
//
// Owner: the object's owner; the object and the device outlive it. All
// methods on the framework's threads; they take the device lock, which the
// object's transport callbacks never take.
#pragma once

#include <cstdint>
#include <string>

#include "media/audio/audio_device/audio_device_generic.h"
#include "media/audio/webrtc_stuff/audio_io.h"
#include "platform/annotations/annotated_mutex.h"

// One listed device, as the framework's device list reads it.
struct audio_device_entry {
    char name[webrtc::kAdmMaxDeviceNameSize];
    char guid[webrtc::kAdmMaxGuidSize];
    int32_t sample_rate_hint;  // always 16000
    uint8_t playback;
    uint8_t default_playback;  // the current default playback device
    uint8_t capture;
    uint8_t default_capture;
    uint8_t reserved;  // 0
};

// Extra echo delay of a capture device, by a substring of its name ("CODECUNIT":
// 40 ms; anything else 0).
int audio_io_extra_delay_for_device(const char* name);

class AudioIoDevices {
public:
    AudioIoDevices(audio_io* io, webrtc::AudioDeviceGeneric* device, uint64_t diagnostics_owner);
    AudioIoDevices(const AudioIoDevices&) = delete;
    AudioIoDevices& operator=(const AudioIoDevices&) = delete;

    void setCapture(const char* name);
    void setPlayback(const char* name);
    // Selection by the device's GUID text: always stops the side first
    // (capture: unless the same GUID already runs).
    void setCaptureGuid(const char* guid);
    void setPlaybackGuid(const char* guid);
    // Fills up to maximum records (playback devices first); with a maximum
    // of 0 answers the number of playback plus capture devices. While the
    // object's diagnostics switch is on, raises or clears "no speaker device
    // found" (20) and "no microphone device found" (10).
    int enumerate(audio_device_entry* records, int maximum);
    void stopCapture();
    void stopPlayback();
    // Playback on standby: the wanted device is kept (a selection meanwhile
    // only changes it) but not opened, and the watchdog leaves it closed;
    // off again, the wanted device is opened. Off at construction.
    void setPlaybackStandby(bool standby);
    // Reads the default device names again; a change marks that side for
    // reselection when it was chosen as "default".
    void refreshDefaults();
    // The watchdog and reselection of the periodic run (every 800 ms): a
    // running side whose callbacks stopped for more than 5 s is stopped
    // (diagnostic 17 or 24 while the diagnostics switch is on) and, like
    // any side that does not run, selected
    // again by its wanted name.
    void watchdog();

    // Microphone controls. queryMicRange reads the volume range once per
    // capture start and gives it to the gain control. pollMicState answers
    // true when the mute state was read; *volume (0..1) and *muted keep the
    // caller's values for what cannot be read, and a microphone that has
    // delivered only silence for over 20 blocks counts as muted.
    void queryMicRange();
    bool pollMicState(float* volume, bool* muted);
    void setMute(bool mute);
    void setMicVolume(float fraction);
    // The speaker's mute, and its volume with the maximum (not 0), while
    // playout runs; false for what cannot be read.
    bool speakerMuted(bool* muted);
    bool speakerVolume(uint32_t* volume, uint32_t* max);

    struct Status {
        std::string wanted_capture, wanted_playback;
        std::string default_capture, default_playback;
        std::string capture_status, playback_status;
        bool capture_running, playout_running;
        bool capture_is_default, playback_is_default;
        bool default_capture_changed, default_playback_changed;
        uint32_t capture_starts, playout_starts;
        uint32_t capture_restarts, playout_restarts;  // by the watchdog
        bool capture_by_guid, playback_by_guid;
        bool mic_range_known;
        uint32_t agc_min_level, agc_max_level, mic_range_attempts;
        uint32_t enumerations, enumerations_done, devices_listed;
    };
    Status status();

private:
    struct Side;
    void select(Side& side, const char* name) VN_REQUIRES(m_lock);
    // True (the device left closed, status "Idle") for the playback side on standby.
    bool waitsForStandbyEnd(Side& side) VN_REQUIRES(m_lock);
    void refreshLocked() VN_REQUIRES(m_lock);
    void selectGuid(Side& side, const char* guid) VN_REQUIRES(m_lock);
    void open(Side& side, uint16_t index, const char* name) VN_REQUIRES(m_lock);
    void notFound(Side& side, const std::string& search) VN_REQUIRES(m_lock);
    bool openCapture(uint16_t index, const char* name) VN_REQUIRES(m_lock);
    bool openPlayback(uint16_t index, const char* name) VN_REQUIRES(m_lock);
    void watchSide(Side& side) VN_REQUIRES(m_lock);
    void queryMicRangeLocked() VN_REQUIRES(m_lock);
    // Status, log line and diagnostic of a failed step; answers false.
    bool openFailed(Side& side, const char* what, int32_t rc, uint32_t value) VN_REQUIRES(m_lock);

    audio_io* const m_io;                        // not owned
    webrtc::AudioDeviceGeneric* const m_device;  // not owned
    const uint64_t m_owner;

    VnStdMutex m_lock;
    struct Side {
        explicit Side(bool is_capture) : capture(is_capture) {}
        const bool capture;
        std::string wanted = "[unset]";
        std::string default_name = "[unset default]";
        std::string status;
        bool running = false;
        bool by_guid = false;
        bool is_default = false;
        bool default_changed = false;
        uint32_t starts = 0;
        uint32_t restarts = 0;
    };
    Side m_capture VN_GUARDED_BY(m_lock){true};
    Side m_playback VN_GUARDED_BY(m_lock){false};
    bool m_playbackStandby VN_GUARDED_BY(m_lock) = false;
    bool m_micRangeKnown VN_GUARDED_BY(m_lock) = false;
    bool m_micMuteAvailable VN_GUARDED_BY(m_lock) = false;
    uint32_t m_agcMin VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_agcMax VN_GUARDED_BY(m_lock) = 100;
    uint32_t m_micRangeAttempts VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_enumerations VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_enumerationsDone VN_GUARDED_BY(m_lock) = 0;
    uint32_t m_devicesListed VN_GUARDED_BY(m_lock) = 0;
};

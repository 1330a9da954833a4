// The audio input/output object together with what drives it: the device
// buffer and transport, the device (made on a thread of its own with a
// time-out), the device choice and the periodic run the framework calls
// every 50 ms (microphone range, default names, and every 800 ms device
// creation, the status report and the watchdogs). Names chosen before a
// device exists are kept and applied when it arrives.
//
// Owner: the caller of create. Every method on the owner's thread (the
// framework worker that owns the object); the device's threads run the
// object's callbacks meanwhile. The destructor stops both sides, waits for
// a creation attempt still running and frees everything.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/webrtc_stuff/audio_io.h"
#include "media/audio/webrtc_stuff/audio_io_device_creator.h"
#include "media/audio/webrtc_stuff/audio_io_devices.h"
#include "media/audio/webrtc_stuff/audio_io_transport.h"

// A stand-in between the device buffer and the object's transport, where
// tools and tests put a simulated echo path. It hands every call on to the
// inner transport. Called on the device's threads.
class AudioIoTransportFilter : public webrtc::AudioTransport {
public:
    void setInner(webrtc::AudioTransport* inner) { m_inner = inner; }  // before the device runs

protected:
    webrtc::AudioTransport* m_inner = nullptr;  // the host's
};

struct AudioIoHostConfig {
    audio_io_config io;
    AudioIoDeviceFactory factory;  // when set, instead of choosing between the kinds
    AudioIoDeviceKinds kinds;
    AudioIoTransportFilter* filter = nullptr;  // optional; outlives the host
    uint64_t diagnostics_owner = 0;
    uint32_t creation_timeout_ms = 5000;
};

class AudioIoHost {
public:
    // Null when the object cannot be made. Makes the device (waiting up to
    // the time-out); a failure is retried by the periodic run.
    static std::unique_ptr<AudioIoHost> create(const AudioIoHostConfig& config);
    ~AudioIoHost();
    AudioIoHost(const AudioIoHost&) = delete;
    AudioIoHost& operator=(const AudioIoHost&) = delete;

    audio_io* io() { return m_io; }
    webrtc::AudioDeviceGeneric* device() { return m_creator->device(); }
    AudioIoDeviceCreator& creator() { return *m_creator; }
    // Null until a device exists.
    AudioIoDevices* devices() { return m_devices.get(); }

    void setCapture(const char* name);
    void setPlayback(const char* name);
    void setCaptureGuid(const char* guid);
    void setPlaybackGuid(const char* guid);
    // The playback device on standby (AudioIoDevices::setPlaybackStandby),
    // also for a device made later. Off at creation.
    void setPlaybackStandby(bool standby);
    bool playbackStandby() const { return m_playbackStandby; }
    int enumerate(audio_device_entry* records, int maximum);
    // The processing switches; the gain control's also goes to the device
    // (now and to a device made later), which otherwise would keep applying
    // the level the object hands back.
    void setEffects(bool echo_cancellation, bool noise_suppression, bool agc);
    void periodicRun();
    uint32_t periodicCount() const { return m_periodicCount; }
    // One status slot's text (0..4), as the last report would write it.
    std::string reportText(int slot);

private:
    AudioIoHost() = default;
    // Builds the device choice once the device exists and applies the
    // names chosen meanwhile.
    bool adoptDevice();

    uint64_t m_owner = 0;
    audio_io* m_io = nullptr;  // owned
    webrtc::AudioDeviceBuffer m_buffer;
    std::unique_ptr<AudioIoTransport> m_transport;
    std::unique_ptr<AudioIoDeviceCreator> m_creator;
    std::unique_ptr<AudioIoDevices> m_devices;
    struct Wanted {
        bool set = false;
        bool by_guid = false;
        bool null_name = false;
        std::string name;
    };
    Wanted m_wantedCapture, m_wantedPlayback;
    uint32_t m_periodicCount = 0;
    bool m_agc = true;  // a device starts with its gain control on
    bool m_playbackStandby = false;
};

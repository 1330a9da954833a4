/*
 * Ties the audio_io object, its transport, the device buffer, the device creator and the device
 * selection together, with a fixed order of construction and teardown. Audio callbacks go from the
 * buffer to the transport, through a filter if one is configured. A device may appear late or not
 * at all, so the setters record each choice and adoptDevice replays it once there is a device.
 * periodicRun has to be called regularly: it retries creation, reports status and runs the
 * watchdog.
 */
#include "media/audio/webrtc_stuff/audio_io_host.h"

#include <vector>

#include "media/audio/webrtc_stuff/audio_io_report.h"

std::unique_ptr<AudioIoHost> AudioIoHost::create(const AudioIoHostConfig& config) {
    std::unique_ptr<AudioIoHost> host(new AudioIoHost);
    host->m_owner = config.diagnostics_owner;
    host->m_io = audio_io_create(&config.io);
    if (!host->m_io) return nullptr;
    host->m_transport = std::make_unique<AudioIoTransport>(host->m_io);
    webrtc::AudioDeviceBuffer& b = host->m_buffer;
    webrtc::AudioTransport* transport = host->m_transport.get();
    if (config.filter) {
        // The filter takes the transport's place at the buffer and gets the transport as its inner
        // one. The host does not own it.
        config.filter->setInner(transport);
        transport = config.filter;
    }
    const audio_io_counters c = audio_io_get_counters(host->m_io);
    // The buffer starts at the object's initial rates; the callbacks move it.
    if (b.InitPlayout() != 0 || b.InitRecording() != 0 ||
        b.SetRecordingSampleRate(c.recording_sample_rate) != 0 ||
        b.SetPlayoutSampleRate(c.playback_sample_rate) != 0 ||
        b.SetRecordingChannels(static_cast<uint8_t>(c.recording_channels)) != 0 ||
        b.SetPlayoutChannels(static_cast<uint8_t>(c.playback_channels)) != 0 ||
        b.RegisterAudioCallback(transport) != 0)
        return nullptr;
    AudioIoDeviceCreatorConfig creator;
    creator.factory = config.factory;
    creator.kinds = config.kinds;
    creator.buffer = &host->m_buffer;
    creator.io = host->m_io;
    creator.diagnostics_owner = config.diagnostics_owner;
    creator.timeout_ms = config.creation_timeout_ms;
    host->m_creator = std::make_unique<AudioIoDeviceCreator>(std::move(creator));
    // No device is not an error here: the host is returned without one and periodicRun tries
    // again.
    if (host->m_creator->createDevice()) host->adoptDevice();
    return host;
}

// The order matters: streams stop first, then m_devices goes, which holds a plain pointer to the
// device. The callback is removed before the transport is deleted, and m_io goes last because the
// parts above use it.
AudioIoHost::~AudioIoHost() {
    if (m_devices) {
        m_devices->stopCapture();
        m_devices->stopPlayback();
    }
    m_devices.reset();
    // An attempt that finished late may have published a device that was never adopted, so it is
    // stopped here directly.
    if (webrtc::AudioDeviceGeneric* d = m_creator ? m_creator->device() : nullptr) {
        d->StopRecording();
        d->StopPlayout();
    }
    m_buffer.RegisterAudioCallback(nullptr);
    m_creator.reset();  // waits for a running attempt, deletes the device
    m_transport.reset();
    audio_io_destroy(m_io);
}

bool AudioIoHost::adoptDevice() {
    if (m_devices) return true;
    if (!m_creator->device()) return false;
    // The creator switched AGC on, so just the opposite setting has to be passed on.
    if (!m_agc) m_creator->device()->SetAGC(false);
    m_devices = std::make_unique<AudioIoDevices>(m_io, m_creator->device(), m_owner);
    m_devices->refreshDefaults();
    // Set before the choices are replayed, or playback would be opened and stopped again at once.
    m_devices->setPlaybackStandby(m_playbackStandby);
    for (Wanted* w : {&m_wantedCapture, &m_wantedPlayback}) {
        if (!w->set) continue;
        const bool capture = w == &m_wantedCapture;
        const char* name = w->null_name ? nullptr : w->name.c_str();
        if (w->by_guid)
            capture ? m_devices->setCaptureGuid(name) : m_devices->setPlaybackGuid(name);
        else
            capture ? m_devices->setCapture(name) : m_devices->setPlayback(name);
    }
    return true;
}

void AudioIoHost::setCapture(const char* name) {
    // Recorded even without a device, for adoptDevice to replay. Name and guid share one record,
    // so the latest request wins.
    m_wantedCapture = {true, false, name == nullptr, name ? name : ""};
    if (m_devices) m_devices->setCapture(name);
}

void AudioIoHost::setPlayback(const char* name) {
    m_wantedPlayback = {true, false, name == nullptr, name ? name : ""};
    if (m_devices) m_devices->setPlayback(name);
}

void AudioIoHost::setCaptureGuid(const char* guid) {
    if (!guid) return;
    m_wantedCapture = {true, true, false, guid};
    if (m_devices) m_devices->setCaptureGuid(guid);
}

void AudioIoHost::setPlaybackGuid(const char* guid) {
    if (!guid) return;
    m_wantedPlayback = {true, true, false, guid};
    if (m_devices) m_devices->setPlaybackGuid(guid);
}

void AudioIoHost::setPlaybackStandby(bool standby) {
    m_playbackStandby = standby;
    if (m_devices) m_devices->setPlaybackStandby(standby);
}

void AudioIoHost::setEffects(bool echo_cancellation, bool noise_suppression, bool agc) {
    audio_io_set_effects(m_io, echo_cancellation, noise_suppression, agc);
    // Remembered for a device that is adopted later.
    m_agc = agc;
    if (webrtc::AudioDeviceGeneric* d = device()) d->SetAGC(agc);
}

int AudioIoHost::enumerate(audio_device_entry* records, int maximum) {
    if (m_devices) return m_devices->enumerate(records, maximum);
    // A temporary selection without a device runs the same code, so the diagnostics for a missing
    // speaker and microphone are still set and the result is 0.
    AudioIoDevices none(m_io, nullptr, m_owner);
    return none.enumerate(records, maximum);
}

void AudioIoHost::periodicRun() {
    if (m_devices) m_devices->queryMicRange();
    m_periodicCount++;
    // The rest runs on every 16th call: at counts 16, 32, 48 and so on.
    if (m_periodicCount % 16 != 0) return;
    // Picks up a device that an earlier attempt published late; otherwise it starts a new attempt
    // and may block for the creation timeout.
    if (!m_devices && m_creator->createDevice()) adoptDevice();
    audio_io_status_report(m_io, m_devices.get(), m_owner, m_periodicCount);
    if (!m_devices) return;
    // The default names are read again every 800 ms, so that a side chosen
    // as "default" follows a change of the system's default.
    m_devices->refreshDefaults();
    m_devices->watchdog();
}

std::string AudioIoHost::reportText(int slot) {
    // Starts out zeroed, and the returned string ends at the first zero byte.
    std::vector<char> text(3840);
    audio_io_report_text(m_io, m_devices.get(), slot, text.data(), text.size(), m_periodicCount);
    return text.data();
}

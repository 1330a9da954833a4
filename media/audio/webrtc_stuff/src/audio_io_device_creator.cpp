/*
 * Makes the audio device on a thread of its own, so that a slow driver holds up the caller for a
 * limited time. createDevice starts an attempt and waits for its end; the attempt picks a device,
 * initialises it and publishes it under m_lock, where the first to arrive wins. An attempt that
 * outlasts the wait keeps running, and it gives up if a newer one has started by the time its
 * device is made. Ended threads are joined by a later createDevice or by the destructor.
 */
#include "media/audio/webrtc_stuff/audio_io_device_creator.h"

#include <chrono>
#include <condition_variable>

#include "media/audio/webrtc_stuff/src/audio_io_internal.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_diagnostics.h"

// Shared by the waiting side and the attempt's thread; whichever lets go
// last frees it.
struct AudioIoDeviceCreator::Attempt {
    VnStdMutex lock;
    std::condition_variable ended_signal;
    bool ended VN_GUARDED_BY(lock) = false;

    void end() {
        {
            VnStdLock hold(lock);
            ended = true;
        }
        ended_signal.notify_all();
    }
    bool waitEnd(uint32_t timeout_ms) {
        VnStdUniqueLock hold(lock);
        // The predicate covers an attempt that ended before the wait began as well as spurious
        // wakeups; the result is false when the time runs out first.
        return ended_signal.wait_for(hold.native(), std::chrono::milliseconds(timeout_ms),
                                     [&]() VN_REQUIRES(lock) { return ended; });
    }
    bool hasEnded() {
        VnStdLock hold(lock);
        return ended;
    }
};

AudioIoDeviceCreator::AudioIoDeviceCreator(AudioIoDeviceCreatorConfig config)
    : m_config(std::move(config)), m_timeoutMs(m_config.timeout_ms) {}

AudioIoDeviceCreator::~AudioIoDeviceCreator() {
    // Joined before m_lock is taken, because an attempt still running needs that lock to publish
    // its device. The threads use this object, so destruction has to wait even for a slow one.
    for (Running& r : m_running) r.thread.join();
    VnStdLock hold(m_lock);
    m_device = nullptr;
    m_owned.reset();
}

// An attempt marked as ended has little left to do but leave its lambda, so the join is short;
// those still running are left alone.
void AudioIoDeviceCreator::joinFinished() {
    for (auto it = m_running.begin(); it != m_running.end();) {
        if (it->attempt->hasEnded()) {
            it->thread.join();
            it = m_running.erase(it);
        } else {
            ++it;
        }
    }
}

bool AudioIoDeviceCreator::createDevice() {
    microlog* log = audio_io_log(AUDIO_IO_LOG_AUDIO);
    if (device()) return true;
    // Lets one call at a time past this point; a second one returns false without waiting.
    if (m_creating.exchange(true)) {
        microlog_printf(log, "webrtc_audio_io_create_device return-locked\n");
        return false;
    }
    joinFinished();
    auto attempt = std::make_shared<Attempt>();
    bool started = true;
    try {
        m_running.push_back({attempt, std::thread([this, attempt] {
                                 runAttempt();
                                 attempt->end();
                             })});
    } catch (const std::exception&) {
        microlog_printf(log, "webrtc_audio_io_create_device: no thread\n");
        started = false;
    }
    // Without a thread nobody would call end(), and the wait would use up the whole timeout.
    if (started) attempt->waitEnd(m_timeoutMs.load());
    // The device decides, not the result of the wait. A timeout counts as a failure here, yet the
    // thread may publish later, and the next call then returns true at its first check.
    const bool made = device() != nullptr;
    media_diagnostics_set(m_config.diagnostics_owner, MEDIA_DIAG_AUDIO_DEVICE_FAILED, made ? 0 : 3,
                          0, 10000);
    m_creating = false;
    return made;
}

// Each attempt takes its number from m_attempts, so a mismatch means a newer one began while this
// one was still making its device. The wait was then too short and is doubled for later calls:
// 5000 ms becomes 10000 ms.
bool AudioIoDeviceCreator::abandoned(uint32_t number) {
    if (m_attempts.load() == number) return false;
    microlog_printf(audio_io_log(AUDIO_IO_LOG_AUDIO),
                    "aborting (1) as not current instance %u %u\n", m_attempts.load(), number - 1);
    m_timeoutMs = m_timeoutMs.load() * 2;
    m_abandoned++;
    return true;
}

std::unique_ptr<webrtc::AudioDeviceGeneric> AudioIoDeviceCreator::chooseKind(uint32_t number,
                                                                             Made* out) {
    microlog* log = audio_io_log(AUDIO_IO_LOG_AUDIO);
    const AudioIoDeviceKinds& kinds = m_config.kinds;
    bool force_wave = false;
    bool force_core = false;
    config_file_read_bool("force_wave_audio", &force_wave);
    config_file_read_bool("force_core_audio", &force_core);
    if (force_wave) microlog_printf(log, "forcing WAVE audio\n");
    std::unique_ptr<webrtc::AudioDeviceGeneric> made;
    if (!force_wave) {
        // Without a sound server to talk to no endpoint device can be made
        // even when forced: the attempt then ends without a device and the
        // periodic run asks again.
        if ((force_core || (kinds.endpoint_usable && kinds.endpoint_usable())) && kinds.endpoint)
            made = kinds.endpoint();
        microlog_printf(log, made ? "core audio is supported\n" : "core audio is NOT supported\n");
    }
    if (abandoned(number)) {
        out->abandoned = true;
        return nullptr;  // what was made is dropped here
    }
    // A forced core device is not replaced by WAVE: null goes back and the attempt ends.
    // force_wave beats force_core when both are set.
    if (made || (force_core && !force_wave)) return made;
    microlog_printf(log, "attempting to create WAVE device\n");
    if (kinds.wave) made = kinds.wave();
    if (!made) {
        microlog_printf(log, "failed to create WAVE device\n");
        return nullptr;
    }
    out->wave = true;
    microlog_printf(log, "created WAVE device\n");
    return made;
}

std::unique_ptr<webrtc::AudioDeviceGeneric> AudioIoDeviceCreator::makeDevice(uint32_t number,
                                                                             Made* out) {
    if (!m_config.factory) return chooseKind(number, out);
    std::unique_ptr<webrtc::AudioDeviceGeneric> made = m_config.factory();
    out->abandoned = abandoned(number);
    return out->abandoned ? nullptr : std::move(made);
}

void AudioIoDeviceCreator::runAttempt() {
    microlog* log = audio_io_log(AUDIO_IO_LOG_AUDIO);
    const uint32_t number = ++m_attempts;
    microlog_printf(log, "webrtc_audio_io_attempt_device_create [attempt %u %u TO %u]\n",
                    m_attempts.load(), number - 1, m_timeoutMs.load());
    Made kind;
    std::unique_ptr<webrtc::AudioDeviceGeneric> made = makeDevice(number, &kind);
    if (kind.abandoned) return;
    if (!made) {
        microlog_printf(log, "webrtc_audio_io_attempt_device_create: no device\n");
        return;
    }
    made->AttachAudioBuffer(m_config.buffer);
    const int32_t rc = made->Init();
    if (rc != 0) {
        microlog_printf(log, "webrtc_audio_io_attempt_device_create: device init err %d\n", rc);
        return;
    }
    const int32_t agc = made->SetAGC(true);
    if (agc != 0)
        microlog_printf(log, "webrtc_audio_io_attempt_device_create: SetAGC err %d\n", agc);
    {
        VnStdLock hold(m_lock);
        // The surplus device is deleted on return, after the lock is released, since made is
        // declared outside this block.
        if (m_owned) return;  // an older attempt published first; the device stays
        m_owned = std::move(made);
        m_usingWave = kind.wave;
        m_device = m_owned.get();
    }
    audio_io_request_reinit(m_config.io, AUDIO_IO_REINIT_DEVICE_CREATED);
    microlog_printf(log, "webrtc_audio_io_attempt_device_create: OK\n");
}

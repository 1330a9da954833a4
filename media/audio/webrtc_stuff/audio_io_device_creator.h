// Makes the audio device of an audio input/output object on a thread of its
// own and waits for it at most a time-out, so that a platform that hangs in
// device creation cannot stall the framework's thread. An attempt that
// outlives its wait keeps running; the next attempt makes it drop what it
// made when it ends, and doubles the time-out of later waits. A failed or
// timed-out creation raises diagnostic 4 "audio device failed" (cleared once
// a device exists); the periodic run simply asks again.
//
// Owner: the object's owner. createDevice(), device() and the destructor on
// the owner's thread; attempts on their own threads. The destructor waits
// for every attempt still running and then deletes the device, which the
// owner must have stopped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "media/audio/audio_device/audio_device_buffer.h"
#include "media/audio/audio_device/audio_device_generic.h"
#include "media/audio/webrtc_stuff/audio_io.h"
#include "platform/annotations/annotated_mutex.h"

// Makes one device; null when it cannot be made. Runs on an attempt's
// thread and may block.
using AudioIoDeviceFactory = std::function<std::unique_ptr<webrtc::AudioDeviceGeneric>()>;

// The two kinds of device an attempt chooses between: the endpoint device
// (the sound server's) when the server is usable, else the wave device. The
// configuration keys "force_wave_audio" (the wave device, whatever else is
// set) and "force_core_audio" (the endpoint device even when the check says
// no; never the wave device) override the check. Each runs on an attempt's
// thread and may block.
struct AudioIoDeviceKinds {
    std::function<bool()> endpoint_usable;
    AudioIoDeviceFactory endpoint;
    AudioIoDeviceFactory wave;
};

struct AudioIoDeviceCreatorConfig {
    // With a factory every attempt makes what it makes; without one the
    // attempt chooses between the kinds.
    AudioIoDeviceFactory factory;
    AudioIoDeviceKinds kinds;
    webrtc::AudioDeviceBuffer* buffer = nullptr;  // attached to the device; outlives the creator
    audio_io* io = nullptr;  // told of a new device (processing rebuild); may be null
    uint64_t diagnostics_owner = 0;
    uint32_t timeout_ms = 5000;
};

class AudioIoDeviceCreator {
public:
    explicit AudioIoDeviceCreator(AudioIoDeviceCreatorConfig config);
    ~AudioIoDeviceCreator();
    AudioIoDeviceCreator(const AudioIoDeviceCreator&) = delete;
    AudioIoDeviceCreator& operator=(const AudioIoDeviceCreator&) = delete;

    // Makes a device unless one exists, waiting up to the time-out; true
    // when a device exists afterwards. A call while another creation waits
    // returns false at once.
    bool createDevice();
    // The device once an attempt published it; it stays for the creator's
    // life.
    webrtc::AudioDeviceGeneric* device() const { return m_device.load(); }
    uint32_t timeoutMs() const { return m_timeoutMs.load(); }
    uint32_t attempts() const { return m_attempts.load(); }
    // Attempts that ended after a newer one had started (their device, if
    // any, was dropped).
    uint32_t abandonedAttempts() const { return m_abandoned.load(); }
    // Whether the device is the wave device of the kinds.
    bool usingWave() const { return m_usingWave.load(); }

private:
    struct Attempt;
    void runAttempt();
    struct Made {
        bool abandoned = false;  // a newer attempt started meanwhile
        bool wave = false;       // the wave device
    };
    // The device of the attempt with that number; null when none was made or
    // the attempt was abandoned.
    std::unique_ptr<webrtc::AudioDeviceGeneric> makeDevice(uint32_t number, Made* out);
    std::unique_ptr<webrtc::AudioDeviceGeneric> chooseKind(uint32_t number, Made* out);
    // Whether a newer attempt started; says so in the log and doubles the
    // time-out when it did.
    bool abandoned(uint32_t number);
    void joinFinished();

    const AudioIoDeviceCreatorConfig m_config;
    std::atomic<webrtc::AudioDeviceGeneric*> m_device{nullptr};
    std::atomic<uint32_t> m_timeoutMs;
    std::atomic<uint32_t> m_attempts{0};
    std::atomic<uint32_t> m_abandoned{0};
    std::atomic<bool> m_creating{false};
    std::atomic<bool> m_usingWave{false};

    VnStdMutex m_lock;
    std::unique_ptr<webrtc::AudioDeviceGeneric> m_owned VN_GUARDED_BY(m_lock);
    struct Running {
        std::shared_ptr<Attempt> attempt;
        std::thread thread;
    };
    std::vector<Running> m_running;  // owner's thread only
};

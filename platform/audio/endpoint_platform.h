// The endpoint platform: the sound endpoints of the machine in two
// directions (render, capture), a default endpoint per role, and for each an
// event-driven shared-mode stream with its clock, the endpoint's own volume
// and mute, and this program's session volume on a render endpoint. Two
// backends: in memory (memory_endpoint_platform.h) and on PulseAudio
// (pulse_endpoint_platform.h).
//
// Ownership: the platform is owned by its creator and outlives every
// endpoint and stream it handed out. Endpoints are shared (the device keeps
// the ones it selected); a stream is owned by whoever activated it.
// Threads: any; each object serialises its own calls. The ready callback of
// a stream runs on a backend thread and must only signal (set an event).
// Every call answers 0 or a VN_AUDIO_E_* code (audio_error.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/audio_error.h"

namespace VnAudio {

enum class Direction { Render, Capture };
enum class Role { Console, Communications };
// An endpoint's state as a change notification gives it.
enum class EndpointState { Active, Disabled, NotPresent, Unplugged };

// Told of endpoint changes, on the backend's threads or on the thread that
// made the change; it must only note them (no calls back into the platform
// but friendlyNameOf). Once unregistered, no call runs any more.
class EndpointNotificationClient {
public:
    virtual ~EndpointNotificationClient() = default;
    virtual void onDeviceStateChanged(const std::string& id, EndpointState state) = 0;
    virtual void onDeviceAdded(const std::string& id) = 0;
    virtual void onDeviceRemoved(const std::string& id) = 0;
    virtual void onDefaultDeviceChanged(Direction direction, Role role, const std::string& id) = 0;
};

// 16-bit PCM, interleaved.
struct PcmFormat {
    uint32_t rate = 0;
    uint16_t channels = 0;
    bool operator==(const PcmFormat& o) const { return rate == o.rate && channels == o.channels; }
};

// A capture packet flagged silent is to be taken as zeros.
constexpr uint32_t kPacketSilent = 0x2;

class EndpointStream {
public:
    virtual ~EndpointStream() = default;
    // The format the engine mixes in.
    virtual int mixFormat(PcmFormat* out) = 0;
    // 0 when the engine takes format exactly, else
    // VN_AUDIO_E_UNSUPPORTED_FORMAT with the closest format in closest
    // (may be null).
    virtual int isFormatSupported(const PcmFormat& format, PcmFormat* closest) = 0;
    // bufferDuration100ns 0 asks for the engine's default. ready() is called
    // each time data or room appears.
    virtual int initialize(const PcmFormat& format, int64_t bufferDuration100ns,
                           void (*ready)(void* context), void* context) = 0;
    virtual int bufferFrames(uint32_t* frames) = 0;
    virtual int streamLatency(int64_t* latency100ns) = 0;
    virtual int devicePeriod(int64_t* default100ns, int64_t* minimum100ns) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    virtual int reset() = 0;
    // Render: the frames queued and not yet played.
    virtual int padding(uint32_t* frames) = 0;
    virtual int renderBuffer(uint32_t frames, uint8_t** data) = 0;
    virtual int releaseRenderBuffer(uint32_t frames, bool silent) = 0;
    // Capture: the next packet; frames 0 when none is waiting. time100ns is
    // the platform clock (clockNow100ns) at the packet's first frame.
    virtual int captureBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags,
                              uint64_t* devicePosition, uint64_t* time100ns) = 0;
    virtual int releaseCaptureBuffer(uint32_t frames) = 0;
    // The position played (render) in units of frequency per second.
    virtual int clockPosition(uint64_t* position, uint64_t* frequency) = 0;
};

class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual Direction direction() const = 0;
    virtual int id(std::string* out) = 0;
    // UTF-8.
    virtual int friendlyName(std::string* out) = 0;
    virtual int activate(std::unique_ptr<EndpointStream>* out) = 0;
    // The endpoint's master volume scalar 0.0..1.0 and its mute.
    virtual int volume(float* scalar) = 0;
    virtual int setVolume(float scalar) = 0;
    virtual int mute(bool* muted) = 0;
    virtual int setMute(bool muted) = 0;
    // Render endpoints: this program's session volume.
    virtual int sessionVolume(float* scalar) = 0;
    virtual int setSessionVolume(float scalar) = 0;
};

class EndpointPlatform {
public:
    virtual ~EndpointPlatform() = default;
    virtual const char* name() const = 0;
    // The active endpoints of a direction, in a stable order.
    virtual int activeEndpoints(Direction direction,
                                std::vector<std::shared_ptr<Endpoint>>* out) = 0;
    virtual int defaultEndpoint(Direction direction, Role role, std::shared_ptr<Endpoint>* out) = 0;
    // The performance clock: ticks and ticks per second.
    virtual uint64_t clockNowTicks() = 0;
    virtual uint64_t clockFrequency() = 0;
    // Whether an echo-cancelling capture processor exists.
    virtual bool hasCaptureProcessor() = 0;
    // Endpoint change notifications; VN_AUDIO_E_UNSUPPORTED from a backend
    // that has none. unregister waits for a call in progress.
    virtual int registerNotificationClient(EndpointNotificationClient* client) {
        (void)client;
        return VN_AUDIO_E_UNSUPPORTED;
    }
    virtual int unregisterNotificationClient(EndpointNotificationClient* client) {
        (void)client;
        return VN_AUDIO_E_UNSUPPORTED;
    }
    // The friendly name (UTF-8) of an endpoint by id, also of one that left.
    virtual int friendlyNameOf(const std::string& id, std::string* out) {
        (void)id;
        (void)out;
        return VN_AUDIO_E_NOT_FOUND;
    }
};

}  // namespace VnAudio

// The in-memory endpoint platform: endpoints a test scripts (formats the
// engine takes exactly, buffer sizes, volumes), an engine thread per started
// stream that plays queued render frames and produces capture packets every
// period, unplugging, injected faults and an optional capture processor.
// Owner: the test; it must outlive every device built on it. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/endpoint_platform.h"

namespace VnAudio {

struct MemoryEndpointSpec {
    Direction direction = Direction::Render;
    std::string id;
    std::string name;
    // The formats the engine takes exactly; the first is the mix format.
    // (Made by count, not from an initialiser list: GCC 12 at -O2 takes the
    // list's hidden array for uninitialised when the record is returned.)
    std::vector<PcmFormat> formats = std::vector<PcmFormat>(1, PcmFormat{48000, 2});
    // The engine's period; a capture packet holds this many frames unless
    // packetFrames says otherwise.
    uint32_t periodMs = 10;
    uint32_t packetFrames = 0;
    // The buffer a stream gets when it asks for the default.
    uint32_t defaultBufferMs = 20;
    // Capture: the tone the endpoint hears (Hz, 0 for silence) and its peak
    // (16-bit full scale 32767; setToneLevel changes it while streams run).
    uint32_t toneHz = 1000;
    int16_t toneLevel = 8000;
};

// Calls that a fault can be set on (each fails once with the code).
enum class MemoryFault {
    Activate,
    Initialize,
    Start,
    RenderBuffer,
    CaptureBuffer,
    Volume,
    SetVolume
};

class MemoryEndpointPlatform final : public EndpointPlatform {
public:
    MemoryEndpointPlatform();
    ~MemoryEndpointPlatform() override;
    MemoryEndpointPlatform(const MemoryEndpointPlatform&) = delete;
    MemoryEndpointPlatform& operator=(const MemoryEndpointPlatform&) = delete;

    // Scripting (test thread).
    void addEndpoint(const MemoryEndpointSpec& spec);
    // The endpoint leaves the active list; its streams stop and fail.
    // Registered clients hear each change: added (or state Active when it
    // comes back), unplug as state Unplugged, remove as removed, default
    // changes (also the first endpoint of a direction becoming default).
    void unplug(const std::string& id);
    void remove(const std::string& id);
    void setDefault(Direction direction, Role role, const std::string& id);
    void setCaptureProcessor(bool present);
    void failNext(const std::string& id, MemoryFault fault, int code);
    // The capture endpoint's tone at a new peak (0 to 32767) from its next
    // period on, also in its running streams (the tone's phase goes on).
    void setToneLevel(const std::string& id, int16_t level);
    // What the engine saw: the buffer duration asked at the last initialise,
    // the render samples played (interleaved; all of them, or from sample
    // `from` on) and their count, and the session volume.
    int64_t lastBufferDuration100ns(const std::string& id);
    std::vector<int16_t> playedSamples(const std::string& id, size_t from = 0);
    size_t playedCount(const std::string& id);
    float sessionVolumeOf(const std::string& id);
    // Hands the samples played from sample `from` on to `read`, piece by
    // piece in order, and returns how many it handed. The pieces are read
    // outside the engine's lock: however long a reader takes (a loaded
    // machine, a long call's history), the engine's periods go on.
    size_t readPlayed(const std::string& id, size_t from,
                      const std::function<void(const int16_t* samples, size_t count)>& read);

    const char* name() const override { return "mem"; }
    int activeEndpoints(Direction direction, std::vector<std::shared_ptr<Endpoint>>* out) override;
    int defaultEndpoint(Direction direction, Role role, std::shared_ptr<Endpoint>* out) override;
    uint64_t clockNowTicks() override;
    uint64_t clockFrequency() override { return 10000000; }
    bool hasCaptureProcessor() override;
    int registerNotificationClient(EndpointNotificationClient* client) override;
    int unregisterNotificationClient(EndpointNotificationClient* client) override;
    int friendlyNameOf(const std::string& id, std::string* out) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace VnAudio

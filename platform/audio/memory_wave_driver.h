// The in-memory wave driver: wave devices a test scripts, a clock the test
// moves (nothing plays or records until it does), position counters of any
// width, a playback clock that runs slow or fast against the driver's clock,
// failing writes, capture buffers handed back partly filled, and mixers
// built from lines and controls. Owner: the test; it must outlive every
// device built on it. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/wave_driver.h"

namespace VnAudio {

struct MemoryWaveDevice {
    WaveCaps caps{"mem wave", kWaveFormat48Mono16 | kWaveFormat48Stereo16, 2,
                  kWaveSupportVolume | kWaveSupportLrVolume};
    // Width of the position counter (1..32).
    uint32_t counterBits = 32;
    // Playback: frames played per 100 frames of real time.
    uint32_t speedPercent = 100;
    // Capture: the tone recorded (Hz, 0 for silence).
    uint32_t toneHz = 1000;
    // Capture: the card records nothing while the clock runs.
    bool stalled = false;
};

struct MemoryMixerLine {
    MixerLine line;
    std::vector<MixerControl> controls;
    std::vector<MemoryMixerLine> sources;  // destinations only
};

struct MemoryMixer {
    std::string name = "mem mixer";
    std::vector<MemoryMixerLine> destinations;
    // Control values by control id, one per item.
    std::map<uint32_t, std::vector<uint32_t>> values;
};

class MemoryWaveDriver final : public WaveDriver {
public:
    MemoryWaveDriver();
    ~MemoryWaveDriver() override;
    MemoryWaveDriver(const MemoryWaveDriver&) = delete;
    MemoryWaveDriver& operator=(const MemoryWaveDriver&) = delete;

    // Scripting (test thread).
    void addDevice(Direction direction, const MemoryWaveDevice& device);
    // Mixer i belongs to wave devices i of both directions.
    void addMixer(const MemoryMixer& mixer);
    void advanceMs(uint32_t ms);
    // The mapper refuses the communications device.
    void refuseCommunications(bool refuse);
    // Stops or resumes recording on input device index.
    void stallCapture(uint32_t index, bool stalled);
    // The next count writes fail.
    void failWrites(uint32_t count);
    // The next capture buffer comes back with only bytes recorded.
    void partialNextBuffer(uint32_t bytes);
    // Frames written to the output so far.
    uint64_t writtenFrames();
    std::vector<uint32_t> mixerValues(uint32_t mixer, uint32_t controlId);

    const char* name() const override { return "mem"; }
    uint32_t deviceCount(Direction direction) override;
    int caps(Direction direction, uint32_t index, WaveCaps* out) override;
    int query(Direction direction, WaveTarget target, uint32_t index,
              const PcmFormat& format) override;
    int openOut(WaveTarget target, uint32_t index, const PcmFormat& format,
                std::unique_ptr<WaveOutStream>* out) override;
    int openIn(WaveTarget target, uint32_t index, const PcmFormat& format,
               std::unique_ptr<WaveInStream>* out) override;
    int outVolume(uint32_t index, uint32_t* packed) override;
    int setOutVolume(uint32_t index, uint32_t packed) override;
    uint32_t nowMs() override;
    uint32_t mixerCount() override;
    int mixerName(uint32_t mixer, std::string* out) override;
    int mixerOf(Direction direction, uint32_t deviceIndex, uint32_t* mixer) override;
    int destinations(uint32_t mixer, std::vector<MixerLine>* out) override;
    int sources(uint32_t mixer, uint32_t destinationId, std::vector<MixerLine>* out) override;
    int controls(uint32_t mixer, uint32_t lineId, std::vector<MixerControl>* out) override;
    int values(uint32_t mixer, uint32_t controlId, std::vector<uint32_t>* out) override;
    int setValue(uint32_t mixer, uint32_t controlId, uint32_t value) override;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace VnAudio

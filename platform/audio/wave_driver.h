// The wave driver: numbered wave devices in two directions with buffers the
// caller queues one header at a time, their sample positions (counters that
// may wrap below 32 bits), the driver's millisecond clock, the wave-out
// volume, and mixers made of destination lines, source lines and controls.
// Two backends: in memory (memory_wave_driver.h) and on ALSA
// (alsa_wave_driver.h).
//
// Ownership: the driver is owned by its creator and outlives the streams it
// opened; a stream is owned by its opener and keeps pointers to the buffers
// queued on it until they come back or the stream is reset or destroyed.
// Threads: each object serialises its own calls; queued buffers are filled or
// drained only inside calls on their stream (no driver thread touches them).
// Every call answers 0 or a VN_AUDIO_E_* code (audio_error.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/endpoint_platform.h"

namespace VnAudio {

// Capability bits of a wave device.
constexpr uint32_t kWaveFormat48Mono16 = 0x4000;
constexpr uint32_t kWaveFormat48Stereo16 = 0x8000;
constexpr uint32_t kWaveSupportVolume = 0x4;
constexpr uint32_t kWaveSupportLrVolume = 0x8;

struct WaveCaps {
    std::string name;  // UTF-8
    uint32_t formats = 0;
    uint16_t channels = 0;
    uint32_t support = 0;
};

// Which device an open means: one by index, the default (mapper), or the
// default communications device.
enum class WaveTarget { Index, Default, Communications };

// Playback: written buffers play in order.
class WaveOutStream {
public:
    virtual ~WaveOutStream() = default;
    // Queues bytes of data as header number header (the caller reuses a header
    // only after it left the queue). data stays valid until then.
    virtual int write(uint32_t header, const uint8_t* data, uint32_t bytes) = 0;
    // Whether the header's buffer is still queued (not all played).
    virtual bool queued(uint32_t header) = 0;
    // Sample frames played since opening, as the driver counts them.
    virtual int position(uint32_t* frames) = 0;
    // Drops every queued buffer.
    virtual int reset() = 0;
    // The device index the stream runs on.
    virtual uint32_t deviceIndex() const = 0;
};

// Capture: queued buffers fill in order once started.
class WaveInStream {
public:
    virtual ~WaveInStream() = default;
    // Queues an empty buffer as header number header.
    virtual int addBuffer(uint32_t header, uint8_t* data, uint32_t bytes) = 0;
    // The bytes recorded into the header's buffer once it left the queue
    // (full or flushed by stop/reset), else 0.
    virtual uint32_t recordedBytes(uint32_t header) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    // Stops and drops every queued buffer.
    virtual int reset() = 0;
    // Sample frames captured since opening.
    virtual int position(uint32_t* frames) = 0;
    virtual uint32_t deviceIndex() const = 0;
};

// Mixer line types and flags.
constexpr uint32_t kMixerDstSpeakers = 4;
constexpr uint32_t kMixerDstHeadphones = 5;
constexpr uint32_t kMixerDstWaveIn = 7;
constexpr uint32_t kMixerSrcMicrophone = 0x1003;
constexpr uint32_t kMixerSrcLine = 0x1002;
constexpr uint32_t kMixerLineActive = 0x1;
constexpr uint32_t kMixerLineDisconnected = 0x8000;
// Control types.
constexpr uint32_t kMixerControlVolume = 0x50030001;
constexpr uint32_t kMixerControlMute = 0x20010002;
constexpr uint32_t kMixerControlOnOff = 0x20010001;
constexpr uint32_t kMixerControlLoudness = 0x20010004;
constexpr uint32_t kMixerControlBoolean = 0x20010000;
constexpr uint32_t kMixerControlMux = 0x70010001;

struct MixerLine {
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t sources = 0;
    uint32_t controls = 0;
    std::string name;
};

struct MixerControl {
    uint32_t id = 0;
    uint32_t type = 0;
    std::string name;
    uint32_t minimum = 0;
    uint32_t maximum = 0;
    uint32_t steps = 0;
    uint32_t items = 0;  // a multiplexer's entries
};

class WaveDriver {
public:
    virtual ~WaveDriver() = default;
    virtual const char* name() const = 0;
    virtual uint32_t deviceCount(Direction direction) = 0;
    virtual int caps(Direction direction, uint32_t index, WaveCaps* out) = 0;
    // Whether the target takes 16-bit PCM in format exactly.
    virtual int query(Direction direction, WaveTarget target, uint32_t index,
                      const PcmFormat& format) = 0;
    virtual int openOut(WaveTarget target, uint32_t index, const PcmFormat& format,
                        std::unique_ptr<WaveOutStream>* out) = 0;
    virtual int openIn(WaveTarget target, uint32_t index, const PcmFormat& format,
                       std::unique_ptr<WaveInStream>* out) = 0;
    // The wave-out volume of an output device: (right << 16) | left.
    virtual int outVolume(uint32_t index, uint32_t* packed) = 0;
    virtual int setOutVolume(uint32_t index, uint32_t packed) = 0;
    // The driver's clock in milliseconds.
    virtual uint32_t nowMs() = 0;

    // Mixers.
    virtual uint32_t mixerCount() = 0;
    virtual int mixerName(uint32_t mixer, std::string* out) = 0;
    virtual int mixerOf(Direction direction, uint32_t deviceIndex, uint32_t* mixer) = 0;
    virtual int destinations(uint32_t mixer, std::vector<MixerLine>* out) = 0;
    virtual int sources(uint32_t mixer, uint32_t destinationId, std::vector<MixerLine>* out) = 0;
    virtual int controls(uint32_t mixer, uint32_t lineId, std::vector<MixerControl>* out) = 0;
    // One value per item (one for plain controls).
    virtual int values(uint32_t mixer, uint32_t controlId, std::vector<uint32_t>* out) = 0;
    virtual int setValue(uint32_t mixer, uint32_t controlId, uint32_t value) = 0;
};

}  // namespace VnAudio

// Plays short notification sounds from WAV files, one at a time, the way the
// program's sound calls expect: asynchronous, optionally looping, optionally
// refused while another sound plays.
//
// The sound goes to a sink: the process-wide default sink has no audio
// device behind it and only keeps time (a sound "plays" for its length);
// tests install a recording sink. All functions may be called from any
// thread; the sink is called with the player's lock held and must not call
// back into the player.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Flags of mm_play_sound (values of the calls they stand for).
enum : uint32_t {
    MM_SND_ASYNC = 0x0001,
    MM_SND_LOOP = 0x0008,
    MM_SND_NOSTOP = 0x0010,
    MM_SND_FILENAME = 0x00020000,
};

// A decoded PCM WAV file.
struct MmWave {
    uint32_t sampleRate = 0;
    uint16_t channels = 0;
    uint16_t bitsPerSample = 0;
    std::vector<uint8_t> data;  // interleaved samples
    // Length in milliseconds.
    uint64_t durationMs() const;
};

// Reads a RIFF/WAVE file with PCM samples; false for anything else.
bool mm_read_wave(const std::string& path, MmWave* out);

class MmSoundSink {
public:
    virtual ~MmSoundSink() = default;
    // Starts playing (replacing what plays). False when it cannot.
    virtual bool start(const std::string& name, const MmWave& wave, bool loop) = 0;
    virtual void stop() = 0;
    // True while a sound is still playing.
    virtual bool playing() = 0;
};

// Installs the sink (not owned; null restores the default sink).
void mm_set_sound_sink(MmSoundSink* sink);

// path null: stops whatever plays and answers true. Otherwise reads the file
// (MM_SND_FILENAME) and plays it; with MM_SND_NOSTOP nothing happens while
// another sound plays. False when nothing was started.
bool mm_play_sound(const char* path, uint32_t flags);

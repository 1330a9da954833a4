// The loopback grab: records what the machine plays on its default output
// device, on a thread of its own, and offers it on one audio output
// connection as 10 ms 16-bit mono frames at the source's rate, each after a
// format message (rate, 1 channel). Any channel count is down-mixed.
// Sources: what the other programs play on PulseAudio's default sink (never
// this program's own playback, such as a call's far end), the render tap of
// the default render endpoint on the in-memory platform.
//
// Owner: the caller of create. create, destroy and the getters on the
// owner's thread; the source is read on the grab's thread. Destroy stops
// the thread (a flag it reads after every read, which waits at most about a
// block) and joins it before anything is freed; consumers must be
// disconnected first.
#pragma once

#include <cstdint>
#include <memory>

#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audioframe/audioframe.h"

namespace VnAudio {
class MemoryEndpointPlatform;
}

class AudioGrabSource {
public:
    virtual ~AudioGrabSource() = default;
    // Opens the source; 0, or a negative code (the grab then ends).
    virtual int open(uint32_t* rate, uint16_t* channels) = 0;
    // Up to frames interleaved frames; waits at most about 10 ms. Answers
    // the frames read (0: none yet) or a negative code (the grab ends).
    virtual int read(int16_t* samples, uint32_t frames) = 0;
};

// What every other process plays on the default sink of the PulseAudio
// server PULSE_SERVER names, as 48000 Hz stereo: each of their playback
// streams is recorded apart (a monitor stream of it) and mixed, in blocks of
// 10 ms by the steady clock; the streams of this process are left out,
// those that come, go or move are followed, and so is a new default sink.
std::unique_ptr<AudioGrabSource> audio_grab_pulse_playback_source(const char* application_name);
// What the in-memory platform's default render endpoint plays from now on;
// the platform outlives the source.
std::unique_ptr<AudioGrabSource> audio_grab_memory_tap_source(
    VnAudio::MemoryEndpointPlatform& platform);

typedef struct audio_grab audio_grab;

// Starts the grab's thread; null when source is null or memory is short.
audio_grab* audio_grab_create(std::unique_ptr<AudioGrabSource> source,
                              audioframe_context* frames);            // null: the default context
void audio_grab_destroy(audio_grab* grab);                            // null is fine
audio_output_connection* audio_io_get_grab_output(audio_grab* grab);  // null for null

struct audio_grab_counters {
    bool running;          // the thread still reads
    uint32_t sample_rate;  // of the source, 0 until opened
    uint16_t channels;
    uint32_t frames_made;  // 10 ms frames, delivered or not
    uint32_t frames_delivered;
};
audio_grab_counters audio_grab_get_counters(audio_grab* grab);

// Audio frames: reference-counted blocks of samples of one sample type
// (audio_sample.h) with metadata (rate, RTP origin, level, duration, kind of
// content). Frames come from an audioframe_context's media block allocator;
// header, samples and a guard word share one block. A frame is made with one
// reference; whoever hands it on gives the receiver its own reference, and
// samples of a frame with more than one reference are read-only.
//
// Any thread: reference counts and the context's in-use count are atomic;
// nothing else in a frame is locked. Damage (bad marker, broken guard,
// reference-count misuse) is fatal. A frame that cannot be made (no memory,
// a size out of range) is no frame: the make functions answer null and every
// caller skips it.
#pragma once

#include <atomic>
#include <cstdint>

#include "media/records/audio_util/audio_sample.h"

class MemoryAllocatorProvider;
typedef struct media_block_allocator media_block_allocator;

#define AUDIOFRAME_MARKER_ALIVE 0xAABB1234u
#define AUDIOFRAME_MARKER_FREED 0xDEADFAAAu
#define AUDIOFRAME_GUARD_WORD 0x1234u
// Largest frame made: 2^24 samples (minutes of audio at any rate).
#define AUDIOFRAME_MAX_SAMPLES (1 << 24)

// Metadata flags.
#define AUDIOFRAME_METADATA_ENERGY_SET 0x1u
#define AUDIOFRAME_METADATA_DURATION_SET 0x2u
#define AUDIOFRAME_METADATA_SILENT 0x4u
#define AUDIOFRAME_METADATA_ACTIVITY_KNOWN 0x8u
#define AUDIOFRAME_METADATA_SHAREABLE 0x10u
#define AUDIOFRAME_METADATA_DECODER_A 0x40u
#define AUDIOFRAME_METADATA_DECODER_B 0x80u
#define AUDIOFRAME_METADATA_CAPTURE_TIME 0x100u
#define AUDIOFRAME_METADATA_TIME_OFFSET 0x200u

// Kinds of content (fill); only AUDIOFRAME_FILL_REAL is real audio.
enum audioframe_fill {
    AUDIOFRAME_FILL_REAL = 0,
    AUDIOFRAME_FILL_STRETCHED = 1,
    AUDIOFRAME_FILL_SHRUNK = 2,
    AUDIOFRAME_FILL_CONCEALED = 3,
    AUDIOFRAME_FILL_MIXER_SILENCE = 4,
};

struct audioframe_metadata {
    uint32_t rtp_timestamp;
    uint32_t sample_rate;  // 0: not set
    uint32_t rtp_clock_rate;
    uint32_t fill;
    float duration_ms;  // with AUDIOFRAME_METADATA_DURATION_SET
    float energy;       // level scale, with AUDIOFRAME_METADATA_ENERGY_SET
    uint32_t flags;
    uint32_t source_id;
    uint64_t capture_time;  // NTP 32.32, with AUDIOFRAME_METADATA_CAPTURE_TIME
    int64_t time_offset;    // NTP units, with AUDIOFRAME_METADATA_TIME_OFFSET
    uint32_t reference_rtp_timestamp;
};

struct audioframe_context {
    MemoryAllocatorProvider* provider;  // the context record came from it
    media_block_allocator* allocator;   // "audio frames", owned
    std::atomic<int32_t> in_use;
    std::atomic<int32_t> peak;
    bool owns_provider;
};

struct audioframe {
    audioframe_context* context;
    int32_t sample_type;
    void* data;           // first sample; inside the parent's samples for a slice
    audioframe* parent;   // a slice holds a reference on it
    uint16_t* guard;      // directly after the samples of this block
    int32_t num_samples;  // per channel
    int32_t capacity;
    audioframe_metadata metadata;
    uint32_t marker;
    std::atomic<int32_t> reference_count;
};

// --- contexts ------------------------------------------------------------------

// provider null: a basic provider of alignment 16 is made (and owned).
audioframe_context* audioframe_context_create(MemoryAllocatorProvider* provider, const char* tag);
// Only once every frame of it is released; null is fine.
void audioframe_context_destroy(audioframe_context* context);
// The process-wide context, made on first use (thread-safe).
audioframe_context* audioframe_default_context();
void audioframe_context_trim(audioframe_context* context);
int32_t audioframe_context_in_use(audioframe_context* context);

// --- making frames (each with one reference; null when it cannot be made) ----

// Invalid type is fatal (our bug); samples are not cleared; a count below 0
// or above AUDIOFRAME_MAX_SAMPLES gives null.
audioframe* audioframe_new(audioframe_context* context, int type, int num_samples);
audioframe* audioframe_new_silence(audioframe_context* context, int type, int num_samples,
                                   uint32_t sample_rate);
audioframe* audioframe_new_from_float(audioframe_context* context, const float* samples, int n);
audioframe* audioframe_new_from_s16(audioframe_context* context, const int16_t* samples, int n,
                                    int channels);
audioframe* audioframe_clone(audioframe* frame);  // null in, null out
// count samples from offset, sharing the frame's samples; null when the
// range is outside the frame.
audioframe* audioframe_slice(audioframe* frame, int offset, int count);

// --- references ----------------------------------------------------------------

audioframe* audioframe_addref(audioframe* frame);  // null in, null out
void audioframe_release(audioframe* frame);        // null is fine
void audioframe_release_ref(audioframe** frame);   // releases and clears
// Fatal unless the frame is live and whole (name says who asked): marker,
// guard word, size and reference count, in every build.
void audioframe_validate_failed(const audioframe* frame, const char* name);
inline void audioframe_validate(const audioframe* frame, const char* name) {
    bool whole = frame->marker == AUDIOFRAME_MARKER_ALIVE && frame->guard &&
                 *frame->guard == AUDIOFRAME_GUARD_WORD && frame->num_samples >= 0 &&
                 frame->reference_count.load(std::memory_order_relaxed) != 0;
    if (!whole) audioframe_validate_failed(frame, name);
}

// Debug and sanitizer builds check every frame whole on every use. Release
// builds check the marker on every use (one load from the header, which
// the use reads anyway) and the guard word once, when the frame is freed:
// the guard lies after the samples, a cache line the use may never touch.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define AUDIOFRAME_SANITIZED 1
#endif
#endif
#if !defined(AUDIOFRAME_SANITIZED) && \
    (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__))
#define AUDIOFRAME_SANITIZED 1
#endif
#if !defined(AUDIOFRAME_FULL_CHECKS)  // a build may set it (to compare the two)
#if !defined(NDEBUG) || defined(AUDIOFRAME_SANITIZED)
#define AUDIOFRAME_FULL_CHECKS 1
#else
#define AUDIOFRAME_FULL_CHECKS 0
#endif
#endif

// The check of the frame functions themselves (see above).
inline void audioframe_check(const audioframe* frame, const char* name) {
#if AUDIOFRAME_FULL_CHECKS
    audioframe_validate(frame, name);
#else
    if (frame->marker != AUDIOFRAME_MARKER_ALIVE) audioframe_validate_failed(frame, name);
#endif
}

// --- metadata ------------------------------------------------------------------

#define AUDIOFRAME_COMPUTE_ENERGY 0x1u
#define AUDIOFRAME_COMPUTE_DURATION 0x2u
// Copies everything but the shareable flag, which is cleared on to.
void audioframe_copy_metadata(const audioframe* from, audioframe* to);
// Computes what request asks for and is not set yet; a duration needs a rate.
void audioframe_compute_metadata(audioframe* frame, uint32_t request);
uint32_t audioframe_next_id();

// --- conversion and arithmetic ------------------------------------------------

// The frame itself (one more reference) when it has the type already.
audioframe* audioframe_convert_type(audioframe* frame, int type);
// Float frame to a 16-bit type of the same channel count with a gain ramp.
audioframe* audioframe_convert_float_to_s16(audioframe* frame, int type, float start_gain,
                                            float end_gain);
void audioframe_copy_samples(const audioframe* from, int from_offset, audioframe* to, int to_offset,
                             int count);
// first then second; see the header comment of the implementation for the
// metadata. Unequal rate or type: second (one more reference).
audioframe* audioframe_concat(audioframe* first, audioframe* second);
// mix_frame (AS_FLOAT, private) += frame; equal size, rate and type.
void audioframe_mix_into(audioframe* mix_frame, audioframe* frame);
audioframe* audioframe_subtract(audioframe* a, audioframe* b);
// The frame (one more reference) for a gain of exactly 1, else a scaled clone.
audioframe* audioframe_apply_gain(audioframe* frame, float gain);

// Rate conversion of whole frames and of 10 ms blocks over one Speex
// resampler state (quality 3), which lives across calls: it is re-tuned when
// only the rates change and re-made when the channel count changes; equal
// rates bypass it (a new reference for frames, a copy for blocks). When no
// state can be made, nothing is converted (no frame, 0 samples).
// Owner: the caller of create; one thread at a time.
#pragma once

#include <cstdint>

#include "media/records/audio_util/audio_error.h"
#include "media/records/audioframe/audioframe.h"

typedef struct audioframe_resampler audioframe_resampler;
typedef struct media_block_allocator media_block_allocator;

#define AUDIO_RESAMPLER_QUALITY 3

// allocator may be null; afc null uses the default context.
audioframe_resampler* audioframe_resampler_create(media_block_allocator* allocator,
                                                  audioframe_context* afc);
void audioframe_resampler_destroy(audioframe_resampler* resampler);  // null is fine
// This module's failure codes (row "audio resampler").
constexpr int audio_resampler_error(audio_error_kind kind) {
    return audio_error_code(audio_error_module::resampler, kind);
}

// 0, or the invalid kind (a rate of 0 with unequal rates) / the rates kind
// (no state could be made); equal rates drop the state.
[[nodiscard]] int audioframe_resampler_set_rates(audioframe_resampler* resampler, uint32_t in_rate,
                                                 uint32_t out_rate, int channels);

// The frame at out_rate: the same frame (one more reference) when the rates
// are equal; null for a frame without rate or when nothing could be made.
audioframe* audioframe_resample(audioframe_resampler* resampler, audioframe* frame,
                                uint32_t out_rate);
// One 10 ms block of interleaved samples (in_rate / 100 per channel) into
// dst (room for out_rate / 100 per channel); answers out_rate / 100, or 0
// for no source, no rate or no state.
int audioframe_resample_block(audioframe_resampler* resampler, const int16_t* src, uint32_t in_rate,
                              int16_t* dst, uint32_t out_rate, int channels);
int audioframe_resample_block_float(audioframe_resampler* resampler, const float* src,
                                    uint32_t in_rate, float* dst, uint32_t out_rate, int channels);
// Converts a 10 ms float block and adds the first out_rate / 100 values into
// mix (the caller passes one channel).
void audioframe_resample_block_to_float(audioframe_resampler* resampler, const float* src,
                                        uint32_t in_rate, float* mix, uint32_t out_rate,
                                        int channels);
// Resamples frame and adds it into the float mix frame.
void audioframe_resample_mix_into(audioframe_resampler* resampler, audioframe* frame,
                                  uint32_t out_rate, audioframe* mix_frame);

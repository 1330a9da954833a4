// The resampler stage: a connection element between a producer and a
// consumer. Every frame pushed into its input is converted to its output
// rate (or passes at its own rate when the output rate is 0: "follow the
// input") and pushed on through its output; format messages stop here,
// other messages and the consumer's answers pass through.
// Owner: the caller of create. The input's operations run on the producer's
// thread, the setters on the owner's; the rates are atomic words.
#pragma once

#include <cstdint>

#include "media/records/audio_connection/audio_connection.h"
#include "media/records/audioframe/audioframe.h"

typedef struct vn_resampler vn_resampler;
typedef struct media_block_allocator media_block_allocator;

// name is kept, not copied.
vn_resampler* vn_resampler_create(media_block_allocator* allocator, audioframe_context* afc,
                                  uint32_t output_rate, const char* name);
// Fatal while either side is connected; null is fine.
void vn_resampler_destroy(vn_resampler* stage);
audio_input_connection* vn_resampler_get_input(vn_resampler* stage);
audio_output_connection* vn_resampler_get_output(vn_resampler* stage);
uint32_t vn_resampler_get_input_rate(vn_resampler* stage);  // 8000 until a frame arrives
void vn_resampler_set_output_rate(vn_resampler* stage, uint32_t rate);  // 0: follow the input

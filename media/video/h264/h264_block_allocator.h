// The "h264 block allocator": the media block pool every H.264 buffer comes
// from, made once per process together with the DSP table (h264_dsp.h) by
// whichever thread asks first; the others wait for it. Any thread.
#pragma once

#include <cstddef>

// Makes the allocator and the table unless done; returns once both are ready.
void h264_block_allocator_init();
// At least length bytes, or null.
void* h264_block_alloc(size_t length);
// The same, zero-filled when a block came back.
void* h264_block_alloc_zeroed(size_t length);
void h264_block_free(void* block);   // null is fine
void h264_block_check(void* block);  // null is fine
// Periodic trim; called by the encoder and decoder objects.
void h264_block_allocator_trim();
// Blocks handed out and not yet freed (for reports and tests).
int h264_block_allocator_blocks_in_use();

// The scalable ("UC") mode of the H.264 encoder: which temporal layer each
// frame takes, and the type-30 unit (payload content scalability
// information) that opens every access unit with its scalable-coding header,
// decoding order number, stream-layout SEI (on IDR frames) and bitstream-
// information SEI. The unit is written without emulation prevention: its
// zero runs go out as they are. The bitstream-information SEI's last byte is
// a placeholder for the count of NAL units after the type-30 unit, patched
// into the first held packet once the frame's slices are known.
// Pure functions and a small per-encoder record; the encoder's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#define H264_UC_MAX_TEMPORAL_LAYERS 3
#define H264_UC_NAL_TYPE 30

// The temporal layer of the frame-counter'th frame with layers layers
// (1..3; other counts are treated as 1).
int h264_uc_temporal_layer(int layers, uint32_t frame_counter);

// Per-encoder UC counters.
struct h264_uc_state {
    int layers;               // 1..3
    uint32_t frame_counter;   // every coded frame
    uint8_t uc_frame_number;  // frames that are not discardable
    uint32_t nal_counter;     // decoding order
    uint32_t idr_count;
};

// What the next frame is: its layer, whether it is discardable (the top
// layer of two or more), and the UC frame number it carries (advanced
// unless discardable). Advances the frame counter.
struct h264_uc_frame {
    int temporal_layer;
    bool discardable;
    uint8_t uc_frame_number;
};
h264_uc_frame h264_uc_next_frame(h264_uc_state* state, bool idr);

struct h264_uc_pacsi_params {
    int width, height;
    float bitrate;  // the current target, bits/s
    bool idr;
    uint16_t decoding_order;
    bool stream_layout;  // the stream-layout SEI (IDR frames)
    int temporal_layer;
    int layers;
    bool discardable;
    uint8_t uc_frame_number;
};

// Writes the type-30 NAL unit, header byte (0x7E IDR, 0x5E otherwise)
// first. Answers its length, or 0 when the layer count is outside 1..3,
// the layer outside the count, or out is too small.
size_t h264_uc_write_pacsi(const h264_uc_pacsi_params* params, uint8_t* out, size_t capacity);

// The NAL units after the type-30 unit in an access unit of slices slices.
uint8_t h264_uc_nal_count(bool idr, int slices);

// Finds the bitstream-information SEI in a held packet and writes the NAL
// count into its placeholder; false when the packet does not hold it.
bool h264_uc_patch_nal_count(uint8_t* packet, size_t length, uint8_t count);

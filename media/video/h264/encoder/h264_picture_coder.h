// Codes YUV 4:2:0 pictures as an H.264 stream in Annex B form (Baseline
// with CAVLC, Main with CABAC): IDR pictures of Intra macroblocks, P
// pictures of P_Skip, P_L0_16x16 (quarter-sample motion from one reference),
// Intra 16x16 and Intra 4x4 macroblocks, one or more slices, the in-loop
// deblocking filter on every edge. The reconstruction it keeps is exactly
// what a decoder makes of the stream.
//
// Owner: the caller of h264_picture_coder_create. One thread at a time; the
// coder keeps all its buffers (source copy, references, slice and output
// memory) and reuses them from picture to picture.
#pragma once

#include <cstddef>
#include <cstdint>

// Error codes of the module (-5800 .. -5849, its row in
// common/vn_error_codes/vn_error_ranges.h).
enum h264_encoder_error : int {
    H264_ENC_E_INVALID = -5801,   // a null record or argument
    H264_ENC_E_SIZE = -5802,      // below 32x32, odd, or above 4096x2304
    H264_ENC_E_MEMORY = -5803,    // a buffer could not be made
    H264_ENC_E_OVERFLOW = -5804,  // the coded picture did not fit its buffer
};

const char* h264_encoder_error_text(int code);

struct h264_picture_coder_config {
    int width;         // even, 32..4096
    int height;        // even, 32..2304
    uint32_t bitrate;  // announced through the level (bits/s)
    int slice_rows;    // macroblock rows per slice at most; 0: no row limit
    bool cabac;        // CABAC (Main profile) instead of CAVLC (Baseline)
    // Stream flavours: High profile fields in the SPS; the scalable mode
    // (constraint_set1, level 40, frame_num gaps, 8-bit frame_num, IDR ids
    // counted); the restricted mode (constraint_set0, picture order count
    // type 0, 8-bit frame_num, no VUI).
    bool high_profile;
    bool uc_mode;
    bool tip_mode;
    int aspect_ratio_idc;  // 0: none announced; 255: sar_width x sar_height
    int sar_width;
    int sar_height;
};

struct h264_yuv_planes {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int stride_y;
    int stride_uv;
};

struct h264_coded_picture {
    const uint8_t* data;  // Annex B units, valid until the next encode
    size_t length;
    bool idr;
    int qp;  // of the first slice
    int skipped_mbs;
    int intra_mbs;
    int slices;
    int partitioned_mbs;  // inter macroblocks of 16x8, 8x16 or 8x8 partitions
    int static_mbs;       // skipped with the zero vector
};

typedef struct h264_picture_coder h264_picture_coder;

[[nodiscard]] int h264_picture_coder_create(const h264_picture_coder_config* config,
                                            h264_picture_coder** out);
void h264_picture_coder_destroy(h264_picture_coder* coder);  // null is fine

struct h264_ratecontrol;

// Codes one picture; an IDR picture when idr is set or no reference exists
// yet. Without rc every macroblock uses qp (clamped to 0..51); with rc (its
// picture started by the caller, with the batch as its block length) each
// slice starts at its current quantiser and every batch reports its bits
// and may move it.
[[nodiscard]] int h264_picture_coder_encode(h264_picture_coder* coder, const h264_yuv_planes* input,
                                            bool idr, int qp, h264_ratecontrol* rc,
                                            h264_coded_picture* out);

// Macroblocks per batch (24 after create): a batch also ends with its
// macroblock row, so that a row of the picture holds the same blocks as the
// rate control's block array made with this length. Holds until changed;
// values below 1 count as 1.
void h264_picture_coder_set_batch(h264_picture_coder* coder, int mbs);

// The batch for a picture of `width` samples from the tuning value: 24, 22
// or 20 when the value reaches it and the macroblock columns divide by it
// (rows then split evenly), else the value itself (at least 1).
int h264_picture_coder_batch_for_width(int tuning_batch, int width);

// Makes the next encode (unless it is an IDR) a non-reference picture:
// nal_ref_idc 0, coded against the reference, which stays as it is.
void h264_picture_coder_set_discardable(h264_picture_coder* coder, bool discardable);

// Bytes one slice may take (its NAL payload before emulation prevention,
// less a margin); the slice ends at the last macroblock that fits and the
// next slice starts after it. 0: no budget. Holds until changed.
void h264_picture_coder_set_slice_budget(h264_picture_coder* coder, int bytes);

// For the next encode only: macroblock columns [start, start + width) of a
// reference P picture are coded intra (a band of a gradual refresh), and
// the picture is preceded by the parameter sets when parameter_sets is set.
void h264_picture_coder_set_refresh(h264_picture_coder* coder, int start, int width,
                                    bool parameter_sets);

// Coding tools that tuning options switch (all on after create; the
// partitions only ever in CAVLC pictures outside the restricted mode).
struct h264_picture_coder_tuning {
    bool deblocking;  // the in-loop filter
    bool partitions;  // 16x8, 8x16 and 8x8 inter partitions
    bool intra4x4;    // Intra 4x4 macroblocks
};
void h264_picture_coder_set_tuning(h264_picture_coder* coder,
                                   const h264_picture_coder_tuning* tuning);

// Limits the processor features that the coder's motion search and mode
// decisions use to `features` (CPU_FEATURE_* of cpu_info; those the
// processor lacks stay off), so that tests can hold the SIMD forms against
// the plain ones. The stream is the same either way.
void h264_picture_coder_set_cpu_features(h264_picture_coder* coder, uint32_t features);

// Replaces the reference of the following P pictures by the given planes
// (the configured size; a repair picture coded against a picture the far
// end still holds). False for a bad argument.
[[nodiscard]] bool h264_picture_coder_set_reference(h264_picture_coder* coder,
                                                    const h264_yuv_planes* planes);

// Repeats the reference: one non-reference P slice of skipped macroblocks
// (mb_skip_run = all of them). Needs a reference (H264_ENC_E_INVALID else);
// the reference stays as it is.
[[nodiscard]] int h264_picture_coder_encode_skipped(h264_picture_coder* coder,
                                                    h264_coded_picture* out);

// The reconstruction of the last coded picture, cropped to the configured
// size; valid until the next encode.
h264_yuv_planes h264_picture_coder_reconstruction(const h264_picture_coder* coder);

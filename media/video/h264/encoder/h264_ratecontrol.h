// Rate control of the H.264 encoder: a leaky bit buffer at the target rate,
// a bit target per picture weighted by its kind and temporal layer, the
// picture's starting quantiser from what similar pictures cost before
// (complexity = bits x 1.12^QP), and a quantiser per block of macroblocks
// from the bits spent so far. A plain record inside the encoder, used only
// on the encoding thread.
#pragma once

#include <cstdint>
#include <vector>

struct h264_ratecontrol {
    const char* name = "h264";       // the encoder's name in the large-frame line
    float frame_interval = 0.0333f;  // smoothed seconds between pictures
    float frame_qp = 42.0f;
    float block_qp = 0;
    float target_bitrate = 64000;
    float buffer_target = 6400;
    float effective_bitrate = 64000;
    float effective_buffer_target = 6400;
    float bit_buffer = 0;  // credit in bits; may be negative
    // While the stream may skip frames: the bits spent past the buffer's
    // floor, owed until the following intervals' credit has repaid them.
    bool frame_skipping = false;
    float overdraft = 0;
    float frame_bits_average = 0;
    float frame_target = 0;
    int fixed_qp = 0;  // not 0: the quantiser, rate control off
    float max_frame_bits = 0;
    int layer = 0;          // weight-row entry: 0 IDR, else layer index + 1
    int layer_pattern = 1;  // 1..3 temporal layers
    float qp_sum = 0;
    int qp_count = 0;
    float qp_min_seen = 55, qp_max_seen = 0;
    float qp_floor = 0, qp_ceiling = 51;
    // The range the per-frame flow chose for this picture's slices; every
    // slice's range is kept inside it.
    float picture_qp_floor = 0, picture_qp_ceiling = 51;
    int width = 0, height = 0;  // the size the block array was made for
    int num_blocks = 0;
    int block_length = 8;  // macroblocks per block along a row
    int block_mbs = 0;
    float block_bits = 0;
    int mbs_coded = 0;
    float slice_bits = 0;
    int block_count = 0;
    int mb_columns = 0;
    float frame_bits = 0;
    float last_frame_bits = 0;
    float last_average_qp = 0;
    // Per block: [0] share of frame_target, [1..5] complexity per weight entry.
    std::vector<float> blocks;
    float frame_deviation = 0, expected_bits_sum = 0, actual_bits_sum = 0;
    float deviation_average[5] = {};
    float expected_average[5] = {};
    float layer_complexity[5] = {};
    int layer_frames[5] = {};
    float learning_rate = 1.0f;
};

void h264_ratecontrol_init(h264_ratecontrol* rc);
void h264_ratecontrol_destroy(h264_ratecontrol* rc);
void h264_ratecontrol_set_layer_pattern(h264_ratecontrol* rc, int layers);
// Per picture, before it: interval in seconds; resolution class (0 none)
// whose table rate caps the rate; an active limit caps it too.
void h264_ratecontrol_update_rate(h264_ratecontrol* rc, float interval, int resolution_class,
                                  bool limit_active, float limit);
// Takes bits out of the buffer, which never falls below half a second of
// bits in debt; while frames may be skipped, what it spends past that floor
// is added to the overdraft.
void h264_ratecontrol_spend(h264_ratecontrol* rc, float bits);
// Whether the stream may skip frames to keep its rate (the per-frame flow
// says so before each picture's rate tick). While it may, bits spent past
// the buffer's floor are owed, and each interval's credit repays them before
// it fills the buffer: the buffer stays at its floor, and frames are
// skipped, until they are paid. Off, they are written off (as always
// without frame skipping: the pictures after them cannot be skipped, only
// starved) and an overdraft is dropped.
void h264_ratecontrol_set_frame_skipping(h264_ratecontrol* rc, bool on);
void h264_ratecontrol_set_max_frame_bits(h264_ratecontrol* rc, float bits);
void h264_ratecontrol_start_frame(h264_ratecontrol* rc, int width, int height, bool idr,
                                  bool static_content, int layer_index, bool previous_not_reference,
                                  int block_length);
// The quantiser range of a picture's slices: the floor by the picture's
// size in macroblocks and kind; the ceiling 50, or, while the stream may skip
// frames to keep its rate, lower by size and kind (a picture that would need
// a coarser quantiser is skipped instead). The offsets are the process-wide
// intra and inter minimum-quantiser offsets.
void h264_ratecontrol_qp_range(int macroblocks, bool idr, bool static_content, bool frame_skipping,
                               int intra_offset, int inter_offset, float* qp_floor,
                               float* qp_ceiling);
void h264_ratecontrol_set_qp_range(h264_ratecontrol* rc, float qp_floor, float qp_ceiling);
// Per slice: its range, kept inside the picture's.
void h264_ratecontrol_start_slice(h264_ratecontrol* rc, float qp_floor, float qp_ceiling);
// After a batch of macroblocks; true with *qp set when a new quantiser applies.
bool h264_ratecontrol_block_done(h264_ratecontrol* rc, int mbs, float bits, float current_qp,
                                 float* qp);
float h264_ratecontrol_current_qp(const h264_ratecontrol* rc);
// The quantiser at which the picture just started is expected to cost what
// the buffer can pay down to its floor (its credit and half a second of
// bits), from what the pictures of its kind cost before; 0 when none was
// coded yet.
float h264_ratecontrol_fitting_qp(const h264_ratecontrol* rc);
// Learns the picture's block complexities; a picture of more than half a
// second of bits prints one line of its figures.
void h264_ratecontrol_end_frame(h264_ratecontrol* rc);

// The slice quantiser of a rate-control answer: rounded, kept in 4..50.
int h264_ratecontrol_slice_qp(float qp);

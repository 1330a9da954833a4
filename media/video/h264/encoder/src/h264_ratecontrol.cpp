/*
 * Chooses quantisers so that the coded bits follow a target rate, on the model that bits equal
 * complexity divided by 1.12 to the power of the quantiser. Time earns credit in update_rate and
 * spend takes it away; start_frame turns the credit into a bit target and a first quantiser, so it
 * needs the rate updated before it. Then start_slice sets the limits, block_done corrects the
 * quantiser as bits are reported, and end_frame stores the complexity learned for the next picture
 * of that layer. A non-zero fixed_qp bypasses the model.
 */
#include "media/video/h264/encoder/h264_ratecontrol.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "media/media_common/video_bitrate_tables.h"
#include "media/video/graph/graph.h"

namespace {

// The row is the layer pattern less one, the column the picture kind: 0 for IDR, then the layers
// from the base up. With two layers a base picture gets 1.3 times the average and an upper one
// 0.7.
constexpr float kWeights[3][5] = {
    {2.0f, 1.0f, 0, 0, 0},
    {2.0f, 1.3f, 0.7f, 0, 0},
    {2.0f, 1.5f, 0.7f, 0.3f, 0},
};

const double kInvLog112 = 1.0 / std::log(1.12);

// If the limits cross, the upper one wins.
float clampf(float v, float lo, float hi) {
    return std::min(std::max(v, lo), hi);
}

// Each block has six floats: slot 0 is its share of the picture's bits, slot 1 + layer its learned
// complexity.
float* blockAt(h264_ratecontrol* rc, int index) {
    return &rc->blocks[static_cast<size_t>(index) * 6];
}

// Blocks do not span rows, so the count per row is rounded up: 1280x720 with length 24 has 80
// columns, 4 blocks a row and 180 in all. An unchanged layout returns early to keep the learned
// complexities.
void makeBlocks(h264_ratecontrol* rc, int width, int height, int block_length) {
    rc->block_length = std::max(block_length, 8);
    int mb_rows = (height + 15) / 16;
    int per_row = (rc->mb_columns + rc->block_length - 1) / rc->block_length;
    int wanted = per_row * mb_rows;
    if (width == rc->width && height == rc->height && wanted == rc->num_blocks &&
        !rc->blocks.empty()) {
        return;
    }
    rc->width = width;
    rc->height = height;
    rc->num_blocks = wanted;
    rc->blocks.assign(static_cast<size_t>(wanted) * 6, 1.0f);
    for (int b = 0; b < wanted; ++b) blockAt(rc, b)[0] = 1.0f / static_cast<float>(wanted);
}

}  // namespace

void h264_ratecontrol_init(h264_ratecontrol* rc) {
    *rc = h264_ratecontrol{};
}

void h264_ratecontrol_destroy(h264_ratecontrol* rc) {
    // Swapping with an empty vector releases the memory, which clear() would keep.
    std::vector<float>().swap(rc->blocks);
}

void h264_ratecontrol_set_layer_pattern(h264_ratecontrol* rc, int layers) {
    rc->layer_pattern = std::min(std::max(layers, 1), 3);
}

void h264_ratecontrol_update_rate(h264_ratecontrol* rc, float interval, int resolution_class,
                                  bool limit_active, float limit) {
    // A long pause earns at most five average intervals of credit: at 0.033 s, a gap of 2 s counts
    // as 0.165 s.
    float x = std::min(interval, 5 * rc->frame_interval);
    rc->effective_bitrate = rc->target_bitrate;
    rc->effective_buffer_target = rc->buffer_target;
    rc->frame_interval = static_cast<float>(0.9 * rc->frame_interval + 0.1 * x);
    if (resolution_class != 0) {
        float cap = static_cast<float>(video_bitrate_table_value(resolution_class));
        if (cap < rc->effective_bitrate) rc->effective_bitrate = cap;
        rc->effective_buffer_target = 0.1f * cap;
    }
    if (limit_active) {
        if (limit < rc->effective_bitrate) rc->effective_bitrate = limit;
        rc->effective_buffer_target = 0.1f * limit;
    }
    rc->frame_bits_average = rc->effective_bitrate * rc->frame_interval;
    // Credit pays off the overdraft first: 10000 bits against a debt of 4000 add 6000 to the
    // buffer.
    float credit = rc->effective_bitrate * x;
    float repaid = std::min(credit, rc->overdraft);
    rc->overdraft -= repaid;
    rc->bit_buffer = std::min(rc->bit_buffer + (credit - repaid),
                              5 * rc->effective_bitrate * std::max(rc->frame_interval, 0.033f));
    graph_add_point("h264 enc bit buffer", rc, rc->bit_buffer, 3, 5);
    graph_add_point("h264 enc target bitrate", rc, rc->effective_bitrate, 19, 30);
}

// The buffer stops at half a second of debt. With frame skipping on, the rest is remembered as
// overdraft: at a target of 1000000, a buffer of 100000 less 700000 bits stops at -500000 and
// leaves 100000 to repay.
void h264_ratecontrol_spend(h264_ratecontrol* rc, float bits) {
    const float floor = -0.5f * rc->target_bitrate;
    const float left = rc->bit_buffer - bits;
    if (rc->frame_skipping && left < floor) rc->overdraft += floor - left;
    rc->bit_buffer = std::max(left, floor);
}

void h264_ratecontrol_set_frame_skipping(h264_ratecontrol* rc, bool on) {
    rc->frame_skipping = on;
    if (!on) rc->overdraft = 0;
}

void h264_ratecontrol_set_max_frame_bits(h264_ratecontrol* rc, float bits) {
    rc->max_frame_bits = bits;
}

void h264_ratecontrol_start_frame(h264_ratecontrol* rc, int width, int height, bool idr,
                                  bool static_content, int layer_index, bool previous_not_reference,
                                  int block_length) {
    rc->qp_sum = 0;
    rc->qp_count = 0;
    rc->slice_bits = 0;
    rc->mbs_coded = 0;
    rc->mb_columns = (width + 15) / 16;
    // Nothing is learned here, so the blocks are released. From a fixed 30, an IDR picture in the
    // base layer gets 28 and an inter picture in an upper layer 34.
    if (rc->fixed_qp != 0) {
        std::vector<float>().swap(rc->blocks);
        rc->num_blocks = 0;
        int qp = rc->fixed_qp - (idr ? 2 : 0);
        if (previous_not_reference && layer_index == 0) {
            qp += 1;
        } else if (layer_index > 0) {
            qp += 4;
        }
        rc->frame_qp = static_cast<float>(std::min(std::max(qp, 2), 50));
        return;
    }
    rc->bit_buffer = std::min(rc->bit_buffer, rc->effective_bitrate / 6);
    // A quarter of the surplus or shortfall goes into this picture: an average of 33000 with 40000
    // bits above the buffer target gives 43000.
    rc->frame_target =
        std::max(0.25f * rc->frame_bits_average,
                 rc->frame_bits_average + 0.25f * (rc->bit_buffer - rc->effective_buffer_target));
    // A layer above the pattern's top one would weigh nothing and leave the
    // picture without bits: it counts as the top layer.
    rc->layer = idr ? 0 : std::min(std::max(layer_index, 0) + 1, rc->layer_pattern);
    float weight = kWeights[rc->layer_pattern - 1][rc->layer] + (idr ? 3.0f : 0);
    rc->frame_target *= weight;
    rc->frame_target =
        std::min(rc->frame_target, rc->effective_bitrate * (static_content ? 1.0f : 0.5f));
    int seen = rc->layer_frames[rc->layer];
    // The first picture of a kind replaces the starting values outright; later ones are averaged
    // in ever more slowly.
    rc->learning_rate = seen == 0 ? 1.0f : seen == 1 ? 0.5f : seen <= 4 ? 0.25f : 0.1f;
    makeBlocks(rc, std::max(width, 16), std::max(height, 16), block_length);
    float complexity = rc->layer_complexity[rc->layer];
    for (int b = 0; b < rc->num_blocks; ++b) {
        float* block = blockAt(rc, b);
        block[0] = seen != 0 && complexity >= 1.0f ? block[1 + rc->layer] / complexity
                                                   : 1.0f / static_cast<float>(rc->num_blocks);
    }
    rc->qp_min_seen = 55;
    rc->qp_max_seen = 0;
    rc->block_mbs = 0;
    rc->block_count = 0;
    rc->block_bits = 0;
    rc->frame_bits = 0;
    rc->frame_deviation = 0;
    rc->actual_bits_sum = 0;
    rc->expected_bits_sum = 0;
    // Solves the model for the quantiser: a complexity 30 times the target gives about 30. A kind
    // not seen before starts from the quantiser already held.
    if (seen != 0 && rc->frame_target > 0) {
        rc->frame_qp = static_cast<float>(std::log(complexity / rc->frame_target) * kInvLog112);
    }
    rc->frame_qp = clampf(rc->frame_qp, 15, 50);
    rc->block_qp = rc->frame_qp;
}

// For 3600 macroblocks and no offsets the floor is 16, or 24 for IDR; with frame skipping the
// ceiling is 36, or 42 for IDR. Without skipping the ceiling stays at 50.
void h264_ratecontrol_qp_range(int macroblocks, bool idr, bool static_content, bool frame_skipping,
                               int intra_offset, int inter_offset, float* qp_floor,
                               float* qp_ceiling) {
    // Size classes: up to 576, 1590, 3600 macroblocks, and larger.
    int size_class = macroblocks <= 576 ? 0 : macroblocks <= 1590 ? 1 : macroblocks <= 3600 ? 2 : 3;
    int offset = idr ? intra_offset : inter_offset;
    int floor_qp = static_content ? 8 : 8 + 4 * size_class + (idr ? 8 : 0);
    *qp_floor = static_cast<float>(floor_qp + offset);
    int ceiling_qp = 50;
    if (frame_skipping) {
        ceiling_qp = 32 + 2 * size_class + (static_content ? 12 : 0) + (idr ? 6 : 0) + offset;
        ceiling_qp = std::min(ceiling_qp, 50);
    }
    *qp_ceiling = static_cast<float>(ceiling_qp);
}

void h264_ratecontrol_set_qp_range(h264_ratecontrol* rc, float qp_floor, float qp_ceiling) {
    rc->picture_qp_floor = qp_floor;
    rc->picture_qp_ceiling = qp_ceiling;
}

// Takes the tighter of the slice's and the picture's limits. Only the slice counters restart; the
// block position and the deviation run on through the picture.
void h264_ratecontrol_start_slice(h264_ratecontrol* rc, float qp_floor, float qp_ceiling) {
    rc->slice_bits = 0;
    rc->mbs_coded = 0;
    rc->qp_floor = std::max(qp_floor, rc->picture_qp_floor);
    rc->qp_ceiling = std::min(qp_ceiling, rc->picture_qp_ceiling);
}

// Returns true only when *qp has been set; on false the caller keeps its quantiser.
bool h264_ratecontrol_block_done(h264_ratecontrol* rc, int mbs, float bits, float current_qp,
                                 float* qp) {
    rc->mbs_coded += mbs;
    rc->slice_bits += bits;
    float floor_qp = 0;
    if (rc->max_frame_bits > 0 && rc->mbs_coded > 0 && rc->mb_columns > 0) {
        float rows = static_cast<float>(rc->mbs_coded) / static_cast<float>(rc->mb_columns);
        // The floor reaches 50 when the slice averages max_frame_bits per macroblock row: with a
        // maximum of 100000, 40000 bits over two rows give 10.
        floor_qp = std::min(50.0f, 50 * (rc->slice_bits / rc->max_frame_bits) / rows);
    }
    if (rc->fixed_qp != 0) {
        if (floor_qp == 0) return false;
        *qp = std::max(static_cast<float>(rc->fixed_qp), floor_qp);
        return true;
    }
    rc->block_bits += bits;
    rc->block_mbs += mbs;
    rc->frame_bits += bits;
    // Reports under 8 macroblocks are gathered until they make a block.
    if (rc->block_mbs < 8 || rc->num_blocks == 0) return false;
    int index = std::min(rc->block_count, rc->num_blocks - 1);  // never past the array
    float* block = blockAt(rc, index);
    // Scaling by the quantiser makes blocks coded at different ones comparable: 1000 bits at 20
    // count as about 9650. The lower bound keeps the complexity above zero.
    float c = std::max(static_cast<float>(rc->block_bits * std::pow(1.12, current_qp)),
                       0.5f * rc->block_mbs);
    float e = block[0] * rc->frame_target;
    int l = rc->layer;
    rc->deviation_average[l] += 0.3f * ((rc->block_bits - e) - rc->deviation_average[l]);
    rc->expected_average[l] += 0.3f * (e - rc->expected_average[l]);
    rc->frame_deviation += rc->block_bits - e;
    rc->actual_bits_sum += rc->block_bits;
    rc->expected_bits_sum += e;
    block[1 + l] += rc->learning_rate * (c - block[1 + l]);
    float room = std::max(1.2f * rc->frame_target, 1.0f);
    // Overshoot within this picture: being one room over gives 2, or about 6 steps up. The next
    // factor does the same for the layer's lasting bias. Both apply to frame_qp, not to the last
    // block's result, so corrections do not pile up.
    float v = clampf((room + rc->frame_deviation) / room, 0.5f, 7.0f);
    float w = clampf(rc->deviation_average[l] / (rc->expected_average[l] + 1) + 1, 0.7f, 7.0f);
    float g = static_cast<float>(rc->frame_qp + std::log(static_cast<double>(v)) * kInvLog112 +
                                 std::log(static_cast<double>(w)) * kInvLog112);
    g = clampf(g, rc->qp_floor, rc->qp_ceiling);
    // The size floor is applied last, so it may exceed the slice's ceiling.
    if (floor_qp != 0 && floor_qp > g) g = floor_qp;
    rc->qp_min_seen = std::min(rc->qp_min_seen, g);
    rc->qp_max_seen = std::max(rc->qp_max_seen, g);
    rc->qp_sum += g;
    rc->qp_count += 1;
    rc->block_qp = g;
    rc->block_count = std::min(rc->block_count + 1, rc->num_blocks);
    rc->block_bits = 0;
    rc->block_mbs = 0;
    *qp = g;
    return true;
}

float h264_ratecontrol_current_qp(const h264_ratecontrol* rc) {
    return rc->fixed_qp != 0 ? rc->frame_qp : rc->block_qp;
}

// Estimates the quantiser at which the picture would use just what is left above spend's limit.
// With a buffer of 100000, a target of 1000000 and a complexity of 6000000, the ratio is 10 and
// the result about 20.3. It is not clamped, and 0 also means that nothing is known yet.
float h264_ratecontrol_fitting_qp(const h264_ratecontrol* rc) {
    // Before the first picture of its kind, the kind below it stands in (an
    // IDR picture for the first inter picture, which costs it less).
    int kind = rc->layer;
    while (kind > 0 && rc->layer_frames[kind] == 0) --kind;
    const float complexity = rc->layer_complexity[kind];
    if (rc->layer_frames[kind] == 0 || complexity < 1.0f) return 0;
    const float room = std::max(rc->bit_buffer + 0.5f * rc->target_bitrate, 1.0f);
    return static_cast<float>(std::log(static_cast<double>(complexity / room)) * kInvLog112);
}

void h264_ratecontrol_end_frame(h264_ratecontrol* rc) {
    if (rc->fixed_qp != 0) return;
    float sum = 0;
    // This sum is the divisor that turns block complexities into shares at the layer's next
    // picture.
    for (int b = 0; b < rc->num_blocks; ++b) sum += blockAt(rc, b)[1 + rc->layer];
    rc->layer_complexity[rc->layer] = sum;
    rc->layer_frames[rc->layer] += 1;
    float average = rc->qp_count > 0 ? rc->qp_sum / static_cast<float>(rc->qp_count) : 42.0f;
    graph_add_point("h264 enc frame bits", rc, rc->frame_bits, 19, 5);
    graph_add_point("h264 average qp", rc, average, 19, 5);
    // Reports a picture that took over half a second's bits; the rate check also guards the
    // division below.
    if (rc->effective_bitrate >= 1 &&
        static_cast<int64_t>(rc->frame_bits) > static_cast<int64_t>(rc->effective_bitrate) / 2) {
        std::printf(
            "%s rc: large frame %f ms (targ %f tot %f l %d nf %d bl %d) aqp %f %f->%f init %f r "
            "%f->%f\n",
            rc->name ? rc->name : "",
            static_cast<double>(rc->frame_bits * 1000 / rc->effective_bitrate),
            static_cast<double>(rc->frame_target), static_cast<double>(rc->frame_bits), rc->layer,
            rc->layer_frames[rc->layer], rc->num_blocks, static_cast<double>(average),
            static_cast<double>(rc->qp_min_seen), static_cast<double>(rc->qp_max_seen),
            static_cast<double>(rc->frame_qp), static_cast<double>(rc->qp_floor),
            static_cast<double>(rc->qp_ceiling));
    }
    rc->last_average_qp = average;
    rc->last_frame_bits = rc->frame_bits;
    rc->frame_qp = average;
}

// Rounds to the nearest whole quantiser, so 27.5 becomes 28, then keeps it within 4 to 50.
int h264_ratecontrol_slice_qp(float qp) {
    int q = static_cast<int>(qp + 0.5f);
    return std::min(std::max(q, 4), 50);
}

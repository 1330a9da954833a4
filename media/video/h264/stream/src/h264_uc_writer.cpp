/*
 * Assigns frames to temporal layers and writes the PACSI NAL unit that describes them to the
 * receiver. h264_uc_next_frame advances the caller's state and yields the layer, discardable flag
 * and frame number that h264_uc_write_pacsi takes through its parameters. The NAL count in that
 * unit is provisional, and h264_uc_patch_nal_count overwrites it once the number of slices is
 * known.
 */
#include "media/video/h264/stream/h264_uc_writer.h"

#include <algorithm>
#include <cstring>

namespace {

const uint8_t kLayoutUuid[16] = {19,  159, 177, 169, 68,  106, 77, 236,
                                 140, 191, 101, 177, 225, 45,  44, 253};
const uint8_t kInfoUuid[16] = {5,   251, 198, 185, 90, 128, 64,  229,
                               162, 42,  171, 64,  32, 38,  126, 38};
// The row is the layer count minus one, the column the frame counter modulo 8. With three layers,
// frame 5 is in layer 2 and frame 6 in layer 1.
const uint8_t kPattern[H264_UC_MAX_TEMPORAL_LAYERS][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 0, 1, 0, 1, 0, 1},
    {0, 2, 1, 2, 0, 2, 1, 2},
};
// Percent of the target bit rate per layer, layer 0 first.
const uint32_t kShares[H264_UC_MAX_TEMPORAL_LAYERS][H264_UC_MAX_TEMPORAL_LAYERS] = {
    {100, 0, 0},
    {70, 30, 0},
    {50, 35, 15},
};
constexpr uint32_t kFirstPriorityId = 16;
constexpr size_t kInfoSize = 21;  // the contained bitstream-information SEI

// Overflow is sticky: later bytes are dropped without touching the buffer, so a writer can run to
// its end and test the flag once.
struct Out {
    uint8_t* p;
    size_t capacity;
    size_t at = 0;
    bool overflow = false;
    void byte(uint32_t v) {
        if (at >= capacity) {
            overflow = true;
            return;
        }
        p[at++] = static_cast<uint8_t>(v);
    }
    void be16(uint32_t v) {
        byte(v >> 8);
        byte(v);
    }
    void be32(uint32_t v) {
        be16(v >> 16);
        be16(v);
    }
    void bytes(const uint8_t* b, size_t n) {
        for (size_t i = 0; i < n; ++i) byte(b[i]);
    }
};

void writeLayout(Out& o, const h264_uc_pacsi_params* p) {
    uint32_t layers = static_cast<uint32_t>(p->layers);
    // The size covers a 3-byte SEI header plus the payload: 26 fixed bytes and 16 per layer. Two
    // layers give 61 here and 58 below, so a change to the layer entry must change both.
    o.be16(layers * 16 + 29);
    o.byte(6);
    o.byte(5);
    o.byte(layers * 16 + 26);
    o.bytes(kLayoutUuid, 16);
    uint8_t presence[8] = {};
    for (uint32_t i = 0; i < layers; ++i) {
        uint32_t id = kFirstPriorityId + i;
        // Ids 16 to 18 fall on the low three bits of byte 2.
        presence[id / 8] |= static_cast<uint8_t>(1u << (id % 8));
    }
    o.bytes(presence, 8);
    o.byte(1);
    o.byte(16);
    uint32_t bitrate = p->bitrate > 0 ? static_cast<uint32_t>(p->bitrate) : 0;
    for (uint32_t i = 0; i < layers; ++i) {
        for (int k = 0; k < 2; ++k) {
            o.be16(static_cast<uint32_t>(p->width));
            o.be16(static_cast<uint32_t>(p->height));
        }
        // The product is taken in 64 bits, since 70 * 100,000,000 would not fit in 32. At
        // 1,000,000 with three layers the shares are 500,000, 350,000 and 150,000.
        o.be32(static_cast<uint32_t>(uint64_t{kShares[layers - 1][i]} * bitrate / 100));
        // The value can be negative and is kept as 5-bit two's complement: three layers give -2, 0
        // and 2, stored as 30, 0 and 2.
        uint32_t low5 =
            static_cast<uint32_t>(4 - 2 * static_cast<int>(layers) + 2 * static_cast<int>(i)) &
            0x1F;
        o.byte((low5 << 3) | (i > 0 ? 1 : 0));
        o.byte(((kFirstPriorityId + i) << 2) | 0x2);
        o.be16(0);
    }
}

}  // namespace

int h264_uc_temporal_layer(int layers, uint32_t frame_counter) {
    if (layers < 1 || layers > H264_UC_MAX_TEMPORAL_LAYERS) layers = 1;
    return kPattern[layers - 1][frame_counter % 8];
}

h264_uc_frame h264_uc_next_frame(h264_uc_state* state, bool idr) {
    h264_uc_frame f{};
    if (!state) return f;
    int layers = std::min(std::max(state->layers, 1), H264_UC_MAX_TEMPORAL_LAYERS);
    if (idr) state->frame_counter = 0;  // the pattern starts over at layer 0
    f.temporal_layer = h264_uc_temporal_layer(layers, state->frame_counter);
    // Only the top layer of two or more can be dropped, as no other layer depends on it.
    f.discardable = layers >= 2 && f.temporal_layer == layers - 1;
    // A discardable frame repeats the number of the last kept frame, so dropping it leaves no gap.
    // Two layers starting from 0 give 1, 1, 2, 2.
    if (!f.discardable) ++state->uc_frame_number;
    f.uc_frame_number = state->uc_frame_number;
    ++state->frame_counter;
    if (idr) ++state->idr_count;
    return f;
}

// Returns the bytes written, or 0 for parameters out of range or a buffer too small; in the latter
// case part of the output may already be written.
size_t h264_uc_write_pacsi(const h264_uc_pacsi_params* p, uint8_t* out, size_t capacity) {
    if (!p || !out || p->layers < 1 || p->layers > H264_UC_MAX_TEMPORAL_LAYERS ||
        p->temporal_layer < 0 || p->temporal_layer >= p->layers)
        return 0;
    Out o{out, capacity};
    o.byte(p->idr ? 0x7E : 0x5E);
    uint32_t priority = kFirstPriorityId + static_cast<uint32_t>(p->temporal_layer);
    o.byte(0x80 | (p->idr ? 0x40 : 0) | priority);
    o.byte(0x80);  // no_inter_layer_pred_flag, dependency_id 0, quality_id 0
    // The layer sits in the top three bits, so a discardable frame in layer 2 gives 0x4F.
    o.byte((static_cast<uint32_t>(p->temporal_layer) << 5) | (p->discardable ? 0x08 : 0) | 0x04 |
           0x03);
    o.byte(0x22);  // only the decoding order number follows
    o.be16(p->decoding_order);
    if (p->stream_layout) writeLayout(o, p);
    o.be16(kInfoSize);
    o.byte(6);
    o.byte(5);
    o.byte(18);
    o.bytes(kInfoUuid, 16);
    o.byte(p->uc_frame_number);
    // Matches h264_uc_nal_count for a single slice until the real count is patched in.
    o.byte(p->idr ? 3 : 2);
    return o.overflow ? 0 : o.at;
}

uint8_t h264_uc_nal_count(bool idr, int slices) {
    return static_cast<uint8_t>((idr ? 2 : 1) + std::max(slices, 0));
}

bool h264_uc_patch_nal_count(uint8_t* packet, size_t length, uint8_t count) {
    if (!packet || length < 18) return false;
    // The unit's position depends on what precedes it, so its UUID is searched for. The frame
    // number follows the 16 bytes, and the count comes right after it.
    for (size_t at = 0; at + 18 <= length; ++at) {
        if (std::memcmp(packet + at, kInfoUuid, 16) != 0) continue;
        packet[at + 17] = count;
        return true;
    }
    return false;
}

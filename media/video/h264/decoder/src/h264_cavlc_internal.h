// What the CAVLC macroblock decoder files share: the per-macroblock context,
// the residual of one macroblock and the helpers the intra and the inter
// paths both use. Decoding thread only.
#pragma once

#include <cstdint>
#include <cstring>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/src/h264_mb_picture.h"
#include "media/video/h264/h264_deblocking.h"

struct bitstream_reader;
struct h264_slice_header;

namespace h264_cavlc_detail {

// Where macroblock mb of the slice stands and what it may read around it.
struct mb_context {
    h264_mb_picture* p;
    int mb;
    int x;
    int y;
    bool left;
    bool top;
    bool top_left;
    bool top_right;
    int qp;
    uint32_t status;
    int slice;
    int first_mb;   // of the slice: its macroblocks run from here, one after another
    uint16_t done;  // 4x4 blocks of this macroblock whose motion is known, bit 4 row + column
    // A P slice of a picture parameter set with constrained_intra_pred_flag:
    // intra prediction reads no inter macroblock (intra_neighbours).
    bool constrained_intra;
};

using mb_residual = h264_mb_residual;

// The residual record of the macroblock being decoded: cleared when the
// samples are built; parsing only, its coefficients are read but never
// used, so only its coded bits start at zero.
inline mb_residual& begin_residual(h264_mb_picture* p) {
    mb_residual& res = p->residual;
    if (p->parse_only) {
        res.coded = 0;
    } else {
        res = mb_residual{};
    }
    return res;
}

// Block k's position in 4x4 blocks inside the macroblock.
inline int block_x(int k) {
    return 2 * (k >> 2 & 1) + (k & 1);
}
inline int block_y(int k) {
    return 2 * (k >> 3 & 1) + (k >> 1 & 1);
}
// Dequantised residual of a scan-order block into raster order (index 0
// left alone when dc_done).
void dequantise(const int16_t* scan, int16_t* raster, int qp, bool dc_done);
// Inverse transform and addition to the prediction at dst.
void add_block(uint8_t* dst, int stride, int16_t* raster);
inline uint8_t* luma_at(const mb_context& m, int bx, int by) {
    videosurface* s = m.p->picture;
    return s->y + (m.y * 16 + by * 4) * s->stride_y + m.x * 16 + bx * 4;
}
// coded_block_pattern of a codeNum (0..47).
int cbp_from_code(uint32_t code, bool intra);
bool read_luma(bitstream_reader* r, mb_context& m, int cbp, bool dc, mb_residual* res);
bool read_chroma(bitstream_reader* r, mb_context& m, int cbp_chroma, mb_residual* res);
// Chroma intra prediction (mode >= 0) and residual.
void reconstruct_chroma(const mb_context& m, int mode, const h264_mb_picture* p, mb_residual* res);
// Motion (ref -1: intra) of a w x h partition at block (bx, by).
void set_motion(mb_context& m, int bx, int by, int w, int h, int mvx, int mvy, int ref);
// One motion word and reference index (-1: intra) for the whole macroblock.
inline void set_mb_motion(mb_context& m, uint32_t word, int ref) {
    size_t stride = size_t(m.p->width_mbs) * 4;
    size_t first = size_t(m.y) * 4 * stride + size_t(m.x) * 4;
    uint32_t* motion = m.p->motion.data() + first;
    int8_t* refs = m.p->refs.data() + first;
    const uint32_t words[4] = {word, word, word, word};
    const uint32_t ref_bytes = uint8_t(ref) * 0x01010101u;
    // Four rows written out (it runs for most macroblocks).
    std::memcpy(motion, words, sizeof(words));
    std::memcpy(motion + stride, words, sizeof(words));
    std::memcpy(motion + 2 * stride, words, sizeof(words));
    std::memcpy(motion + 3 * stride, words, sizeof(words));
    std::memcpy(refs, &ref_bytes, 4);
    std::memcpy(refs + stride, &ref_bytes, 4);
    std::memcpy(refs + 2 * stride, &ref_bytes, 4);
    std::memcpy(refs + 3 * stride, &ref_bytes, 4);
    m.done = 0xFFFF;
}
// The deblocking record of the macroblock (kind: H264_MB_* flags).
inline void write_record(const mb_context& m, uint16_t coded, uint16_t kind) {
    uint16_t flags = uint16_t(kind | (m.left ? H264_MB_LEFT_AVAILABLE : 0) |
                              (m.top ? H264_MB_TOP_AVAILABLE : 0) | (m.qp << H264_MB_QP_SHIFT));
    uint8_t* at = &m.p->records[size_t(m.mb) * 4];
    std::memcpy(at, &coded, 2);
    std::memcpy(at + 2, &flags, 2);
}

// One inter macroblock of a P slice (mb_type 0..4); false with m.status set.
bool decode_inter_mb(bitstream_reader* r, mb_context& m, uint32_t mb_type, uint32_t active);
// The P_Skip motion word (reference 0) predicted from the neighbours of the
// macroblock whose first 4x4 block is at: when the left and the upper one
// are in the slice and neither is reference 0 without motion.
uint32_t skip_motion(const mb_context& m, size_t at, size_t stride);
// The samples of a P_Skip macroblock with that word: a copy of the
// reference's (queued) or its motion compensation.
void skip_samples(mb_context& m, uint32_t word);
// A P_Skip macroblock: the predicted motion (or none), no residual; with
// cavlc_counts it also counts no coefficients for the CAVLC nC of the blocks
// after it (CABAC slices never read them). Inline: most macroblocks of a
// still or slowly moving picture are skipped, and most without motion.
__attribute__((always_inline)) inline void decode_skip(mb_context& m, bool cavlc_counts) {
    // No motion where the left or the upper neighbour is missing, or is
    // reference 0 without motion (its motion word then is 0 and its
    // reference index 0; an intra block has the word 0 and index -1).
    h264_mb_picture* p = m.p;
    size_t stride = size_t(p->width_mbs) * 4;
    size_t at = size_t(m.y) * 4 * stride + size_t(m.x) * 4;
    const uint32_t* motion = p->motion.data();
    const int8_t* refs = p->refs.data();
    bool zero = !m.left || !m.top || (motion[at - 1] == 0 && refs[at - 1] == 0) ||
                (motion[at - stride] == 0 && refs[at - stride] == 0);
    uint32_t word = zero ? 0 : skip_motion(m, at, stride);
    set_mb_motion(m, word, 0);
    if (!p->parse_only) {
        skip_samples(m, word);
    }
    int8_t* modes = p->intra_modes.data() + at;
    const uint32_t dc_modes = 0xFFFFFFFFu, no_counts = 0;
    std::memcpy(modes, &dc_modes, 4);
    std::memcpy(modes + stride, &dc_modes, 4);
    std::memcpy(modes + 2 * stride, &dc_modes, 4);
    std::memcpy(modes + 3 * stride, &dc_modes, 4);
    if (cavlc_counts) {
        uint8_t* counts = p->luma_counts.data() + at;
        for (int by = 0; by < 4; ++by, counts += stride) {
            std::memcpy(counts, &no_counts, 4);
        }
        size_t chroma = size_t(m.y) * stride + size_t(m.x) * 2;  // two rows of 2 width_mbs
        for (int c = 0; c < 2; ++c) {
            uint8_t* row = p->chroma_counts[c].data() + chroma;
            std::memcpy(row, &no_counts, 2);
            std::memcpy(row + stride / 2, &no_counts, 2);
        }
    }
    write_record(m, 0, H264_MB_SKIPPED | H264_MB_ONE_MOTION);
}

// What a macroblock that builds samples sets up beyond its position: the
// loop filter's fields and the cache lines it is about to write and read.
void enter_mb_samples(mb_context& m, int mb, const h264_slice_header* h);
// Places the context on macroblock mb of the slice. A slice's macroblocks
// are decoded one after another from its first, and one already decoded
// ends the slice, so a neighbour is in the slice exactly when it lies
// inside the picture and not before the slice's first macroblock.
inline void enter_mb(mb_context& m, int mb, const h264_slice_header* h) {
    h264_mb_picture* p = m.p;
    if (mb == m.mb + 1) {
        // The next one (a new context stands on macroblock 0).
        if (++m.x == p->width_mbs) {
            m.x = 0;
            m.y++;
        }
    } else {
        m.x = mb % p->width_mbs;
        m.y = mb / p->width_mbs;
    }
    m.mb = mb;
    m.done = 0;
    p->slice_of_mb[size_t(mb)] = m.slice;
    int above = mb - p->width_mbs;
    if (above - 1 >= m.first_mb) {
        // Past the slice's first row and one: every neighbour inside the
        // picture is in the slice (and there is a row above).
        m.left = m.x > 0;
        m.top = true;
        m.top_left = m.x > 0;
        m.top_right = m.x + 1 < p->width_mbs;
    } else {
        m.left = m.x > 0 && mb - 1 >= m.first_mb;
        m.top = m.y > 0 && above >= m.first_mb;
        m.top_left = m.x > 0 && m.y > 0 && above - 1 >= m.first_mb;
        m.top_right = m.x + 1 < p->width_mbs && m.y > 0 && above + 1 >= m.first_mb;
    }
    if (!p->parse_only) {
        enter_mb_samples(m, mb, h);
    }
}
// The context as intra prediction sees it: with constrained intra
// prediction an inter neighbour counts as absent, for the samples and for
// the Intra4x4 mode prediction alike (H.264 8.3.1.1, 8.3.1.2).
inline mb_context intra_neighbours(const mb_context& m) {
    mb_context v = m;
    if (!m.constrained_intra) {
        return v;
    }
    const uint8_t* records = m.p->records.data();
    auto intra = [records](int mb) {
        uint16_t flags;
        std::memcpy(&flags, records + size_t(mb) * 4 + 2, 2);
        return (flags & H264_MB_INTRA) != 0;
    };
    int above = m.mb - m.p->width_mbs;
    v.left = m.left && intra(m.mb - 1);
    v.top = m.top && intra(above);
    v.top_left = m.top_left && intra(above - 1);
    v.top_right = m.top_right && intra(above + 1);
    return v;
}
// Marks the macroblock's 4x4 blocks as predicting DC for Intra4x4 neighbours.
void clear_intra_modes(const mb_context& m);
// The predicted Intra4x4 mode of block (bx, by) of the macroblock.
int predicted_mode(const mb_context& m, int bx, int by);
// Intra reconstruction of the luma (Intra16x16 with mode16, else Intra4x4
// with modes) and of the chroma, and the macroblock's records.
void finish_intra_mb(mb_context& m, bool i16, int mode16, const int modes[16], int chroma_mode,
                     mb_residual* res);
// The inter residual and the record of an inter macroblock.
void finish_inter_mb(mb_context& m, int cbp, bool one_motion, mb_residual* res);

// Partition shapes with a directional prediction.
enum { kShapeAny, kShapeTop, kShapeBottom, kShapeLeft, kShapeRight };
// Predicts the vector of a w x h partition at (bx, by) with reference ref,
// adds the difference (false when outside H.264's range), stores the motion
// and compensates.
bool apply_partition(mb_context& m, int bx, int by, int w, int h, int shape, int ref, int dx,
                     int dy);

}  // namespace h264_cavlc_detail

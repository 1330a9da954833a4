// What the CAVLC macroblock decoder files share: the per-macroblock context,
// the residual of one macroblock and the helpers the intra and the inter
// paths both use. Decoding thread only.
#pragma once

#include <cstdint>

#include "media/video/h264/decoder/src/h264_cavlc_mb.h"
#include "media/video/videosurface/videosurface.h"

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
    uint16_t done;  // 4x4 blocks of this macroblock whose motion is known, bit 4 row + column
};

struct mb_residual {
    int16_t luma[16][16];  // scan order per block k
    int16_t luma_dc[16];
    int16_t chroma_dc[2][4];
    int16_t chroma[2][4][16];
    uint16_t coded;  // bit 4 row + column: luma blocks with coefficients
};

inline bool same_slice(const h264_mb_picture* p, int x, int y, int slice) {
    return x >= 0 && y >= 0 && x < p->width_mbs &&
           p->slice_of_mb[size_t(y * p->width_mbs + x)] == slice;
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
// The deblocking record of the macroblock (kind: H264_MB_* flags).
void write_record(const mb_context& m, uint16_t coded, uint16_t kind);

// One inter macroblock of a P slice (mb_type 0..4); false with m.status set.
bool decode_inter_mb(bitstream_reader* r, mb_context& m, uint32_t mb_type, uint32_t active);
// A P_Skip macroblock.
void decode_skip(mb_context& m);

// Places the context on macroblock mb of the slice.
void enter_mb(mb_context& m, int mb, const h264_slice_header* h);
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

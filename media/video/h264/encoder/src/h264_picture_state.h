// The picture coder's record and its per-macroblock state and decisions,
// shared by the macroblock writers. The coder's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/media_common/bitstream.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_picture_coder.h"
#include "media/video/h264/encoder/src/h264_mb_residual.h"
#include "media/video/h264/encoder/src/h264_subpel_window.h"
#include "media/video/h264/h264_cabac.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/h264_dsp.h"

struct h264_ratecontrol;

namespace H264Enc {

constexpr int kMvCostBits = 64;  // vector-difference bit counts with a made cost

enum class MbKind { Skip, Inter, Intra16, Intra4 };

struct MbState {
    int slice = -1;
    bool inter = false;           // P_Skip or P_L0_16x16 (reference index 0)
    int mvx = 0, mvy = 0;         // of the whole macroblock (its first partition)
    int part_mv[4][2] = {};       // by 8x8 quadrant in raster order (all equal for 16x16)
    int qp = 26;                  // QP_Y as the decoder has it after this macroblock
    uint8_t luma_total[16] = {};  // TotalCoeff by 4x4 raster position
    uint8_t chroma_total[2][4] = {};
    uint8_t i4_modes[16] = {};  // Intra 4x4 modes by raster position; 2 (DC) for other kinds
    // Read by the CABAC context choices of later macroblocks.
    MbKind kind = MbKind::Skip;
    int cbp = 0;
    int chroma_mode = 0;
    int abs_mvd[2] = {};
    bool luma_dc_coded = false;
    bool chroma_dc_coded[2] = {};
};

struct SurfaceDeleter {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<videosurface, SurfaceDeleter>;

// A byte buffer left uninitialised: the slice and output buffers are sized
// for the worst case, and a coder touches only the part it writes (a
// zero-filled vector would write all of it at every create).
class ByteBuffer {
public:
    void allocate(size_t bytes) {
        data_.reset(new uint8_t[bytes]);
        size_ = bytes;
    }
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

struct Mv {
    int x = 0, y = 0;
};

// What a rewind restores: the writers' state before a macroblock.
struct MbSnapshot {
    bitstream_writer writer;
    h264_cabac_encoder cabac;
    h264_cabac_context contexts[H264_CABAC_CONTEXT_COUNT];
    int skip_run, last_qp, last_qp_delta, skipped, intra, partitioned, still;
};

}  // namespace H264Enc

struct h264_picture_coder {
    h264_picture_coder_config config{};
    const h264_dsp_table* dsp = nullptr;  // the processor's motion compensation
    bool ssse3 = false;                   // the processor has SSSE3
    bool avx2 = false;                    // and AVX2
    bool prefetchw = false;               // and the write prefetch
    // The rate-distortion weight of each quantiser and its products with
    // the bit counts of vector differences, made once.
    double lambda_by_qp[52] = {};
    // The inter dead zone's sums of absolute differences by quantiser, for
    // the luma and (at its own quantiser) the chroma, copied once.
    H264Enc::ZeroSadLimits zero_luma_by_qp[52] = {};
    H264Enc::ZeroSadLimits zero_chroma_by_qp[52] = {};
    uint32_t mv_cost_by_qp[52][H264Enc::kMvCostBits] = {};
    int mb_w = 0, mb_h = 0;
    int src_stride = 0, src_stride_c = 0;
    // Padded to whole macroblocks, 16-byte rows; left uninitialised: an
    // encode writes every row it reads (rows read in place are never
    // copied, so a stream whose rows all are leaves the copy untouched).
    H264Enc::ByteBuffer src_y, src_u, src_v;
    // Per plane and macroblock row: the plane the row is read from (the
    // caller's, valid during an encode, or the copy above).
    std::vector<const uint8_t*> src_base[3];
    H264Enc::SurfacePtr cur, ref;
    bool have_ref = false;
    int frame_num = 0;
    int frame_num_bits = 6;   // 8 in the scalable and restricted modes
    bool partitions = false;  // 16x8, 8x16 and 8x8 inter partitions are tried
    bool deblocking = true;   // the in-loop filter is on
    bool intra4x4 = true;     // Intra 4x4 macroblocks are tried
    int poc_lsb = 0;          // picture order count type 0 (restricted mode) only
    int idr_count = 0;        // idr_pic_id in the scalable mode
    // Slice budget and the largest macroblock seen (bits), which predicts
    // whether the next one still fits.
    int slice_budget_bytes = 0;
    int batch_mbs = 24;  // macroblocks per rate-control report (a batch also ends with its row)
    int64_t largest_mb_bits = 0;  // of the slice being coded
    // Gradual refresh of the next picture: intra columns and parameter sets.
    int refresh_start = 0, refresh_width = 0;
    bool refresh_parameter_sets = false;
    std::vector<H264Enc::MbState> mbs;
    // The loop filter's inputs: one record (non-zero 4x4 blocks, flags) per
    // macroblock and one motion word per 4x4 block.
    std::vector<uint8_t> deblock_records;
    std::vector<uint32_t> deblock_motion;
    // The loop filter of the picture being coded, which follows the coding
    // a row behind (while the rows are still in the cache), and the
    // macroblock rows it has filtered so far.
    h264_deblock_context deblock{};
    int finished_rows = 0;
    H264Enc::ByteBuffer slice_buffer;
    std::unique_ptr<H264Enc::MbSnapshot> snapshot;  // for rewinds over the slice budget
    H264Enc::SubpelWindow window;                   // of the macroblock being searched
    H264Enc::ByteBuffer output;
    size_t output_used = 0;
    // Per picture.
    int qp = 26;       // of the macroblock being coded
    int last_qp = 26;  // of the last macroblock that coded mb_qp_delta
    h264_ratecontrol* rc = nullptr;
    bool idr = false;
    bool discardable = false;       // the picture being (or last) coded is no reference
    bool discardable_next = false;  // set for the next encode only
    // CABAC slices.
    h264_cabac_encoder cabac{};
    h264_cabac_context contexts[H264_CABAC_CONTEXT_COUNT] = {};
    int last_qp_delta = 0;  // of the previous macroblock in the slice (0 when none coded)
    int skip_run = 0;
    int skipped = 0, intra = 0, partitioned = 0, still = 0;
    int slice_id = 0;
    int slices = 0;  // of the picture being coded
};

namespace H264Enc {

// Inter partitions of a macroblock (the mb_type of P_L0_16x16, P_L0_L0_16x8,
// P_L0_L0_8x16 and P_8x8 less one).
enum Partition { kPart16x16 = 0, kPart16x8 = 1, kPart8x16 = 2, kPart8x8 = 3 };

struct MbDecision {
    MbKind kind = MbKind::Skip;
    Mv mv, mvd;
    int partition = kPart16x16;
    Mv part_mv[4];   // by 8x8 quadrant in raster order
    Mv part_mvd[4];  // by partition in coding order
    int luma_mode = 2;
    int chroma_mode = 0;
    uint8_t i4_modes[16] = {};  // raster position
    int8_t i4_codes[16] = {};   // coding order: -1 the predicted mode, else rem_intra4x4_pred_mode
    LumaResidual luma;
    ChromaResidual chroma;
    bool unfinished = false;  // a skip attempt stopped before coding it all
};

struct MbContext {
    h264_picture_coder* c;
    int mbx, mby;
    bool left, top, top_left, top_right;
    // The left, top-left, top and top-right macroblocks, null where not
    // available (outside the picture or the slice).
    const MbState* around[4];
    uint8_t* rec_y;
    uint8_t* rec_c[2];
    const uint8_t* src_y;
    const uint8_t* src_c[2];
    double lambda;
    const uint32_t* mv_costs;  // lambda x bits, truncated, for 0..kMvCostBits - 1 bits
};

}  // namespace H264Enc

namespace H264Enc {

// CABAC slice data: after the slice header (aligns with ones and starts the
// arithmetic coder), one call per macroblock (the caller codes each
// end_of_slice_flag), and the finish with the stop bit.
void cabacStartSlice(h264_picture_coder* c, bitstream_writer* w);
void cabacWriteMacroblock(const MbContext& m, const MbState* left, const MbState* top, MbState* st,
                          const MbDecision& d);
void cabacFinishSlice(h264_picture_coder* c);

}  // namespace H264Enc

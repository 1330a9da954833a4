// The picture coder's record: made, configured and reset here; each encode
// copies the source, runs the row pipeline over the picture's slices and
// swaps the reconstruction in as the reference.
#include "media/video/h264/encoder/h264_picture_coder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "media/media_common/cpu_info.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/encoder/h264_ratecontrol.h"
#include "media/video/h264/encoder/h264_syntax.h"
#include "media/video/h264/encoder/src/h264_mb_residual.h"
#include "media/video/h264/encoder/src/h264_mb_writer.h"
#include "media/video/h264/encoder/src/h264_picture_state.h"
#include "media/video/h264/encoder/src/h264_row_pipeline.h"
#include "media/video/h264/h264_deblocking.h"

using namespace H264Enc;

namespace {

// Whether the processor has the write prefetch (PREFETCHW).
bool haveWritePrefetch() {
#if defined(__x86_64__) || defined(__i386__)
    // __get_cpuid returns 0 where the processor does not report this extended leaf, so an older
    // one answers false.
    unsigned a = 0, b = 0, c = 0, d = 0;
    return __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & bit_PRFCHW) != 0;
#else
    return false;
#endif
}

}  // namespace

const char* h264_encoder_error_text(int code) {
    switch (code) {
        case 0:
            return "ok";
        case H264_ENC_E_INVALID:
            return "invalid argument";
        case H264_ENC_E_SIZE:
            return "picture size out of range (32x32 to 4096x2304, even)";
        case H264_ENC_E_MEMORY:
            return "out of memory";
        case H264_ENC_E_OVERFLOW:
            return "coded picture overflowed its buffer";
        default:
            return "unknown h264 encoder error";
    }
}

// Builds the whole coder before handing it over: past the argument check, *out stays null on every
// failure and the unique_ptr frees what was made so far. On success the caller owns the record and
// returns it through h264_picture_coder_destroy.
int h264_picture_coder_create(const h264_picture_coder_config* config, h264_picture_coder** out) {
    if (!config || !out) return H264_ENC_E_INVALID;
    *out = nullptr;
    if (config->width < 32 || config->height < 32 || config->width > 4096 ||
        config->height > 2304 || (config->width & 1) || (config->height & 1)) {
        return H264_ENC_E_SIZE;
    }
    std::unique_ptr<h264_picture_coder> c(new (std::nothrow) h264_picture_coder);
    if (!c) return H264_ENC_E_MEMORY;
    try {
        c->config = *config;
        c->dsp = &h264_dsp();  // reads the processor's features first
        c->ssse3 = (cpu_info_flags() & CPU_FEATURE_SSSE3) != 0;
        c->avx2 = (cpu_info_flags() & CPU_FEATURE_AVX2) != 0;
        c->prefetchw = haveWritePrefetch();
        // Lambda doubles every six quantisers: 0.92 at 12, 1.84 at 18, 3.68 at 24. The cost table
        // truncates the product, so 3 bits at quantiser 24 cost 11 (from 11.04). The chroma limits
        // are indexed by the luma quantiser, so a lookup needs no mapping.
        for (int qp = 0; qp < 52; ++qp) {
            c->zero_luma_by_qp[qp] = zeroSadLimits(qp, false);
            c->zero_chroma_by_qp[qp] = zeroSadLimits(chromaQp(qp), false);
            c->lambda_by_qp[qp] = 0.92 * std::pow(2.0, (qp - 12) / 6.0);
            for (int bits = 0; bits < kMvCostBits; ++bits)
                c->mv_cost_by_qp[qp][bits] = static_cast<uint32_t>(c->lambda_by_qp[qp] * bits);
        }
        // Rounded up to whole macroblocks: 1920x1080 gives 120 by 68, so the planes hold 1088
        // rows.
        c->mb_w = (config->width + 15) / 16;
        c->mb_h = (config->height + 15) / 16;
        c->src_stride = c->mb_w * 16;
        c->src_stride_c = c->mb_w * 8;
        size_t luma = static_cast<size_t>(c->src_stride) * static_cast<size_t>(c->mb_h * 16);
        c->src_y.allocate(luma);
        c->src_u.allocate(luma / 4);
        c->src_v.allocate(luma / 4);
        for (auto& base : c->src_base) base.resize(static_cast<size_t>(c->mb_h));
        c->mbs.resize(static_cast<size_t>(c->mb_w * c->mb_h));
        c->snapshot = std::make_unique<MbSnapshot>();
        c->frame_num_bits = config->uc_mode || config->tip_mode ? 8 : 6;
        // Partitions are coded with CAVLC only, and never in the restricted mode.
        c->partitions = !config->cabac && !config->tip_mode;
        c->deblock_records.resize(c->mbs.size() * H264_DEBLOCK_CAVLC_RECORD);
        c->deblock_motion.resize(c->mbs.size() * 16);
        // Worst case of a CAVLC macroblock is far below 1600 bytes.
        size_t slice_bytes = static_cast<size_t>(c->mb_w * c->mb_h) * 1600 + 4096;
        // One slice may hold the whole picture, so this buffer covers every macroblock, and the
        // output must take the same bytes in Annex B form.
        c->slice_buffer.allocate(slice_bytes);
        c->output.allocate(h264_annexb_capacity(slice_bytes) + 256);
    } catch (const std::bad_alloc&) {
        return H264_ENC_E_MEMORY;
    }
    for (SurfacePtr* s : {&c->cur, &c->ref}) {
        s->reset(
            videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, c->mb_w * 16, c->mb_h * 16, 0));
        if (!*s) return H264_ENC_E_MEMORY;
    }
    *out = c.release();
    return 0;
}

void h264_picture_coder_destroy(h264_picture_coder* coder) {
    delete coder;
}

// Codes one picture into the coder's own output buffer. The bytes reported in *out lie in that
// buffer, so the next encode overwrites them; on error *out is not written. Picture type, numbers
// and counters are settled first, and the reference changes last, only once everything has fitted.
int h264_picture_coder_encode(h264_picture_coder* c, const h264_yuv_planes* input, bool idr, int qp,
                              h264_ratecontrol* rc, h264_coded_picture* out) {
    if (!c || !input || !out || !input->y || !input->u || !input->v) return H264_ENC_E_INVALID;
    copySource(c, input, true);
    // Without a reference there is nothing to predict from, so the first picture, or the one after
    // a failure, becomes an IDR picture whatever the caller asked.
    c->idr = idr || !c->have_ref;
    // An IDR picture is kept as a reference even if marked discardable, and the mark is used up
    // all the same.
    c->discardable = c->discardable_next && !c->idr;
    c->discardable_next = false;
    c->qp = std::min(std::max(qp, 0), 51);
    c->rc = rc;
    int first_qp = rc ? h264_ratecontrol_slice_qp(h264_ratecontrol_current_qp(rc)) : c->qp;
    // Wraps at the mask: with 6 bits, 63 is followed by 0. The order count below steps by 2 and
    // goes from 254 to 0.
    c->frame_num = c->idr ? 0 : (c->frame_num + 1) & frameNumMask(c);
    c->poc_lsb = c->idr ? 0 : (c->poc_lsb + 2) & 255;
    c->output_used = 0;
    c->skipped = c->intra = c->partitioned = c->still = 0;
    c->slices = 0;
    bool ok = !(c->idr || c->refresh_parameter_sets) || writeParameterSets(c);
    startRows(c);
    ok = ok && codeSlices(c);
    // A refresh request covers one encode, whether or not it succeeded.
    c->refresh_width = 0;
    c->refresh_parameter_sets = false;
    if (!ok) {
        c->have_ref = false;  // the next picture starts afresh
        c->discardable = false;
        return H264_ENC_E_OVERFLOW;
    }
    finishPicture(c);
    // Adding the mask steps back by one without going negative: with mask 63, 5 becomes 68 & 63 =
    // 4 and 0 becomes 63, so the next encode arrives at the same number again.
    if (c->discardable) {
        // A non-reference picture carries the frame_num the next reference
        // picture will take; the reference stays as it was.
        c->frame_num = (c->frame_num + frameNumMask(c)) & frameNumMask(c);
    } else {
        // Only the pointers change places: no pixels are copied, and the old reference becomes the
        // surface for the next picture.
        std::swap(c->cur, c->ref);
        c->have_ref = true;
    }
    if (c->idr) ++c->idr_count;
    *out =
        h264_coded_picture{c->output.data(), c->output_used, c->idr,         first_qp, c->skipped,
                           c->intra,         c->slices,      c->partitioned, c->still};
    return 0;
}

void h264_picture_coder_set_discardable(h264_picture_coder* c, bool discardable) {
    if (c) c->discardable_next = discardable;
}

// The mask can switch a feature off but not on, as it is combined with what the processor reports.
// The motion compensation table and the write prefetch keep their choice from create.
void h264_picture_coder_set_cpu_features(h264_picture_coder* c, uint32_t features) {
    if (!c) return;
    uint32_t present = cpu_info_flags() & features;
    c->ssse3 = (present & CPU_FEATURE_SSSE3) != 0;
    c->avx2 = (present & CPU_FEATURE_AVX2) != 0;
}

void h264_picture_coder_set_tuning(h264_picture_coder* c, const h264_picture_coder_tuning* t) {
    if (!c || !t) return;
    c->deblocking = t->deblocking;
    c->partitions = t->partitions && !c->config.cabac && !c->config.tip_mode;
    c->intra4x4 = t->intra4x4;
}

// Replaces the reference with the given picture, so the next encode can be an inter picture
// without an IDR picture before it.
bool h264_picture_coder_set_reference(h264_picture_coder* c, const h264_yuv_planes* planes) {
    if (!c || !planes || !planes->y || !planes->u || !planes->v) return false;
    // The source copy pads the picture to whole macroblocks as a new
    // picture would be; the reference takes it from there.
    copySource(c, planes);
    videosurface* ref = c->ref.get();
    for (int r = 0; r < c->mb_h * 16; ++r) {
        std::memcpy(ref->y + r * ref->stride_y, c->src_y.data() + r * c->src_stride,
                    static_cast<size_t>(c->src_stride));
    }
    for (int r = 0; r < c->mb_h * 8; ++r) {
        size_t row = static_cast<size_t>(r * c->src_stride_c);
        std::memcpy(ref->u + r * ref->stride_uv, c->src_u.data() + row,
                    static_cast<size_t>(c->src_stride_c));
        std::memcpy(ref->v + r * ref->stride_uv, c->src_v.data() + row,
                    static_cast<size_t>(c->src_stride_c));
    }
    // Must follow the copy, as the margins are made from the edge pixels just written.
    videosurface_extend_margins(ref);
    c->have_ref = true;
    return true;
}

void h264_picture_coder_set_slice_budget(h264_picture_coder* c, int bytes) {
    if (c) c->slice_budget_bytes = std::max(bytes, 0);
}

void h264_picture_coder_set_batch(h264_picture_coder* c, int mbs) {
    if (c) c->batch_mbs = std::max(mbs, 1);
}

// Picks a batch that divides the row evenly, so that no short batch is left at its end. With a
// tuning batch of 24, width 1920 (120 columns) gives 24, 352 (22 columns) gives 22 and 1280 (80
// columns) gives 20. If none divides, the tuning value stands, at least 1.
int h264_picture_coder_batch_for_width(int tuning_batch, int width) {
    int columns = (width + 15) / 16;
    for (int even : {24, 22, 20}) {
        if (tuning_batch >= even && columns % even == 0) return even;
    }
    return std::max(tuning_batch, 1);
}

void h264_picture_coder_set_refresh(h264_picture_coder* c, int start, int width,
                                    bool parameter_sets) {
    if (!c) return;
    c->refresh_start = std::max(start, 0);
    c->refresh_width = std::max(width, 0);
    c->refresh_parameter_sets = parameter_sets;
}

// Needs a reference for the skipped macroblocks to repeat. Clearing discardable makes the
// reconstruction call return that reference.
int h264_picture_coder_encode_skipped(h264_picture_coder* c, h264_coded_picture* out) {
    if (!c || !out || !c->have_ref) return H264_ENC_E_INVALID;
    c->discardable = false;
    if (!writeSkippedPicture(c)) return H264_ENC_E_OVERFLOW;
    *out = h264_coded_picture{
        c->output.data(), c->output_used, false, 26, c->mb_w * c->mb_h, 0, 1, 0, c->mb_w * c->mb_h};
    return 0;
}

// The planes still belong to the coder, and later encodes write over them. The coder must not be
// null.
h264_yuv_planes h264_picture_coder_reconstruction(const h264_picture_coder* c) {
    // The last picture became the reference unless it was a non-reference one.
    const videosurface* s = c->discardable ? c->cur.get() : c->ref.get();
    return h264_yuv_planes{s->y, s->u, s->v, s->stride_y, s->stride_uv};
}

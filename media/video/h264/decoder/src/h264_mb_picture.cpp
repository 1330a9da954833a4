// The picture record: surfaces for new pictures, the reference list,
// concealment of the macroblocks no slice decoded, the loop filter a
// macroblock row behind the decoding and the margins of reference pictures.
#include "media/video/h264/decoder/src/h264_mb_picture.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/decoder/h264_parameter_set.h"
#include "media/video/h264/decoder/h264_slice_header.h"
#include "media/video/h264/h264_deblocking.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

void drop_references(h264_mb_picture* p) {
    std::vector<videosurface*> released;
    h264_reference_list_clear(&p->references, &released);
    for (videosurface* s : released) {
        videosurface_destroy(s);
    }
}

// Free surfaces kept for reuse; older ones beyond this are let go.
constexpr size_t kMaxFreeSurfaces = 3;

void add_free_surface(h264_mb_picture* p, videosurface* s) {
    p->free_surfaces.push_back(s);
    if (p->free_surfaces.size() > kMaxFreeSurfaces) {
        videosurface_destroy(p->free_surfaces.front());
        p->free_surfaces.erase(p->free_surfaces.begin());
    }
}

// A surface of w x h samples that no one but the record holds: a free one
// when there is such, else a new one. Surfaces still held elsewhere (a
// picture handed out and kept by its consumer) stay untouched.
videosurface* take_surface(h264_mb_picture* p, int w, int h) {
    // The most recently freed first: the most likely still in the cache.
    for (auto at = p->free_surfaces.rbegin(); at != p->free_surfaces.rend(); ++at) {
        videosurface* s = *at;
        if (s->width == w && s->height == h && videosurface_is_sole_owner(s)) {
            p->free_surfaces.erase(std::next(at).base());
            // A picture again: the passthrough stamp of its last use (set
            // once per surface) would name an old frame.
            VnStdLock hold(videosurface_surface_lock);
            s->passthrough_id = 0;
            s->passthrough_timestamp = 0;
            s->passthrough_flag = 0;
            s->passthrough_reason = 0;
            return s;
        }
    }
    return videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
}

// The sample aspect of the stream's VUI when it gives one; else the aspect
// follows the picture's size (a reused surface forgets an earlier stream's).
void stamp_aspect(videosurface* s, const h264_sps& sps) {
    if (sps.aspect_ratio_info_present_flag && sps.sar_width && sps.sar_height) {
        s->par[0] = sps.sar_width;
        s->par[1] = sps.sar_height;
        s->mflags &= ~VIDEOSURFACE_MFLAG_PAR_FOLLOWS_SIZE;
        return;
    }
    const uint64_t par = videosurface_default_par(s->width, s->height);
    s->par[0] = static_cast<uint32_t>(par);
    s->par[1] = static_cast<uint32_t>(par >> 32);
    s->mflags |= VIDEOSURFACE_MFLAG_PAR_FOLLOWS_SIZE;
}

}  // namespace

void h264_mb_picture_release(h264_mb_picture* p) {
    drop_references(p);
    if (p->picture) {
        videosurface_destroy(p->picture);
        p->picture = nullptr;
    }
    for (videosurface* s : p->free_surfaces) {
        videosurface_destroy(s);
    }
    p->free_surfaces.clear();
}

void h264_mb_picture_start(h264_mb_picture* p, const h264_slice_header* h) {
    int w = h->sps->pic_width_in_mbs_minus1 + 1;
    int ht = h->sps->pic_height_in_map_units_minus1 + 1;
    if (w != p->width_mbs || ht != p->height_mbs) {
        h264_mb_picture_release(p);  // references of another size are of no use
    }
    if (h->idr) {
        // An IDR picture ends every reference; their surfaces serve again.
        std::vector<videosurface*> released;
        h264_reference_list_clear(&p->references, &released);
        for (videosurface* s : released) {
            add_free_surface(p, s);
        }
    }
    if (p->picture) {
        add_free_surface(p, p->picture);  // the last non-reference picture
        p->picture = nullptr;
    }
    if (!p->parse_only) {
        p->picture = take_surface(p, w * 16, ht * 16);
        if (p->picture) stamp_aspect(p->picture, *h->sps);
    }
    std::fill(std::begin(p->reference_table), std::end(p->reference_table), nullptr);
    const std::vector<h264_reference>& references = p->references.entries;
    for (size_t i = 0; i < references.size() && i < 16; ++i) {
        p->reference_table[i] = references[i].surface;
    }
    p->table_modified = false;
    p->max_references = std::max(1, std::min(16, int(h->sps->num_ref_frames)));
    p->width_mbs = w;
    p->height_mbs = ht;
    size_t mbs = size_t(w) * size_t(ht);
    if (p->motion.size() != mbs * 16) {
        // Every decoded macroblock writes its entries of these, and they are
        // read only inside its slice; the undecoded ones are reset before
        // the last rows are filtered.
        p->luma_counts.assign(mbs * 16, 0);
        p->chroma_counts[0].assign(mbs * 4, 0);
        p->chroma_counts[1].assign(mbs * 4, 0);
        p->intra_modes.assign(mbs * 16, -1);
        p->motion.assign(mbs * 16, 0);
        p->refs.assign(mbs * 16, -1);
    }
    p->slice_of_mb.assign(mbs, -1);
    p->records.assign(mbs * 4, 0);
    if (!p->parse_only) {
        p->deblock_mode.assign(mbs, 1);
        p->deblock_offsets.assign(mbs * 2, 0);
    }
    p->chroma_qp_index_offset = h->pps->chroma_qp_index_offset;
    bool crop = h->sps->frame_cropping_flag;
    p->crop[0] = crop ? h->sps->crop_left : 0;
    p->crop[1] = crop ? h->sps->crop_top : 0;
    p->crop[2] = crop ? h->sps->crop_right : 0;
    p->crop[3] = crop ? h->sps->crop_bottom : 0;
    p->decoded_mbs = 0;
    p->deblocked_rows = 0;
    p->extended_rows = 0;
    p->row_decoded.assign(size_t(ht), 0);
    p->slices = 0;
    p->status = 0;
    p->intra = true;
    p->in_sync = true;
    p->reference_picture = h->reference;
    p->frame_num = h->frame_num;
    p->idr = h->idr;
    p->marking = h->marking;
    p->max_frame_num = 1u << (h->sps->log2_max_frame_num_minus4 + 4);
    p->copy_count = 0;
    p->in_progress = true;
    // Samples are written by the macroblocks, or by concealment for those
    // no slice decodes.
}

void h264_mb_picture_keep_reference(h264_mb_picture* p) {
    if (!p->picture && !p->parse_only) {
        return;
    }
    std::vector<videosurface*> released;
    h264_reference_list_mark(&p->references, p->marking, p->idr, p->frame_num, p->max_frame_num,
                             p->max_references, p->picture, &released);
    p->picture = nullptr;
    for (videosurface* s : released) {
        add_free_surface(p, s);
    }
}

uint32_t h264_mb_picture_slice_list(h264_mb_picture* p, const h264_slice_header* h) {
    if (h->slice_type != 0 || (h->list_change_count == 0 && !p->table_modified)) {
        return 0;  // the initial list (or the one the decoder chose) stands
    }
    videosurface* table[16];
    h264_reference_list_for_slice(&p->references, h->list_changes, h->list_change_count,
                                  h->frame_num, p->max_frame_num, h->num_ref_idx_active, table);
    p->table_modified = h->list_change_count > 0;
    if (std::equal(table, table + 16, p->reference_table)) {
        return 0;
    }
    // Pending still copies read the old reference 0.
    h264_mb_picture_copy_still(p);
    std::copy(table, table + 16, p->reference_table);
    return p->decoded_mbs > 0 ? uint32_t(H264_DEC_UNSUPPORTED_PIC_REORDERING) : 0u;
}

void h264_mb_picture_conceal(h264_mb_picture* p) {
    h264_mb_picture_copy_still(p);
    videosurface* s = p->picture;
    if (!s || p->parse_only) {
        return;
    }
    videosurface* r = h264_mb_picture_newest_reference(p);
    if (r && (r->width != s->width || r->height != s->height)) {
        r = nullptr;  // grey instead
    }
    for (int mb = 0; mb < p->width_mbs * p->height_mbs; ++mb) {
        if (p->slice_of_mb[size_t(mb)] >= 0) {
            continue;
        }
        int x = mb % p->width_mbs, y = mb / p->width_mbs;
        for (int row = 0; row < 16; ++row) {
            uint8_t* to = s->y + (y * 16 + row) * s->stride_y + x * 16;
            if (r) {
                std::memcpy(to, r->y + (y * 16 + row) * r->stride_y + x * 16, 16);
            } else {
                std::memset(to, 128, 16);
            }
        }
        for (int row = 0; row < 8; ++row) {
            uint8_t* u = s->u + (y * 8 + row) * s->stride_uv + x * 8;
            uint8_t* v = s->v + (y * 8 + row) * s->stride_uv + x * 8;
            if (r) {
                std::memcpy(u, r->u + (y * 8 + row) * r->stride_uv + x * 8, 8);
                std::memcpy(v, r->v + (y * 8 + row) * r->stride_uv + x * 8, 8);
            } else {
                std::memset(u, 128, 8);
                std::memset(v, 128, 8);
            }
        }
    }
}

namespace {

// Filters macroblock row y (row 0 sets the filter up).
void deblock_row(h264_mb_picture* p, int y) {
    h264_deblock_context* context = &p->deblock;
    if (y == 0) {
        h264_deblocking_init(context, p->picture, "h264 decoder", 0);
        int mode = p->deblock_mode.empty() ? 1 : p->deblock_mode[0];
        h264_deblocking_configure(context, mode, p->deblock_offsets[0], p->deblock_offsets[1],
                                  p->chroma_qp_index_offset);
        h264_deblocking_start_slice(context, 0, 0, p->motion.data(), p->width_mbs * 4,
                                    p->records.data(), nullptr, p->width_mbs * 4);
    }
    for (int x = 0; x < p->width_mbs; ++x) {
        size_t mb = size_t(y * p->width_mbs + x);
        if (p->slice_of_mb[mb] >= 0) {
            h264_deblocking_push(context, x, y, p->deblock_offsets[mb * 2],
                                 p->deblock_offsets[mb * 2 + 1]);
        }
    }
    h264_deblocking_flush(context);
}

// A reference picture's margins beside (and for the first and last row,
// above and below) the rows before row `rows`.
void extend_rows(h264_mb_picture* p, int rows) {
    if (!p->reference_picture || rows <= p->extended_rows) {
        return;
    }
    videosurface_extend_margins_rows(p->picture, p->extended_rows * 16,
                                     (rows - p->extended_rows) * 16);
    p->extended_rows = rows;
}

// Filters rows while the row below each is decoded (every row when all is
// decoded, or when final).
void deblock_ready_rows(h264_mb_picture* p, bool final) {
    if (!p->picture || p->parse_only) {
        return;
    }
    while (p->deblocked_rows < p->height_mbs) {
        int y = p->deblocked_rows;
        int below = std::min(y + 1, p->height_mbs - 1);
        bool ready = p->row_decoded[size_t(y)] == p->width_mbs &&
                     p->row_decoded[size_t(below)] == p->width_mbs;
        if (!final && !ready) {
            break;
        }
        deblock_row(p, y);
        p->deblocked_rows++;
    }
    // Filtering row y changes the last lines of row y - 1 only.
    if (!final && p->deblocked_rows < p->height_mbs) {
        extend_rows(p, p->deblocked_rows - 1);
    }
}

}  // namespace

void h264_mb_picture_row_progress(h264_mb_picture* p, int mb) {
    uint16_t& row = p->row_decoded[size_t(mb / p->width_mbs)];
    if (++row == p->width_mbs) {
        h264_mb_picture_copy_still(p);
        deblock_ready_rows(p, false);
    }
}

void h264_mb_picture_deblock(h264_mb_picture* p) {
    h264_mb_picture_copy_still(p);
    // Macroblocks no slice decoded carry no motion across their edges.
    size_t stride = size_t(p->width_mbs) * 4;
    for (size_t mb = 0; mb < p->slice_of_mb.size(); ++mb) {
        if (p->slice_of_mb[mb] >= 0) {
            continue;
        }
        size_t x = mb % size_t(p->width_mbs), y = mb / size_t(p->width_mbs);
        for (size_t row = 0; row < 4; ++row) {
            size_t at = (y * 4 + row) * stride + x * 4;
            std::fill_n(&p->motion[at], 4, 0u);
            std::fill_n(&p->refs[at], 4, int8_t(-1));
        }
    }
    deblock_ready_rows(p, true);
}

void h264_mb_picture_extend_margins(h264_mb_picture* p) {
    if (p->picture && !p->parse_only) {
        extend_rows(p, p->height_mbs);
    }
}

void h264_mb_picture_copy_still(h264_mb_picture* p) {
    if (p->copy_count == 0) {
        return;
    }
    const videosurface* r = p->reference_table[0];
    videosurface* s = p->picture;
    size_t luma_bytes = size_t(p->copy_count) * 16;
    ptrdiff_t stride = s->stride_y;
    ptrdiff_t luma = ptrdiff_t(p->copy_y) * 16 * stride + p->copy_x * 16;
    for (int row = 0; row < 16; ++row, luma += stride) {
        std::memcpy(s->y + luma, r->y + luma, luma_bytes);
    }
    size_t chroma_bytes = size_t(p->copy_count) * 8;
    ptrdiff_t stride_uv = s->stride_uv;
    ptrdiff_t chroma = ptrdiff_t(p->copy_y) * 8 * stride_uv + p->copy_x * 8;
    for (int row = 0; row < 8; ++row, chroma += stride_uv) {
        std::memcpy(s->u + chroma, r->u + chroma, chroma_bytes);
        std::memcpy(s->v + chroma, r->v + chroma, chroma_bytes);
    }
    p->copy_count = 0;
}

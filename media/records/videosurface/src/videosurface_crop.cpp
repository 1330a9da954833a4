// Copies that share the planes of their original (derived copies and crops)
// and the row counters of asynchronous surfaces.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/work_queue.h"
#include "media/records/videosurface/src/videosurface_internal.h"
#include "media/records/videosurface/videosurface.h"

using namespace VideoSurface;

namespace {

// Formats whose plane pointers videosurface_crop can move to a new corner. RGB32 can be shared by
// a derived copy but is left out here, because the crop code has no step that shifts the rgb
// pointer.
bool format_crops(uint32_t fmt) {
    return fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 || fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ||
           fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21 || fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV422 ||
           fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU;
}

// This must accept at least what format_crops accepts, since a crop begins as a derived copy and
// passes through this test as well.
bool format_shares_planes(uint32_t fmt) {
    return fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 || fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ||
           fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21 ||
           fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU ||
           fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32 || fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV422;
}

// Copies the metadata block (timestamp .. label) as it is.
void copy_metadata_block(const videosurface* src, videosurface* dst) {
    // The span depends on the member order of the struct: timestamp has to stay in front of label,
    // and a field moved out of that range is no longer carried to derived copies. The bytes are
    // copied raw, so a counted pointer placed inside the range would be duplicated without a
    // reference being taken.
    const size_t begin = offsetof(videosurface, timestamp);
    const size_t end = offsetof(videosurface, label) + sizeof(src->label);
    memcpy(reinterpret_cast<char*>(dst) + begin, reinterpret_cast<const char*>(src) + begin,
           end - begin);
}

// The packed result holds par[0] in its low 32 bits and par[1] in its high 32 bits. Width and
// height must already have their final values.
void set_par_from_size(videosurface* s) {
    uint64_t par = videosurface_default_par(s->width, s->height);
    s->par[0] = static_cast<uint32_t>(par);
    s->par[1] = static_cast<uint32_t>(par >> 32);
}

bool window_valid(uint32_t fmt, int width, int height, int x, int y, int w, int h) {
    if (fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU || w <= 0 || h <= 0) {
        return false;
    }
    int a = videosurface_dimension_alignment(fmt);
    // RAW is exempt from the size limit and from the rule that width and height are multiples of
    // the alignment. Its position is still tested below.
    if (fmt != VIDEOSURFACE_PIXEL_FORMAT_RAW &&
        (w > VIDEOSURFACE_MAX_DIMENSION || h > VIDEOSURFACE_MAX_DIMENSION || w % a || h % a)) {
        return false;
    }
    if (x < 0 || y < 0 || x % a || y % a) {
        return false;
    }
    // The sums are made in 64 bits because x + w can exceed the int range: x = 2147483632 with w =
    // 16 would overflow and could slip past the comparison.
    return static_cast<int64_t>(x) + w <= width && static_cast<int64_t>(y) + h <= height;
}

// Takes a single plane bit, not a mask. Whatever is neither luma nor chroma falls through to the
// alpha counter.
int32_t* row_counter(videosurface* s, int plane) {
    return plane == VIDEOSURFACE_PLANE_LUMA     ? &s->rows_written_luma
           : plane == VIDEOSURFACE_PLANE_CHROMA ? &s->rows_written_chroma
                                                : &s->rows_written_alpha;
}

}  // namespace

// Makes a new record that views the same pixels as s, without copying them. The caller receives
// the one strong reference of the new record, or null when no record could be had, in which case
// no other reference has been taken yet.
videosurface* videosurface_derived_copy(videosurface* s) {
    check_markers(s, "videosurface_derived_copy");
    VN_MEDIA_CHECK(format_shares_planes(s->fmt), "videosurface_derived_copy: format %u", s->fmt);
    videosurface* root = plane_owner(s);
    VN_MEDIA_CHECK(root->fmt == s->fmt, "videosurface_derived_copy: root format");
    videosurface* d = new_record();
    if (!d) {
        return nullptr;
    }
    count_created();
    d->fmt = s->fmt;
    d->width = s->width;
    d->height = s->height;
    d->rgb = s->rgb;
    d->stride_rgb = s->stride_rgb;
    d->yuv422 = s->yuv422;
    d->stride_yuv422 = s->stride_yuv422;
    // The pointers come from s and not from the root, so copying a crop keeps its corner. A crop
    // at 16,16 that is cropped again at 8,8 therefore starts at 24,24 of the root.
    d->y = s->y;
    d->u = s->u;
    d->v = s->v;
    d->uv = s->uv;
    d->stride_y = s->stride_y;
    d->stride_uv = s->stride_uv;
    d->margin = s->margin;
    d->has_alpha = s->has_alpha;
    d->alpha = s->alpha;
    d->stride_alpha = s->stride_alpha;
    copy_metadata_block(s, d);
    d->allow_derivations = 1;
    d->marker = d->marker2 = VIDEOSURFACE_MARKER_VALUE;
    d->creation_time = media_time_90khz();
    d->mh = videosurface_mhint_reference(s->mh);
    d->layout = videosurface_layout_reference(s->layout);
    // The copy owns no pixels, so it needs its own reference on the root to keep the planes alive,
    // even if s is released first.
    videosurface_reference(root);
    VnStdLock hold(videosurface_surface_lock);
    d->surface_flags = SURFACE_FLAG_OK;
    d->strong_reference_count = 1;
    // The link goes to the owner of the planes and not to s, so a copy of a copy does not lengthen
    // the chain.
    d->shared_derived_from = root;
    return d;
}

bool videosurface_crop_window_valid(const videosurface* s, int x, int y, int w, int h) {
    return s && window_valid(s->fmt, s->width, s->height, x, y, w, h);
}

videosurface* videosurface_crop(videosurface* s, int x, int y, int w, int h) {
    check_markers(s, "videosurface_crop");
    // The whole picture needs no new record: the caller gets another reference to s itself. As
    // this comes before the format check, it works for formats that cannot be cropped too. In both
    // cases the caller has one reference to release.
    if (x == 0 && y == 0 && w == s->width && h == s->height) {
        return videosurface_reference(s);
    }
    VN_MEDIA_CHECK(format_crops(s->fmt), "videosurface_crop: format %u", s->fmt);
    VN_MEDIA_CHECK(videosurface_crop_window_valid(s, x, y, w, h),
                   "videosurface_crop: bad window %dx%d at %d,%d for %s %dx%d surf %p", w, h, x, y,
                   videosurface_pixel_format_name(s->fmt), s->width, s->height,
                   static_cast<void*>(s));
    videosurface* c = videosurface_derived_copy(s);
    if (!c) {
        return nullptr;
    }
    if (c->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV422) {
        // Two neighbouring pixels share four bytes, so x = 6 moves the pointer by 12 bytes.
        c->yuv422 += y * c->stride_yuv422 + (x / 2) * 4;
    } else {
        // Chroma has half the luma resolution both ways. For x = 10 and y = 6 luma moves 6 rows
        // and 10 bytes, while U and V move 3 rows and 5 bytes.
        c->y += y * c->stride_y + x;
        if (c->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
            c->u += (y / 2) * c->stride_uv + x / 2;
            c->v += (y / 2) * c->stride_uv + x / 2;
        } else {
            // Interleaved chroma has a two-byte pair for every two luma columns, so the byte
            // offset equals x rounded down to even. Clearing the low bit keeps the pointer on the
            // first byte of a pair.
            c->uv += (y / 2) * c->stride_uv + (x & ~1);
        }
        if (c->alpha) {  // the alpha plane moves with the picture it belongs to
            c->alpha += y * c->stride_alpha + x;
        }
    }
    c->width = w;
    c->height = h;
    // The derived copy brought along the par of the larger picture, so it is computed again once
    // the new size is set. Without the flag the copied value stays.
    if (s->mflags & VIDEOSURFACE_MFLAG_PAR_FOLLOWS_SIZE) {
        set_par_from_size(c);
    }
    return c;
}

videosurface* videosurface_crop_clipped(videosurface* s, int x, int y, int w, int h) {
    // Only the formats a crop can view; the window comes from outside.
    if (!s || s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU || !format_crops(s->fmt)) {
        return nullptr;
    }
    // The start is rounded up to even and the end down, so the result stays inside the requested
    // window. For x = 5 and w = 10 in a picture 640 wide, x0 is 6 and x1 is 14, which leaves 8
    // columns. 64-bit arithmetic keeps x + w from overflowing, and a start left of the picture
    // becomes 0.
    int64_t x0 = std::max<int64_t>(0, (static_cast<int64_t>(x) + 1) & ~int64_t{1});
    int64_t y0 = std::max<int64_t>(0, (static_cast<int64_t>(y) + 1) & ~int64_t{1});
    int64_t x1 =
        std::max(x0, std::min<int64_t>(s->width, (static_cast<int64_t>(x) + w) & ~int64_t{1}));
    int64_t y1 =
        std::max(y0, std::min<int64_t>(s->height, (static_cast<int64_t>(y) + h) & ~int64_t{1}));
    // Taking the maximum with the start above turns a negative size or a window outside the
    // picture into an empty one, which ends here with null instead of reaching the window check in
    // videosurface_crop.
    if (x1 - x0 <= 0 || y1 - y0 <= 0) {
        return nullptr;
    }
    return videosurface_crop(s, static_cast<int>(x0), static_cast<int>(y0),
                             static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
}

videosurface* videosurface_crop_pane(videosurface* s, uint32_t uid, uint32_t* pane_flags) {
    if (!s || !s->layout) {
        return nullptr;
    }
    int x = 0, y = 0, w = 0, h = 0;
    uint32_t flags = 0;
    uint16_t original_width = 0, original_height = 0;
    if (!videosurface_layout_find_pane(s->layout, uid, &x, &y, &w, &h, &flags, &original_width,
                                       &original_height)) {
        return nullptr;
    }
    // The flags are reported as soon as the pane is found, so the caller can have them even when
    // the crop below returns null.
    if (pane_flags) {
        *pane_flags = flags;
    }
    videosurface* c = videosurface_crop_clipped(s, x, y, w, h);
    if (c && (flags & 0x80)) {
        c->source_width = original_width;
        c->source_height = original_height;
    }
    return c;
}

// Call this before the surface is shared: it must own its planes and have exactly one strong and
// no weak reference, so that nobody else can already be treating the pixels as finished.
void videosurface_set_asynchronous(videosurface* s) {
    check_markers(s, "videosurface_set_asynchronous");
    {
        VnStdLock hold(videosurface_surface_lock);
        VN_MEDIA_CHECK(s->strong_reference_count == 1 && s->weak_reference_count == 0 &&
                           !s->shared_derived_from,
                       "videosurface_set_asynchronous: shared surface");
    }
    __atomic_store_n(&s->rows_written_luma, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&s->rows_written_chroma, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&s->rows_written_alpha, 0, __ATOMIC_RELEASE);
    // The flag is stored last, with release order. A thread that sees it through the acquire load
    // in is_asynchronous also sees the counters reset, not values left from earlier use.
    __atomic_store_n(&s->asynchronous, 1, __ATOMIC_RELEASE);
}

void videosurface_mark_rows_written(videosurface* s, int mask) {
    check_markers(s, "videosurface_mark_rows_written");
    VN_MEDIA_CHECK(is_asynchronous(s), "videosurface_mark_rows_written: not asynchronous");
    // Progress is kept on the surface that owns the planes, which is also where
    // videosurface_wait_rows looks for it.
    VN_MEDIA_CHECK(videosurface_get_shared_derived_from(s) == nullptr,
                   "videosurface_mark_rows_written: crop");
    if (mask & VIDEOSURFACE_PLANE_LUMA) {
        __atomic_store_n(&s->rows_written_luma, s->height, __ATOMIC_RELEASE);
    }
    if (mask & VIDEOSURFACE_PLANE_CHROMA) {
        // The chroma counter is in luma rows as well. It must reach the full height, not half of
        // it, because the readers compare all counters with height.
        __atomic_store_n(&s->rows_written_chroma, s->height, __ATOMIC_RELEASE);
    }
    if ((mask & VIDEOSURFACE_PLANE_ALPHA) && s->has_alpha) {
        __atomic_store_n(&s->rows_written_alpha, s->height, __ATOMIC_RELEASE);
    }
    // Waiters are woken after the stores, so that they find the new counts when they look again.
    work_queue_wake_waiters();
}

// Looks only at the surface it is given. For a crop, ask the owner of the planes, as
// videosurface_wait_rows does. Null and surfaces that are not asynchronous count as complete.
bool videosurface_rows_complete(videosurface* s, int mask) {
    if (!s || !is_asynchronous(s)) {
        return true;
    }
    for (int plane :
         {VIDEOSURFACE_PLANE_LUMA, VIDEOSURFACE_PLANE_CHROMA, VIDEOSURFACE_PLANE_ALPHA}) {
        if (plane == VIDEOSURFACE_PLANE_ALPHA && !s->has_alpha) {
            continue;
        }
        if ((mask & plane) && load_rows(row_counter(s, plane)) < s->height) {
            return false;
        }
    }
    return true;
}

void videosurface_wait_rows(videosurface* s, int mask) {
    if (!s) {
        return;
    }
    videosurface* owner = plane_owner(s);
    if (videosurface_rows_complete(owner, 7)) {
        return;
    }
    for (int plane :
         {VIDEOSURFACE_PLANE_LUMA, VIDEOSURFACE_PLANE_CHROMA, VIDEOSURFACE_PLANE_ALPHA}) {
        // Alpha is skipped when the surface has none, because videosurface_mark_rows_written never
        // advances that counter then and the wait would not end. The target is the height of the
        // owner, so even a small crop waits for the whole plane.
        if ((mask & plane) && (plane != VIDEOSURFACE_PLANE_ALPHA || owner->has_alpha)) {
            work_queue_wait_until(row_counter(owner, plane), owner->height);
        }
    }
}

void videosurface_assert_rows_unwritten(videosurface* s) {
    check_markers(s, "videosurface_assert_rows_unwritten");
    VN_MEDIA_CHECK(is_asynchronous(s) && load_rows(&s->rows_written_luma) == 0 &&
                       load_rows(&s->rows_written_chroma) == 0 &&
                       load_rows(&s->rows_written_alpha) == 0,
                   "videosurface_assert_rows_unwritten");
}

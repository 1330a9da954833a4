/*
 * Resizes video surfaces and converts between RGB and YUV formats. RGB32 and two-plane surfaces
 * are scaled before ipp_scale returns, while a YUV420 result is returned at once and filled later
 * by ipp_scale_job on the work queue. Row marks on the surfaces carry the progress: the code waits
 * for or tests the source's marks before reading, and sets the destination's marks after writing.
 * The queued job holds its own references to both surfaces until finishJob drops them.
 */
#include "media/kernels/ipp/ipp_interface_video.h"

#include <cstring>

#include "common/vn_debugout/vn_debugout.h"
#include "media/kernels/colourspace/colourspace.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/work_queue.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/codec_kit/scale_kit.h"

namespace {

constexpr int kRowsLuma = 1;
constexpr int kRowsChroma = 2;
// The sum of luma 1, chroma 2 and the alpha bit 4 that runScaleJob tests.
constexpr int kRowsAll = 7;

// Scales on the calling thread and returns a finished surface.
videosurface* scaleRgb32(videosurface* s, int width, int height) {
    videosurface* dest = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, width, height, 0);
    VN_MEDIA_CHECK(dest != nullptr, "dest");
    videosurface_copy_metadata(s, dest);
    videosurface_set_asynchronous(dest);
    videosurface_set_derivation(dest, s);
    videosurface_wait_rows(s, kRowsAll);
    // The RGB stride counts 32-bit pixels while the kit takes bytes, hence the factor 4.
    const int status = scale_kit_rgb32(reinterpret_cast<const uint8_t*>(s->rgb), s->stride_rgb * 4,
                                       s->width, s->height, reinterpret_cast<uint8_t*>(dest->rgb),
                                       dest->stride_rgb * 4, width, height);
    VN_MEDIA_CHECK(status == 0, "ippStsNoErr==status");
    videosurface_mark_rows_written(dest, kRowsAll);
    return dest;
}

// NV12 and NV21: the luma plane and the interleaved chroma plane, at once.
videosurface* scaleTwoPlane(videosurface* s, int width, int height) {
    videosurface* dest = nullptr;
    // Unlike the RGB32 path, a failed allocation here is an ordinary null result.
    if (videosurface_create_checked(s->fmt, width, height, 0, &dest) != 0 || !dest) return nullptr;
    videosurface_copy_metadata(s, dest);
    videosurface_set_asynchronous(dest);
    videosurface_set_derivation(dest, s);
    videosurface_wait_rows(s, kRowsAll);
    const int luma = scale_kit_plane(s->y, s->stride_y, s->width, s->height, dest->y,
                                     dest->stride_y, width, height);
    // Works on U/V pairs at half size in both directions: a 640x480 surface has 320x240 pairs.
    const int chroma = scale_kit_uv(s->uv, s->stride_uv, s->width / 2, s->height / 2, dest->uv,
                                    dest->stride_uv, width / 2, height / 2);
    // A failed resize leaves no surface; readers waiting on it are released.
    videosurface_mark_rows_written(dest, kRowsAll);
    if (luma != 0 || chroma != 0) {
        videosurface_destroy(dest);
        return nullptr;
    }
    return dest;
}

// Ends a job, whether finished or abandoned. Marking all rows releases anyone waiting on the
// destination, and it has to come before the references are dropped because the job's may be the
// last. The cleared pointers travel back to the queue's copy in ipp_scale_job.
int finishJob(ipp_scale_job_data* job, int result) {
    videosurface_mark_rows_written(job->destination, kRowsAll);
    videosurface_destroy(job->source);
    videosurface_destroy(job->destination);
    job->source = nullptr;
    job->destination = nullptr;
    return result;
}

}  // namespace

// Resizes a single plane of bytes. The kit's status goes only to the check, so callers get no
// result to test.
void ipp_resize_plane(const uint8_t* source, int source_stride, int source_width, int source_height,
                      uint8_t* destination, int destination_stride, int width, int height) {
    const int status = scale_kit_plane(source, source_stride, source_width, source_height,
                                       destination, destination_stride, width, height);
    VN_MEDIA_CHECK(status == 0, "ippStsNoErr==status");
}

// The source stays the caller's, and the result is a new reference for the caller. A YUV420 result
// may still be unwritten on return, so its rows must be waited for before reading. Formats other
// than RGB32, NV12, NV21 and YUV420 give null.
videosurface* ipp_scale(videosurface* s, int width, int height) {
    if (!s) return nullptr;
    vn_debugout_write("ipp scale", s->fmt, static_cast<uint32_t>(width),
                      static_cast<uint32_t>(height), 0);
    vn_debugout_write("new size", static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0,
                      0);
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32) return scaleRgb32(s, width, height);
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ||
        s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21)
        return scaleTwoPlane(s, width, height);
    if (s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) return nullptr;
    videosurface* dest =
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height,
                            videosurface_has_alpha(s) ? VIDEOSURFACE_CREATE_ALPHA : 0);
    VN_MEDIA_CHECK(dest != nullptr, "dest");
    videosurface_copy_metadata(s, dest);
    videosurface_set_asynchronous(dest);
    videosurface_set_derivation(dest, s);
    // The job gets its own reference to each surface, so the caller may release either one as soon
    // as this returns. The zeros mark luma and chroma as not yet done.
    ipp_scale_job_data job = {0, 0, videosurface_reference(s), videosurface_reference(dest)};
    work_queue_submit(ipp_scale_job, &job, sizeof job);
    return dest;
}

namespace {

// Can be run repeatedly, doing whichever planes the source has ready. WORK_RETRY means this run
// achieved nothing, WORK_AGAIN that it finished a plane but must wait for another. If luma is
// ready and chroma is not, the first run scales luma and returns WORK_AGAIN; the next skips luma
// through luma_done.
int runScaleJob(ipp_scale_job_data* job) {
    videosurface* surf = job->source;
    videosurface* dest = job->destination;
    videosurface_validate(surf);
    videosurface_validate(dest);
    VN_MEDIA_CHECK(surf->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420,
                   "surf->fmt==VIDEOSURFACE_PIXEL_FORMAT_YUV420");
    VN_MEDIA_CHECK(dest->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420,
                   "dest->fmt==VIDEOSURFACE_PIXEL_FORMAT_YUV420");
    // Only the job's reference is left, so nobody can use the result and the scaling is skipped.
    if (videosurface_is_sole_owner(dest)) {
        vn_debugout_write("ipp scale abort", 0, 0, 0, 0);
        return finishJob(job, WORK_DONE_WAKE);
    }
    bool progress = false;
    if (!job->luma_done) {
        if (!videosurface_rows_complete(surf, kRowsLuma)) return WORK_RETRY;
        // Belongs in the luma step because that is the first write; by the chroma step the luma
        // rows are already marked.
        videosurface_assert_rows_unwritten(dest);
        ipp_resize_plane(surf->y, surf->stride_y, surf->width, surf->height, dest->y,
                         dest->stride_y, dest->width, dest->height);
        // Marked plane by plane, so a reader of luma need not wait for chroma.
        videosurface_mark_rows_written(dest, kRowsLuma);
        job->luma_done = 1;
        progress = true;
    }
    if (!job->chroma_done) {
        if (!videosurface_rows_complete(surf, kRowsChroma))
            return progress ? WORK_AGAIN : WORK_RETRY;
        // U and V share one mark, so both have to be resized before it is set.
        ipp_resize_plane(surf->u, surf->stride_uv, surf->width / 2, surf->height / 2, dest->u,
                         dest->stride_uv, dest->width / 2, dest->height / 2);
        ipp_resize_plane(surf->v, surf->stride_uv, surf->width / 2, surf->height / 2, dest->v,
                         dest->stride_uv, dest->width / 2, dest->height / 2);
        videosurface_mark_rows_written(dest, kRowsChroma);
        job->chroma_done = 1;
        progress = true;
    }
    // Alpha needs no done flag: once it is scaled the job finishes in the same run, and finishJob
    // sets its mark.
    if (videosurface_has_alpha(dest) && dest->alpha && surf->alpha) {
        if (!videosurface_rows_complete(surf, 4)) return progress ? WORK_AGAIN : WORK_RETRY;
        ipp_resize_plane(surf->alpha, surf->stride_alpha, surf->width, surf->height, dest->alpha,
                         dest->stride_alpha, dest->width, dest->height);
    }
    return finishJob(job, WORK_DONE);
}

}  // namespace

int ipp_scale_job(void* data, int data_length) {
    VN_MEDIA_CHECK(data_length == static_cast<int>(sizeof(ipp_scale_job_data)), "job size");
    // The queue's copy of the data may be unaligned: work on an aligned one.
    ipp_scale_job_data job;
    memcpy(&job, data, sizeof job);
    const int result = runScaleJob(&job);
    // Carries luma_done and chroma_done over to the next run; without this copy a retried job
    // would scale its luma again.
    memcpy(data, &job, sizeof job);
    return result;
}

// Converts to RGB32 only, from YUV420 or NV21; other pairs, NV12 included, give null.
videosurface* ipp_videosurface_convert(videosurface* s, uint32_t format) {
    vn_debugout_write("ipp convert", s ? s->fmt : 0, format, 0, 0);
    if (!s || format != VIDEOSURFACE_PIXEL_FORMAT_RGB32) return nullptr;
    if (s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 && s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21)
        return nullptr;
    // Blocks until the source is complete, since it may be the unfinished result of a queued
    // scale.
    videosurface_wait_rows(s, kRowsAll);
    return videosurface_convert(s, format);
}

namespace {

// Chroma of a 2x2 group: rows averaged rounding up, then columns rounding down.
inline uint8_t average2x2(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    // a and b are the upper pixels, c and d the lower ones. For a = 1, b = 1, c = 2, d = 1 the
    // left column gives 2, the right 1, and the result is 3 >> 1 = 1.
    const int left = (a + c + 1) >> 1;
    const int right = (b + d + 1) >> 1;
    return static_cast<uint8_t>((left + right) >> 1);
}

// Two rows of pixel pairs to Y and one row of chroma; pixel(row, x) gives B, G, R.
template <typename Pixel>
void convertRowPair(Pixel pixel, int width, uint8_t* y0, uint8_t* y1, uint8_t* u, uint8_t* v) {
    // The width must be even, as each step reads and writes columns x and x + 1.
    for (int x = 0; x < width; x += 2) {
        uint8_t ys[4], us[4], vs[4];
        for (int k = 0; k < 4; k++) {
            // k runs through upper left, upper right, lower left and lower right, the order
            // average2x2 expects.
            const uint8_t* p = pixel(k >> 1, x + (k & 1));
            colourspace_rgb_to_yuv(p[2], p[1], p[0], &ys[k], &us[k], &vs[k]);
        }
        y0[x] = ys[0];
        y0[x + 1] = ys[1];
        y1[x] = ys[2];
        y1[x + 1] = ys[3];
        u[x / 2] = average2x2(us[0], us[1], us[2], us[3]);
        v[x / 2] = average2x2(vs[0], vs[1], vs[2], vs[3]);
    }
}

}  // namespace

// Takes a bottom-up picture and returns a top-down surface owned by the caller, or null when the
// size is refused or creation fails.
videosurface* ipp_new_yuv420_from_rgb24(const uint8_t* rows, int width, int height) {
    if (!rows || !videosurface_validate_dimensions(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height))
        return nullptr;
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
    if (!s) return nullptr;
    // Source rows are packed without padding: a width of 6 means 18 bytes per row.
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(width) * 3;
    // With height 4, the first pass reads memory rows 3 and 2 and the second rows 1 and 0. Rows go
    // in pairs, so the height must be even.
    for (int r = 0; r < height; r += 2) {
        // Picture row r is memory row height - 1 - r.
        auto pixel = [&](int dy, int x) {
            return rows + static_cast<ptrdiff_t>(height - 1 - (r + dy)) * rowBytes + 3 * x;
        };
        convertRowPair(pixel, width, s->y + static_cast<ptrdiff_t>(r) * s->stride_y,
                       s->y + static_cast<ptrdiff_t>(r + 1) * s->stride_y,
                       s->u + static_cast<ptrdiff_t>(r / 2) * s->stride_uv,
                       s->v + static_cast<ptrdiff_t>(r / 2) * s->stride_uv);
    }
    return s;
}

// Converts one top-down block to 16x16 luma and 8x8 chroma. The V pointer comes before U in the
// parameters, and source_stride counts pixels, not bytes.
void ipp_convert_block_16x16(const uint32_t* source, int source_stride, uint8_t* y, uint8_t* v,
                             uint8_t* u, int y_stride, int chroma_stride) {
    for (int r = 0; r < 16; r += 2) {
        auto pixel = [&](int dy, int x) {
            // Viewed as bytes, a little-endian 0x00RRGGBB pixel starts with blue, the order
            // convertRowPair reads.
            return reinterpret_cast<const uint8_t*>(
                source + static_cast<ptrdiff_t>(r + dy) * source_stride + x);
        };
        convertRowPair(pixel, 16, y + static_cast<ptrdiff_t>(r) * y_stride,
                       y + static_cast<ptrdiff_t>(r + 1) * y_stride,
                       u + static_cast<ptrdiff_t>(r / 2) * chroma_stride,
                       v + static_cast<ptrdiff_t>(r / 2) * chroma_stride);
    }
}

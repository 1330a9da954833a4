/*
 * Resizes surfaces into new ones and converts YUV surfaces to RGB32, reading source rows only once
 * they are complete. ipp_scale resizes an RGB32 source before it returns, but for a YUV 4:2:0
 * source it submits a job and returns a surface whose rows are filled later. The job function,
 * ipp_scale_job, resizes luma, then chroma, then alpha as the source rows become complete, and
 * keeps its progress in the job data between runs. The job holds its own references to both
 * surfaces until finishJob releases them.
 */
#include "media/ipp/ipp_interface_video.h"

#include <cstring>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/work_queue.h"
#include "media/video/colourspace/videosurface_convert.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/codec_kit/scale_kit.h"

namespace {

// Bits of a row mask: 7 is luma (1), chroma (2) and the alpha bit (4), which runScaleJob tests as
// a bare number.
constexpr int kRowsLuma = 1;
constexpr int kRowsChroma = 2;
constexpr int kRowsAll = 7;

// Works in the caller's thread: it waits for the whole source, so the result is already filled on
// return.
videosurface* scaleRgb32(videosurface* s, int width, int height) {
    videosurface* dest = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, width, height, 0);
    VN_MEDIA_CHECK(dest != nullptr, "dest");
    videosurface_copy_metadata(s, dest);
    videosurface_set_asynchronous(dest);
    videosurface_set_derivation(dest, s);
    videosurface_wait_rows(s, kRowsAll);
    // stride_rgb counts 32-bit pixels while the scaler takes bytes: a stride of 640 is passed as
    // 2560.
    const int status = scale_kit_rgb32(reinterpret_cast<const uint8_t*>(s->rgb), s->stride_rgb * 4,
                                       s->width, s->height, reinterpret_cast<uint8_t*>(dest->rgb),
                                       dest->stride_rgb * 4, width, height);
    VN_MEDIA_CHECK(status == 0, "ippStsNoErr==status");
    videosurface_mark_rows_written(dest, kRowsAll);
    return dest;
}

// Marks the rows before the release, since the destroy may drop the last reference to the
// destination. The mark also covers the alpha bit, which runScaleJob does not mark itself. The
// pointers are nulled so that the job data copied back names no released surface.
int finishJob(ipp_scale_job_data* job, int result) {
    videosurface_mark_rows_written(job->destination, kRowsAll);
    videosurface_destroy(job->source);
    videosurface_destroy(job->destination);
    job->source = nullptr;
    job->destination = nullptr;
    return result;
}

}  // namespace

void ipp_resize_plane(const uint8_t* source, int source_stride, int source_width, int source_height,
                      uint8_t* destination, int destination_stride, int width, int height) {
    const int status = scale_kit_plane(source, source_stride, source_width, source_height,
                                       destination, destination_stride, width, height);
    VN_MEDIA_CHECK(status == 0, "ippStsNoErr==status");
}

videosurface* ipp_scale(videosurface* s, int width, int height) {
    if (!s) return nullptr;
    vn_debugout_write("ipp scale", s->fmt, static_cast<uint32_t>(width),
                      static_cast<uint32_t>(height), 0);
    vn_debugout_write("new size", static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0,
                      0);
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32) return scaleRgb32(s, width, height);
    // Two-plane sources (NV12, NV21) are not resized here.
    if (s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) return nullptr;
    videosurface* dest =
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height,
                            videosurface_has_alpha(s) ? VIDEOSURFACE_CREATE_ALPHA : 0);
    VN_MEDIA_CHECK(dest != nullptr, "dest");
    videosurface_copy_metadata(s, dest);
    videosurface_set_asynchronous(dest);
    videosurface_set_derivation(dest, s);
    // The job takes a reference to each surface besides the caller's, so either may be released by
    // the caller while the job is pending.
    ipp_scale_job_data job = {0, 0, videosurface_reference(s), videosurface_reference(dest)};
    work_queue_submit(ipp_scale_job, &job, sizeof job);
    return dest;
}

namespace {

int runScaleJob(ipp_scale_job_data* job) {
    videosurface* surf = job->source;
    videosurface* dest = job->destination;
    videosurface_validate(surf);
    videosurface_validate(dest);
    VN_MEDIA_CHECK(surf->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420,
                   "surf->fmt==VIDEOSURFACE_PIXEL_FORMAT_YUV420");
    VN_MEDIA_CHECK(dest->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420,
                   "dest->fmt==VIDEOSURFACE_PIXEL_FORMAT_YUV420");
    // Only the job's own reference is left, so nobody can read the result any more and the
    // remaining resizing is skipped.
    if (videosurface_is_sole_owner(dest)) {
        vn_debugout_write("ipp scale abort", 0, 0, 0, 0);
        return finishJob(job, WORK_DONE_WAKE);
    }
    bool progress = false;
    // The done flags let a later run pass over planes that an earlier one finished.
    if (!job->luma_done) {
        if (!videosurface_rows_complete(surf, kRowsLuma)) return WORK_RETRY;
        videosurface_assert_rows_unwritten(dest);
        ipp_resize_plane(surf->y, surf->stride_y, surf->width, surf->height, dest->y,
                         dest->stride_y, dest->width, dest->height);
        videosurface_mark_rows_written(dest, kRowsLuma);
        job->luma_done = 1;
        progress = true;
    }
    if (!job->chroma_done) {
        // A run that resized luma but finds chroma incomplete answers WORK_AGAIN; one that
        // achieved nothing answers WORK_RETRY.
        if (!videosurface_rows_complete(surf, kRowsChroma))
            return progress ? WORK_AGAIN : WORK_RETRY;
        ipp_resize_plane(surf->u, surf->stride_uv, surf->width / 2, surf->height / 2, dest->u,
                         dest->stride_uv, dest->width / 2, dest->height / 2);
        ipp_resize_plane(surf->v, surf->stride_uv, surf->width / 2, surf->height / 2, dest->v,
                         dest->stride_uv, dest->width / 2, dest->height / 2);
        videosurface_mark_rows_written(dest, kRowsChroma);
        job->chroma_done = 1;
        progress = true;
    }
    // Alpha needs no done flag: it is the last step, and the job finishes right after it.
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
    // Written back after every run, so that luma_done and chroma_done survive until the next one.
    memcpy(data, &job, sizeof job);
    return result;
}

videosurface* ipp_videosurface_convert(videosurface* s, uint32_t format) {
    vn_debugout_write("ipp convert", s ? s->fmt : 0, format, 0, 0);
    if (!s || format != VIDEOSURFACE_PIXEL_FORMAT_RGB32) return nullptr;
    if (s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 && s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21)
        return nullptr;
    // The source may be a surface from ipp_scale whose job is still running, so its rows must be
    // awaited before they are read.
    videosurface_wait_rows(s, kRowsAll);
    return videosurface_convert(s, format);
}

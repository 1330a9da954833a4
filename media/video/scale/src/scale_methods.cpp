// The six scaling methods' own five: three asynchronous YUV 4:2:0 scalers
// sharing one work-queue job, and the synchronous bilinear and nearest.
#include <cstring>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/cpu_info.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/work_queue.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/scale/scale.h"
#include "media/video/scale/scale_planes.h"

namespace {

constexpr int kAllRows =
    VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA | VIDEOSURFACE_PLANE_ALPHA;

// Widened to 64 bits because the shift would overflow 32 bits for large sides. 1920 to 1280 gives
// 0x18000, that is 1.5. The division truncates, so to * factor never passes the source size; to
// must not be 0.
uint32_t factor(int from, int to) {
    return static_cast<uint32_t>((static_cast<uint64_t>(from) << 16) / static_cast<uint64_t>(to));
}

// Surfaces with this flag are refused by scale_fast, and by the half and two thirds methods when
// the target leaves a remainder of the source unused.
bool exactOnly(const videosurface* s) {
    return (s->mflags & VIDEOSURFACE_MFLAG_EXACT_SCALING) != 0;
}

bool hasSsse3() {
    return (scale_cpu_flags() & CPU_FEATURE_SSSE3) != 0;
}

scale_plane planeIn(const uint8_t* data, int stride, int width, int height) {
    return scale_plane{data, stride, width, height};
}
scale_plane_out planeOut(uint8_t* data, int stride, int width, int height) {
    return scale_plane_out{data, stride, width, height};
}

// One plane of the job's method (plane: 0 luma, 1 U, 2 V, 3 alpha).
void scalePlane(const scale_job_data& job, const void* table, int plane) {
    const videosurface* s = job.source;
    const videosurface* d = job.destination;
    // The chroma planes of 4:2:0 have half the width and height; luma and alpha have the full
    // size.
    const int shift = (plane == 1 || plane == 2) ? 1 : 0;
    const uint8_t* from = plane == 0 ? s->y : plane == 1 ? s->u : plane == 2 ? s->v : s->alpha;
    uint8_t* to = plane == 0 ? d->y : plane == 1 ? d->u : plane == 2 ? d->v : d->alpha;
    const int fromStride = plane == 0 ? s->stride_y : plane == 3 ? s->stride_alpha : s->stride_uv;
    const int toStride = plane == 0 ? d->stride_y : plane == 3 ? d->stride_alpha : d->stride_uv;
    const scale_plane in = planeIn(from, fromStride, s->width >> shift, s->height >> shift);
    const scale_plane_out out = planeOut(to, toStride, d->width >> shift, d->height >> shift);
    switch (job.method) {
        case SCALE_JOB_HALF:
            scale_plane_half(in, out);
            break;
        case SCALE_JOB_TWO_THIRDS:
            scale_plane_two_thirds(in, out);
            break;
        default:
            // The factors come from the full surface size for the chroma planes too, so one table
            // serves all planes; scale_plane_fast checks that the table was built for exactly this
            // horizontal factor.
            scale_plane_fast(in, out, factor(s->width, d->width), factor(s->height, d->height),
                             static_cast<const scale_fast_table*>(table));
            break;
    }
}

const char* abortEvent(uint8_t method) {
    return method == SCALE_JOB_HALF         ? "scale half abort"
           : method == SCALE_JOB_TWO_THIRDS ? "scale two thirds abort"
                                            : "scale fast abort";
}

// Ends the job on both the finished and the abandoned path. The rows are marked while the job
// still holds the destination, and this is also the only mark the alpha rows get. Only a private
// table may stand in job->table, since it is deleted here; a cached one lives on. The cleared
// pointers are copied back to the queue's data by scale_job.
int finishJob(scale_job_data* job, int code) {
    videosurface_mark_rows_written(job->destination, kAllRows);
    videosurface_destroy(job->source);
    videosurface_destroy(job->destination);
    delete static_cast<const scale_fast_table*>(job->table);
    job->source = nullptr;
    job->destination = nullptr;
    job->table = nullptr;
    return code;
}

// Can run several times for one job: it does what the source's finished rows allow, notes it in
// luma_done and chroma_done, and hands the job back to the queue instead of blocking a worker on
// the rest.
int runJob(scale_job_data* job) {
    videosurface* s = job->source;
    videosurface* d = job->destination;
    videosurface_validate(s);
    videosurface_validate(d);
    VN_MEDIA_CHECK(
        s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 && d->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420,
        "scale job formats %u %u", s->fmt, d->fmt);
    // Four times is also the largest enlargement scale_fast accepts, its lowest factor of 0x4000
    // being a quarter.
    VN_MEDIA_CHECK(d->width <= s->width * 4 && d->height <= s->height * 4, "scale job sizes");
    // Only the job's own reference is left, so nobody can read the result and the scaling is
    // skipped. This is tested on each run, so a job can also stop after its luma.
    if (videosurface_is_sole_owner(d)) {
        vn_debugout_write(abortEvent(job->method), 0, 0, 0, 0);
        return finishJob(job, WORK_DONE_WAKE);
    }
    // Without a private table the cached one is fetched again. scale_fast saw it present for this
    // factor before submitting, and cached tables are not freed. It stays in the local variable so
    // that finishJob does not delete it.
    const void* table = job->table;
    if (job->method == SCALE_JOB_FAST && !table)
        table = scale_fast_table_get(factor(s->width, d->width));
    bool ranLuma = false;
    if (!job->luma_done) {
        if (!videosurface_rows_complete(s, VIDEOSURFACE_PLANE_LUMA)) return WORK_AGAIN;
        videosurface_assert_rows_unwritten(d);
        scalePlane(*job, table, 0);
        // Marked at once, so readers of luma need not wait for the chroma. The done flag keeps a
        // later run from scaling luma again.
        videosurface_mark_rows_written(d, VIDEOSURFACE_PLANE_LUMA);
        job->luma_done = 1;
        ranLuma = true;
    }
    // WORK_RETRY if this run scaled the luma, otherwise WORK_AGAIN.
    const int notYet = ranLuma ? WORK_RETRY : WORK_AGAIN;
    if (!job->chroma_done) {
        if (!videosurface_rows_complete(s, VIDEOSURFACE_PLANE_CHROMA)) return notYet;
        scalePlane(*job, table, 1);
        scalePlane(*job, table, 2);
        // U and V share one mark, so it may only come after both.
        videosurface_mark_rows_written(d, VIDEOSURFACE_PLANE_CHROMA);
        job->chroma_done = 1;
    }
    // Needs no done flag, because the job finishes straight after it.
    if (videosurface_has_alpha(d) && d->alpha && s->alpha) {
        if (!videosurface_rows_complete(s, VIDEOSURFACE_PLANE_ALPHA)) return notYet;
        scalePlane(*job, table, 3);
    }
    return finishJob(job, WORK_DONE);
}

// The shared start of the asynchronous scalers.
videosurface* startJob(videosurface* s, int width, int height, uint8_t method, const void* table,
                       const char* event) {
    videosurface* d = nullptr;
    const uint32_t flags = videosurface_has_alpha(s) ? VIDEOSURFACE_CREATE_ALPHA : 0;
    if (videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, flags, &d) !=
        0) {
        // The table is handed over with the call, so it has to be freed here when no job will
        // carry it. Deleting none is harmless.
        delete static_cast<const scale_fast_table*>(table);
        return nullptr;
    }
    vn_debugout_write(event, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0, 0);
    videosurface_copy_metadata(s, d);
    // The surface is marked asynchronous before it is recorded as a derivation and before the job
    // is submitted. In the other order, a consumer or the job could meet it while it still passes
    // for a finished surface.
    videosurface_set_asynchronous(d);
    videosurface_set_derivation(d, s);
    scale_job_data job{};
    job.method = method;
    // The job takes references of its own, so the caller may drop the source or the result at any
    // moment; finishJob gives both up. The reference from the creation goes to the caller.
    job.source = videosurface_reference(s);
    job.destination = videosurface_reference(d);
    job.table = table;
    work_queue_submit(scale_job, &job, sizeof job);
    return d;
}

bool isYuv420(const videosurface* s) {
    return s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420;
}

}  // namespace

// The job travels by value in the queue's data of limited length, so a new field must still fit.
static_assert(sizeof(scale_job_data) <= WORK_QUEUE_MAX_DATA_LENGTH, "job data");

int scale_job(void* data, int data_length) {
    VN_MEDIA_CHECK(data_length == static_cast<int>(sizeof(scale_job_data)), "scale job size");
    // The queue's copy may be unaligned: work on an aligned one.
    scale_job_data job;
    memcpy(&job, data, sizeof job);
    const int code = runJob(&job);
    // Copied back so that the done flags reach the next run.
    memcpy(data, &job, sizeof job);
    return code;
}

videosurface* scale_half(videosurface* s, int width, int height) {
    if (!s || !isYuv420(s)) return nullptr;
    // Dividing by 4 first keeps the result even, as the halved chroma needs. A width of 1918 gives
    // 958, which covers 1916 columns and leaves out the last two.
    if (width != (s->width / 4) * 2 || height != (s->height / 4) * 2) return nullptr;
    // With exact scaling 1918 to 958 is refused, because 2 * 958 is not 1918.
    if (exactOnly(s) && (2 * width != s->width || 2 * height != s->height)) return nullptr;
    return startJob(s, width, height, SCALE_JOB_HALF, nullptr, "scale half async");
}

videosurface* scale_two_thirds(videosurface* s, int width, int height) {
    if (!s || !isYuv420(s) || !hasSsse3()) return nullptr;
    // Rounded down: 1000 gives 666, which exact scaling refuses as 3 * 666 is 1998 and not 2000.
    // 1920x1080 to 1280x720 passes both tests.
    if (width != (2 * s->width) / 3 || height != (2 * s->height) / 3) return nullptr;
    if (exactOnly(s) && (3 * width != 2 * s->width || 3 * height != 2 * s->height)) return nullptr;
    return startJob(s, width, height, SCALE_JOB_TWO_THIRDS, nullptr, "scale 2/3 async");
}

videosurface* scale_fast(videosurface* s, int width, int height) {
    // The sizes are tested before factor divides by them.
    if (!s || !isYuv420(s) || exactOnly(s) || !hasSsse3() || width <= 0 || height <= 0) {
        return nullptr;
    }
    const uint32_t fx = factor(s->width, width);
    const uint32_t fy = factor(s->height, height);
    // The range scale_plane_fast takes: from enlarging four times to shrinking by just under two.
    // 1280 to 640 gives 0x20000 and is left to other methods.
    if (fx < 0x4000 || fx > 0x1FFFF || fy < 0x4000 || fy > 0x1FFFF) return nullptr;
    const scale_fast_table* privateTable = nullptr;
    // None can also mean that memory ran out; if the private build fails as well, the next method
    // gets its turn.
    if (!scale_fast_table_get(fx)) {
        // The class's cached table belongs to another factor.
        privateTable = scale_fast_table_build(fx);
        if (!privateTable) return nullptr;
    }
    return startJob(s, width, height, SCALE_JOB_FAST, privateTable, "scale fast async");
}

// Scales on the calling thread and returns a finished surface. Unlike scale_fast it needs no SSSE3
// and has no limit on the factor.
videosurface* scale_bilinear(videosurface* s, int width, int height) {
    if (!s || !isYuv420(s)) return nullptr;
    videosurface* d = nullptr;
    const uint32_t flags = videosurface_has_alpha(s) ? VIDEOSURFACE_CREATE_ALPHA : 0;
    if (videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, flags, &d) !=
        0) {
        return nullptr;
    }
    videosurface_copy_metadata(s, d);
    const uint32_t fx = factor(s->width, width);
    const uint32_t fy = factor(s->height, height);
    // The source may itself still be written by a job, so each plane's rows are awaited just
    // before they are read.
    videosurface_wait_rows(s, VIDEOSURFACE_PLANE_LUMA);
    scale_plane_bilinear(planeIn(s->y, s->stride_y, s->width, s->height),
                         planeOut(d->y, d->stride_y, width, height), fx, fy);
    videosurface_wait_rows(s, VIDEOSURFACE_PLANE_CHROMA);
    scale_plane_bilinear(planeIn(s->u, s->stride_uv, s->width / 2, s->height / 2),
                         planeOut(d->u, d->stride_uv, width / 2, height / 2), fx, fy);
    scale_plane_bilinear(planeIn(s->v, s->stride_uv, s->width / 2, s->height / 2),
                         planeOut(d->v, d->stride_uv, width / 2, height / 2), fx, fy);
    if (d->alpha && s->alpha) {
        videosurface_wait_rows(s, VIDEOSURFACE_PLANE_ALPHA);
        scale_plane_bilinear(planeIn(s->alpha, s->stride_alpha, s->width, s->height),
                             planeOut(d->alpha, d->stride_alpha, width, height), fx, fy);
    }
    // Recorded only now that all rows are written, since this surface is not marked asynchronous
    // and a consumer finding it would not know to wait.
    videosurface_set_derivation(d, s);
    return d;
}

namespace {

// Nearest samples of one plane of elements of `bytes` bytes; centred adds
// half a factor to the positions.
void nearestPlane(const uint8_t* from, int fromStride, uint8_t* to, int toStride, int width,
                  int height, uint32_t fx, uint32_t fy, int bytes, bool centred) {
    // Halving four columns has a factor of 0x20000: centred it picks columns 1 and 3, otherwise 0
    // and 2.
    const uint32_t x0 = centred ? fx >> 1 : 0;
    const uint32_t y0 = centred ? fy >> 1 : 0;
    for (int i = 0; i < height; ++i) {
        // The last position stays below height * fy, which is at most the source height times
        // 65536. The sample is therefore inside the source, and the 32-bit product does not
        // overflow for sides below 65536.
        const uint8_t* row = from + static_cast<ptrdiff_t>((y0 + i * fy) >> 16) * fromStride;
        uint8_t* out = to + static_cast<ptrdiff_t>(i) * toStride;
        for (int j = 0; j < width; ++j) {
            const uint8_t* p = row + static_cast<ptrdiff_t>((x0 + j * fx) >> 16) * bytes;
            // Copies the whole element, so an RGB32 pixel or an interleaved chroma pair stays
            // together.
            memcpy(out + static_cast<ptrdiff_t>(j) * bytes, p, static_cast<size_t>(bytes));
        }
    }
}

}  // namespace

videosurface* scale_nearest(videosurface* s, int width, int height) {
    if (!s) return nullptr;
    const uint32_t fmt = s->fmt;
    const bool nv =
        fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 || fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21;
    if (fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 && fmt != VIDEOSURFACE_PIXEL_FORMAT_RGB32 && !nv) {
        return nullptr;
    }
    videosurface* d = nullptr;
    const uint32_t flags = videosurface_has_alpha(s) ? VIDEOSURFACE_CREATE_ALPHA : 0;
    if (videosurface_create_checked(fmt, width, height, flags, &d) != 0) return nullptr;
    videosurface_copy_metadata(s, d);
    // Every format reads its planes from here on, so all rows are awaited at once.
    videosurface_wait_rows(s, kAllRows);
    // The source size taken as a 16-bit value.
    const uint32_t fx = factor(static_cast<uint16_t>(s->width), width);
    const uint32_t fy = factor(static_cast<uint16_t>(s->height), height);
    if (fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32) {
        // stride_rgb counts pixels of four bytes, while nearestPlane wants bytes.
        nearestPlane(reinterpret_cast<const uint8_t*>(s->rgb), s->stride_rgb * 4,
                     reinterpret_cast<uint8_t*>(d->rgb), d->stride_rgb * 4, width, height, fx, fy,
                     4, false);
    } else if (nv) {
        nearestPlane(s->y, s->stride_y, d->y, d->stride_y, width, height, fx, fy, 1, true);
        // One element is a pair of chroma bytes, so there are width / 2 of them per row. The order
        // within the pair is kept, which lets NV12 and NV21 share this path.
        nearestPlane(s->uv, s->stride_uv, d->uv, d->stride_uv, width / 2, height / 2, fx, fy, 2,
                     false);
    } else {
        nearestPlane(s->y, s->stride_y, d->y, d->stride_y, width, height, fx, fy, 1, true);
        nearestPlane(s->u, s->stride_uv, d->u, d->stride_uv, width / 2, height / 2, fx, fy, 1,
                     true);
        nearestPlane(s->v, s->stride_uv, d->v, d->stride_uv, width / 2, height / 2, fx, fy, 1,
                     true);
        // Both sides are tested, as either surface may lack an alpha plane.
        if (d->alpha && s->alpha) {
            nearestPlane(s->alpha, s->stride_alpha, d->alpha, d->stride_alpha, width, height, fx,
                         fy, 1, true);
        }
    }
    // As in scale_bilinear, recorded after the last row is written.
    videosurface_set_derivation(d, s);
    return d;
}

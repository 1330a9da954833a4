// Scaling of video surfaces. A scaling is cached on its source as a
// derivation, so two consumers asking for one size of one picture share one
// result; a closer scaled copy of the same picture is preferred as the
// source, and large reductions go through exact halvings. The methods are
// tried in order: exact half, exact two thirds and the fast bicubic
// (asynchronous: the destination comes back at once and its rows are written
// on the media work queue; readers wait with videosurface_wait_rows), the
// codec kit's resize, bilinear, nearest.
//
// Every function answers a new strong reference (give it up with
// videosurface_destroy) or none; the source keeps its reference. Any thread;
// the work queue must be initialised. A size failing the dimension check is
// a programming error that stops the program: callers compute sizes within
// the limits.
#pragma once

#include <cstdint>

struct videosurface;

videosurface* videosurface_scale(videosurface* s, int width, int height);
// Exactly width x height. With keep_aspect and a shape differing by 3 % or
// more: a centred crop (crop set) or the picture between black bars.
videosurface* videosurface_scale_to_fit(videosurface* s, int width, int height, bool keep_aspect,
                                        bool crop);
// The source's aspect ratio within (fit) or at the height of (no fit) the size.
videosurface* videosurface_scale_keep_aspect(videosurface* s, int width, int height, bool fit);

// The methods: none when the job is not theirs.
videosurface* scale_half(videosurface* s, int width, int height);
videosurface* scale_two_thirds(videosurface* s, int width, int height);
videosurface* scale_fast(videosurface* s, int width, int height);
videosurface* scale_bilinear(videosurface* s, int width, int height);
videosurface* scale_nearest(videosurface* s, int width, int height);

struct scale_size {
    int width;
    int height;
};
// The size reached from width x height by halving (rounded down to the
// format's alignment) while both halves stay at least the target.
scale_size scale_halving_size(uint32_t fmt, int width, int height, int target_width,
                              int target_height);

// The job of the asynchronous scalers (a work_function): exposed so that a
// test can run it on a destination nobody wants any more.
struct scale_job_data {
    uint8_t luma_done;
    uint8_t chroma_done;
    uint8_t method;  // scale_job_method
    videosurface* source;
    videosurface* destination;
    const void* table;  // the fast scaler's private table (owned), else none
};
enum scale_job_method : uint8_t { SCALE_JOB_HALF = 0, SCALE_JOB_TWO_THIRDS, SCALE_JOB_FAST };
[[nodiscard]] int scale_job(void* data, int data_length);

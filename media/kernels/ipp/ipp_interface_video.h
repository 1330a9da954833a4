// Resizing video surfaces. YUV 4:2:0 resizes run as a work-queue job: the
// new surface comes back at once, marked asynchronous, and its rows are
// written (luma, then chroma, then alpha) as the source's rows are; readers
// wait on them. 32-bit RGB, NV12 and NV21 resize at once (a failure gives
// no surface). Area averaging when the target
// is smaller in both sides, Lanczos otherwise. Any thread; the work queue
// must be initialised.
#pragma once

#include <cstdint>

struct videosurface;

// A new surface with one reference, or null for a format not resized here.
videosurface* ipp_scale(videosurface* surface, int width, int height);
// One 8-bit plane; a failure of the library is fatal ("ippStsNoErr==status").
void ipp_resize_plane(const uint8_t* source, int source_stride, int source_width, int source_height,
                      uint8_t* destination, int destination_stride, int width, int height);

// A new 32-bit RGB surface from a YUV 4:2:0 or NV21 one (after its rows are
// all written); null for any other pair. The pixel arithmetic is the video
// modules' own conversion.
videosurface* ipp_videosurface_convert(videosurface* surface, uint32_t format);

// A new YUV 4:2:0 surface from rows of 3-byte pixels (B, G, R) stored
// bottom-up (the last row first in memory); null for a size no surface has.
videosurface* ipp_new_yuv420_from_rgb24(const uint8_t* rows, int width, int height);
// One 16x16 block of 4-byte pixels (B, G, R, unused; stride in pixels) to
// 16x16 Y and 8x8 V and U: each chroma sample averages a 2x2 group, the two
// rows first rounding up, then the two columns rounding down.
void ipp_convert_block_16x16(const uint32_t* source, int source_stride, uint8_t* y, uint8_t* v,
                             uint8_t* u, int y_stride, int chroma_stride);

// The job's data, copied by the queue; holds one reference to each surface.
struct ipp_scale_job_data {
    uint8_t luma_done;
    uint8_t chroma_done;
    videosurface* source;
    videosurface* destination;
};
// The job (a work_function): WORK_RETRY while the source's rows are not
// there and nothing was done, WORK_AGAIN after progress, WORK_DONE when
// finished, WORK_DONE_WAKE after an abort (nobody wanted the result).
[[nodiscard]] int ipp_scale_job(void* data, int data_length);

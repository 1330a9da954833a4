#include "media/media_framework/video_objects/bench/mf_video_bench_support.h"

#include <ctime>

#include "media/video/videosurface/videosurface.h"

namespace VideoObjectsBench {

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

videosurface* movingPicture(int n, int width, int height) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            s->y[y * s->stride_y + x] = static_cast<uint8_t>((x + y + 2 * n) * 3 / 4);
    }
    for (int y = 0; y < height / 2; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            s->u[y * s->stride_uv + x] = static_cast<uint8_t>(100 + (x + n) % 50);
            s->v[y * s->stride_uv + x] = static_cast<uint8_t>(150 - (y + n) % 50);
        }
    }
    s->timestamp = 90000 + static_cast<uint64_t>(n) * 3000;
    return s;
}

}  // namespace VideoObjectsBench

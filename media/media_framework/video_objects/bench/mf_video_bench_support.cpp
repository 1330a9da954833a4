/*
 * Gives the video object benchmarks their shared framework setup, two process-wide cost counters
 * and a synthetic moving picture. A bench reads a counter before and after its work and takes the
 * difference, since both count from the start of the process.
 */
#include "media/media_framework/video_objects/bench/mf_video_bench_support.h"

#include <sys/resource.h>

#include <ctime>

#include "media/media_framework/testing/mf_test_client.h"
#include "media/media_framework/testing/mf_test_video_producer.h"
#include "media/media_framework/video_objects/mf_video_objects.h"
#include "media/records/videosurface/videosurface.h"

namespace VideoObjectsBench {

namespace {

// The one framework instance of the benchmark program: every bench's types
// are registered before it starts.
void prepare() {
    mf_video_objects_register();
    MfTestClient::registerVideoProducer();
    videosurface_ensure_init();
}

// The initialiser is there for its call, which hands prepare to the test client during static
// initialisation; the value itself is not read.
[[maybe_unused]] const bool configured = MfTestClient::configure("video objects bench", prepare);

}  // namespace

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double processSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw) + static_cast<double>(usage.ru_nivcsw);
}

// The caller owns the returned surface. Luma wraps at 256 (x + y = 400 in picture 0 gives 300,
// stored as 44), and each picture shifts the pattern by two luma pixels or one chroma sample,
// which is the same distance. Stamps rise by 3000 from 90000, so picture 2 has 96000.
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

#include "media/media_framework/video_objects/bench/mf_video_bench_support.h"

#include <ctime>
#include <mutex>
#include <new>

#include "media/media_framework/media_framework.h"
#include "media/media_framework/mf_object.h"
#include "media/video/videosurface/videosurface.h"

namespace VideoObjectsBench {

namespace {

void sourceCreate(mf_context* context, mf_object* object) {
    auto* s = new (std::nothrow) Source;
    if (!s) return;
    mf_video_output_connection_init(&s->output);
    s->framework = context;
    s->object = object;
    mf_object_set_context(object, s);
}

void sourceDestroy(mf_context*, mf_object* object) {
    delete static_cast<Source*>(mf_object_get_context(object));
    mf_object_set_context(object, nullptr);
}

mf_video_output_connection* sourceOutput(mf_context*, mf_object* object, uint16_t) {
    return &static_cast<Source*>(mf_object_get_context(object))->output;
}

void takeContext(void* context, void* user) {
    *static_cast<void**>(user) = context;
}

}  // namespace

const char kSourceType[] = "bench_source";

namespace {

const mf_object_call_table kSourceTable = {
    kSourceType, 0x002,        0,       nullptr,      nullptr,       nullptr,
    nullptr,     nullptr,      nullptr, sourceCreate, sourceDestroy, nullptr,
    nullptr,     sourceOutput, nullptr, MF_KIND_VIDEO,
};

}  // namespace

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

void registerSource() {
    static std::once_flag once;
    std::call_once(once, [] { mf_register_object(&kSourceTable); });
}

Source* sourceOf(mf_object_handle_t handle) {
    void* context = nullptr;
    mf_call_object(MfTestClient::framework(), handle, kSourceType, takeContext, &context);
    return static_cast<Source*>(context);
}

}  // namespace VideoObjectsBench

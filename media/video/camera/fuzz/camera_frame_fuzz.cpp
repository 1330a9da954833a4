// The capture's frame path over device bytes: the first input byte picks
// the device format (I420, YUY2, UYVY, RGB24, MJPG at 64 x 48), the rest is
// the frame as a device would hand it over, of any length.
#include <cstdint>
#include <cstring>

#include "media/records/videosurface/videosurface.h"
#include "media/video/camera/camera_capture.h"
#include "platform/camera/camera_backend.h"

// Runs fuzz input through the real camera code by way of a backend whose five devices exist in
// memory. The first input triggers setup, which opens one camera per device; start then leaves the
// capture's frame callback and its context in g_devices. An input picks one of these slots and
// calls the callback directly, so conversion, cropping and delivery happen on the fuzzer's own
// thread. The stream handle carries the device index that of() turns back into a slot.
struct camera_backend_stream {
    int device;
};

namespace {

// Indexed by device number together with kBits: entry d of both must name the same format, or
// set_format would mask out the one format that device accepts.
const uint32_t kFourccs[] = {CAMERA_FOURCC_I420, CAMERA_FOURCC_YUY2, CAMERA_FOURCC_UYVY,
                             CAMERA_FOURCC_RGB24, CAMERA_FOURCC_MJPG};
const uint32_t kBits[] = {CAMERA_FORMAT_I420, CAMERA_FORMAT_YUY2, CAMERA_FORMAT_UYVY,
                          CAMERA_FORMAT_RGB24, CAMERA_FORMAT_MJPG};

struct Device {
    camera_backend_stream stream;
    camera_backend_mode mode{};
    camera_backend_frame_fn frame = nullptr;
    void* context = nullptr;
};
Device g_devices[5];

int count(void*) {
    return 5;
}
int info(void*, int d, camera_backend_device* out) {
    std::snprintf(out->name, sizeof out->name, "Cam%d", d);
    std::snprintf(out->path, sizeof out->path, "fuzz:%d", d);
    return 0;
}
int modes(void*, int) {
    return 1;
}
int mode(void*, int d, int, camera_backend_mode* out) {
    *out = camera_backend_mode{kFourccs[d], 64, 48, 333333};
    return 0;
}
Device* of(camera_backend_stream* s) {
    return &g_devices[s->device];
}
int dev_open(void*, int d, camera_backend_stream** out) {
    g_devices[d].stream.device = d;
    *out = &g_devices[d].stream;
    g_devices[d].mode = camera_backend_mode{kFourccs[d], 64, 48, 333333};
    return 0;
}
int set_mode(camera_backend_stream* s, const camera_backend_mode* m) {
    return m->fourcc == of(s)->mode.fourcc && m->width == 64 && m->height == 48
               ? 0
               : CAMERA_BACKEND_E_FORMAT;
}
int get_mode(camera_backend_stream* s, camera_backend_mode* out) {
    *out = of(s)->mode;
    return 0;
}
int start(camera_backend_stream* s, camera_backend_frame_fn f, void* context) {
    of(s)->frame = f;
    of(s)->context = context;
    return 0;
}
int stop(camera_backend_stream* s) {
    of(s)->frame = nullptr;
    return 0;
}
void dev_close(camera_backend_stream*) {}

// Reads the last luma byte, offset 64 * 47 + 63 = 3071 for a stride of 64, so a plane that ends
// early is touched. A muted camera passes null.
void on_frame(void*, videosurface* s) {
    if (s) {
        volatile uint8_t sink = s->y[s->stride_y * (s->height - 1) + s->width - 1];
        (void)sink;
    }
}

bool setup() {
    static camera_backend_ops ops{nullptr,  count,    info,  modes, mode,     dev_open,
                                  set_mode, get_mode, start, stop,  dev_close};
    camera_windows_set_backend(&ops);
    for (int d = 0; d < 5; ++d) {
        // The mask is global and set_format reads it, so it must be set before set_resolution
        // opens this device.
        camera_windows_set_format_mask(kBits[d]);
        camera_windows* c = camera_windows_create(nullptr, on_frame, false);
        char name[16];
        std::snprintf(name, sizeof name, "Cam%d", d);
        camera_windows_set_device(c, name);
        camera_windows_set_resolution(c, 64, 48, 64, 48);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = setup();
    static double t = 1.0;
    if (!ready || size < 1) return 0;
    Device& d = g_devices[data[0] % 5];
    // 0.04 s is 3600 ticks at 90 kHz, clear of the 1550 or fewer that the frame path drops.
    t += 0.04;
    if (d.frame) d.frame(d.context, t, data + 1, size - 1);
    return 0;
}

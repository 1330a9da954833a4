// Lists the cameras of this machine with the sizes the capture offers, or
// grabs frames of the first camera into a raw YUV420 file:
//   camera-probe list
//   camera-probe grab N OUT.yuv [WIDTHxHEIGHT]
// Exit status 0 on success, 1 on a failure, 2 on bad arguments.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/records/videosurface/videosurface.h"
#include "media/video/camera/camera_capture.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/camera/camera_v4l2.h"

namespace {

const char kUsage[] = "usage: camera-probe list | grab N OUT.yuv [WIDTHxHEIGHT]\n";
const char kAbout[] =
    "list: the V4L2 cameras of this machine and the sizes the capture offers.\n"
    "grab: N YUV 4:2:0 frames of the first camera into OUT.yuv (640x480 unless\n"
    "given). Exit status 0 on success, 1 on a failure, 2 on bad arguments.\n";

// State shared by grab() and on_frame, which receives it as its context pointer. The mutex guards
// the counters and the size; out is opened before the capture exists and closed after it is
// destroyed.
struct Grab {
    VnStdMutex mutex;
    std::condition_variable changed;
    FILE* out = nullptr;
    int wanted = 0;
    int written = 0;
    int width = 0;
    int height = 0;
};

// Appends one frame as planes Y, U, V and wakes grab(). A 640x480 frame takes 307200 bytes of Y
// and twice 76800 of chroma, 460800 in all.
void on_frame(void* context, videosurface* s) {
    auto* g = static_cast<Grab*>(context);
    if (!s) return;
    VnStdLock hold(g->mutex);
    // Frames can still arrive between the last wanted one and the end of the capture; dropping
    // them keeps the file at exactly the wanted count.
    if (g->written >= g->wanted) return;
    // Rows are written one at a time because the stride may be larger than the width, and the
    // padding must not reach the file.
    for (int y = 0; y < s->height; ++y)
        std::fwrite(s->y + (size_t)y * (size_t)s->stride_y, 1, (size_t)s->width, g->out);
    for (uint8_t* plane : {s->u, s->v}) {
        for (int y = 0; y < s->height / 2; ++y) {
            std::fwrite(plane + (size_t)y * (size_t)s->stride_uv, 1, (size_t)s->width / 2, g->out);
        }
    }
    g->width = s->width;
    g->height = s->height;
    ++g->written;
    g->changed.notify_all();
}

int list() {
    camera_device_info devices[8]{};
    int n = camera_windows_enumerate_devices(devices, 8);
    // The second bound keeps the loop inside the array should the returned count be larger than 8.
    for (int d = 0; d < n && d < 8; ++d) {
        std::printf("%d: %s\n", d, devices[d].name);
        for (uint32_t i = 0; i < devices[d].resolution_count; ++i) {
            const camera_resolution_entry& e = devices[d].resolutions[i];
            std::printf("   %4u x %4u from %4u x %4u flags 0x%02x %.1f fps\n", e.width, e.height,
                        e.source_width, e.source_height, e.format_flags, (double)e.frame_rate);
        }
    }
    if (n == 0) std::printf("no cameras\n");
    return 0;
}

int grab(int count, const char* path, int width, int height) {
    Grab g;
    g.wanted = count;
    g.out = std::fopen(path, "wb");
    if (!g.out) {
        std::fprintf(stderr, "camera-probe: cannot write %s\n", path);
        return 1;
    }
    // This is only a notice: the attempt goes on, and the running state below decides whether to
    // wait.
    if (camera_windows_enumerate_devices(nullptr, 0) == 0)
        std::fprintf(stderr, "camera-probe: no camera with a usable format\n");
    camera_windows* c = camera_windows_create(&g, on_frame, false);
    camera_windows_set_device(c, "default");
    camera_windows_set_resolution(c, width, height, width, height);
    bool ok = camera_windows_get_state(c).running;
    if (ok) {
        VnStdUniqueLock hold(g.mutex);
        // The ten seconds cover all frames together, not each one. The predicate also catches
        // frames that were written before the wait began.
        ok = g.changed.wait_for(hold.native(), std::chrono::seconds(10),
                                [&] { return g.written >= g.wanted; });
    }
    // The capture has to end before the file is closed and g goes out of scope, since on_frame
    // uses both. The lock is released by now, so a callback waiting for it can finish.
    camera_windows_destroy(c);
    std::fclose(g.out);
    if (!ok) {
        std::fprintf(stderr, "camera-probe: got %d of %d frames\n", g.written, count);
        return 1;
    }
    std::printf("%d frames %dx%d yuv420p in %s\n", g.written, g.width, g.height, path);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("%s\n%s", kUsage, kAbout);
        return 0;
    }
    camera_v4l2_sys sys = camera_v4l2_libv4l2();
    camera_v4l2* backend = camera_v4l2_create(&sys, nullptr, 0);
    camera_backend_ops ops = camera_v4l2_ops(backend);
    camera_windows_set_backend(&ops);
    // Stays 2 unless a command runs, as list() and grab() return only 0 or 1; the usage text below
    // depends on that.
    int rc = 2;
    if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
        rc = list();
    } else if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "grab") == 0) {
        int width = 640, height = 480;
        // A size such as "640" yields one number instead of two; the width of 0 then fails the
        // check below and leads to the usage text.
        if (argc == 5 && std::sscanf(argv[4], "%dx%d", &width, &height) != 2) width = 0;
        int count = std::atoi(argv[2]);
        if (count > 0 && width > 0 && height > 0) rc = grab(count, argv[3], width, height);
    }
    if (rc == 2) std::fputs(kUsage, stderr);
    // The backend is detached before it is destroyed, so that the capture code is not left with
    // operations on a dead object.
    camera_windows_set_backend(nullptr);
    camera_v4l2_destroy(backend);
    return rc;
}

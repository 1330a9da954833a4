// V4L2 backend (see camera_v4l2.h).
#include "platform/camera/camera_v4l2.h"

#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// The number asked for. The driver may grant another, so map_buffers loops over the count that
// comes back in the request.
constexpr int kBuffers = 4;
// How long stream_loop sleeps at most before it looks at the stopping flag again. With no frames
// arriving, a stop therefore waits up to about this long for the thread.
constexpr int kPollMs = 100;

struct Device {
    std::string path;
    std::string card;
    std::vector<camera_backend_mode> modes;
};

}  // namespace

struct camera_v4l2 {
    camera_v4l2_sys sys;
    std::vector<std::string> paths;
    // An index into this list is the device number the other operations take. Each
    // v4l2_device_count call rebuilds it, so a number from an earlier count may name another
    // camera afterwards.
    std::vector<Device> devices;  // filled by device_count
};

struct camera_backend_stream {
    camera_v4l2* backend;  // owner of the system table
    int fd = -1;
    camera_backend_mode mode{};
    struct Mapped {
        void* start;
        size_t length;
    };
    // The position equals the driver's buffer index, because map_buffers queries the indexes from
    // 0 upwards and appends in that order. stream_loop relies on this when it looks up a dequeued
    // buffer.
    std::vector<Mapped> buffers;
    // Joinable means streaming: start, stop and set_mode test this instead of keeping a separate
    // state flag.
    std::thread thread;
    // Written by the thread that stops the stream and read by the stream's own thread, hence
    // atomic.
    std::atomic<bool> stopping{false};
    camera_backend_frame_fn frame = nullptr;
    void* context = nullptr;
};

namespace {

// Repeats the call while a signal interrupts it, so callers see -1 only for real failures, with
// errno left as the driver set it.
int xioctl(camera_v4l2* b, int fd, unsigned long request, void* arg) {
    int r;
    do {
        r = b->sys.ioctl(b->sys.self, fd, request, arg);
    } while (r == -1 && errno == EINTR);
    return r;
}

// Returns 0 for a format with no counterpart here. list_modes leaves such formats out, while
// v4l2_get_mode passes the 0 on to its caller.
uint32_t to_fourcc(uint32_t pixelformat) {
    switch (pixelformat) {
        case V4L2_PIX_FMT_YUV420:
            return CAMERA_FOURCC_I420;
        case V4L2_PIX_FMT_YUYV:
            return CAMERA_FOURCC_YUY2;
        case V4L2_PIX_FMT_UYVY:
            return CAMERA_FOURCC_UYVY;
        case V4L2_PIX_FMT_MJPEG:
            return CAMERA_FOURCC_MJPG;
        default:
            return 0;
    }
}

uint32_t to_pixelformat(uint32_t fourcc) {
    switch (fourcc) {
        case CAMERA_FOURCC_I420:
            return V4L2_PIX_FMT_YUV420;
        case CAMERA_FOURCC_YUY2:
            return V4L2_PIX_FMT_YUYV;
        case CAMERA_FOURCC_UYVY:
        // Both codes select the same V4L2 format, so a stream set to HDYC reads back as UYVY from
        // v4l2_get_mode.
        case CAMERA_FOURCC_HDYC:
            return V4L2_PIX_FMT_UYVY;
        case CAMERA_FOURCC_MJPG:
            return V4L2_PIX_FMT_MJPEG;
        default:
            return 0;
    }
}

// Turns a fraction of a second into units of 100 ns, rounding down: 1/30 gives 333333. The product
// needs 64 bits: for 1001/30000 it is 10010000000, which overflows 32 bits, and the result is
// 333666. A zero denominator gives 0, which stands for an unknown interval.
uint32_t interval_100ns(const v4l2_fract& f) {
    if (f.denominator == 0) return 0;
    return (uint32_t)((uint64_t)f.numerator * 10000000u / f.denominator);
}

// The fastest discrete interval of one size (0 when the device gives none).
uint32_t fastest_interval(camera_v4l2* b, int fd, uint32_t pixelformat, uint32_t w, uint32_t h) {
    uint32_t best = 0;
    // Enumeration normally ends when the driver rejects an index. The limit of 64 also ends it for
    // a driver that keeps answering.
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_frmivalenum iv{};
        iv.index = i;
        iv.pixel_format = pixelformat;
        iv.width = w;
        iv.height = h;
        if (xioctl(b, fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) != 0) break;
        // For a stepwise or continuous range, the minimum interval is the fastest rate. That one
        // answer covers the whole range, which is why the loop ends after it.
        uint32_t v = iv.type == V4L2_FRMIVAL_TYPE_DISCRETE ? interval_100ns(iv.discrete)
                                                           : interval_100ns(iv.stepwise.min);
        // An interval of 0 is unknown and must not win as the smallest; a best of 0 means nothing
        // has been found yet.
        if (v && (!best || v < best)) best = v;
        if (iv.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
    }
    return best;
}

void list_modes(camera_v4l2* b, int fd, Device* d) {
    for (uint32_t f = 0; f < 64; ++f) {
        v4l2_fmtdesc desc{};
        desc.index = f;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(b, fd, VIDIOC_ENUM_FMT, &desc) != 0) break;
        uint32_t fourcc = to_fourcc(desc.pixelformat);
        if (!fourcc) continue;
        for (uint32_t s = 0; s < 64; ++s) {
            v4l2_frmsizeenum size{};
            size.index = s;
            size.pixel_format = desc.pixelformat;
            // Only discrete sizes are listed. A format that describes its sizes as a range adds no
            // modes.
            if (xioctl(b, fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0 ||
                size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                break;
            uint32_t w = size.discrete.width, h = size.discrete.height;
            d->modes.push_back({fourcc, w, h, fastest_interval(b, fd, desc.pixelformat, w, h)});
        }
    }
}

int v4l2_device_count(void* self) {
    auto* b = static_cast<camera_v4l2*>(self);
    b->devices.clear();
    for (const std::string& path : b->paths) {
        // Numbers without a device behind them fail to open here and are skipped, so device
        // numbers stay contiguous even where the /dev/video numbers have gaps.
        int fd = b->sys.open(b->sys.self, path.c_str(), O_RDWR | O_NONBLOCK);
        if (fd < 0) continue;
        v4l2_capability cap{};
        if (xioctl(b, fd, VIDIOC_QUERYCAP, &cap) == 0) {
            // One camera can present several nodes. The capabilities field describes the whole
            // device, while device_caps, when the flag says it is filled, describes just this
            // node. Without the choice, a metadata node could be counted as a camera.
            uint32_t caps =
                (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
                Device d;
                d.path = path;
                // The card name sits in a fixed array, so the length is bounded by the array in
                // case no terminator is found.
                d.card.assign((const char*)cap.card,
                              strnlen((const char*)cap.card, sizeof cap.card));
                list_modes(b, fd, &d);
                b->devices.push_back(std::move(d));
            }
        }
        // The descriptor serves for the query alone; backend_open opens the path again for
        // streaming.
        b->sys.close(b->sys.self, fd);
    }
    return (int)b->devices.size();
}

int v4l2_device_info(void* self, int device, camera_backend_device* out) {
    auto* b = static_cast<camera_v4l2*>(self);
    if (device < 0 || device >= (int)b->devices.size() || !out) return CAMERA_BACKEND_E_NO_DEVICE;
    std::snprintf(out->name, sizeof out->name, "%s", b->devices[(size_t)device].card.c_str());
    std::snprintf(out->path, sizeof out->path, "%s", b->devices[(size_t)device].path.c_str());
    return 0;
}

int v4l2_mode_count(void* self, int device) {
    auto* b = static_cast<camera_v4l2*>(self);
    if (device < 0 || device >= (int)b->devices.size()) return CAMERA_BACKEND_E_NO_DEVICE;
    return (int)b->devices[(size_t)device].modes.size();
}

int v4l2_mode_info(void* self, int device, int mode, camera_backend_mode* out) {
    auto* b = static_cast<camera_v4l2*>(self);
    if (device < 0 || device >= (int)b->devices.size()) return CAMERA_BACKEND_E_NO_DEVICE;
    const auto& modes = b->devices[(size_t)device].modes;
    if (mode < 0 || mode >= (int)modes.size() || !out) return CAMERA_BACKEND_E_INVALID;
    *out = modes[(size_t)mode];
    return 0;
}

int backend_open(void* self, int device, camera_backend_stream** out) {
    auto* b = static_cast<camera_v4l2*>(self);
    if (!out) return CAMERA_BACKEND_E_INVALID;
    if (device < 0 || device >= (int)b->devices.size()) return CAMERA_BACKEND_E_NO_DEVICE;
    // Non-blocking, so that a dequeue with no frame ready fails at once and stream_loop gets back
    // to its stopping check instead of hanging in the driver.
    int fd = b->sys.open(b->sys.self, b->devices[(size_t)device].path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) return CAMERA_BACKEND_E_NO_DEVICE;
    auto* s = new camera_backend_stream();
    s->backend = b;
    s->fd = fd;
    *out = s;
    return 0;
}

// Asks the driver rather than returning the stored mode, so it also works before any
// v4l2_set_mode. The interval is 0 when the driver does not report one.
int v4l2_get_mode(camera_backend_stream* s, camera_backend_mode* out) {
    if (!s || !out) return CAMERA_BACKEND_E_INVALID;
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (xioctl(s->backend, s->fd, VIDIOC_G_FMT, &fmt) != 0) return CAMERA_BACKEND_E_IO;
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    uint32_t interval = 0;
    if (xioctl(s->backend, s->fd, VIDIOC_G_PARM, &parm) == 0) {
        interval = interval_100ns(parm.parm.capture.timeperframe);
    }
    *out = camera_backend_mode{to_fourcc(fmt.fmt.pix.pixelformat), fmt.fmt.pix.width,
                               fmt.fmt.pix.height, interval};
    return 0;
}

int v4l2_set_mode(camera_backend_stream* s, const camera_backend_mode* mode) {
    if (!s || !mode) return CAMERA_BACKEND_E_INVALID;
    // The format must not change while buffers sized for the old one are mapped and queued.
    if (s->thread.joinable()) return CAMERA_BACKEND_E_STATE;
    uint32_t pixelformat = to_pixelformat(mode->fourcc);
    if (!pixelformat) return CAMERA_BACKEND_E_FORMAT;
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = mode->width;
    fmt.fmt.pix.height = mode->height;
    fmt.fmt.pix.pixelformat = pixelformat;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    if (xioctl(s->backend, s->fd, VIDIOC_S_FMT, &fmt) != 0) return CAMERA_BACKEND_E_IO;
    // The driver answers the nearest mode it has: anything else is a refusal.
    if (fmt.fmt.pix.width != mode->width || fmt.fmt.pix.height != mode->height ||
        fmt.fmt.pix.pixelformat != pixelformat) {
        return CAMERA_BACKEND_E_FORMAT;
    }
    if (mode->interval) {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // The interval is already in units of 1/10000000 s, so it can be the numerator as it
        // stands: 333333/10000000 s is about 30 frames a second.
        parm.parm.capture.timeperframe = v4l2_fract{mode->interval, 10000000};
        xioctl(s->backend, s->fd, VIDIOC_S_PARM, &parm);  // a device without rates keeps its own
    }
    s->mode = *mode;
    return 0;
}

// Also cleans up after a map_buffers that failed halfway, since the list holds just the buffers
// that were mapped. Unmapping comes first because a driver may refuse to free buffers that are
// still mapped; the request with its count left at 0 then frees them.
void release_buffers(camera_backend_stream* s) {
    for (auto& m : s->buffers) s->backend->sys.munmap(s->backend->sys.self, m.start, m.length);
    s->buffers.clear();
    v4l2_requestbuffers req{};
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    xioctl(s->backend, s->fd, VIDIOC_REQBUFS, &req);
}

// On failure, whatever was mapped so far stays in the stream's list, and v4l2_start hands it to
// release_buffers.
int map_buffers(camera_backend_stream* s) {
    camera_v4l2* b = s->backend;
    v4l2_requestbuffers req{};
    req.count = kBuffers;
    req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    req.memory = V4L2_MEMORY_MMAP;
    if (xioctl(b, s->fd, VIDIOC_REQBUFS, &req) != 0 || req.count == 0) return CAMERA_BACKEND_E_IO;
    for (uint32_t i = 0; i < req.count; ++i) {
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        buf.index = i;
        if (xioctl(b, s->fd, VIDIOC_QUERYBUF, &buf) != 0) return CAMERA_BACKEND_E_IO;
        void* start = b->sys.mmap(b->sys.self, buf.length, s->fd, buf.m.offset);
        // mmap reports failure as MAP_FAILED, which is not null.
        if (start == MAP_FAILED) return CAMERA_BACKEND_E_IO;
        s->buffers.push_back({start, buf.length});
        // Each buffer is queued before streaming starts, so the driver has somewhere to write the
        // first frames.
        if (xioctl(b, s->fd, VIDIOC_QBUF, &buf) != 0) return CAMERA_BACKEND_E_IO;
    }
    return 0;
}

// The stream's thread: dequeue, hand on, queue again, until stopped.
void stream_loop(camera_backend_stream* s) {
    camera_v4l2* b = s->backend;
    while (!s->stopping.load()) {
        // A timeout and a poll error are treated alike: back to the stopping check.
        if (b->sys.poll(b->sys.self, s->fd, kPollMs) <= 0) continue;
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (xioctl(b, s->fd, VIDIOC_DQBUF, &buf) != 0) continue;
        // A frame flagged as damaged is not handed on, but its buffer is still queued again below.
        // Otherwise the driver would run out of buffers after a few bad frames.
        if (buf.index < s->buffers.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR)) {
            // Keeps the length given to the frame function within the mapping, whatever the driver
            // reports.
            size_t used = std::min((size_t)buf.bytesused, s->buffers[buf.index].length);
            // Seconds as a double: 12 s and 500000 us give 12.5.
            double t = (double)buf.timestamp.tv_sec + (double)buf.timestamp.tv_usec / 1e6;
            // The data points straight into the mapped buffer, which goes back to the driver right
            // after this call. A frame function that needs the bytes later must copy them.
            s->frame(s->context, t, static_cast<const uint8_t*>(s->buffers[buf.index].start), used);
        }
        xioctl(b, s->fd, VIDIOC_QBUF, &buf);
    }
}

int v4l2_stop(camera_backend_stream* s) {
    if (!s) return CAMERA_BACKEND_E_INVALID;
    // Not streaming counts as success, so stopping twice, or closing a stream that never started,
    // is harmless.
    if (!s->thread.joinable()) return 0;
    s->stopping = true;
    // Joining comes before the stream is turned off and the buffers are unmapped, because the
    // frame function may still be reading one of them. Once the join returns, no further frame is
    // delivered.
    s->thread.join();
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    xioctl(s->backend, s->fd, VIDIOC_STREAMOFF, &type);
    release_buffers(s);
    return 0;
}

int v4l2_start(camera_backend_stream* s, camera_backend_frame_fn frame, void* context) {
    if (!s || !frame) return CAMERA_BACKEND_E_INVALID;
    if (s->thread.joinable()) return CAMERA_BACKEND_E_STATE;
    int code = map_buffers(s);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (code == 0 && xioctl(s->backend, s->fd, VIDIOC_STREAMON, &type) != 0)
        code = CAMERA_BACKEND_E_IO;
    // Covers both a failed mapping and a refused stream start; either way the buffers are given
    // back, so a later start begins afresh.
    if (code != 0) {
        release_buffers(s);
        return code;
    }
    s->frame = frame;
    s->context = context;
    // A previous stop left this true; without the reset, a restarted thread would leave its loop
    // at once. The frame function and context are also set before the thread exists, so it sees
    // them without a lock.
    s->stopping = false;
    s->thread = std::thread(stream_loop, s);
    return 0;
}

// Stops first, so the thread is finished before the descriptor it polls is closed and the stream
// it uses is deleted.
void backend_close(camera_backend_stream* s) {
    if (!s) return;
    v4l2_stop(s);
    s->backend->sys.close(s->backend->sys.self, s->fd);
    delete s;
}

// This and the following adapters give libv4l2 the signatures of the system table. They ignore the
// self argument, which the table sets to null.
int lib_open(void*, const char* path, int flags) {
    return v4l2_open(path, flags);
}
int lib_close(void*, int fd) {
    return v4l2_close(fd);
}
int lib_ioctl(void*, int fd, unsigned long request, void* arg) {
    return v4l2_ioctl(fd, request, arg);
}
void* lib_mmap(void*, size_t length, int fd, int64_t offset) {
    return v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
}
int lib_munmap(void*, void* start, size_t length) {
    return v4l2_munmap(start, length);
}
// Returns 0 on timeout and a negative value on error. A positive result can also mean an error
// condition on the descriptor, since poll reports those unasked; the dequeue then fails and the
// loop goes round again.
int lib_poll(void*, int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms);
}

}  // namespace

camera_v4l2_sys camera_v4l2_libv4l2() {
    return camera_v4l2_sys{nullptr, lib_open, lib_close, lib_ioctl, lib_mmap, lib_munmap, lib_poll};
}

// Copies the table and the path strings, so the caller's arrays need not outlive the call. What
// the table's self pointer refers to must stay valid, though. With no path list, the candidates
// are /dev/video0 to /dev/video63 and count is ignored.
camera_v4l2* camera_v4l2_create(const camera_v4l2_sys* sys, const char* const* paths, int count) {
    if (!sys) return nullptr;
    auto* b = new camera_v4l2();
    b->sys = *sys;
    if (paths) {
        for (int i = 0; i < count; ++i) b->paths.emplace_back(paths[i] ? paths[i] : "");
    } else {
        for (int i = 0; i < 64; ++i) b->paths.push_back("/dev/video" + std::to_string(i));
    }
    return b;
}

// Open streams keep a pointer to the backend and use its table when they close, so close them
// before this call.
void camera_v4l2_destroy(camera_v4l2* backend) {
    delete backend;
}

// The returned table carries the backend as its self pointer and does not own it, so it is usable
// only until camera_v4l2_destroy.
camera_backend_ops camera_v4l2_ops(camera_v4l2* backend) {
    return camera_backend_ops{backend,        v4l2_device_count, v4l2_device_info, v4l2_mode_count,
                              v4l2_mode_info, backend_open,      v4l2_set_mode,    v4l2_get_mode,
                              v4l2_start,     v4l2_stop,         backend_close};
}

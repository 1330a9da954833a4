/*
 * Drives the V4L2 camera backend from listing to shutdown against a device that exists only in
 * memory. The s_* functions fill the camera_v4l2_sys table, and those that need the device cast
 * self back to ScriptedDevice. The test supplies only sample times: emit queues one, s_poll wakes
 * on it, dequeue turns it into a filled buffer, and on_frame copies the result into Frames, where
 * the test waits for it. The format must be set before buffers are requested, because their size
 * comes from it.
 */
#include "platform/camera/camera_v4l2.h"
#include "platform/annotations/annotated_mutex.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

struct ScriptMode {
    uint32_t pixelformat;
    uint32_t width;
    uint32_t height;
    std::vector<uint32_t> fps;
};

// One scripted V4L2 capture device answering the calls the backend makes.
struct ScriptedDevice {
    // Two formats the backend is expected to list and one it must leave out. The first entry is
    // also what VIDIOC_S_FMT falls back to, and the test expects it as mode 0, so the order
    // matters.
    std::vector<ScriptMode> modes{{V4L2_PIX_FMT_YUYV, 320, 240, {30, 15}},
                                  {V4L2_PIX_FMT_SGRBG8, 320, 240, {30}},
                                  {V4L2_PIX_FMT_MJPEG, 640, 480, {30}}};
    VnStdMutex mutex;
    std::condition_variable changed;
    v4l2_pix_format pix VN_GUARDED_BY(mutex){};
    v4l2_fract interval VN_GUARDED_BY(mutex){1, 30};
    // s_mmap hands out pointers into these vectors, so another VIDIOC_REQBUFS may invalidate
    // addresses mapped earlier.
    std::vector<std::vector<uint8_t>> buffers;
    std::deque<uint32_t> queued;
    std::deque<double> pending;  // sample times of frames to hand out
    bool streaming = false;
    int opens = 0;

    // Records only the time; the picture is made when the buffer is dequeued.
    void emit(double t) {
        VnStdLock hold(mutex);
        pending.push_back(t);
        changed.notify_all();
    }

    // The lock is held for the whole request, which is why dequeue and find take none themselves.
    int ioctl(unsigned long request, void* arg) {
        VnStdLock hold(mutex);
        switch (request) {
            case VIDIOC_QUERYCAP: {
                auto* cap = static_cast<v4l2_capability*>(arg);
                std::snprintf((char*)cap->card, sizeof cap->card, "Scripted Cam #1");
                cap->capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
                return 0;
            }
            case VIDIOC_ENUM_FMT: {
                auto* d = static_cast<v4l2_fmtdesc*>(arg);
                // EINVAL past the last index is how V4L2 ends an enumeration, here and in the two
                // cases below.
                if (d->index >= modes.size()) return fail(EINVAL);
                d->pixelformat = modes[d->index].pixelformat;
                return 0;
            }
            case VIDIOC_ENUM_FRAMESIZES: {
                auto* s = static_cast<v4l2_frmsizeenum*>(arg);
                const ScriptMode* m = find(s->pixel_format);
                // Each format has a single size, so index 1 already ends the list.
                if (!m || s->index > 0) return fail(EINVAL);
                s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
                s->discrete = {m->width, m->height};
                return 0;
            }
            case VIDIOC_ENUM_FRAMEINTERVALS: {
                auto* iv = static_cast<v4l2_frmivalenum*>(arg);
                const ScriptMode* m = find(iv->pixel_format);
                if (!m || iv->index >= m->fps.size()) return fail(EINVAL);
                iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
                iv->discrete = {1, m->fps[iv->index]};
                return 0;
            }
            case VIDIOC_S_FMT: {
                auto* f = static_cast<v4l2_format*>(arg);
                const ScriptMode* m = find(f->fmt.pix.pixelformat);
                if (!m) m = &modes[0];  // the nearest a driver has
                pix = v4l2_pix_format{};
                pix.width = m->width;
                pix.height = m->height;
                pix.pixelformat = m->pixelformat;
                pix.sizeimage = m->width * m->height * 2;
                // The caller gets the format actually set, so a substitution shows: asking for an
                // unknown format returns YUYV at 320x240.
                f->fmt.pix = pix;
                return 0;
            }
            case VIDIOC_G_FMT:
                static_cast<v4l2_format*>(arg)->fmt.pix = pix;
                return 0;
            case VIDIOC_S_PARM: {
                auto* p = static_cast<v4l2_streamparm*>(arg);
                v4l2_fract want = p->parm.capture.timeperframe;
                // The device's rates only: 30 fps, else 15 fps.
                bool fast = (uint64_t)want.numerator * 30 <= want.denominator;
                // Compares by cross-multiplying, in 64 bits so that the product cannot wrap. A
                // request of 333333/10000000 gives 9999990, not above the denominator, so 1/30;
                // 666666/10000000 gives 19999980, so 1/15. The granted rate is read back through
                // VIDIOC_G_PARM.
                interval = fast ? v4l2_fract{1, 30} : v4l2_fract{1, 15};
                return 0;
            }
            case VIDIOC_G_PARM:
                static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe = interval;
                return 0;
            case VIDIOC_REQBUFS: {
                auto* r = static_cast<v4l2_requestbuffers*>(arg);
                buffers.assign(r->count, std::vector<uint8_t>(pix.sizeimage));
                queued.clear();
                return 0;
            }
            case VIDIOC_QUERYBUF: {
                auto* b = static_cast<v4l2_buffer*>(arg);
                if (b->index >= buffers.size()) return fail(EINVAL);
                b->length = (uint32_t)buffers[b->index].size();
                // The offset is just the buffer's index, used as a token that s_mmap turns back
                // into a buffer.
                b->m.offset = b->index;
                return 0;
            }
            case VIDIOC_QBUF:
                queued.push_back(static_cast<v4l2_buffer*>(arg)->index);
                return 0;
            case VIDIOC_STREAMON:
                streaming = true;
                return 0;
            case VIDIOC_STREAMOFF:
                streaming = false;
                return 0;
            case VIDIOC_DQBUF:
                return dequeue(static_cast<v4l2_buffer*>(arg));
            default:
                return fail(ENOTTY);
        }
    }

    int dequeue(v4l2_buffer* b) {
        // Checked before either queue is popped, so a sample time that finds no free buffer stays
        // pending for a later call.
        if (!streaming || queued.empty() || pending.empty()) return fail(EAGAIN);
        uint32_t index = queued.front();
        queued.pop_front();
        double t = pending.front();
        pending.pop_front();
        std::vector<uint8_t>& data = buffers[index];
        // Steps over YUYV's two-byte pixels and writes the luma byte; the chroma bytes keep the
        // zero they were allocated with. The ramp wraps every 256 pixels.
        for (size_t i = 0; i < data.size(); i += 2)
            data[i] = (uint8_t)(i / 2);  // luma ramp, chroma 0
        b->index = index;
        b->bytesused = (uint32_t)data.size();
        b->timestamp.tv_sec = (time_t)t;
        // Truncates to whole microseconds: 12.5 becomes 12 s and 500000 us exactly, which lets the
        // test compare that time for equality.
        b->timestamp.tv_usec = (suseconds_t)((t - (double)(time_t)t) * 1e6);
        return 0;
    }

    const ScriptMode* find(uint32_t pixelformat) const {
        for (const auto& m : modes) {
            if (m.pixelformat == pixelformat) return &m;
        }
        return nullptr;
    }
    static int fail(int code) {
        errno = code;
        return -1;
    }
};

int s_open(void* self, const char* path, int) {
    if (std::strcmp(path, "/dev/scripted0") != 0) return -1;
    ++static_cast<ScriptedDevice*>(self)->opens;
    // Any non-negative number serves as the descriptor, since the other callbacks ignore it.
    return 7;
}
int s_close(void*, int) {
    return 0;
}
int s_ioctl(void* self, int, unsigned long request, void* arg) {
    return static_cast<ScriptedDevice*>(self)->ioctl(request, arg);
}
void* s_mmap(void* self, size_t, int, int64_t offset) {
    auto* d = static_cast<ScriptedDevice*>(self);
    VnStdLock hold(d->mutex);
    return (size_t)offset < d->buffers.size() ? d->buffers[(size_t)offset].data() : MAP_FAILED;
}
int s_munmap(void*, void*, size_t) {
    // Nothing to release: the mapped memory belongs to the device's buffers.
    return 0;
}
int s_poll(void* self, int, int timeout_ms) {
    auto* d = static_cast<ScriptedDevice*>(self);
    VnStdUniqueLock hold(d->mutex);
    // The wait gives up the lock, so emit can get in, and the predicate returns at once when a
    // time is already pending. Readiness ignores the buffer queue, so a dequeue after a 1 can
    // still answer EAGAIN.
    return d->changed.wait_for(hold.native(), std::chrono::milliseconds(timeout_ms),
                               [&] { return !d->pending.empty(); })
               ? 1
               : 0;
}

struct Frames {
    VnStdMutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<double, std::vector<uint8_t>>> seen;
};

// Copies the bytes, so the test can inspect them after the device has refilled the buffer.
void on_frame(void* context, double t, const uint8_t* data, size_t length) {
    auto* f = static_cast<Frames*>(context);
    VnStdLock hold(f->mutex);
    f->seen.emplace_back(t, std::vector<uint8_t>(data, data + length));
    f->changed.notify_all();
}

TEST(CameraV4l2, ListsNegotiatesAndStreamsAScriptedDevice) {
    ScriptedDevice device;
    camera_v4l2_sys sys{&device, s_open, s_close, s_ioctl, s_mmap, s_munmap, s_poll};
    const char* paths[] = {"/dev/missing", "/dev/scripted0"};
    camera_v4l2* backend = camera_v4l2_create(&sys, paths, 2);
    camera_backend_ops ops = camera_v4l2_ops(backend);
    // The path that fails to open must not count as a device.
    ASSERT_EQ(ops.device_count(ops.self), 1);
    camera_backend_device info{};
    ASSERT_EQ(ops.device_info(ops.self, 0, &info), 0);
    EXPECT_STREQ(info.name, "Scripted Cam #1");
    ASSERT_EQ(ops.mode_count(ops.self, 0), 2);  // the Bayer mode is not ours
    camera_backend_mode mode{};
    ASSERT_EQ(ops.mode_info(ops.self, 0, 0, &mode), 0);
    EXPECT_EQ(mode.fourcc, (uint32_t)CAMERA_FOURCC_YUY2);
    // Intervals count 100 ns units: 10000000 / 30 gives 333333, and 15 fps gives 666666.
    EXPECT_EQ(mode.interval, 333333u);  // the fastest of 30 and 15 fps

    camera_backend_stream* stream = nullptr;
    ASSERT_EQ(ops.open(ops.self, 0, &stream), 0);
    camera_backend_mode i420{CAMERA_FOURCC_I420, 320, 240, 333333};
    // The scripted driver would quietly substitute YUYV here, yet the backend has to report a
    // format error.
    EXPECT_EQ(ops.set_mode(stream, &i420), CAMERA_BACKEND_E_FORMAT);
    camera_backend_mode slow{CAMERA_FOURCC_YUY2, 320, 240, 666666};
    ASSERT_EQ(ops.set_mode(stream, &slow), 0);
    camera_backend_mode now{};
    ASSERT_EQ(ops.get_mode(stream, &now), 0);
    EXPECT_EQ(now.interval, 666666u);
    Frames frames;
    ASSERT_EQ(ops.start(stream, on_frame, &frames), 0);
    device.emit(12.5);
    device.emit(12.6);
    {
        // The block releases the lock before stop is called, so a callback waiting for it can
        // finish. Ten seconds is only a ceiling; the wait ends with the second frame.
        VnStdUniqueLock hold(frames.mutex);
        ASSERT_TRUE(frames.changed.wait_for(hold.native(), std::chrono::seconds(10),
                                            [&] { return frames.seen.size() == 2; }));
    }
    EXPECT_DOUBLE_EQ(frames.seen[0].first, 12.5);
    ASSERT_EQ(frames.seen[0].second.size(), 320u * 240u * 2u);
    // Byte 154 is the luma of pixel 77, so the ramp puts 77 there.
    EXPECT_EQ(frames.seen[0].second[2 * 77], 77);
    EXPECT_EQ(ops.stop(stream), 0);
    // The stream is closed before the backend that made it, and both are gone before the device
    // and frames they point to.
    ops.close(stream);
    camera_v4l2_destroy(backend);
}

}  // namespace

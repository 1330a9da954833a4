// Scripted devices of the fake camera (see camera_fake.h).
#include "platform/camera/camera_fake.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/annotations/annotated_mutex.h"
#include "platform/codec_kit/jpeg_kit.h"

namespace {

// One scripted device and the state of its single stream. The camera_fake mutex guards it all. A
// stream moves from open, through a chosen mode, to started; a mode whose fourcc is 0 means that
// none has been chosen yet.
struct FakeDevice {
    std::string name;
    std::vector<camera_backend_mode> modes;
    // A removed device only clears this flag and keeps its place in the vector, so indexes held by
    // streams and tests stay valid.
    bool present = true;
    bool open = false;
    bool started = false;
    bool stop_fails = false;  // stop answers an error and the frames go on
    bool coded = false;       // frames carry their number as a frame code
    camera_backend_mode mode{};
    camera_backend_frame_fn frame = nullptr;
    void* context = nullptr;
    // The number the next frame will carry. A test can set it, so it isn't necessarily a count of
    // deliveries.
    uint32_t frames = 0;
    // Frames handed to the frame function and not yet returned from it, and
    // the thread handing them over (stop called from the frame function
    // must not wait for itself).
    int delivering = 0;
    // Has meaning only while delivering is above 0; it isn't cleared afterwards.
    std::thread::id delivering_thread;
};

}  // namespace

struct camera_fake {
    VnStdMutex mutex;
    // Held by pointer so that a FakeDevice keeps its address when the vector grows: halt_locked
    // keeps one across a wait that releases the mutex, and a device may be added meanwhile.
    std::vector<std::unique_ptr<FakeDevice>> devices VN_GUARDED_BY(mutex);
    std::condition_variable delivered;  // a frame function returned
    std::condition_variable started;    // a stream was started
};

struct camera_backend_stream {
    camera_fake* fake;  // owner of the device
    // The place in the devices vector, not the listed index, so the stream keeps its device when
    // another one vanishes.
    int device;
};

uint8_t camera_fake_luma(uint32_t frame, int x, int y) {
    // The cast keeps the low byte: x 10, y 20, frame 40 gives 10 + 60 + 200 = 270, stored as 14.
    // Each new frame raises every pixel by 5, modulo 256.
    return (uint8_t)(x + 3 * y + 5 * (int)frame);
}

namespace {

// The frame code's cell order in its first and second block, and the block's
// size: the video utilities' code layout.
const int kCodeOrderFirst[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
// Entry i is the bit that cell i shows: here cell 1 shows bit 15 and cell 2 shows bit 1.
const int kCodeOrderSecond[16] = {0, 15, 1, 14, 2, 13, 3, 12, 4, 11, 5, 10, 6, 9, 7, 8};
// The second block starts at width - 96 and height - 32, so a smaller picture would give it a
// negative origin and writes outside the plane.
const int kCodeMinWidth = 96;
const int kCodeMinHeight = 32;

// Lays the 16 cells out as two rows of eight, 64 x 16 pixels in all. With code 0x0010 and the
// first order, only cell 1 is bright, at x0 + 8 to x0 + 15. The caller makes sure that the block
// fits.
void write_code_block(uint8_t* plane, size_t stride, int x0, int y0, const int* order,
                      uint32_t code) {
    for (int i = 0; i < 16; ++i) {
        const uint8_t value = ((code >> order[i]) & 1) ? 240 : 16;
        for (int r = 0; r < 8; ++r) {
            uint8_t* row =
                plane + (size_t)(y0 + 8 * (i / 8) + r) * stride + (size_t)(x0 + 8 * (i % 8));
            std::memset(row, value, 8);
        }
    }
}

}  // namespace

void camera_fake_paint_luma(uint32_t frame, int width, int height, bool coded, uint8_t* plane,
                            size_t stride) {
    if (!plane || width <= 0 || height <= 0) return;
    // camera_fake_luma row by row: each row counts up from its start value.
    for (int row = 0; row < height; ++row) {
        uint8_t* line = plane + (size_t)row * stride;
        // Unsigned arithmetic wraps without harm, since only the low byte is kept. Row 2 of frame
        // 3 starts at 6 + 15 = 21 and goes on with 22, 23, matching camera_fake_luma.
        const uint32_t start = (uint32_t)(3 * row) + 5u * frame;
        for (int x = 0; x < width; ++x) line[x] = (uint8_t)(start + (uint32_t)x);
    }
    if (!coded || width < kCodeMinWidth || height < kCodeMinHeight) return;
    // Only 16 bits fit, so frame 65536 carries the same code as frame 0.
    const uint32_t code = frame & 0xFFFF;
    write_code_block(plane, stride, 16, 16, kCodeOrderFirst, code);
    write_code_block(plane, stride, width - 96, height - 32, kCodeOrderSecond, code);
}

namespace {

// Takes a place in the vector and answers null outside it, which also covers the -1 of
// present_index_locked. A removed device is still returned, so callers that need a present one
// check the flag themselves.
FakeDevice* device_locked(camera_fake* fake, int device) VN_REQUIRES(fake->mutex) {
    if (device < 0 || device >= (int)fake->devices.size()) return nullptr;
    return fake->devices[(size_t)device].get();
}

int fake_device_count(void* self) {
    auto* fake = static_cast<camera_fake*>(self);
    VnStdLock guard(fake->mutex);
    int count = 0;
    for (auto& d : fake->devices) count += d->present ? 1 : 0;
    return count;
}

// Present devices are listed densely; the index maps to the n-th present one.
int present_index_locked(camera_fake* fake, int listed) VN_REQUIRES(fake->mutex) {
    for (size_t i = 0; i < fake->devices.size(); ++i) {
        if (!fake->devices[i]->present) continue;
        // The count goes down only on present devices: with device 0 removed and 1 and 2 present,
        // listed 0 gives 1 and listed 1 gives 2.
        if (listed-- == 0) return (int)i;
    }
    return -1;
}

int fake_device_info(void* self, int device, camera_backend_device* out) {
    auto* fake = static_cast<camera_fake*>(self);
    VnStdLock guard(fake->mutex);
    FakeDevice* d = device_locked(fake, present_index_locked(fake, device));
    if (!d || !out) return CAMERA_BACKEND_E_NO_DEVICE;
    // snprintf cuts a long name to fit and keeps the terminating zero.
    std::snprintf(out->name, sizeof out->name, "%s", d->name.c_str());
    std::snprintf(out->path, sizeof out->path, "fake:%d", device);
    return 0;
}

int fake_mode_count(void* self, int device) {
    auto* fake = static_cast<camera_fake*>(self);
    VnStdLock guard(fake->mutex);
    FakeDevice* d = device_locked(fake, present_index_locked(fake, device));
    // Count and error share the return value; error codes are negative, so a caller can tell them
    // from a device without modes, which gives 0.
    return d ? (int)d->modes.size() : CAMERA_BACKEND_E_NO_DEVICE;
}

int fake_mode_info(void* self, int device, int mode, camera_backend_mode* out) {
    auto* fake = static_cast<camera_fake*>(self);
    VnStdLock guard(fake->mutex);
    FakeDevice* d = device_locked(fake, present_index_locked(fake, device));
    if (!d) return CAMERA_BACKEND_E_NO_DEVICE;
    if (mode < 0 || mode >= (int)d->modes.size() || !out) return CAMERA_BACKEND_E_INVALID;
    *out = d->modes[(size_t)mode];
    return 0;
}

int fake_open(void* self, int device, camera_backend_stream** out) {
    auto* fake = static_cast<camera_fake*>(self);
    if (!out) return CAMERA_BACKEND_E_INVALID;
    VnStdLock guard(fake->mutex);
    // The listed index is translated once, here; from now on the stream uses the fixed place.
    int index = present_index_locked(fake, device);
    FakeDevice* d = device_locked(fake, index);
    if (!d) return CAMERA_BACKEND_E_NO_DEVICE;
    // A device has one stream at a time, and it becomes free again in fake_close.
    if (d->open) return CAMERA_BACKEND_E_STATE;
    d->open = true;
    // Forgets the previous stream's mode, so start and get_mode answer a state error until
    // set_mode succeeds.
    d->mode = camera_backend_mode{};
    *out = new camera_backend_stream{fake, index};
    return 0;
}

int fake_set_mode(camera_backend_stream* stream, const camera_backend_mode* mode) {
    if (!stream || !mode) return CAMERA_BACKEND_E_INVALID;
    VnStdLock guard(stream->fake->mutex);
    FakeDevice* d = device_locked(stream->fake, stream->device);
    if (!d || !d->present) return CAMERA_BACKEND_E_NO_DEVICE;
    // The mode can't change under a running stream; it has to be stopped first.
    if (d->started) return CAMERA_BACKEND_E_STATE;
    for (const auto& m : d->modes) {
        if (m.fourcc != mode->fourcc || m.width != mode->width || m.height != mode->height) {
            continue;
        }
        // The device runs no faster than its mode allows.
        d->mode = *mode;
        // With an offered interval of 333333, asking for 166666 keeps 333333, while asking for
        // 666666 is granted as it is. An offered interval of 0 is reported back as 0 whatever was
        // asked.
        if (m.interval == 0 || mode->interval < m.interval) d->mode.interval = m.interval;
        return 0;
    }
    return CAMERA_BACKEND_E_FORMAT;
}

int fake_get_mode(camera_backend_stream* stream, camera_backend_mode* out) {
    if (!stream || !out) return CAMERA_BACKEND_E_INVALID;
    VnStdLock guard(stream->fake->mutex);
    FakeDevice* d = device_locked(stream->fake, stream->device);
    if (!d || !d->present) return CAMERA_BACKEND_E_NO_DEVICE;
    if (d->mode.fourcc == 0) return CAMERA_BACKEND_E_STATE;
    *out = d->mode;
    return 0;
}

int fake_start(camera_backend_stream* stream, camera_backend_frame_fn frame, void* context) {
    if (!stream || !frame) return CAMERA_BACKEND_E_INVALID;
    VnStdLock guard(stream->fake->mutex);
    FakeDevice* d = device_locked(stream->fake, stream->device);
    if (!d || !d->present) return CAMERA_BACKEND_E_NO_DEVICE;
    if (d->mode.fourcc == 0) return CAMERA_BACKEND_E_STATE;
    // Function, context and flag are set under one lock, so camera_fake_deliver, which checks
    // started under the same lock, finds all three together.
    d->frame = frame;
    d->context = context;
    d->started = true;
    stream->fake->started.notify_all();
    return 0;
}

// Ends the frames of d and waits for a frame still being handed over, so
// that no frame function runs once stop or close has returned (unless they
// are called from inside that frame function).
void halt_locked(camera_fake* fake, FakeDevice* d, VnStdUniqueLock& hold) VN_REQUIRES(fake->mutex) {
    // Cleared before the wait, because the wait releases the mutex and a new delivery could
    // otherwise slip in and prolong it.
    d->started = false;
    d->frame = nullptr;
    // The wait must release the mutex: camera_fake_deliver needs it to lower the count that this
    // condition tests.
    fake->delivered.wait(hold.native(), [&]() VN_REQUIRES(fake->mutex) {
        return d->delivering == 0 || d->delivering_thread == std::this_thread::get_id();
    });
}

int fake_stop(camera_backend_stream* stream) {
    if (!stream) return CAMERA_BACKEND_E_INVALID;
    VnStdUniqueLock hold(stream->fake->mutex);
    FakeDevice* d = device_locked(stream->fake, stream->device);
    // Presence isn't asked for, so the stream of a vanished device can still be stopped.
    if (!d) return CAMERA_BACKEND_E_NO_DEVICE;
    // Answers before anything is changed, so the stream stays started and goes on delivering.
    if (d->stop_fails) return CAMERA_BACKEND_E_STATE;
    halt_locked(stream->fake, d, hold);
    return 0;
}

void fake_close(camera_backend_stream* stream) {
    if (!stream) return;
    {
        VnStdUniqueLock hold(stream->fake->mutex);
        if (FakeDevice* d = device_locked(stream->fake, stream->device)) {
            // Called directly and not through fake_stop, so a scripted stop failure doesn't keep
            // the stream from ending.
            halt_locked(stream->fake, d, hold);
            // Set after the wait, so another stream normally can't open the device while an old
            // frame is still being handed over.
            d->open = false;
        }
    }
    delete stream;
}

// Paints the luma and a single grey plane of quarter size; 128 is neutral chroma, so the same
// plane can serve as both U and V.
void fill_planar(uint32_t n, int w, int h, bool coded, std::vector<uint8_t>* y,
                 std::vector<uint8_t>* uv) {
    y->resize((size_t)w * (size_t)h);
    camera_fake_paint_luma(n, w, h, coded, y->data(), (size_t)w);
    uv->assign((size_t)(w / 2) * (size_t)(h / 2), 128);
}

// Builds the frame's bytes in the mode's format, with rows packed without padding. A fourcc that
// no branch handles gives an empty buffer.
std::vector<uint8_t> make_frame(uint32_t fourcc, uint32_t n, int w, int h, bool coded) {
    std::vector<uint8_t> y, uv, out;
    if (fourcc == CAMERA_FOURCC_I420) {
        // One buffer: the luma painted in place, both chroma planes grey.
        const size_t luma = (size_t)w * (size_t)h;
        const size_t chroma = (size_t)(w / 2) * (size_t)(h / 2);
        // For 640 x 480 this is 307200 + 2 * 76800 = 460800 bytes.
        out.resize(luma + 2 * chroma);
        camera_fake_paint_luma(n, w, h, coded, out.data(), (size_t)w);
        std::memset(out.data() + luma, 128, 2 * chroma);
        return out;
    }
    fill_planar(n, w, h, coded, &y, &uv);
    if (fourcc == CAMERA_FOURCC_YUY2 || fourcc == CAMERA_FOURCC_UYVY ||
        fourcc == CAMERA_FOURCC_HDYC) {
        bool yuy2 = fourcc == CAMERA_FOURCC_YUY2;
        out.resize((size_t)w * (size_t)h * 2);
        for (size_t i = 0; i < y.size(); ++i) {
            // YUY2 puts luma on the even bytes and the two UYVY layouts on the odd ones; the bytes
            // between are neutral chroma.
            out[i * 2 + (yuy2 ? 0 : 1)] = y[i];
            out[i * 2 + (yuy2 ? 1 : 0)] = 128;
        }
    } else if (fourcc == CAMERA_FOURCC_RGB24) {
        out.resize((size_t)w * (size_t)h * 3);
        for (int row = 0; row < h; ++row) {
            // Rows are stored bottom-up, so picture row 0 goes to the last row of the buffer.
            // Equal B, G and R make the pixel grey.
            uint8_t* dst = &out[(size_t)(h - 1 - row) * (size_t)w * 3];
            for (int x = 0; x < w; ++x) {
                std::memset(dst + x * 3, y[(size_t)row * (size_t)w + (size_t)x], 3);
            }
        }
    } else if (fourcc == CAMERA_FOURCC_MJPG) {
        jpeg_kit_encode_params params{90, 0, false};
        if (jpeg_kit_encode_yuv420(y.data(), w, uv.data(), uv.data(), w / 2, w, h, &params, &out) !=
            0) {
            // A failed encode still leads to a delivered frame, one of length 0.
            out.clear();
        }
    }
    return out;
}

}  // namespace

camera_fake* camera_fake_create() {
    return new camera_fake();
}

void camera_fake_destroy(camera_fake* fake) {
    delete fake;
}

camera_backend_ops camera_fake_ops(camera_fake* fake) {
    // The initialisers are positional, so their order must follow the fields of
    // camera_backend_ops.
    return camera_backend_ops{fake,           fake_device_count, fake_device_info, fake_mode_count,
                              fake_mode_info, fake_open,         fake_set_mode,    fake_get_mode,
                              fake_start,     fake_stop,         fake_close};
}

int camera_fake_add_device(camera_fake* fake, const char* name, const camera_backend_mode* modes,
                           int count) {
    auto d = std::make_unique<FakeDevice>();
    d->name = name ? name : "";
    // Without modes the device can still be listed and opened, but set_mode finds no match and
    // answers a format error.
    if (modes && count > 0) d->modes.assign(modes, modes + count);
    VnStdLock guard(fake->mutex);
    fake->devices.push_back(std::move(d));
    return (int)fake->devices.size() - 1;
}

void camera_fake_remove_device(camera_fake* fake, int device) {
    VnStdLock guard(fake->mutex);
    if (FakeDevice* d = device_locked(fake, device)) {
        d->present = false;
        // Stops further deliveries without waiting for one under way; that wait belongs to stop
        // and close. The device also stays marked open until its stream is closed.
        d->started = false;
    }
}

void camera_fake_fail_stop(camera_fake* fake, int device, bool fail) {
    VnStdLock guard(fake->mutex);
    if (FakeDevice* d = device_locked(fake, device)) d->stop_fails = fail;
}

void camera_fake_set_frame_codes(camera_fake* fake, int device, bool on) {
    VnStdLock guard(fake->mutex);
    if (FakeDevice* d = device_locked(fake, device)) d->coded = on;
}

void camera_fake_set_next_frame(camera_fake* fake, int device, uint32_t frame) {
    VnStdLock guard(fake->mutex);
    if (FakeDevice* d = device_locked(fake, device)) d->frames = frame;
}

bool camera_fake_wait_started(camera_fake* fake, int device, int timeout_ms) {
    if (!fake) return false;
    VnStdUniqueLock hold(fake->mutex);
    auto isStarted = [&]() VN_REQUIRES(fake->mutex) {
        // Looked up anew at each wake-up, because the condition is shared by all devices and this
        // one may have been removed. An unknown device waits out the time limit and gives false.
        FakeDevice* d = device_locked(fake, device);
        return d && d->present && d->started;
    };
    return fake->started.wait_for(hold.native(), std::chrono::milliseconds(timeout_ms), isStarted);
}

uint32_t camera_fake_frames(camera_fake* fake, int device) {
    VnStdLock guard(fake->mutex);
    FakeDevice* d = device_locked(fake, device);
    return d ? d->frames : 0;
}

// Works in three steps: claim a frame number under the lock, paint and hand over the frame without
// it, then take the lock again to report the frame as done.
int camera_fake_deliver(camera_fake* fake, int device, double sample_time,
                        camera_fake_fault fault) {
    camera_backend_frame_fn frame;
    void* context;
    camera_backend_mode mode;
    uint32_t n;
    bool coded;
    {
        VnStdLock guard(fake->mutex);
        FakeDevice* d = device_locked(fake, device);
        if (!d || !d->present || !d->started) return CAMERA_BACKEND_E_STATE;
        frame = d->frame;
        context = d->context;
        mode = d->mode;
        // The number is used up here, so a frame delivered with a fault counts like any other.
        n = d->frames++;
        coded = d->coded;
        // Counted before the lock is let go: stop and close wait for it.
        ++d->delivering;
        d->delivering_thread = std::this_thread::get_id();
    }
    std::vector<uint8_t> data =
        make_frame(mode.fourcc, n, (int)mode.width, (int)mode.height, coded);
    // A 460800-byte I420 frame arrives as 230400 bytes.
    if (fault == CAMERA_FAKE_FAULT_SHORT) data.resize(data.size() / 2);
    // The first 20 bytes stay intact and the rest is overwritten. Frames of 64 bytes or fewer are
    // left alone, and the format isn't checked.
    if (fault == CAMERA_FAKE_FAULT_BAD_JPEG && data.size() > 64) {
        std::memset(data.data() + 20, 0x5A, data.size() - 20);
    }
    // Called outside the lock, as a streaming thread would.
    frame(context, sample_time, data.data(), data.size());
    {
        VnStdLock guard(fake->mutex);
        // Devices are never erased from the vector, so this finds the same one even if it was
        // removed during the call.
        FakeDevice* d = device_locked(fake, device);
        --d->delivering;
    }
    // Wakes every waiter, since streams of different devices wait on this one condition and each
    // tests its own count.
    fake->delivered.notify_all();
    return 0;
}

// Answers string literals, which the caller must not free; an unlisted code gets a general text,
// never null.
const char* camera_backend_error_text(int code) {
    switch (code) {
        case CAMERA_BACKEND_OK:
            return "ok";
        case CAMERA_BACKEND_E_INVALID:
            return "invalid argument";
        case CAMERA_BACKEND_E_NO_DEVICE:
            return "no such device";
        case CAMERA_BACKEND_E_FORMAT:
            return "mode not offered";
        case CAMERA_BACKEND_E_STATE:
            return "wrong stream state";
        case CAMERA_BACKEND_E_IO:
            return "device failed";
        default:
            return "unknown camera backend error";
    }
}

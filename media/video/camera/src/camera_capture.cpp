// Camera capture: device lists, mode negotiation and the frame path (see
// camera_capture.h).
#include "media/video/camera/camera_capture.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/kernels/ipp/ipp_interface_video.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_diagnostics.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/camera/camera_reselect.h"
#include "media/video/docv/jpeg_surface.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

constexpr uint32_t kFormatJpeg = 9;  // the surface format value of MJPG frames
// One poll sleeps for 1 ms, so wait_clear logs its warning after about half a second.
constexpr int kWaitPolls = 500;
constexpr uint32_t kConditionSetMs = 3600000;
constexpr uint32_t kConditionClearMs = 100;

// Serialises the backend table and the control calls on cameras. The frame path runs without it,
// because close_device and set_resolution_locked wait for a running callback while they hold it; a
// frame consumer must therefore not call the locking functions here. The mutex of the reselect
// code is taken inside this one, so keep that order.
VnStdMutex g_lock;
camera_backend_ops g_ops VN_GUARDED_BY(g_lock){};
bool g_have_ops VN_GUARDED_BY(g_lock) = false;
// Atomic because camera_windows_set_format_mask stores it without the lock.
std::atomic<uint32_t> g_mask{CAMERA_FORMAT_ALL};
std::atomic<int> g_marker_offset{0};

microlog* camera_log() {
    static microlog* log = [] {
        microlog* l = microlog_create("windows_cam");
        microlog_set_print(l, true);
        media_debug_set_microlog(6, l);
        return l;
    }();
    return log;
}

}  // namespace

// One camera. Control calls change it under g_lock while frame_callback reads it with no lock, so
// the atomic flags do the handover: closing and suspended turn new frames away, in_callback and
// processing show that a frame still uses the record. Capture size, target size and format are
// plain fields that the frame path also reads, so change them only with no stream started, or once
// new frames are turned away and in_callback is clear.
struct camera_windows {
    int capture_width = 0;
    int capture_height = 0;
    int target_width = 0;
    int target_height = 0;
    std::atomic<bool> processing{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> in_callback{false};
    std::atomic<bool> suspended{false};
    std::atomic<bool> running{false};
    std::atomic<bool> muted{false};
    void* frame_context = nullptr;
    camera_frame_callback frame_callback = nullptr;
    uint32_t format = 0;
    camera_backend_stream* stream = nullptr;  // owned; null while no device is open
    // The outgoing 90 kHz clock, a sum of accepted steps, so it does not jump when the device's
    // timestamps do. last_sample_time keeps the device's own value to take the next difference
    // from.
    uint64_t capture_time = 0;
    uint64_t last_sample_time = 0;
    std::atomic<uint32_t> stream_id{0};
    bool diagnostics = false;
    uint64_t owner_handle = 0;
    std::atomic<bool> mark_frames{false};  // written under the lock, read by the frame path
    std::atomic<uint32_t> dropped_limit{0};
    std::atomic<uint32_t> dropped_bad{0};
    char device_name[128] = {};
};

namespace {

const char* format_name(uint32_t format) {
    // Indexed by surface format value, so the order is fixed: 1 is yuv420, 3 yuv422, 6 rgb24, 9
    // jpeg and 13 uyvy, the values set_format stores.
    static const char* const names[] = {"none",     "yuv420",       "rgb32", "yuv422",
                                        "yuv_nv12", "yuv_nv12_gpu", "rgb24", "greyscale",
                                        "yuv_nv21", "jpeg",         "raw",   "wrapped pixelbuffer",
                                        "rtp",      "uyvy"};
    return format < sizeof names / sizeof names[0] ? names[format] : "none";
}

void condition(camera_windows* c, uint32_t kind, bool raised, uint32_t value) {
    if (!c->diagnostics) return;
    media_diagnostics_set(c->owner_handle, kind, raised ? 3 : 0, value,
                          raised ? kConditionSetMs : kConditionClearMs);
}

uint32_t format_bit(uint32_t fourcc) {
    switch (fourcc) {
        case CAMERA_FOURCC_I420:
            return CAMERA_FORMAT_I420;
        case CAMERA_FOURCC_YUY2:
            return CAMERA_FORMAT_YUY2;
        case CAMERA_FOURCC_RGB24:
            return CAMERA_FORMAT_RGB24;
        case CAMERA_FOURCC_MJPG:
            return CAMERA_FORMAT_MJPG;
        case CAMERA_FOURCC_UYVY:
            return CAMERA_FORMAT_UYVY;
        case CAMERA_FOURCC_HDYC:
            return CAMERA_FORMAT_HDYC;
        default:
            return 0;
    }
}

// Waits for a flag the streaming thread clears; past the bound it goes on
// waiting with one warning, since the frame still uses the record.
void wait_clear(const std::atomic<bool>& flag, const char* what) {
    for (int polls = 0; flag.load(); ++polls) {
        if (polls == kWaitPolls)
            microlog_printf(camera_log(), "slow frame: still waiting for %s\n", what);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Merges one backend mode into the list, which holds one entry per size. A faster mode of a listed
// size raises its rate and adds its format bit; one that is no faster changes nothing. Sizes above
// 65535 are refused because the entry stores them in 16 bits.
void add_mode(camera_device_info* info, const camera_backend_mode& mode) {
    uint32_t bits = format_bit(mode.fourcc) & g_mask.load();
    if (!bits || mode.width == 0 || mode.height == 0 || mode.width > 65535 || mode.height > 65535)
        return;
    // An interval of 0 gives no rate to divide by: the mode is skipped.
    if (mode.interval == 0) return;
    // Intervals are in units of 100 ns: 333333 gives about 30 fps.
    float rate = 10000000.0f / (float)mode.interval;
    for (uint32_t i = 0; i < info->resolution_count; ++i) {
        camera_resolution_entry& e = info->resolutions[i];
        if (e.width != mode.width || e.height != mode.height) continue;
        if (rate > e.frame_rate) {
            e.format_flags |= bits;
            e.frame_rate = rate;
        }
        return;
    }
    if (info->resolution_count >= CAMERA_MAX_RESOLUTIONS) return;
    camera_resolution_entry& e = info->resolutions[info->resolution_count++];
    e = camera_resolution_entry{};
    e.width = e.source_width = (uint16_t)mode.width;
    e.height = e.source_height = (uint16_t)mode.height;
    e.format_flags = bits;
    e.frame_rate = rate;
}

// Adds wider-looking sizes that the device does not offer but that can be cut from one it does.
// From 640 x 480 it makes 640 x 360, keeping 480 as the source height, so the camera captures 480
// lines and deliver crops them to 360. A size the device already lists is not added again.
void add_derived(camera_device_info* info) {
    static const uint16_t pairs[][3] = {
        {1280, 1024, 720}, {1024, 768, 576}, {800, 600, 450}, {640, 480, 360}, {352, 288, 216}};
    for (const auto& p : pairs) {
        if (info->resolution_count > 31) return;
        int best = -1;
        bool have_target = false;
        for (uint32_t i = 0; i < info->resolution_count; ++i) {
            const camera_resolution_entry& e = info->resolutions[i];
            if (e.width != p[0]) continue;
            if (e.height == p[2]) have_target = true;
            if (e.height == p[1] &&
                (best < 0 || e.frame_rate > info->resolutions[best].frame_rate)) {
                best = (int)i;
            }
        }
        if (best < 0 || have_target) continue;
        camera_resolution_entry copy = info->resolutions[best];
        copy.height = p[2];
        info->resolutions[info->resolution_count++] = copy;
    }
}

// One device's resolution list; answers the number of entries.
int enumerate_modes(int device, camera_device_info* info) VN_REQUIRES(g_lock) {
    int count = g_ops.mode_count(g_ops.self, device);
    for (int m = 0; m < count; ++m) {
        camera_backend_mode mode{};
        if (g_ops.mode_info(g_ops.self, device, m, &mode) != 0) {
            microlog_printf(camera_log(), "windows cam error: 0x%08x @ line %d\n", (unsigned)count,
                            554);
            break;
        }
        add_mode(info, mode);
    }
    add_derived(info);
    return (int)info->resolution_count;
}

bool ignored_device(const char* name) {
    if (std::strcmp(name, "AVerMedia Capture") != 0) return false;
    microlog_printf(camera_log(), "windows camera: ignoring weird devices\n");
    return true;
}

// The backend index of the device to open, or -1.
int find_device(const char* wanted) VN_REQUIRES(g_lock) {
    if (!g_have_ops) return -1;
    int n = g_ops.device_count(g_ops.self);
    for (int d = 0; d < n; ++d) {
        camera_backend_device dev{};
        if (g_ops.device_info(g_ops.self, d, &dev) != 0) continue;
        char name[128];
        camera_windows_convert_name(dev.name, name);
        if (ignored_device(name)) continue;
        // Names are compared after conversion, so the caller's name must have the converted form
        // too. "default" takes the first device that answers and is not ignored.
        if (std::strcmp(wanted, "default") == 0 || std::strcmp(wanted, name) == 0) return d;
    }
    return -1;
}

bool check_frame_rate(camera_windows* c, float rate, const char* text) VN_REQUIRES(g_lock) {
    if (rate <= 5) return true;
    if (rate < 1) rate = 1;
    int want = (int)(10000000.0f / rate);
    camera_backend_mode now{};
    if (g_ops.get_mode(c->stream, &now) != 0) return true;
    // Allows an interval up to a quarter longer than asked. For 30 fps want is 333333 and the
    // bound 416666, so 25 fps at 400000 passes and 20 fps at 500000 is turned down. If the backend
    // cannot report its mode, the format is accepted.
    if ((int64_t)now.interval < (int64_t)want * 5 / 4) return true;
    microlog_printf(camera_log(), "low fr (target %3.1f fps; int is %d, want %d [%s])\n", rate,
                    (int)now.interval, want, text);
    return false;
}

struct FormatChoice {
    uint32_t fourcc;
    uint32_t bit;
    uint32_t format;
    const char* text;
};

// Tries formats in order of preference until the device takes one at an acceptable rate, and
// stores its surface format; 0 means none worked. The frame path reads the fields changed here, so
// no callback may be active. On failure the earlier capture and target sizes stay.
bool set_format(camera_windows* c, int width, int height, float rate, int target_width,
                int target_height) VN_REQUIRES(g_lock) {
    // Cleared for the duration so that the frame path delivers nothing, then put back at the end.
    bool was_running = c->running.exchange(false);
    // MJPG stands in the list twice. Its first place counts for captures above 640 x 480 = 307200
    // pixels, such as 1280 x 720 = 921600; smaller ones reach it after the uncompressed YUV
    // formats, and RGB24 comes last.
    static const FormatChoice order[] = {
        {CAMERA_FOURCC_MJPG, CAMERA_FORMAT_MJPG, kFormatJpeg, "MJPG"},
        {CAMERA_FOURCC_I420, CAMERA_FORMAT_I420, 1, "I420"},
        {CAMERA_FOURCC_YUY2, CAMERA_FORMAT_YUY2, 3, "YUY2"},
        {CAMERA_FOURCC_UYVY, CAMERA_FORMAT_UYVY, 13, "UYVY"},
        {CAMERA_FOURCC_HDYC, CAMERA_FORMAT_HDYC, 13, "HDYC"},
        {CAMERA_FOURCC_MJPG, CAMERA_FORMAT_MJPG, kFormatJpeg, "MJPG"},
        {CAMERA_FOURCC_RGB24, CAMERA_FORMAT_RGB24, 6, "RGB24"},
    };
    uint32_t mask = g_mask.load();
    c->format = 0;
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i) {
        const FormatChoice& f = order[i];
        if (i == 0 && width * height <= 307200) continue;
        if (!(mask & f.bit)) continue;
        camera_backend_mode mode{f.fourcc, (uint32_t)width, (uint32_t)height,
                                 (uint32_t)(10000000.0f / (rate > 0 ? rate : 30))};
        if (g_ops.set_mode(c->stream, &mode) != 0) continue;
        if (f.fourcc != CAMERA_FOURCC_I420 && !check_frame_rate(c, rate, f.text)) continue;
        c->format = f.format;
        break;
    }
    if (!c->format) {
        microlog_printf(camera_log(), "Failed to set format to %d x %d\n", width, height);
    } else {
        microlog_printf(camera_log(), "set fmt ok %d x %d %s %f\n", width, height,
                        format_name(c->format), (double)rate);
        c->capture_width = width;
        c->capture_height = height;
        c->target_width = target_width;
        c->target_height = target_height;
    }
    condition(c, MEDIA_DIAG_CAMERA_SET_FORMAT_FAILED, c->format == 0, 0);
    c->running = was_running;
    return c->format != 0;
}

void frame_callback(void* context, double sample_time, const uint8_t* data, size_t length);
void set_resolution_locked(camera_windows* c, int target_width, int target_height,
                           int capture_width, int capture_height) VN_REQUIRES(g_lock);

// Starts or stops the open stream; with no stream, or when already in the wanted state, it does
// nothing. A muted camera is not started. A failed start leaves running false, and a failed stop
// leaves it true, so a later call tries again.
void set_running(camera_windows* c, bool run) VN_REQUIRES(g_lock) {
    if (!c->stream) return;
    if (run && !c->running && !c->muted) {
        if (g_ops.start(c->stream, frame_callback, c) != 0) {
            condition(c, MEDIA_DIAG_CAMERA_RUN_FAILED, true, 0);
            return;
        }
        // Set after the start succeeds, so a frame that arrives before this line is converted but
        // not delivered.
        c->running = true;
        c->stream_id = media_rand();
        camera_reselect_restart_timer();
        condition(c, MEDIA_DIAG_CAMERA_RUN_FAILED, false, 0);
    } else if (!run && c->running) {
        // Turns frames away while the backend stops; cleared again below even if the stop fails.
        c->suspended = true;
        if (g_ops.stop(c->stream) != 0) {
            condition(c, MEDIA_DIAG_CAMERA_STOP_FAILED, true, 0);
        } else {
            c->running = false;
            condition(c, MEDIA_DIAG_CAMERA_STOP_FAILED, false, 0);
        }
        c->suspended = false;
    }
}

// Shuts the stream down in a fixed order. closing is raised first so that new callbacks return
// early, then a frame in progress is waited for, the backend is stopped, and the last callback
// must leave before the stream is closed. frame_callback sets in_callback before it tests closing,
// so a callback that missed the flag is still caught by the second wait. The flags are reset at
// the end so that the record can open a device again.
void close_device(camera_windows* c) VN_REQUIRES(g_lock) {
    if (c->stream) {
        c->running = false;
        c->closing = true;
        wait_clear(c->processing, "frame processing");
        g_ops.stop(c->stream);
        wait_clear(c->in_callback, "frame callback");
        g_ops.close(c->stream);
        c->stream = nullptr;
    }
    c->capture_width = c->capture_height = 0;
    c->processing = false;
    c->running = false;
    c->closing = false;
}

// Closes the current device, then finds, opens, configures and starts the one in device_name. If
// any step before the start fails, the stream is closed again and stays null, which makes the next
// reselect try once more.
void open_device(camera_windows* c, int width, int height, float rate, int target_width,
                 int target_height) VN_REQUIRES(g_lock) {
    close_device(c);
    if (!c->device_name[0]) return;
    // A 0 x 0 choice, as the reselect code holds before it has picked an entry, opens at 352 x
    // 288.
    if (target_width == 0 || target_height == 0) {
        width = target_width = 352;
        height = target_height = 288;
    }
    c->capture_width = width;
    c->capture_height = height;
    c->target_width = target_width;
    c->target_height = target_height;
    c->suspended = false;
    // The value reported with a failure: 1 for finding or opening the device, 8 for setting the
    // format.
    int step = 1;
    int device = find_device(c->device_name);
    int code = device < 0 ? CAMERA_BACKEND_E_NO_DEVICE : g_ops.open(g_ops.self, device, &c->stream);
    if (code == 0) {
        step = 8;
        if (set_format(c, width, height, rate, target_width, target_height)) {
            condition(c, MEDIA_DIAG_CAMERA_CREATE_FAILED, false, 0);
            set_running(c, !c->muted);
            return;
        }
    } else {
        microlog_printf(camera_log(), "windows cam error: 0x%08x @ line %d\n", (unsigned)code,
                        1808);
    }
    condition(c, MEDIA_DIAG_CAMERA_CREATE_FAILED, true, (uint32_t)step);
    close_device(c);
}

// The device's bytes as a new surface of the capture size, or none.
videosurface* make_surface(camera_windows* c, const uint8_t* data, size_t length) {
    int w = c->capture_width, h = c->capture_height;
    size_t area = (size_t)w * (size_t)h;
    switch (c->format) {
        case 1:
            // Planes lie back to back. At 64 x 48 the luma takes 3072 bytes, U starts at 3072, V
            // at 3840, and the frame needs 4608.
            if (length < area * 3 / 2) return nullptr;
            return videosurface_create_yuv420_from_planes(
                w, h, data, data + area, data + area + area / 4, w, w / 2, w / 2, nullptr, nullptr);
        case 3:
        case 13: {
            if (length < area * 2) return nullptr;
            videosurface* packed = nullptr;
            if (videosurface_create_checked(c->format, w, h, 0, &packed) != 0) return nullptr;
            // Copied row by row because the surface's stride may be larger than the device's
            // tightly packed w * 2 bytes.
            for (int row = 0; row < h; ++row) {
                std::memcpy(packed->yuv422 + (size_t)row * (size_t)packed->stride_yuv422,
                            data + (size_t)row * (size_t)w * 2, (size_t)w * 2);
            }
            videosurface* out = videosurface_convert(packed, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
            videosurface_destroy(packed);
            return out;
        }
        case 6:
            if (length < area * 3) return nullptr;
            return ipp_new_yuv420_from_rgb24(data, w, h);
        case kFormatJpeg:
            if (length <= 16) return nullptr;
            // The decoder is not told the capture size, so deliver works from the surface's own
            // width and height.
            return videosurface_decode_jpeg(data, length);
        default:
            return nullptr;
    }
}

// Draws a 16 x 16 grey box with a dark border into the luma plane and moves it 16 pixels down the
// diagonal per frame. At 64 x 48 the offsets run 0, 16, 32 and back to 0, since 48 + 16 exceeds
// the height. The offset is shared by all cameras.
void draw_marker(videosurface* s) {
    int offset = g_marker_offset.load();
    if (offset + 16 > s->width || offset + 16 > s->height) offset = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            bool border = x == 0 || y == 0 || x == 15 || y == 15;
            s->y[(size_t)(offset + y) * (size_t)s->stride_y + (size_t)(offset + x)] =
                border ? 32 : 128;
        }
    }
    g_marker_offset = offset + 16;
}

// Crops the centre of the surface to the target size and hands it to the consumer. The crop is
// destroyed as soon as the callback returns, so a consumer that keeps the picture needs its own
// reference.
void deliver(camera_windows* c, videosurface* s) {
    if (c->mark_frames && s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) draw_marker(s);
    int cw = std::min(s->width, c->target_width), ch = std::min(s->height, c->target_height);
    // Offsets are rounded down to even because 4:2:0 chroma covers two pixels each way: 48 lines
    // cropped to 42 leave 3 above, which becomes 2.
    int x = ((s->width - cw) / 2) & ~1, y = ((s->height - ch) / 2) & ~1;
    videosurface* crop = videosurface_crop_clipped(s, x, y, cw, ch);
    if (crop) {
        c->frame_callback(c->frame_context, crop);
        videosurface_destroy(crop);
    }
}

// Entry point for device frames, called by the backend without g_lock. It paces and timestamps the
// frame, converts it with make_surface and passes it to deliver. Every return path must clear
// in_callback, and processing once set, or close_device would wait for ever.
void frame_callback(void* context, double sample_time, const uint8_t* data, size_t length) {
    auto* c = static_cast<camera_windows*>(context);
    // Must come before the test of closing and suspended: a closer that raises its flag afterwards
    // then sees this callback and waits for it.
    c->in_callback = true;
    if (c->closing || c->suspended) {
        c->in_callback = false;
        return;
    }
    if (c->muted) {
        c->frame_callback(c->frame_context, nullptr);
        c->in_callback = false;
        return;
    }
    uint64_t t = (uint64_t)(sample_time * 90000.0);
    if (t == 0) t = media_time_90khz();
    int64_t d = (int64_t)(t - c->last_sample_time);
    // Drops frames that come 1550 ticks (about 17 ms) or less after the last kept one.
    // last_sample_time stays as it was, so a 60 fps device with 1500-tick steps loses one frame
    // and keeps the next at 3000, giving 30 fps.
    if (d > 0 && d <= 1550) {
        c->dropped_limit.fetch_add(1);
        c->in_callback = false;
        return;
    }
    c->processing = true;
    // A step backwards or of more than a third of a second counts as a new stream, as does a
    // camera's first frame, whose last_sample_time is 0. The stream id changes and the clock moves
    // by 3003 ticks, one frame at 29.97 fps.
    if (d < 0 || d > 30000) {
        microlog_printf(camera_log(), "SSRC change: discont stime %d %u->%u\n", (int)d, (unsigned)t,
                        (unsigned)c->last_sample_time);
        d = 3003;
        c->stream_id = media_rand();
    }
    c->last_sample_time = t;
    c->capture_time += (uint64_t)d;
    videosurface* s = data ? make_surface(c, data, length) : nullptr;
    if (!s) c->dropped_bad.fetch_add(1);
    // running is tested again here because a control call may have cleared it during the
    // conversion.
    if (s && c->running) {
        s->ntp_time = media_ntp_time_now();
        s->timestamp = c->capture_time;
        s->source_id = c->stream_id;
        deliver(c, s);
    }
    if (s) videosurface_destroy(s);
    c->processing = false;
    c->in_callback = false;
}

}  // namespace

// Copies the table, so the caller's struct need not live on; null removes the backend. An open
// stream is stopped and closed through this table, so close cameras before replacing it.
void camera_windows_set_backend(const camera_backend_ops* ops) {
    VnStdLock hold(g_lock);
    g_have_ops = ops != nullptr;
    g_ops = ops ? *ops : camera_backend_ops{};
}

void camera_windows_set_format_mask(uint32_t mask) {
    g_mask = mask;
}

// Maps each character that is not a letter or digit to a space, so "USB-Cam (2)" becomes "USB Cam
// 2 ". Both enumeration and find_device use it, which makes the result the key that names are
// matched by. Longer names are cut at 127 characters; null or empty gives a fixed name.
void camera_windows_convert_name(const char* raw, char out[128]) {
    size_t n = 0;
    for (; raw && raw[n] && n < 127; ++n) {
        // The cast is needed because isalnum is undefined for negative char values.
        out[n] = std::isalnum((unsigned char)raw[n]) ? raw[n] : ' ';
    }
    out[n] = 0;
    if (n == 0) std::snprintf(out, 128, "Unnamed Device");
}

// Opens no device. That happens at the first set_resolution or reselect after set_device has given
// a name.
camera_windows* camera_windows_create(void* frame_context, camera_frame_callback frame_callback,
                                      bool muted) {
    camera_log();
    auto* c = new camera_windows();
    c->stream_id = media_rand();
    c->frame_context = frame_context;
    c->frame_callback = frame_callback;
    c->muted = muted;
    camera_reselect_restart_timer();
    return c;
}

void camera_windows_destroy(camera_windows* c) {
    if (!c) return;
    {
        VnStdLock hold(g_lock);
        // Waits until no callback uses the record, so the delete below cannot pull it from under a
        // frame.
        close_device(c);
    }
    delete c;
}

void camera_windows_set_output(camera_windows* c, bool diagnostics, uint64_t owner_handle) {
    VnStdLock hold(g_lock);
    c->diagnostics = diagnostics;
    c->owner_handle = owner_handle;
    camera_reselect_set_output(diagnostics, owner_handle);
}

void camera_windows_set_preferences(camera_windows*, const camera_preferences* preferences) {
    VnStdLock hold(g_lock);
    camera_reselect_set_preferences(preferences);
}

// Periodic entry point: starts the stream if it should run, asks the reselect code for the best
// size and applies it. The camera is reconfigured when the choice differs from the current target,
// or unconditionally when there is no working format, no stream, or force is set. It then rebuilds
// the debug text.
void camera_windows_reselect(camera_windows* c, uint32_t bit_rate, float cpu_measure, bool force) {
    int mark = 0;
    config_file_read_int("camera_mark", &mark);
    VnStdLock hold(g_lock);
    c->mark_frames = mark != 0;
    set_running(c, !c->muted);
    bool must = c->format == 0 || !c->stream || force;
    camera_reselect_choose(c->device_name, bit_rate, cpu_measure, must);
    camera_choice chosen = camera_reselect_choice();
    if ((int)chosen.width != c->target_width || (int)chosen.height != c->target_height || must) {
        microlog_printf(camera_log(), "set res %dx%d (was %dx%d) %d %p %d must=%d\n",
                        (int)chosen.width, (int)chosen.height, c->target_width, c->target_height,
                        (int)c->format, static_cast<void*>(c->stream), (int)force, (int)must);
        // Passes the chosen size as target and the source size as capture: a 640 x 360 choice made
        // from 640 x 480 captures 480 lines and crops.
        set_resolution_locked(c, (int)chosen.width, (int)chosen.height, (int)chosen.source_width,
                              (int)chosen.source_height);
    }
    static char text[MEDIA_DEBUG_SLOT_TEXT];
    int n = std::snprintf(text, sizeof text, "CAM: dev %s\n", c->device_name);
    // snprintf returns the length it wanted, so n is checked against the buffer before it is used
    // as an offset.
    if (n > 0 && (size_t)n < sizeof text)
        n += camera_reselect_text(text + n, sizeof text - (size_t)n);
    if (n > 0 && (size_t)n < sizeof text) {
        std::snprintf(text + n, sizeof text - (size_t)n, "CAM: surf fmt %s\n",
                      format_name(c->format));
    }
    media_debug_set_text(5, text);
}

// Changes the device name and closes the old stream; the new device opens at the next
// set_resolution or reselect. Naming the current device again keeps its stream, and null counts as
// an empty name, with which nothing is opened.
void camera_windows_set_device(camera_windows* c, const char* name) {
    VnStdLock hold(g_lock);
    const char* wanted = name ? name : "";
    char first[128];
    if (std::strcmp(wanted, "default") == 0 && camera_reselect_first_device_name(first))
        wanted = first;
    if (std::strncmp(wanted, c->device_name, sizeof c->device_name) == 0) return;
    std::snprintf(c->device_name, sizeof c->device_name, "%s", wanted);
    close_device(c);
}

void camera_windows_mute(camera_windows* c, bool muted) {
    VnStdLock hold(g_lock);
    // Must be set first, since set_running refuses to start while muted is true.
    c->muted = muted;
    set_running(c, !muted);
}

void camera_windows_set_resolution(camera_windows* c, int target_width, int target_height,
                                   int capture_width, int capture_height) {
    VnStdLock hold(g_lock);
    set_resolution_locked(c, target_width, target_height, capture_width, capture_height);
}

namespace {

// Applies a size to the open stream, or opens the device if there is none. The stream is stopped
// and the last callback awaited before set_format, because frames are converted from the fields it
// changes.
void set_resolution_locked(camera_windows* c, int target_width, int target_height,
                           int capture_width, int capture_height) VN_REQUIRES(g_lock) {
    if (!g_have_ops) return;
    if (c->stream) {
        bool was_running = c->running;
        set_running(c, false);
        // Raised again because set_running clears it before returning.
        c->suspended = true;
        wait_clear(c->in_callback, "frame callback");
        set_format(c, capture_width, capture_height, 30, target_width, target_height);
        c->suspended = false;
        // If no format was accepted the stream stays open but stopped, and format 0 makes the next
        // reselect retry.
        if (c->format) set_running(c, was_running);
    } else {
        open_device(c, capture_width, capture_height, 30, target_width, target_height);
    }
}

}  // namespace

void camera_windows_close_device(camera_windows* c) {
    VnStdLock hold(g_lock);
    close_device(c);
}

// Returns the number of usable devices even when it exceeds capacity, so a call with null devices
// tells the caller how many to allow for. Devices without a usable mode are left out. With an
// array given, the entries stored also become the list that the reselect code chooses from.
int camera_windows_enumerate_devices(camera_device_info* devices, int capacity) {
    VnStdLock hold(g_lock);
    if (!g_have_ops) return 0;
    int n = g_ops.device_count(g_ops.self), counted = 0;
    for (int d = 0; d < n; ++d) {
        camera_backend_device dev{};
        if (g_ops.device_info(g_ops.self, d, &dev) != 0) continue;
        camera_device_info info{};
        camera_windows_convert_name(dev.name, info.name);
        if (ignored_device(info.name)) continue;
        std::memcpy(info.friendly_name, info.name, sizeof info.name);
        if (enumerate_modes(d, &info) == 0) continue;
        if (devices && counted < capacity) devices[counted] = info;
        ++counted;
    }
    if (devices) camera_reselect_set_devices(devices, std::min(counted, capacity));
    return counted;
}

camera_windows_state camera_windows_get_state(camera_windows* c) {
    VnStdLock hold(g_lock);
    return camera_windows_state{c->capture_width, c->capture_height, c->target_width,
                                c->target_height, c->format,         c->stream != nullptr,
                                c->running,       c->capture_time,   c->stream_id,
                                c->dropped_limit, c->dropped_bad};
}

int camera_windows_print_log(char* buffer, size_t size) {
    return microlog_print(buffer, size, camera_log());
}

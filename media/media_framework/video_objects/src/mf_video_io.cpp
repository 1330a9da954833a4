// The video_io framework object: the door to the camera and to a local
// display window. Each captured frame becomes one frame per connected
// consumer, sized for what that consumer asks and bounded by a common output
// aspect; the consumers' bit rates steer the camera's size twice a second.
//
// Threads: messages, periodic and destroy run on the object's worker; the
// camera calls the frame callback on its streaming thread; producers call
// the input's entries on their workers; the hot-swap callback runs on the
// notifier's thread and only sets a flag.
//
// Locks: `lock` guards what the frame callback shares with the worker. It is
// the innermost lock: no camera call is made while it is held (the camera
// waits for a running frame callback under its own lock), and consumers are
// called with it released. A connect or disconnect of an output changes the
// connection record while the frame callback may read it: the output's
// change callback marks the entry as changing and waits until no delivery
// is under way, and deliveries skip changing entries. `display_lock` guards
// the display window alone.
#include "media/media_framework/video_objects/mf_video_io.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_diagnostics.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/pipes/mf_pipe_wire.h"
#include "media/media_framework/video_objects/src/mf_video_io_message.h"
#include "media/media_framework/video_objects/src/mf_video_io_policy.h"
#include "media/media_framework/video_objects/src/mf_video_objects_internal.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/camera/camera_capture.h"
#include "media/video/camera/camera_reselect.h"
#include "media/video/display/video_display.h"
#include "media/video/graph/graph.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/annotations/annotated_mutex.h"
#include "platform/camera/camera_v4l2.h"

namespace video_io_object {

// The tick values count the 90 kHz media clock, while no_camera_ms is in milliseconds as the
// diagnostics calls expect.
enum : uint32_t {
    periodic_ticks = 45000,  // 0.5 s
    measure_ticks = 90000,   // 1 s
    max_cameras = 8,
    debug_slot = 8,
    no_camera_ms = 18000000,  // 5 hours
};

// --- platform -------------------------------------------------------------------

VnStdMutex platform_lock;
std::atomic<bool> backend_installed{false};

// Allocated once and never deleted, so the settings stay usable while the process shuts down. The
// returned reference may be used only while platform_lock is held.
mf_video_io_platform& platform_setting() VN_REQUIRES(platform_lock) {
    static mf_video_io_platform* const setting = new mf_video_io_platform;
    return *setting;
}

// Answers a copy taken under the lock. An object keeps the copy it got in create, so a later
// mf_video_io_set_platform does not reach objects that already exist.
mf_video_io_platform current_platform() {
    VnStdLock hold(platform_lock);
    return platform_setting();
}

// The V4L2 backend, made once when no other was installed.
void ensure_backend() {
    // The first test spares the lock once a backend is in place. The second, under the lock, is
    // needed because another thread may have finished the work while this one waited.
    if (backend_installed.load()) return;
    VnStdLock hold(platform_lock);
    if (backend_installed.load()) return;
    static const camera_v4l2_sys sys = camera_v4l2_libv4l2();
    static camera_v4l2* const v4l2 = camera_v4l2_create(&sys, nullptr, 0);
    if (v4l2) {
        const camera_backend_ops ops = camera_v4l2_ops(v4l2);
        camera_windows_set_backend(&ops);
    }
    // Set even when the V4L2 backend could not be made, so a failure is not tried again at each
    // enumeration.
    backend_installed.store(true);
}

// --- records --------------------------------------------------------------------

struct video_io;

// Entries are held by unique_ptr and stay at one address, which the connection handed to peers and
// the change_user pointer both depend on.
struct output_entry {
    int32_t index = 0;
    mf_video_output_connection connection{};
    video_io* owner = nullptr;  // the object that holds this entry
    bool changing = false;      // under owner->lock: a connect or disconnect runs
};

// One consumer as the frame callback calls it, copied under the lock.
struct consumer_call {
    // Used as the consumer's identity when scaling. The calls themselves go through the copied
    // pointers below, so the record is not read again once the lock is released.
    mf_video_output_connection* connection;
    void* user;
    mf_video_frame_entry frame_entry;
    mf_video_requirements_query requirements;
};

// State of one object, split by who may touch it: the worker's own fields, the display under
// display_lock, and what the frame callback shares under lock. A field moved between the groups
// needs its accesses changed too.
struct video_io {
    uint32_t marker = 0;  // media marker, armed by create
    mf_context* context = nullptr;
    mf_object* object = nullptr;
    mf_object_handle_t handle = 0;
    mf_video_io_platform platform;
    mf_video_input_connection input{};
    // Worker only.
    camera_windows* camera = nullptr;
    hotswap_notify* notifier = nullptr;
    bool diagnostics = false;
    bool enumerated = false;  // the camera's size policy knows the devices
    camera_preferences preferences{};
    mf_video_io_rate_counts counts;
    uint64_t last_measure_time = 0;
    uint32_t black_source_id = 0;
    std::atomic<bool> reenumerate{false};

    VnStdMutex display_lock;
    std::unique_ptr<DisplayInterface> display VN_GUARDED_BY(display_lock);

    VnStdMutex lock;
    std::condition_variable idle;  // delivering fell to 0
    std::deque<std::unique_ptr<output_entry>> outputs VN_GUARDED_BY(lock);
    // A count and not a flag, because the worker's black frame for a mute can be delivered while
    // the camera thread is still delivering its own frame.
    int delivering VN_GUARDED_BY(lock) = 0;
    bool camera_present VN_GUARDED_BY(lock) = false;
    bool muted VN_GUARDED_BY(lock) = false;
    bool forced VN_GUARDED_BY(lock) = false;
    uint32_t forced_width VN_GUARDED_BY(lock) = 0;
    uint32_t forced_height VN_GUARDED_BY(lock) = 0;
    float cpu_available VN_GUARDED_BY(lock) = 0;
    // The starting size serves black frames sent before a camera frame has arrived.
    uint16_t last_width VN_GUARDED_BY(lock) = 352;
    uint16_t last_height VN_GUARDED_BY(lock) = 288;
    uint32_t target_bit_rate VN_GUARDED_BY(lock) = 1000000;
    uint32_t camera_bit_rate VN_GUARDED_BY(lock) = 1000000;
    mf_video_io_size aspect VN_GUARDED_BY(lock) = {352, 288};
    bool aspect_made VN_GUARDED_BY(lock) = false;
    uint64_t aspect_time_us VN_GUARDED_BY(lock) = 0;
    uint32_t aspect_for_width VN_GUARDED_BY(lock) = 0;
    uint32_t aspect_for_height VN_GUARDED_BY(lock) = 0;
    // Frames since the last measurement, which takes the number and sets it back to 0.
    uint32_t frames VN_GUARDED_BY(lock) = 0;
    uint64_t last_frame_time VN_GUARDED_BY(lock) = 0;
};

// Answers null when no context is set or when the marker does not match the value expected at its
// address. Each handler has to test for it, which also covers calls that come after destroy has
// cleared the context.
video_io* io_of(mf_object* object) {
    video_io* x = static_cast<video_io*>(mf_object_get_context(object));
    return x && x->marker == media_marker_value(&x->marker) ? x : nullptr;
}

// The text goes through "%s", so a percent sign in a message word is not read as a format.
void send_error(void* user, const char* text) {
    video_io* x = static_cast<video_io*>(user);
    mf_errorf(x->context, x->handle, "%s", text);
}

// --- frames to the consumers ----------------------------------------------------

// A black frame of the last camera size, or none.
videosurface* black_frame(video_io* x, uint64_t now) {
    // The size is copied under the lock and the surface is built after its release, so filling the
    // picture does not hold up other threads. The caller owns the result.
    int width = 0, height = 0;
    {
        VnStdLock hold(x->lock);
        width = x->last_width;
        height = x->last_height;
    }
    videosurface* s = nullptr;
    if (videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_YUV420, width, height, 0, &s) != 0)
        return nullptr;
    videosurface_fill_black(s);
    s->timestamp = now;
    s->ntp_time = media_ntp_time_now();
    s->source_id = x->black_source_id;
    return s;
}

// The aspect is kept for up to a second while the frame size stays the same, so at 30 frames a
// second it is worked out about once in 30 frames. New bit rates or CPU figures take effect at the
// next refresh; a new frame size forces one at once.
void choose_aspect(video_io* x, uint32_t width, uint32_t height) VN_REQUIRES(x->lock) {
    const uint64_t now_us = media_time_us();
    if (x->aspect_made && now_us - x->aspect_time_us <= 999999 && width == x->aspect_for_width &&
        height == x->aspect_for_height)
        return;
    x->aspect =
        mf_video_io_choose_aspect(width, height, x->target_bit_rate, x->cpu_available, nullptr);
    x->aspect_made = true;
    x->aspect_time_us = now_us;
    x->aspect_for_width = width;
    x->aspect_for_height = height;
}

// The frame for one consumer: none without a camera; the frame itself when
// the consumer asks for no size; else scaled for it.
videosurface* convert(const consumer_call& c, videosurface* frame, const video_backchannel& r,
                      const camera_consumer_request& shared, bool camera_present) {
    if (!camera_present || !frame) return nullptr;
    // A size counts only when both sides are nonzero: a request for 640x0 gets the frame itself.
    // Either way the caller receives a reference or surface of its own and must destroy it.
    const uint32_t width = r.size_given ? r.width : 0;
    const uint32_t height = r.size_given ? r.height : 0;
    if (width == 0 || height == 0) return videosurface_reference(frame);
    camera_consumer_request request = shared;
    request.consumer = reinterpret_cast<uintptr_t>(c.connection);
    request.hint_width = width;
    request.hint_height = height;
    // All bits set marks a consumer that did not state its viewers, which keeps it apart from a
    // stated 0.
    request.consumer_kind = r.viewers_given ? r.viewers : 0xFFFFFFFFu;
    return camera_windows_scale_for_consumer(frame, &request);
}

// Under the lock: the connected consumers in list order, counted as a
// delivery under way.
std::vector<consumer_call> begin_delivery(video_io* x) VN_REQUIRES(x->lock) {
    std::vector<consumer_call> calls;
    for (const std::unique_ptr<output_entry>& e : x->outputs) {
        const mf_video_output_connection& o = e->connection;
        if (e->changing || !o.connected_to) continue;
        calls.push_back({&e->connection, o.input_user, o.frame_entry, o.requirements});
    }
    // Counted in the same lock hold that copies the calls. A disconnect that starts later finds
    // the count raised and waits; one that started earlier has marked its entry, which was
    // skipped. The count rises even with no consumers, to match the decrement in deliver.
    ++x->delivering;
    return calls;
}

// Works in three steps: copy the consumers and shared figures under the lock, call the consumers
// without it, then store the new bit rates under it again. Each caller of begin_delivery must
// reach the decrement at the end, or output_changing would wait forever.
void deliver(video_io* x, videosurface* frame) {
    std::vector<consumer_call> calls;
    camera_consumer_request shared{};
    bool camera_present = false;
    {
        VnStdLock hold(x->lock);
        choose_aspect(x, static_cast<uint32_t>(frame->width), static_cast<uint32_t>(frame->height));
        calls = begin_delivery(x);
        camera_present = x->camera_present;
        shared.input_width = x->aspect.width;
        shared.input_height = x->aspect.height;
        shared.cpu = x->cpu_available;
        shared.bit_rate = x->target_bit_rate;
        shared.stage_value = x->camera_bit_rate;
        shared.fit_exactly = 1;
    }
    mf_video_io_rates rates;
    for (const consumer_call& c : calls) {
        video_backchannel asked;
        mf_video_ask_requirements(c.requirements, c.user, &asked);
        // Added before the conversion, so a consumer that gets no picture, for example while no
        // camera is present, still counts in the bit rates.
        mf_video_io_rates_add(&rates, asked);
        videosurface* out = convert(c, frame, asked, shared, camera_present);
        if (!out) continue;
        if (c.frame_entry) c.frame_entry(c.user, out);
        videosurface_destroy(out);
    }
    const mf_video_io_targets targets = mf_video_io_rates_result(rates);
    VnStdLock hold(x->lock);
    // The figures for this frame were copied before the consumers were asked, so these results
    // steer the next frame and the next periodic run.
    x->target_bit_rate = targets.target_bit_rate;
    x->camera_bit_rate = targets.camera_bit_rate;
    if (--x->delivering == 0) x->idle.notify_all();
}

// The camera's frame callback (its streaming thread; the worker for the
// black frame of a mute). frame is lent for the call; none while muted.
void frame_callback(void* context, videosurface* frame) {
    video_io* x = static_cast<video_io*>(context);
    vn_debugout_write("video_io_frame_callback", 0, 0, 0, 0);
    const uint64_t now = media_time_90khz();
    bool muted = false;
    uint64_t previous = 0;
    {
        VnStdLock hold(x->lock);
        // A previous time of 0 means no frame has come yet, and then no interval is drawn. At 30
        // frames a second the interval is 3000 ticks.
        previous = x->last_frame_time;
        ++x->frames;
        x->last_frame_time = now;
        muted = x->muted;
        if (!muted && frame) {
            x->last_width = static_cast<uint16_t>(frame->width);
            x->last_height = static_cast<uint16_t>(frame->height);
        }
    }
    if (previous != 0)
        graph_add_point("camera callback delta", x, static_cast<float>(now - previous), 0, 10);
    // Both branches yield something this function owns: a reference of its own to the lent frame,
    // or a new black one. That is why a single destroy at the end fits either case.
    videosurface* surface = !muted && frame ? videosurface_reference(frame) : black_frame(x, now);
    if (!surface) return;
    deliver(x, surface);
    mf_notify_wake(x->context, x->object);
    videosurface_destroy(surface);
}

// An output's change callback (the worker running the connect or disconnect
// barrier): the record is rewritten between phase 0 and phase 1.
void output_changing(void* user, int, int phase) {
    output_entry* e = static_cast<output_entry*>(user);
    video_io* x = e->owner;
    VnStdUniqueLock hold(x->lock);
    if (phase == 0) {
        // The mark must be set before the wait. New deliveries then leave this entry out, while
        // the wait releases the lock so that those under way can finish and lower the count.
        // Deliveries to other outputs are waited for as well.
        e->changing = true;
        x->idle.wait(hold.native(),
                     [x]() VN_NO_THREAD_SAFETY_ANALYSIS { return x->delivering == 0; });
    } else {
        e->changing = false;
    }
}

// --- the input: the local display ----------------------------------------------------

void draw(void* consumer, void* surface) {
    video_io* x = static_cast<video_io*>(consumer);
    if (!x || x->marker != media_marker_value(&x->marker) || !surface) return;
    // Showing a picture may take time, so it has a lock of its own; the camera thread's use of the
    // shared state is not held up by it.
    VnStdLock hold(x->display_lock);
    if (!x->display) return;
    vn_debugout_write("surf draw", 0, 0, 0, 0);
    (void)video_display_show(*x->display, static_cast<videosurface*>(surface));
}

void input_requirements(void* consumer, void* record) {
    video_io* x = static_cast<video_io*>(consumer);
    video_backchannel* out = mf_video_answer_requirements(record);
    if (!x || x->marker != media_marker_value(&x->marker) || !out) return;
    VnStdLock hold(x->lock);
    // While forced, the stored sides are passed on as they are, whatever size the display window
    // has. Otherwise no size is asked for here.
    if (x->forced) {
        out->size_given = 1;
        out->width = static_cast<uint16_t>(x->forced_width);
        out->height = static_cast<uint16_t>(x->forced_height);
    }
    out->viewers_given = 1;
    out->viewers = 1;
}

// --- life -----------------------------------------------------------------------

void devices_changed(void* user) {
    static_cast<video_io*>(user)->reenumerate.store(true);
}

void create(mf_context* context, mf_object* object) {
    video_io* x = new (std::nothrow) video_io;
    if (!x) {
        mf_errorf(context, mf_object_get_handle(object), "video_io: out of memory");
        return;
    }
    media_marker_set(&x->marker);
    x->context = context;
    x->object = object;
    x->handle = mf_object_get_handle(object);
    x->platform = current_platform();
    x->preferences = mf_video_io_default_preferences();
    x->black_source_id = media_rand();
    x->last_measure_time = media_time_90khz();
    mf_video_input_connection_init(&x->input);
    x->input.user = x;
    x->input.frame_entry = draw;
    x->input.requirements = input_requirements;
    x->notifier = x->platform.hotswap ? hotswap_notify_create_with_source(x, devices_changed, true,
                                                                          x->platform.hotswap())
                                      : hotswap_notify_create(x, devices_changed, true);
    vn_debugout_write("video io created", 0, 0, 0, 0);
    // The context is set last, so handlers that find the object through io_of see it fully filled
    // in.
    mf_object_set_context(object, x);
}

// The pointer belongs to the worker, so the frame callback learns of the camera only through the
// flag. The camera held before is not destroyed here; callers do that themselves.
void set_camera(video_io* x, camera_windows* camera) {
    x->camera = camera;
    VnStdLock hold(x->lock);
    x->camera_present = camera != nullptr;
}

void destroy(mf_context* context, mf_object* object) {
    video_io* x = io_of(object);
    if (!x) return;
    // Cleared first, so from here on io_of answers null and the object's other entries do nothing.
    mf_object_set_context(object, nullptr);
    // The camera first: once it is gone no frame callback runs.
    camera_windows_destroy(x->camera);
    set_camera(x, nullptr);
    // Must go before the delete below, because the notifier holds x as its callback argument.
    hotswap_notify_destroy(x->notifier);
    bool connected = x->input.connected_to != nullptr;
    {
        VnStdLock hold(x->lock);
        for (const std::unique_ptr<output_entry>& e : x->outputs)
            connected |= e->connection.connected_to != nullptr;
    }
    if (connected) {
        // A peer's record still points at ours: keep the (idle) records
        // rather than leave the peer a freed one.
        mf_errorf(context, x->handle, "video_io destroyed while connected.");
        return;
    }
    mf_video_input_connection_release(&x->input);
    {
        VnStdLock hold(x->lock);
        for (const std::unique_ptr<output_entry>& e : x->outputs)
            mf_video_output_connection_release(&e->connection);
        x->outputs.clear();
    }
    {
        VnStdLock hold(x->display_lock);
        x->display.reset();
    }
    x->marker = MEDIA_MARKER_POISON;
    delete x;
}

// The index is ignored: the object has one input, the display, and each index leads to it.
mf_video_input_connection* get_input(mf_context*, mf_object* object, uint16_t) {
    video_io* x = io_of(object);
    return x ? &x->input : nullptr;
}

// An output comes into being when its index is first asked for, and later calls with that index
// get the same record. Entries stay until destroy, even when disconnected.
mf_video_output_connection* get_output(mf_context*, mf_object* object, uint16_t index) {
    video_io* x = io_of(object);
    if (!x) return nullptr;
    VnStdLock hold(x->lock);
    for (const std::unique_ptr<output_entry>& e : x->outputs) {
        if (e->index == index) return &e->connection;
    }
    std::unique_ptr<output_entry> e(new (std::nothrow) output_entry);
    if (!e) return nullptr;
    e->index = index;
    e->owner = x;
    mf_video_output_connection_init(&e->connection);
    e->connection.change = output_changing;
    e->connection.change_user = e.get();
    // Newest first, which is also the order in which deliver calls the consumers. The raw pointer
    // for change_user was taken before the move and stays valid, since only the ownership moves.
    x->outputs.push_front(std::move(e));
    return &x->outputs.front()->connection;
}

// --- enumeration, periodic ----------------------------------------------------------

void enumerate(video_io* x) {
    ensure_backend();
    // Set before the result is known, so select_input does not repeat the enumeration when no
    // device was found. Later changes arrive through the hot-swap flag or an explicit message.
    x->enumerated = true;
    std::vector<camera_device_info> devices(max_cameras);
    const int count = camera_windows_enumerate_devices(devices.data(), max_cameras);
    if (count <= 0) {
        const char text[] = "CameraDeviceEnumeration\nDevice 0/0\n";
        mf_report_overflow_check(x->context, sizeof text - 1, "CameraDeviceEnumeration");
        mf_send_report(x->context, x->handle, text);
        // Stays raised for a long time at level 2; an enumeration that does find a device sets the
        // same condition to level 0 below.
        media_diagnostics_set(x->handle, MEDIA_DIAG_NO_CAMERA, 2, 0, no_camera_ms);
        return;
    }
    media_diagnostics_set(x->handle, MEDIA_DIAG_NO_CAMERA, 0, 0, 500);
    // The count can be larger than the array. With 10 devices, 8 are reported, each as "Device
    // i/10", so the reader of the report can tell that some are not listed.
    const int listed =
        count < static_cast<int>(max_cameras) ? count : static_cast<int>(max_cameras);
    std::vector<char> buffer(16384);
    char* const text = buffer.data();
    const size_t size = buffer.size();
    for (int i = 0; i < listed; ++i) {
        const camera_device_info& d = devices[static_cast<size_t>(i)];
        int used = vn_snprintf(text, size,
                               "CameraDeviceEnumeration\nDevice %d/%d\nName %s\nFriendlyName %s\n",
                               i, count, d.name, d.friendly_name);
        for (uint32_t r = 0; r < d.resolution_count && r < CAMERA_MAX_RESOLUTIONS; ++r) {
            const camera_resolution_entry& e = d.resolutions[r];
            // One decimal is made with whole numbers and cut, not rounded: 29.97 becomes 299 and
            // is written as "29.9".
            const int tenths = static_cast<int>(e.frame_rate * 10);
            const int other = e.source_width != e.width || e.source_height != e.height;
            // Stops once the text is full; going on would make size - used wrap around and hand
            // vn_snprintf a false amount of room.
            if (used < 0 || static_cast<size_t>(used) >= size) break;
            used += vn_snprintf(text + used, size - static_cast<size_t>(used),
                                "Resolution %d,%d,%d.%d,%d\n", e.width, e.height, tenths / 10,
                                tenths % 10, other);
        }
        mf_report_overflow_check(x->context, static_cast<uint32_t>(used),
                                 "CameraDeviceEnumeration");
        mf_send_report(x->context, x->handle, text);
    }
}

void measure(video_io* x, uint64_t now) {
    uint32_t frames = 0;
    bool camera_present = false, muted = false;
    {
        VnStdLock hold(x->lock);
        // Read and reset in one lock hold, so a frame arriving at the same moment is counted in
        // exactly one measurement.
        frames = x->frames;
        x->frames = 0;
        camera_present = x->camera_present;
        muted = x->muted;
    }
    const mf_video_io_measurement m =
        mf_video_io_measure(frames, now - x->last_measure_time, camera_present, muted, &x->counts);
    char text[64];
    vn_snprintf(text, sizeof text, "video_io: cam %f fps\n", static_cast<double>(m.frame_rate));
    media_debug_set_text(debug_slot, text);
    media_diagnostics_set(x->handle, MEDIA_DIAG_CAMERA_MUTED, m.muted.level, m.muted.value,
                          m.muted.duration_ms);
    media_diagnostics_set(x->handle, MEDIA_DIAG_CAMERA_LOW_FRAMERATE, m.low_fps.level,
                          m.low_fps.value, m.low_fps.duration_ms);
    x->last_measure_time = now;
}

uint64_t periodic(mf_context* context, mf_object* object, uint64_t) {
    video_io* x = io_of(object);
    if (!x) return periodic_ticks;
    mf_object_set_activity(object, "video io periodic");
    const uint64_t now = media_time_90khz();
    // The comparison is strict: with runs exactly 45000 ticks apart, the second, at 90000, does
    // not measure and the third, at 135000, does. The real elapsed time is passed on, so the
    // uneven spacing does not distort the rate.
    if (now - x->last_measure_time > measure_ticks) measure(x, now);
    if (x->camera) {
        const float available = mf_get_cpu_available_smoothed(context);
        const float rating = mf_get_cpu_rating(context);
        if (x->diagnostics) {
            const mf_video_io_condition c = mf_video_io_cpu_condition(available);
            media_diagnostics_set(x->handle, MEDIA_DIAG_LOW_CPU, c.level, c.value, c.duration_ms);
        }
        uint32_t camera_bit_rate = 0;
        {
            // The two values are exchanged under the lock and the camera is called after its
            // release. Calling camera_windows_reselect inside this block could deadlock with a
            // running frame callback.
            VnStdLock hold(x->lock);
            x->cpu_available = available;
            camera_bit_rate = x->camera_bit_rate;
        }
        camera_windows_reselect(x->camera, camera_bit_rate, rating,
                                mf_video_io_stuck(x->counts.zero_rate));
    }
    // Reads and clears the flag in one step before enumerating, so a device change that comes
    // during the enumeration sets it again and is handled at the next run.
    if (x->reenumerate.exchange(false)) enumerate(x);
    return periodic_ticks;
}

// --- messages -------------------------------------------------------------------

void open_output(video_io* x, const mf_video_io_message& m) {
    VnStdLock hold(x->display_lock);
    // The first display stays until the object is destroyed; a later message does not resize or
    // replace it.
    if (x->display) return;
    uint32_t width = m.u32(MF_VIO_P_WIDTH), height = m.u32(MF_VIO_P_HEIGHT);
    if (width > MF_VIO_MAX_SIDE || height > MF_VIO_MAX_SIDE) {
        mf_errorf(x->context, x->handle, "video_io: output size %ux%u is out of range.", width,
                  height);
        width = height = 0;
    }
    // One side alone is no size, so 640x0 is opened as 0x0, the same as a message that gives none
    // or one out of range.
    if (width == 0 || height == 0) width = height = 0;
    const int w = static_cast<int>(width), h = static_cast<int>(height);
    x->display =
        x->platform.display ? x->platform.display(m.argument, w, h) : createHeadlessDisplay(w, h);
}

void select_input(video_io* x, const mf_video_io_message& m) {
    mf_object_set_activity(x->object, "video io set input");
    // The size policy chooses among the devices of the last enumeration.
    if (!x->enumerated) enumerate(x);
    bool muted = false;
    {
        VnStdLock hold(x->lock);
        // Without the parameter the earlier mute state stays, including one set by an input
        // control message before there was a camera.
        if (m.has(MF_VIO_P_MUTED)) x->muted = m.yes(MF_VIO_P_MUTED);
        muted = x->muted;
    }
    // A camera that already exists is kept and only pointed at the new device. The settings below
    // are repeated for that case, as such a camera was created with the values of an earlier
    // message.
    if (!x->camera) set_camera(x, camera_windows_create(x, frame_callback, muted));
    if (!x->camera) return;
    uint32_t camera_bit_rate = 0;
    {
        VnStdLock hold(x->lock);
        camera_bit_rate = x->camera_bit_rate;
    }
    camera_windows_set_preferences(x->camera, &x->preferences);
    camera_windows_mute(x->camera, muted);
    camera_windows_set_output(x->camera, x->diagnostics, x->handle);
    camera_windows_set_device(x->camera, m.argument[0] ? m.argument : "default");
    camera_windows_reselect(x->camera, camera_bit_rate, mf_get_cpu_rating(x->context), false);
}

void input_control(video_io* x, const mf_video_io_message& m) {
    const bool muted = m.yes(MF_VIO_P_MUTED);
    {
        VnStdLock hold(x->lock);
        // The flag changes before the camera is told, so a camera frame that arrives in between is
        // already replaced by a black one. Without a camera the state is just remembered for
        // select_input.
        x->muted = muted;
    }
    if (!x->camera) return;
    camera_windows_mute(x->camera, muted);
    // The consumers see the mute at once, not at the next camera frame.
    if (muted) frame_callback(x, nullptr);
}

void force_size_hint(video_io* x, const mf_video_io_message& m) {
    uint32_t width = m.u32(MF_VIO_P_WIDTH), height = m.u32(MF_VIO_P_HEIGHT);
    // Both sides are checked before anything is stored, so one bad side leaves the whole earlier
    // setting, including the enabled state, as it was.
    const bool bad = (m.has(MF_VIO_P_WIDTH) && width > MF_VIO_MAX_SIDE) ||
                     (m.has(MF_VIO_P_HEIGHT) && height > MF_VIO_MAX_SIDE);
    if (bad) {
        mf_errorf(x->context, x->handle, "video_io: forced size %ux%u is out of range.", width,
                  height);
        return;
    }
    VnStdLock hold(x->lock);
    // Each parameter applies by itself: sizes can be stored first and switched on later, and
    // "enabled" alone brings back the sizes stored before.
    if (m.has(MF_VIO_P_ENABLED)) x->forced = m.yes(MF_VIO_P_ENABLED);
    if (m.has(MF_VIO_P_WIDTH)) x->forced_width = width;
    if (m.has(MF_VIO_P_HEIGHT)) x->forced_height = height;
}

// The capture backends offer no camera controls: the request is traced.
void camera_control(video_io* x, const mf_video_io_message& m) {
    if (!x->camera) return;
    const mf_video_io_camera_control c = mf_video_io_control_record(m);
    vn_debugout_write("cam control", static_cast<uint32_t>(c.zoom), static_cast<uint32_t>(c.pan),
                      static_cast<uint32_t>(c.tilt), c.face_tracking_on);
}

void apply(video_io* x, const mf_video_io_message& m) {
    switch (m.kind) {
        case MF_VIO_OUTPUT:
            open_output(x, m);
            break;
        case MF_VIO_INPUT:
            select_input(x, m);
            break;
        case MF_VIO_INPUT_OFF: {
            // The camera is marked absent before it is destroyed, so deliveries that start
            // meanwhile give the consumers no picture. The destroy runs without the lock because
            // it may wait for a frame callback that needs it.
            camera_windows* camera = x->camera;
            set_camera(x, nullptr);
            camera_windows_destroy(camera);
            break;
        }
        case MF_VIO_ENUMERATE_DEVICES:
            enumerate(x);
            break;
        case MF_VIO_INPUT_CONTROL:
            input_control(x, m);
            break;
        case MF_VIO_PROPERTY_PAGE:
            if (x->camera)
                mf_errorf(x->context, x->handle, "video_io: the camera has no property pages.");
            break;
        case MF_VIO_DIAGNOSTICS:
            // Takes effect in periodic at the next run, but the camera gets the new value only
            // with the next input message.
            x->diagnostics = m.yes(MF_VIO_P_ENABLED);
            break;
        case MF_VIO_RESOLUTION_CONTROL:
            // The preferences are stored even when there is no camera; select_input hands them
            // over once one is made.
            mf_video_io_apply_resolution_control(m, &x->preferences, {x, send_error});
            if (x->camera) camera_windows_set_preferences(x->camera, &x->preferences);
            break;
        case MF_VIO_CAMERA_CONTROL:
            camera_control(x, m);
            break;
        case MF_VIO_FORCE_SIZE_HINT:
            force_size_hint(x, m);
            break;
        default:
            break;
    }
}

void message(mf_context* context, mf_object* object, char* text, uint32_t, mf_data_block*) {
    video_io* x = io_of(object);
    const mf_object_handle_t handle = mf_object_get_handle(object);
    if (!x) return;
    mf_object_set_activity(object, "video io message");
    mf_video_io_message m;
    // The parser reports faulty parameters through send_error, which needs x; that is why the
    // object is looked up before the text is parsed.
    mf_video_io_parse(text, {x, send_error}, &m);
    vn_debugout_write("mf video io msg", static_cast<uint32_t>(m.kind), 0, 0, 0);
    if (m.kind == MF_VIO_UNKNOWN) {
        mf_errorf(context, handle, "Unrecognised video I/O message\n");
        return;
    }
    apply(x, m);
    vn_debugout_write("mf video io msg ok", static_cast<uint32_t>(m.kind), 0, 0, 0);
}

}  // namespace video_io_object

void mf_video_io_set_platform(const mf_video_io_platform& platform) {
    using namespace video_io_object;
    if (platform.camera) {
        camera_windows_set_backend(platform.camera);
        // Keeps ensure_backend from putting the V4L2 backend over the one just installed. A
        // platform without a camera table leaves that choice open.
        backend_installed.store(true);
    }
    VnStdLock hold(platform_lock);
    // Replaces the settings as a whole: a display or hotswap entry left null returns to the
    // built-in default for objects created from now on.
    platform_setting() = platform;
    platform_setting().camera = nullptr;  // the table was copied by the camera
}

// Kind video, priority 5, no notify after run; 3000 ticks between notify
// wake-ups.
const mf_object_call_table mf_video_io_call_table = {
    "video_io",
    0x005,
    3000,
    video_io_object::message,
    nullptr,
    nullptr,
    nullptr,
    video_io_object::periodic,
    nullptr,
    video_io_object::create,
    video_io_object::destroy,
    nullptr,
    nullptr,
    video_io_object::get_output,
    video_io_object::get_input,
    MF_KIND_VIDEO,
};

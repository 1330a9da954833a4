/*
 * Buffers video surfaces between arrival and display, in 90 kHz ticks. add queues a reference with
 * its arrival time and learns the frame interval. get turns an output time into a sample time
 * through offset, takes the surfaces that are due out of the queue and returns a reference to the
 * newest of them, or to the held one again. The fill level and lip-sync error feed the jitter
 * buffer, whose decisions move offset. The state is guarded by one lock, and dropped references
 * are destroyed after it is left.
 */
#include "media/video/surface_retiming_fifo/surface_retiming_fifo.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/video_jitter_buffer.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/graph/graph.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

constexpr uint32_t kMflagWallClock = 0x400;
constexpr uint32_t kMflagLipsync = 0x800;
constexpr int64_t kFrame2997 = 3003;
constexpr int64_t kDiscontinuity = 360000;  // 4 s
constexpr int64_t kAgeOut = 45000;          // 0.5 s
// 2 s: a fill level beyond this on either side of zero resets the FIFO.
constexpr int64_t kBadFill = 180000;
constexpr int64_t kStep = 1350;  // 15 ms
constexpr int kOverflowReset = 128;

// References to give up once the FIFO's lock is left.
struct Releases {
    // add checks no bound, so the list must hold all that one locked call can drop: at most a full
    // queue and the held surface.
    videosurface* list[2 * RETIMING_FIFO_MAX_SURF + 2] = {};
    int n = 0;
    void add(videosurface* s) {
        if (s) list[n++] = s;
    }
    // Locals are destroyed in reverse order, so a Releases must be declared before the VnStdLock:
    // the lock is then left first.
    ~Releases() {
        for (int i = 0; i < n; ++i) videosurface_destroy(list[i]);
    }
};

}  // namespace

struct surface_retiming_fifo {
    media_block_allocator* allocator;  // the block this record lives in came from it
    uint32_t marker = RETIMING_FIFO_MARKER_VALUE;
    VnStdMutex lock;
    // Slots 0 to num_surf - 1 are filled in order of arrival and each owns one reference; arrival
    // moves in step with surf.
    int num_surf VN_GUARDED_BY(lock) = 0;
    videosurface* surf[RETIMING_FIFO_MAX_SURF] VN_GUARDED_BY(lock) = {};
    int64_t arrival[RETIMING_FIFO_MAX_SURF] VN_GUARDED_BY(lock) = {};
    // Repeated by gets until a newer surface is taken. It owns a reference apart from the queue's,
    // as the first surface added can be both held and queued.
    videosurface* held VN_GUARDED_BY(lock) = nullptr;
    int64_t held_arrival VN_GUARDED_BY(lock) = 0;
    // Sample time minus output time. Raising it makes surfaces due sooner and so shortens the
    // delay.
    int64_t offset VN_GUARDED_BY(lock) = 0;
    int64_t last_sample_time VN_GUARDED_BY(lock) = 0;
    int64_t last_add_time VN_GUARDED_BY(lock) = 0;
    uint32_t last_source VN_GUARDED_BY(lock) = 0;
    int overflow_count VN_GUARDED_BY(lock) = 0;
    int catch_up_count VN_GUARDED_BY(lock) = 0;
    uint32_t added_total VN_GUARDED_BY(lock) = 0;
    uint32_t samples_since_reset VN_GUARDED_BY(lock) = 0;
    uint32_t gets_since_reset VN_GUARDED_BY(lock) = 0;
    int64_t last_get_time VN_GUARDED_BY(lock) = 0;
    int64_t last_jb_update VN_GUARDED_BY(lock) = 0;
    int64_t last_taken_sample VN_GUARDED_BY(lock) = 0;
    int64_t last_returned_sample VN_GUARDED_BY(lock) = 0;
    int64_t pending_adjustment VN_GUARDED_BY(lock) = 0;
    int64_t uncompensated_error VN_GUARDED_BY(lock) = 0;
    bool added_since_reset VN_GUARDED_BY(lock) = false;
    bool timing_reset_pending VN_GUARDED_BY(lock) = true;
    bool irregular_previous VN_GUARDED_BY(lock) = false;
    bool irregular_now VN_GUARDED_BY(lock) = false;
    float lipsync_error VN_GUARDED_BY(lock) = 0;
    float lipsync_min VN_GUARDED_BY(lock) = 2000;
    float lipsync_max VN_GUARDED_BY(lock) = -2000;
    int64_t frame_interval VN_GUARDED_BY(lock) = kFrame2997;
    int64_t smoothed VN_GUARDED_BY(lock) = 3000;
    int64_t window_min VN_GUARDED_BY(lock) = 90000;
    int64_t running_min VN_GUARDED_BY(lock) = 90000;
    int64_t slack VN_GUARDED_BY(lock) = 0;
    video_jitter_buffer jb VN_GUARDED_BY(lock) = {};
    media_event_trace trace VN_GUARDED_BY(lock) = {};
    char name[32] = {};
};

namespace {

// The name is passed first, so every format starts with %s, and at least one more argument must be
// given. The callback runs with the FIFO's lock held.
#define RF_TRACE(f, format, ...)                                                       \
    do {                                                                               \
        if ((f)->trace.callback)                                                       \
            (f)->trace.callback((f)->trace.user, (f)->trace.handle, format, (f)->name, \
                                __VA_ARGS__);                                          \
    } while (0)

void checkMarker(const surface_retiming_fifo* f) {
    vn_media_assert(f && f->marker == RETIMING_FIFO_MARKER_VALUE,
                    "f->marker==RETIMING_FIFO_MARKER_VALUE");
}

int64_t now90() {
    return static_cast<int64_t>(media_time_90khz());
}

// Empties the queue but leaves held, so gets can go on repeating a picture. timing true makes the
// next get that finds a queued surface set offset afresh; false keeps the present offset.
void resetLocked(surface_retiming_fifo* f, const char* reason, bool timing, Releases* out)
    VN_REQUIRES(f->lock) {
    RF_TRACE(f, "%s surf_retiming_fifo reset [%s]", reason);
    for (int i = 0; i < f->num_surf; ++i) {
        out->add(f->surf[i]);
        f->surf[i] = nullptr;
    }
    f->num_surf = 0;
    f->added_since_reset = false;
    f->gets_since_reset = 0;
    f->samples_since_reset = 0;
    f->irregular_previous = f->irregular_now = false;
    f->window_min = f->running_min = 90000;
    f->smoothed = 3000;
    f->timing_reset_pending = timing;
}

// The interval statistics of one added sample d ticks after the last (k
// samples since the reset before it).
void intervalSample(surface_retiming_fifo* f, int64_t d, uint32_t k) VN_REQUIRES(f->lock) {
    f->window_min = std::min(f->window_min, d);
    f->running_min = std::min(f->running_min, d);
    const bool windowEnd = k % 32 == 0;
    if (windowEnd) {
        if (f->irregular_previous != f->irregular_now) {
            RF_TRACE(f, "%s surf_retiming_fifo samp irreg %d", static_cast<int>(f->irregular_now));
        }
        // Keeping only the window just ended lets the minimum rise again when the frame rate
        // drops.
        f->window_min = f->running_min;
        f->running_min = 90000;
        f->irregular_previous = f->irregular_now;
        f->irregular_now = false;
    }
    // With a minimum of 3000, a gap of 6000 leaves 0 and passes as a missing frame; 4500 leaves
    // 1500 and is irregular.
    if (k > 31 && d % f->window_min > 10) {
        RF_TRACE(f, "%s surf_retiming_fifo samp now irreg (%d %d %d)", static_cast<int>(k),
                 static_cast<int>(d), static_cast<int>(f->window_min));
        // Setting both flags makes this count at once and last past the next window end, where
        // irregular_previous is copied from irregular_now.
        f->irregular_previous = f->irregular_now = true;
    }
    int64_t& s = f->smoothed;
    if (k < 2) {
        s = d;
    } else if (k < 8) {
        s = (7 * s + d + 3) >> 3;
    } else if (k < 64) {
        // Falls are followed faster than rises: from 3000, a d of 2920 gives 2990, while it takes
        // 3320 to reach 3010.
        s = d < s ? (7 * s + d + 3) >> 3 : (31 * s + d + 16) >> 5;
    } else {
        s = d < s ? (127 * s + d + 64) >> 7 : (255 * s + d + 128) >> 8;
    }
    if (windowEnd) {
        // A regular stream uses its least interval, which missing frames do not raise; an
        // irregular one uses the average and a wider slack, 2000 instead of 750 for an average of
        // 3000.
        f->frame_interval = f->irregular_previous ? s : f->window_min;
        f->slack = f->irregular_previous ? 2 * s / 3 : s / 4;
    }
}

void addLocked(surface_retiming_fifo* f, videosurface* s, Releases* out) VN_REQUIRES(f->lock) {
    const int64_t sample = static_cast<int64_t>(s->timestamp);
    const int64_t now = now90();
    // Puts the target the wanted delay behind this sample. With sample 900000, last get 500000 and
    // 4500 ticks wanted, offset becomes 395500, and a get at 500000 aims at 895500.
    if (f->pending_adjustment && f->last_get_time) {
        f->offset = sample - f->last_get_time - f->pending_adjustment;
        f->pending_adjustment = 0;
    }
    f->added_since_reset = true;
    if (!f->held) {
        f->held = videosurface_reference(s);
        f->held_arrival = now;
    }
    if (s->source_id != f->last_source) resetLocked(f, "SSRC change", true, out);
    // Compared as unsigned, a step backwards becomes a huge value, so one test catches both it and
    // a jump of more than 4 s.
    if (f->samples_since_reset && static_cast<uint64_t>(sample - f->last_sample_time) >
                                      static_cast<uint64_t>(kDiscontinuity)) {
        resetLocked(f, "added sample time discontinuity", true, out);
    }
    // A full queue refuses the new surface and keeps the old ones. More than 128 refusals since
    // the last take empty the queue, and even then this surface is dropped.
    if (f->num_surf == RETIMING_FIFO_MAX_SURF) {
        if (++f->overflow_count > kOverflowReset) resetLocked(f, "overflow count", false, out);
        return;
    }
    f->surf[f->num_surf] = videosurface_reference(s);
    f->arrival[f->num_surf++] = now;
    if (f->samples_since_reset) {
        const int64_t d = static_cast<int32_t>(static_cast<uint32_t>(sample) -
                                               static_cast<uint32_t>(f->last_sample_time));
        // Repeated time stamps and gaps of 0.2 s or more are left out of the statistics; a d of 0
        // would also make intervalSample divide by zero.
        if (d >= 1 && d <= 17999) intervalSample(f, d, f->samples_since_reset);
    }
    f->last_sample_time = sample;
    f->last_source = s->source_id;
    f->last_add_time = now;
    ++f->samples_since_reset;
    ++f->added_total;
}

// How many queued surfaces a get at target consumes.
int surfacesToTake(surface_retiming_fifo* f, int64_t target, bool immediate) VN_REQUIRES(f->lock) {
    if (!immediate) {
        // Takes up to the last surface that is due, skipping older ones. Only the first gets
        // slack: with target 10000 and slack 750, stamps 10700 and 13700 give 1.
        int n = 0;
        for (int i = 0; i < f->num_surf; ++i) {
            const int64_t limit = i == 0 ? f->slack : 0;
            if (static_cast<int64_t>(f->surf[i]->timestamp) - target <= limit) n = i + 1;
        }
        return n;
    }
    // Immediate mode ignores target and takes one surface a call. The fifth such call in a row
    // with more than one queued takes two; with four or more queued, all but one are taken.
    int n = f->num_surf > 0 ? 1 : 0;
    f->catch_up_count = f->num_surf > 1 ? f->catch_up_count + 1 : 0;
    if (f->catch_up_count > 4) {
        n = 2;
        f->catch_up_count = 0;
    }
    if (f->num_surf >= 4) n = f->num_surf - 1;
    return n;
}

// n must be from 1 to num_surf. The queue's reference to the last surface taken passes to held;
// the skipped ones are released.
void takeSurfaces(surface_retiming_fifo* f, int n, Releases* out) VN_REQUIRES(f->lock) {
    out->add(f->held);
    f->held = f->surf[n - 1];
    f->held_arrival = f->arrival[n - 1];
    f->overflow_count = 0;
    for (int i = 0; i < n - 1; ++i) out->add(f->surf[i]);
    for (int i = n; i < f->num_surf; ++i) {
        f->surf[i - n] = f->surf[i];
        f->arrival[i - n] = f->arrival[i];
    }
    for (int i = f->num_surf - n; i < f->num_surf; ++i) f->surf[i] = nullptr;
    f->num_surf -= n;
}

void measureLipsync(surface_retiming_fifo* f, const videosurface* s, bool immediate)
    VN_REQUIRES(f->lock) {
    // NTP time counts 2^32 units a second, so 2147483648 units are 500 ms. The signed difference
    // is positive when the surface's time is still to come.
    const int64_t ntpDelta = static_cast<int64_t>(s->ntp_time - media_ntp_time_now());
    const float error = static_cast<float>(static_cast<double>(ntpDelta) / 4294967296.0 * 1000.0);
    graph_add_point("vrf lipsync error", nullptr, error, 19, 20);
    f->lipsync_min = std::min(f->lipsync_min, error);
    f->lipsync_max = std::max(f->lipsync_max, error);
    // In immediate mode controlDelay is not run, so the error is reported with the surface instead
    // of being fed to the jitter buffer.
    f->lipsync_error = immediate ? 0.0f : error;
    f->uncompensated_error = immediate ? static_cast<int64_t>(error) : 0;
}

void controlDelay(surface_retiming_fifo* f, int64_t now, int32_t fill, bool changed, bool mapped)
    VN_REQUIRES(f->lock) {
    // now is the output time given to get, not the clock; the lower limit covers output times that
    // step back.
    const float elapsed =
        std::clamp(static_cast<float>(now - f->last_jb_update) / 90.0f, 0.0f, 2000.0f);
    if (changed || elapsed > 1500.0f) {
        video_jitter_buffer_update(&f->jb, static_cast<float>(fill) / 90.0f, elapsed,
                                   f->lipsync_error, mapped);
        f->last_jb_update = now;
    }
    // A decision is carried out only once state_count reaches 2; the return to VJB_STEADY below
    // keeps it from being applied twice.
    if (f->jb.state == VJB_STEADY || f->jb.state_count < 2) return;
    const double fillMs = fill / 90.0;
    if (f->jb.state == VJB_RESET) {
        f->pending_adjustment = static_cast<int64_t>(f->jb.new_target * 90.0f);
        RF_TRACE(f, "%s surf_retiming_fifo reset JB; size %f",
                 static_cast<double>(f->jb.new_target));
    } else if (f->jb.state == VJB_LOWER) {
        RF_TRACE(f, "%s surf_retiming_fifo JB reduce; %4.1f->%4.1f", fillMs, fillMs - 15.0);
        // A later target makes surfaces due 15 ms sooner: a fill of 9000 ticks, 100 ms, falls to
        // 85 ms.
        f->offset += kStep;
    } else {
        RF_TRACE(f, "%s surf_retiming_fifo JB increase; %4.1f->%4.1f", fillMs, fillMs + 15.0);
        f->offset -= kStep;
    }
    f->jb.state = VJB_STEADY;
}

videosurface* getLocked(surface_retiming_fifo* f, int64_t t, int* is_new, bool immediate,
                        Releases* out) VN_REQUIRES(f->lock) {
    const int64_t now = now90();
    if (f->held) videosurface_validate(f->held);
    // With no adds kept since a reset, a held surface that arrived more than 0.5 s ago is dropped
    // rather than repeated without end.
    if (!f->added_since_reset && f->held && now - f->held_arrival > kAgeOut) {
        out->add(f->held);
        f->held = nullptr;
    }
    ++f->gets_since_reset;
    bool resetNow = false;
    if (f->timing_reset_pending) {
        RF_TRACE(f, "%s surf_retiming_fifo timing reset", "");
        // offset cannot be set without a queued time stamp, so the reset stays pending and the
        // held surface is repeated.
        if (f->num_surf == 0) {
            if (is_new) *is_new = 0;
            return f->held ? videosurface_reference(f->held) : nullptr;
        }
        f->last_jb_update = t - kFrame2997;
        f->timing_reset_pending = false;
        // Starts two 29.97 Hz frames, about 67 ms, behind the first queued surface: with stamp
        // 900000 and t 500000, offset is 393994 and the target 893994.
        f->offset = static_cast<int64_t>(f->surf[0]->timestamp) - t - 2 * kFrame2997;
        resetNow = true;
    }
    const int64_t target = t + f->offset;
    const int n = surfacesToTake(f, target, immediate);
    if (n > 0) takeSurfaces(f, n, out);
    videosurface* result = f->held ? videosurface_reference(f->held) : nullptr;
    if (is_new) *is_new = (resetNow || n > 0) ? 1 : 0;
    bool changed = false;
    if (result) {
        f->last_taken_sample = static_cast<int64_t>(result->timestamp);
        changed = f->last_taken_sample != f->last_returned_sample;
        f->last_returned_sample = f->last_taken_sample;
    }
    const bool mapped = result && (result->mflags & kMflagWallClock);
    if (changed && mapped) measureLipsync(f, result, immediate);
    int32_t fill = 0;
    if (result) {
        // Between adds the target moves on while last_sample_time stands still; the time since the
        // last add evens this out. Newest sample 900000, target 895500 and an add 900 ticks ago
        // give 5400, or 60 ms.
        int64_t level = f->last_sample_time - target;
        if (f->added_total) level += now - f->last_add_time;
        fill = static_cast<int32_t>(level);
    }
    if (fill < -kBadFill || fill > kBadFill) resetLocked(f, "bad fifo size", true, out);
    graph_add_point("vrf fifo size", nullptr, static_cast<float>(fill) / 90.0f, 19, 20);
    if (!immediate) controlDelay(f, t, fill, changed, mapped);
    if (result) {
        result->mflags |= kMflagLipsync;
        result->lipsync_error = f->uncompensated_error;
    }
    return result;
}

}  // namespace

surface_retiming_fifo* surface_retiming_fifo_create(media_block_allocator* allocator,
                                                    const char* name) {
    vn_media_assert(allocator != nullptr, "block_allocator!=0");
    void* block = media_block_alloc(allocator, sizeof(surface_retiming_fifo));
    if (!block) return nullptr;
    // The record is built inside the allocator's block, so destroy has to call the destructor
    // itself before freeing the block.
    auto* f = new (block) surface_retiming_fifo;
    f->allocator = allocator;
    snprintf(f->name, sizeof f->name, "%s", name ? name : "");
    VnStdLock hold(f->lock);
    video_jitter_buffer_init(&f->jb, 15.0f, 20.0f);
    return f;
}

void surface_retiming_fifo_destroy(surface_retiming_fifo* f) {
    if (!f) return;
    vn_media_assert(f->marker != RETIMING_FIFO_MARKER_DEAD, "f->marker!=RETIMING_FIFO_MARKER_DEAD");
    checkMarker(f);
    {
        // This scope ends before the destructor runs, as the mutex must be unlocked before it is
        // destroyed.
        Releases out;
        VnStdLock hold(f->lock);
        for (int i = 0; i < f->num_surf; ++i) out.add(f->surf[i]);
        out.add(f->held);
        f->num_surf = 0;
        f->held = nullptr;
    }
    f->marker = RETIMING_FIFO_MARKER_DEAD;
    media_block_allocator* allocator = f->allocator;
    f->~surface_retiming_fifo();
    media_block_free(allocator, f);
}

void surface_retiming_fifo_add(surface_retiming_fifo* f, videosurface* s) {
    checkMarker(f);
    vn_media_assert(f->marker != RETIMING_FIFO_MARKER_DEAD, "f->marker!=RETIMING_FIFO_MARKER_DEAD");
    if (!s) return;
    Releases out;
    VnStdLock hold(f->lock);
    addLocked(f, s, &out);
}

// The caller owns the returned reference; the result is null while nothing is held. is_new may be
// null.
videosurface* surface_retiming_fifo_get(surface_retiming_fifo* f, int64_t output_time, int* is_new,
                                        int immediate) {
    checkMarker(f);
    Releases out;
    VnStdLock hold(f->lock);
    f->last_get_time = output_time;
    return getLocked(f, output_time, is_new, immediate != 0, &out);
}

void surface_retiming_fifo_flush(surface_retiming_fifo* f) {
    checkMarker(f);
    Releases out;
    VnStdLock hold(f->lock);
    resetLocked(f, "Flush", false, &out);
}

void surface_retiming_fifo_set_min_delay(surface_retiming_fifo* f, int ticks) {
    checkMarker(f);
    VnStdLock hold(f->lock);
    video_jitter_buffer_set_min_delay(&f->jb, static_cast<float>(ticks) / 90.0f);
}

void surface_retiming_fifo_set_max_delay(surface_retiming_fifo* f, int ticks) {
    checkMarker(f);
    VnStdLock hold(f->lock);
    video_jitter_buffer_set_max_delay(&f->jb, static_cast<float>(ticks) / 90.0f);
}

// In ticks: 3003 until a 32-sample window first closes, and a reset does not put it back.
int surface_retiming_fifo_frame_interval(surface_retiming_fifo* f) {
    VnStdLock hold(f->lock);
    return static_cast<int>(f->frame_interval);
}

int surface_retiming_fifo_slack(surface_retiming_fifo* f) {
    VnStdLock hold(f->lock);
    return static_cast<int>(f->slack);
}

int surface_retiming_fifo_count(surface_retiming_fifo* f) {
    checkMarker(f);
    VnStdLock hold(f->lock);
    return f->num_surf;
}

int surface_retiming_fifo_write_stats(surface_retiming_fifo* f, char* buffer, size_t length) {
    checkMarker(f);
    if (!buffer || length == 0) return 0;
    buffer[0] = 0;
    VnStdLock hold(f->lock);
    if (f->added_total == 0) return 0;
    int n = snprintf(buffer, length, "BMF: CNT %u LS %d (ERR %d->%d) UNCOMP %d\n", f->added_total,
                     static_cast<int>(f->lipsync_error), static_cast<int>(f->lipsync_min),
                     static_cast<int>(f->lipsync_max), static_cast<int>(f->uncompensated_error));
    // snprintf returns the length it wanted, which can exceed the buffer. With length 16 and 60
    // wanted, n becomes 15 and one byte is left for the next print.
    n = std::clamp(n, 0, static_cast<int>(length) - 1);
    n += video_jitter_buffer_print(&f->jb, buffer + n, length - static_cast<size_t>(n));
    // Each report gives the extremes since the one before.
    f->lipsync_min = 2000;
    f->lipsync_max = -2000;
    return std::min(n, static_cast<int>(length) - 1);
}

int surface_retiming_fifo_write_jitter_report(surface_retiming_fifo* f, char* buffer,
                                              size_t length) {
    checkMarker(f);
    if (!buffer || length == 0) return 0;
    VnStdLock hold(f->lock);
    return video_jitter_buffer_report(&f->jb, buffer, length, true);
}

void surface_retiming_fifo_set_trace(surface_retiming_fifo* f, const media_event_trace* trace) {
    VnStdLock hold(f->lock);
    // Null clears the callback, which turns RF_TRACE off.
    f->trace = trace ? *trace : media_event_trace{};
}

// The video_bitmapifier framework object: the last object of a received
// video path. Surfaces arrive on the producer's worker, are converted to a
// format the display wants and queued in a retiming FIFO; the display's
// thread fetches the one due through mf_video_bitmapifier_get_surface.
// Messages and reports run on the object's worker. One lock per object
// serialises them; conversion and FIFO insertion happen outside it.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_diagnostics.h"
#include "media/media_common/media_time.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_helper.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/pipes/mf_pipe_wire.h"
#include "media/media_framework/video_objects/mf_video_objects.h"
#include "media/media_framework/video_objects/src/mf_video_bitmapifier_message.h"
#include "media/media_framework/video_objects/src/mf_video_objects_internal.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/graph/graph.h"
#include "media/video/surface_retiming_fifo/surface_retiming_fifo.h"
#include "platform/annotations/annotated_mutex.h"

namespace bitmapifier_object {

enum : uint32_t {
    report_period = 135000,  // 90 kHz ticks: 1.5 s
    stats_size = 3840,
    debug_slot = 10,
};

// Shared by three kinds of thread: the producer's (add_surface, get_requirements), the object's
// worker (message, report) and the display's (provide). What they change after create is guarded
// by lock; framework and handle are set before create attaches the state to the object and stay
// fixed. stats is touched only by report, which holds the lock while it fills and hands on the
// text.
struct bitmapifier_state {
    mf_video_input_connection input{};
    VnStdMutex lock;
    surface_retiming_fifo* fifo VN_GUARDED_BY(lock) = nullptr;
    // Passes through here on the way from the FIFO to the display: provide fills and releases it
    // under one hold of the lock, and reset and destroy release it too.
    videosurface* held VN_GUARDED_BY(lock) = nullptr;
    bool diagnostics VN_GUARDED_BY(lock) = false;
    bool automatic_scaling VN_GUARDED_BY(lock) = true;
    // Reports in a row that saw no new timestamp. It moves only while diagnostics are on and a
    // surface has been seen.
    uint32_t reports_since_change VN_GUARDED_BY(lock) = 0;
    uint32_t formats[MF_VB_MAX_FORMATS] VN_GUARDED_BY(lock) = {};
    int format_count VN_GUARDED_BY(lock) = 0;
    bool stamp_seen VN_GUARDED_BY(lock) = false;
    uint64_t last_stamp VN_GUARDED_BY(lock) = 0;
    int32_t changes VN_GUARDED_BY(lock) = 0;
    uint32_t marker = 0;  // media marker, armed by create
    // Last size the display passed to provide, read back by get_requirements on the producer's
    // side. Zero in either dimension means there is no hint.
    uint32_t hint_width VN_GUARDED_BY(lock) = 0;
    uint32_t hint_height VN_GUARDED_BY(lock) = 0;
    bool forced VN_GUARDED_BY(lock) = false;
    uint32_t forced_width VN_GUARDED_BY(lock) = 0;
    uint32_t forced_height VN_GUARDED_BY(lock) = 0;
    // The state outlives a destroy while a producer still points at it.
    bool orphaned VN_GUARDED_BY(lock) = false;
    mf_context* framework = nullptr;
    mf_object_handle_t handle = 0;
    char stats[stats_size];
};

bitmapifier_state* state_of(mf_object* object) {
    return static_cast<bitmapifier_state*>(mf_object_get_context(object));
}

// A bad marker is our own fault (a record used after its destroy): logged
// once, the call does nothing.
bool marker_ok(const bitmapifier_state* s, const char* where) {
    if (s && s->marker == media_marker_value(&s->marker)) return true;
    // One flag for the whole process: the first bad marker names its entry point, and later ones
    // from any object stay silent. A null state is refused without a log line, since that is
    // normal before create has finished or after destroy has detached it.
    static std::atomic<bool> logged{false};
    if (s && !logged.exchange(true)) std::fprintf(stderr, "%s: bad marker\n", where);
    return false;
}

// Picks the format to convert to: the surface's own if the display listed it, else the first in
// the list, so list order is preference order. With formats {A, B}, a surface in B stays B and one
// in C becomes A. Zero means no format is configured and the surface is to be dropped.
uint32_t target_format(bitmapifier_state* s, uint32_t own) VN_REQUIRES(s->lock) {
    if (s->format_count == 0) return 0;
    for (int i = 0; i < s->format_count; ++i) {
        if (s->formats[i] == own) return own;
    }
    return s->formats[0];
}

// Producer's entry for one surface. The lock is taken twice, first for the bookkeeping and the
// choice of format, then for the insertion, so a slow conversion does not block the display's
// fetch. The caller's surface is only read here; its reference stays with the caller.
void add_surface(void* consumer, void* surface_pointer) {
    bitmapifier_state* s = static_cast<bitmapifier_state*>(consumer);
    videosurface* surface = static_cast<videosurface*>(surface_pointer);
    if (!marker_ok(s, "bitmapifier add surface") || !surface) return;
    uint32_t target = 0;
    {
        VnStdLock hold(s->lock);
        if (s->orphaned) return;
        // stamp_seen makes the first surface count even if its timestamp is 0, the initial
        // last_stamp. A surface repeating the previous timestamp is no change, so a frozen picture
        // delivered again and again still shows up as loss in report.
        if (!s->stamp_seen || surface->timestamp != s->last_stamp) ++s->changes;
        s->stamp_seen = true;
        s->last_stamp = surface->timestamp;
        target = target_format(s, surface->fmt);
    }
    // Dropped only after the bookkeeping above, so loss reporting works even before a configure
    // message has named formats.
    if (target == 0) return;
    videosurface* converted = videosurface_convert(surface, target);
    if (!converted) return;
    videosurface* drawn = graph_draw(converted);
    videosurface_destroy(converted);
    if (!drawn) return;
    {
        // Under our lock: a reset may replace the FIFO meanwhile.
        VnStdLock hold(s->lock);
        surface_retiming_fifo_add(s->fifo, drawn);
    }
    // Our reference goes once the surface is queued; the FIFO must keep its own.
    videosurface_destroy(drawn);
    // Sent after the insertion and with the lock free, so a client that reacts by fetching finds
    // the surface already queued.
    mf_send_reportf(s->framework, s->handle, "SurfaceReady\n");
}

void get_requirements(void* consumer, void* record) {
    bitmapifier_state* s = static_cast<bitmapifier_state*>(consumer);
    video_backchannel* out = mf_video_answer_requirements(record);
    if (!marker_ok(s, "bitmapifier get requirements") || !out) return;
    VnStdLock hold(s->lock);
    if (s->hint_width != 0 && s->hint_height != 0) {
        out->size_given = 1;
        out->width = static_cast<uint16_t>(s->hint_width);
        out->height = static_cast<uint16_t>(s->hint_height);
    }
    // Comes after the display's hint so that it overrides it: with a hint of 1280x720 and a forced
    // 640x360, the producer is told 640x360.
    if (s->forced) {
        out->size_given = 1;
        out->width = static_cast<uint16_t>(s->forced_width);
        out->height = static_cast<uint16_t>(s->forced_height);
    }
    out->viewers_given = 1;
    out->viewers = 1;
    if (!s->automatic_scaling) out->no_automatic_scaling = 1;
}

void create(mf_context* context, mf_object* object) {
    bitmapifier_state* s = new (std::nothrow) bitmapifier_state;
    if (!s) {
        mf_errorf(context, mf_object_get_handle(object), "video_bitmapifier: out of memory");
        return;
    }
    media_marker_set(&s->marker);
    s->framework = context;
    s->handle = mf_object_get_handle(object);
    mf_video_input_connection_init(&s->input);
    s->input.user = s;
    s->input.frame_entry = add_surface;
    s->input.requirements = get_requirements;
    {
        VnStdLock hold(s->lock);
        s->fifo = surface_retiming_fifo_create(mf_get_small_block_allocator(context), "bmf");
    }
    // Attached last, when the state is complete. If the allocation failed, the context stays unset
    // and the other entry points do nothing for this object.
    mf_object_set_context(object, s);
}

void destroy(mf_context* context, mf_object* object) {
    bitmapifier_state* s = state_of(object);
    if (!s) return;
    // Detached first, so that later lookups through the object find no state.
    mf_object_set_context(object, nullptr);
    if (s->input.connected_to) {
        // The producer's record still points at ours: keep the state (empty)
        // rather than leave it a freed record to deliver into.
        mf_errorf(context, s->handle, "video_bitmapifier destroyed while its input is connected.");
        VnStdLock hold(s->lock);
        s->orphaned = true;
        // Flushed, not destroyed: an add_surface already past its orphaned check may still insert,
        // and needs a valid FIFO.
        surface_retiming_fifo_flush(s->fifo);
        videosurface_safe_destroy(&s->held, false);
        return;
    }
    mf_video_input_connection_release(&s->input);
    {
        VnStdLock hold(s->lock);
        surface_retiming_fifo_destroy(s->fifo);
        s->fifo = nullptr;
        videosurface_safe_destroy(&s->held, false);
    }
    s->marker = MEDIA_MARKER_POISON;
    delete s;
}

void send_error(void* user, const char* text) {
    bitmapifier_state* s = static_cast<bitmapifier_state*>(user);
    // The text goes through "%s" because it may contain percent signs taken from the message.
    mf_errorf(s->framework, s->handle, "%s", text);
}

// A flush would keep the FIFO's last shown surface for repeating; after a
// reset the display gets nothing until a new surface is due, so the FIFO is
// replaced by an empty one.
void reset(bitmapifier_state* s) VN_REQUIRES(s->lock) {
    surface_retiming_fifo* fresh =
        surface_retiming_fifo_create(mf_get_small_block_allocator(s->framework), "bmf");
    // The old FIFO goes only once its replacement exists. If creation fails, it is flushed and
    // kept, so s->fifo stays usable.
    if (fresh) {
        surface_retiming_fifo_destroy(s->fifo);
        s->fifo = fresh;
    } else {
        surface_retiming_fifo_flush(s->fifo);
    }
    videosurface_safe_destroy(&s->held, false);
}

// The caller holds the lock across the whole message, so target_format never sees a new
// format_count with old formats.
void apply(bitmapifier_state* s, const mf_video_bitmapifier_message& m) VN_REQUIRES(s->lock) {
    switch (m.kind) {
        case MF_VB_CONFIGURE:
            if (!m.formats_present) break;
            s->format_count = m.format_count;
            for (int i = 0; i < m.format_count; ++i) s->formats[i] = m.formats[i];
            break;
        case MF_VB_RESET:
            reset(s);
            break;
        case MF_VB_DIAGNOSTICS:
            s->diagnostics = m.enabled;
            break;
        case MF_VB_AUTOMATIC_SCALING:
            s->automatic_scaling = m.enabled;
            break;
        case MF_VB_FORCE_SIZE_HINT:
            // Each field changes only when the message carries it, so the size and the switch can
            // come separately: width 640 and height 360 first, then enabled alone, forces 640x360.
            if (m.enabled_present) s->forced = m.enabled;
            if (m.width_present) s->forced_width = m.width;
            if (m.height_present) s->forced_height = m.height;
            break;
        default:
            break;
    }
}

void message(mf_context*, mf_object* object, char* text, uint32_t, mf_data_block*) {
    bitmapifier_state* s = state_of(object);
    if (!marker_ok(s, "bitmapifier process message")) return;
    mf_video_bitmapifier_message parsed;
    // Parsed before the lock is taken, so errors reported through send_error go out without it.
    mf_video_bitmapifier_parse(text, mf_video_bitmapifier_reply{s, send_error}, &parsed);
    if (parsed.kind == MF_VB_UNKNOWN) {
        mf_errorf(s->framework, s->handle, "Unrecognised video bitmapifier message\n");
        return;
    }
    VnStdLock hold(s->lock);
    apply(s, parsed);
}

uint64_t report(mf_context*, mf_object* object, uint64_t) {
    bitmapifier_state* s = state_of(object);
    if (!marker_ok(s, "bitmapifier report")) return report_period;
    VnStdLock hold(s->lock);
    if (!s->diagnostics || !s->stamp_seen) return report_period;
    surface_retiming_fifo_write_stats(s->fifo, s->stats, sizeof s->stats);
    media_debug_set_text(debug_slot, s->stats);
    const int32_t changes = s->changes;
    s->changes = 0;
    // Any new timestamp since the last report clears the count. At 30 surfaces a second, a 1.5 s
    // period gives about 45 changes and a count of 0; after a stall, two empty periods bring it to
    // 2, and mf_video_bitmapifier_loss turns that into a level and duration.
    if (changes != 0)
        s->reports_since_change = 0;
    else
        ++s->reports_since_change;
    const mf_video_loss_condition condition = mf_video_bitmapifier_loss(s->reports_since_change);
    media_diagnostics_set(s->handle, MEDIA_DIAG_VIDEO_LOSS, condition.level, 0,
                          condition.duration_ms);
    return report_period;
}

mf_video_input_connection* get_input(mf_context*, mf_object* object, uint16_t index) {
    bitmapifier_state* s = state_of(object);
    return s && index == 0 ? &s->input : nullptr;
}

// Arguments and result of one fetch, passed through mf_call_object's user pointer. It lives on the
// caller's stack, and result stays null unless provide finds a surface.
struct provide_call {
    int64_t time;
    uint32_t width;
    uint32_t height;
    videosurface* result;
};

// Under the framework's slot lock: the object cannot go meanwhile.
void provide(void* context, void* user) {
    bitmapifier_state* s = static_cast<bitmapifier_state*>(context);
    provide_call* call = static_cast<provide_call*>(user);
    if (!marker_ok(s, "bitmapifier provide surface")) return;
    VnStdLock hold(s->lock);
    // Stored before looking for a surface, so the producer learns the display's size even when
    // nothing is due yet.
    s->hint_width = call->width;
    s->hint_height = call->height;
    if (!s->held) {
        const int64_t due = call->time != 0 ? call->time : static_cast<int64_t>(media_time_90khz());
        s->held = surface_retiming_fifo_get(s->fifo, due, nullptr, 0);
    }
    if (!s->held) return;
    // The caller's reference is taken before ours is released, so the surface cannot be freed in
    // between.
    call->result = videosurface_reference(s->held);
    videosurface_safe_destroy(&s->held, false);
}

}  // namespace bitmapifier_object

videosurface* mf_video_bitmapifier_get_surface(mf_framework_handle_t framework,
                                               mf_object_handle_t object, int64_t time,
                                               uint32_t display_width, uint32_t display_height) {
    bitmapifier_object::provide_call call{time, display_width, display_height, nullptr};
    if (!mf_call_object(framework, object, "video_bitmapifier", bitmapifier_object::provide, &call))
        return nullptr;
    // Waits for the rows after mf_call_object has returned, so neither the slot lock nor the
    // object's lock is held while they are still being written.
    if (call.result)
        videosurface_wait_rows(call.result, VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA |
                                                VIDEOSURFACE_PLANE_ALPHA);
    return call.result;
}

videosurface* mf_helper_bitmapifier_get_surface(mf_object_handle_t object, int64_t time,
                                                uint32_t display_width, uint32_t display_height) {
    return mf_video_bitmapifier_get_surface(mf_helper_framework(), object, time, display_width,
                                            display_height);
}

// Kind video, priority 2 with notify after run; 1000 ticks between notify
// wake-ups.
const mf_object_call_table mf_video_bitmapifier_call_table = {
    "video_bitmapifier",
    0x102,
    1000,
    bitmapifier_object::message,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    bitmapifier_object::report,
    bitmapifier_object::create,
    bitmapifier_object::destroy,
    nullptr,
    nullptr,
    nullptr,
    bitmapifier_object::get_input,
    MF_KIND_VIDEO,
};

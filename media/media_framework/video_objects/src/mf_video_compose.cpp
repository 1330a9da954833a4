// The video_compose framework object: one composer with its framework
// connection records, its runs, pane-location reports, ComposeReport and
// usage reports. Every entry runs on the object's worker.
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>

#include "common/text_utils/vn_printf.h"
#include "common/vn_debugout/vn_debugout.h"
#include "media/media_framework/mf_blob.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/video_objects/src/mf_video_compose_message.h"
#include "media/media_framework/video_objects/src/mf_video_compose_report.h"
#include "media/media_framework/video_objects/src/mf_video_encoder_snapshot.h"
#include "media/media_framework/video_objects/src/mf_video_objects_internal.h"
#include "media/video/video_compose/compose_framework_bridge.h"
#include "media/video/video_compose/composer.h"

namespace {

enum : uint32_t {
    report_buffer_size = 16384,
    // Free space that must remain before another pane is added to a location text. One pane's
    // eleven lines need at most 289 characters with 32-bit values, so 500 leaves a margin. Raise
    // it when adding lines to that format.
    location_room = 500,
    report_period = 450000,  // 90 kHz ticks: 5 s
    composer_mode = 2,
};

// One per framework object: allocated in create, stored as the object's context and freed in
// destroy. The composer and bridge are owned here, while the framework and object pointers are
// borrowed. The same pointer is the user argument of the callbacks below, which cast it back
// without a check.
struct compose_state {
    mf_context* framework = nullptr;
    mf_object* object = nullptr;  // the slot, owned by the framework
    mf_object_handle_t handle = 0;
    video_compose* composer = nullptr;
    compose_framework_bridge* bridge = nullptr;
    mf_video_compose_bandwidth bandwidth{};
    // These three snapshot records live in the state because the composer calls back through them
    // after request_snapshot has filled them. There is one set, so a new request overwrites the
    // values of the previous one.
    mf_video_snapshot_target snapshot_target{};
    video_snapshot_request snapshot_answer{};  // its values: size, quality, aspect
    compose_snapshot_request snapshot{};
    // Shared by the pane-location reports and ComposeReport. Each builds its text and sends it
    // within one call on the worker, so nothing in here has to survive between calls.
    char text[report_buffer_size];
    char pane_text[report_buffer_size];
};

// Entries must test the result for null: create stores no context when its allocation fails, and
// destroy clears it.
compose_state* state_of(mf_object* object) {
    return static_cast<compose_state*>(mf_object_get_context(object));
}

void send_error(void* user, const char* text) {
    compose_state* s = static_cast<compose_state*>(user);
    // The text is passed as an argument, not as the format, so a percent sign quoted from a
    // message is printed as it stands.
    mf_errorf(s->framework, s->handle, "%s", text);
}

void set_throttle_limits(void* user, bool min_present, int min, bool max_present, int max) {
    mf_object_set_throttle_limits(static_cast<compose_state*>(user)->object, min_present, min,
                                  max_present, max);
}

// The framework's snapshot answer, shared with the encoder and decoder.
void snapshot_taken(void* user, videosurface* surface) {
    compose_state* s = static_cast<compose_state*>(user);
    mf_video_encoder_snapshot_done(&s->snapshot_target, surface, s->snapshot_answer.values);
}

void request_snapshot(void* user, uint32_t width, uint32_t height, const char* aspect,
                      uint32_t quality) {
    compose_state* s = static_cast<compose_state*>(user);
    // The target is filled first because the answer is made from its address. The composer gets
    // the request last, so snapshot_taken finds target and values complete however early it is
    // called.
    s->snapshot_target = mf_video_snapshot_target{s->framework, s->handle};
    s->snapshot_answer = mf_video_snapshot_request_make(&s->snapshot_target, width, height, quality,
                                                        mf_video_snapshot_aspect_of(aspect));
    s->snapshot = compose_snapshot_request{s, snapshot_taken};
    video_compose_request_snapshot(s->composer, &s->snapshot);
}

// Exists to turn variable arguments into the va_list that mf_voutputf takes.
void output(mf_context* context, mf_object_handle_t handle, uint32_t type, const char* format,
            ...) {
    va_list args;
    va_start(args, format);
    mf_voutputf(context, handle, type, format, args);
    va_end(args);
}

void output_trace(void* user, uint32_t, uint32_t, const char* line) {
    compose_state* s = static_cast<compose_state*>(user);
    output(s->framework, s->handle, MF_STATUS_DEBUG, "%s", line);
}

void set_trace(void* user, bool on, uint32_t mask) {
    compose_state* s = static_cast<compose_state*>(user);
    // Switching off hands the composer a null record and ignores the mask. Switching on names this
    // state as the user, so trace lines come back through output_trace and leave as debug status
    // of this object.
    if (!on) {
        video_compose_set_trace(s->composer, nullptr);
        return;
    }
    compose_trace record{s, s->handle, mask, output_trace};
    video_compose_set_trace(s->composer, &record);
}

// Reached from two sides: update_bandwidth calls it when new usage asks for a report, and report
// calls it once per period. The enabled test sits here so that both obey it.
void send_usage_report(compose_state* s) {
    if (!s->bandwidth.usage_reports_enabled) return;
    char text[256];
    mf_video_compose_usage_text(&s->bandwidth, text, sizeof text);
    mf_send_report(s->framework, s->handle, text);
}

void update_bandwidth(compose_state* s) {
    compose_usage_report usage{};
    video_compose_get_usage_report(s->composer, &usage);
    // The new usage is taken into the bandwidth record before the limit is worked out from that
    // same record. Swapping the two steps would base the limit on the previous usage.
    if (mf_video_compose_bandwidth_take(&s->bandwidth, usage.pixels_known, usage.pixels_per_second,
                                        usage.passthrough_b))
        send_usage_report(s);
    const mf_video_compose_limit limit =
        mf_video_compose_bandwidth_limit(&s->bandwidth, usage.pixels_known);
    video_compose_set_optimized_bandwidth(s->composer, limit.enabled, limit.bit_rate);
}

void create(mf_context* context, mf_object* object) {
    compose_state* s = new (std::nothrow) compose_state;
    if (!s) {
        mf_errorf(context, mf_object_get_handle(object), "video_compose: out of memory");
        return;
    }
    s->framework = context;
    s->object = object;
    s->handle = mf_object_get_handle(object);
    s->composer = video_compose_create(mf_get_small_block_allocator(context), composer_mode,
                                       mf_object_get_name(object));
    // A failed composer still leaves a stored state with a null composer. The message, run,
    // periodic and report entries test for that and do nothing.
    if (s->composer) {
        // The user pointer is null because mf_video_compose_get_blob_surface ignores it and works
        // from the handle alone.
        video_compose_set_blob_source(s->composer, nullptr, mf_video_compose_get_blob_surface);
        s->bridge = compose_framework_bridge_create(s->composer);
    }
    mf_object_set_context(object, s);
}

void destroy(mf_context*, mf_object* object) {
    vn_debugout_write("mf video compose destroy", 0, 0, 0, 0);
    compose_state* s = state_of(object);
    if (!s) return;
    // The bridge was created on the composer, so it goes first. The context is cleared before the
    // state is deleted, so state_of can't return a dangling pointer.
    compose_framework_bridge_destroy(s->bridge);
    video_compose_destroy(s->composer);
    mf_object_set_context(object, nullptr);
    delete s;
}

bool is_pane_destroy(const mf_video_compose_message& parsed) {
    return parsed.kind == 4 && std::strcmp(parsed.first_word, "destroy") == 0;
}

// A pane's connection record goes before its pane. A pane whose input is
// still connected stays: its producer's record points at ours.
bool drop_pane_input(compose_state* s, const mf_video_compose_message& parsed) {
    const mf_video_compose_value* value = mf_video_compose_find(parsed, "index");
    // A message without an index means pane 0. The narrowing to int can turn a large value
    // negative; the range test below then skips the record lookup.
    const int index = static_cast<int>(static_cast<int64_t>(value ? value->number[0] : 0));
    // The connection check is made just for a pane that exists and whose index fits the 16 bits
    // get_input uses. In other cases the function goes straight to the drop and returns true,
    // leaving the message itself to mf_video_compose_apply.
    if (video_compose_get_input(s->composer, index) && index >= 0 && index <= 0xFFFF) {
        const mf_video_input_connection* record = compose_framework_bridge_input(s->bridge, index);
        if (record && record->connected_to) {
            mf_errorf(s->framework, s->handle,
                      "Pane %d still connected in pane destroy to video_compose.", index);
            // False makes message skip the apply step, so the pane and its record both stay. The
            // error has already been sent by then.
            return false;
        }
    }
    compose_framework_bridge_drop_input(s->bridge, index);
    return true;
}

void message(mf_context*, mf_object* object, char* text, uint32_t, mf_data_block* data) {
    compose_state* s = state_of(object);
    if (!s || !s->composer) return;
    mf_object_set_activity(object, "compose message");
    const mf_video_compose_reply reply{s, send_error};
    mf_video_compose_message parsed;
    mf_video_compose_parse(text, reply, &parsed);
    // The target is rebuilt for each message and carries the block's data pointer and length, null
    // and 0 without a block. Its three callbacks share the user pointer, which must be the state
    // because they cast it to that.
    mf_video_compose_target target{};
    target.composer = s->composer;
    target.bandwidth = &s->bandwidth;
    target.data = data ? data->data : nullptr;
    target.data_length = data ? data->length : 0;
    target.user = s;
    target.throttle_limits = set_throttle_limits;
    target.snapshot = request_snapshot;
    target.trace = set_trace;
    // This has to run before the apply step, which carries out the destroy. Every way out from
    // here sets the done activity, so a new early return must do so too.
    if (is_pane_destroy(parsed) && !drop_pane_input(s, parsed)) {
        mf_object_set_activity(object, "compose message done");
        return;
    }
    if (parsed.kind != 0) mf_video_compose_apply(parsed, target, reply);
    mf_object_set_activity(object, "compose message done");
}

void run(mf_context* context, mf_object* object) {
    compose_state* s = state_of(object);
    if (!s || !s->composer) return;
    mf_object_set_activity(object, "compose run");
    // The bandwidth limit is refreshed before composing, so this run already works under it. The
    // periodic entry does it afterwards, and its limit applies from the next run on.
    update_bandwidth(s);
    if (video_compose_run(s->composer, mf_object_get_throttle_level(object), false, nullptr, 0))
        mf_notify_wake(context, object);
    mf_object_set_activity(object, "compose run done");
}

// Starts a pane-location text with its two heading lines.
int location_heading(compose_state* s, const compose_pane_location& first) {
    return vn_snprintf(
        s->text, sizeof s->text,
        "ComposePaneLocationReport\nComposeSurfaceWidth %d\nComposeSurfaceHeight %d\n",
        first.output_width, first.output_height);
}

void send_location_reports(compose_state* s) {
    int used = 0;
    for (int slot = 0;; ++slot) {
        const compose_pane_location* location = nullptr;
        const int answer = video_compose_get_pane_location(s->composer, slot, &location);
        // A negative answer ends the slots, while 0 skips one slot and goes on, so gaps between
        // panes don't cut the report short.
        if (answer < 0) break;
        if (answer == 0 || !location) continue;
        // Zero means a text is being started, at the first pane or after a flush, so each report
        // sent carries its own heading. The surface size comes from the first pane in that text.
        if (used == 0) used = location_heading(s, *location);
        used += vn_snprintf(
            s->text + used, sizeof s->text - used,
            "Index %d\nPaneWindowX %d\nPaneWindowY %d\nPaneWindowWidth %d\nPaneWindowHeight %d\n"
            "PaneSurfaceX %d\nPaneSurfaceY %d\nPaneSurfaceWidth %d\nPaneSurfaceHeight %d\n"
            "PaneSourceWidth %d\nPaneSourceHeight %d\n",
            location->index, location->window_x, location->window_y, location->window_w,
            location->window_h, location->picture_x, location->picture_y, location->picture_w,
            location->picture_h, location->source_width, location->source_height);
        // With 16384 bytes the text is sent once more than 15884 are used. This keeps the
        // remaining size passed to vn_snprintf from running out, since used grows by the returned
        // length.
        if (sizeof s->text - used < location_room) {
            mf_send_report(s->framework, s->handle, s->text);
            used = 0;
        }
    }
    if (used > 0) mf_send_report(s->framework, s->handle, s->text);
}

uint64_t periodic(mf_context* context, mf_object* object, uint64_t due_time) {
    compose_state* s = state_of(object);
    if (!s || !s->composer) return report_period;
    mf_object_set_activity(object, "compose periodic run 1");
    // Filled by the composer's run and returned as this entry's result. Without a composer the
    // entry returns the 5 s period instead.
    uint32_t delay = 0;
    if (video_compose_run(s->composer, mf_object_get_throttle_level(object), true, &delay,
                          due_time))
        mf_notify_wake(context, object);
    update_bandwidth(s);
    mf_object_set_activity(object, "compose periodic run 2");
    mf_object_set_activity(object, "compose periodic run send report");
    send_location_reports(s);
    mf_object_set_activity(object, "compose periodic run done");
    return delay;
}

size_t report_heading(void* user, char* buffer, size_t size) {
    compose_state* s = static_cast<compose_state*>(user);
    vn_snprintf(buffer, size, "ComposeReport\n");
    // Lengths are measured from the buffer, not taken from return values, so the result is what
    // the buffer really holds. The heading takes 14 characters, leaving 16370 of 16384 for the
    // composer, and if it adds nothing the result is 14.
    size_t used = std::strlen(buffer);
    video_compose_write_report(s->composer, buffer + used, size - used);
    return used + std::strlen(buffer + used);
}

int pane_report(void* user, int slot, char* buffer, size_t size, int* index) {
    return video_compose_get_pane_report(static_cast<compose_state*>(user)->composer, slot, buffer,
                                         size, index);
}

void send_text(void* user, const char* text) {
    compose_state* s = static_cast<compose_state*>(user);
    mf_send_report(s->framework, s->handle, text);
}

uint64_t report(mf_context*, mf_object* object, uint64_t) {
    compose_state* s = state_of(object);
    if (!s || !s->composer) return report_period;
    mf_object_set_activity(object, "compose periodic tasks");
    const mf_video_compose_report_source source{s, report_heading, pane_report, send_text};
    // A single size is passed for both buffers, so text and pane_text must keep equal sizes. The
    // source's callbacks receive the state as their user pointer.
    mf_video_compose_report_write(source, s->text, s->pane_text, sizeof s->text);
    send_usage_report(s);
    mf_object_set_activity(object, "compose periodic tasks done");
    return report_period;
}

mf_video_input_connection* get_input(mf_context*, mf_object* object, uint16_t index) {
    compose_state* s = state_of(object);
    return s ? compose_framework_bridge_input(s->bridge, index) : nullptr;
}

// The index is ignored: the object has one output, and every index gets the bridge's same record.
mf_video_output_connection* get_output(mf_context*, mf_object* object, uint16_t) {
    compose_state* s = state_of(object);
    return s ? compose_framework_bridge_output(s->bridge) : nullptr;
}

}  // namespace

videosurface* mf_video_compose_get_blob_surface(void*, uint32_t handle_low, uint32_t handle_high) {
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 0x100000002.
    return mf_blob_get_surface(static_cast<uint64_t>(handle_high) << 32 | handle_low);
}

// Priority 2 without notify; 1500 ticks between notify wake-ups.
const mf_object_call_table mf_video_compose_call_table = {
    "video_compose", 0x002,  1500,    message, nullptr, nullptr,    run,       periodic,
    report,          create, destroy, nullptr, nullptr, get_output, get_input, MF_KIND_VIDEO,
};

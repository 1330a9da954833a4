// video_screen_grab: the screen-share source. It owns at most one running
// screen grab and sends every grabbed frame to its one video output.
//
// Messages, create and destroy run on the object's worker; frames arrive on
// the grab's own thread (the in-process grab thread, or the consumer of the
// helper program's frames). Diagnostics also switch the grabber's own
// conditions on, under the object's handle. The output's change callback
// pauses delivery while the framework connects or disconnects it (and waits
// for a frame being delivered), so the grab thread never hands a frame to a
// consumer that is going away. Destroy stops the grab (joining its thread) before freeing.
// The consumers are woken from the object's own (empty) run on its worker,
// never from the grab thread, since the framework changes the notify list
// there while connections change.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <new>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/video_misc/mf_video_misc.h"
#include "media/media_framework/video_misc/src/mf_video_screen_grab_source.h"
#include "media/records/videosurface/videosurface.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

enum : uint32_t { diagnostics_every = 25 };  // frames between two diagnostics lines

struct GrabObject {
    mf_context* context = nullptr;
    mf_object* object = nullptr;  // owned by the framework; outlives the grab
    mf_object_handle_t handle = 0;
    mf_video_output_connection output{};
    mf_screen_grab_source* grab = nullptr;  // worker only
    int option = 0;                         // CPU trade-off: -1, 0, 1
    std::atomic<bool> diagnostics{false};
    std::atomic<uint32_t> frames{0};

    VnStdMutex lock;
    std::condition_variable idle;
    bool paused VN_GUARDED_BY(lock) = false;  // the framework is changing the connection
    int in_flight VN_GUARDED_BY(lock) = 0;    // frames being handed to the consumer
};

GrabObject* state_of(mf_object* object) {
    return static_cast<GrabObject*>(mf_object_get_context(object));
}

// The output's change callback, on the worker that runs the barrier.
void output_changing(void* user, int, int phase) {
    GrabObject* g = static_cast<GrabObject*>(user);
    VnStdUniqueLock hold(g->lock);
    if (phase == 0) {
        g->paused = true;
        while (g->in_flight != 0) g->idle.wait(hold.native());
    } else {
        g->paused = false;
    }
}

// On the grab thread.
void deliver(void* user, videosurface* frame) {
    GrabObject* g = static_cast<GrabObject*>(user);
    vn_debugout_write("surf draw", 0, 0, 0, 0);
    mf_video_frame_entry entry = nullptr;
    void* consumer = nullptr;
    {
        VnStdLock hold(g->lock);
        if (!g->paused && g->output.connected_to && g->output.frame_entry) {
            entry = g->output.frame_entry;
            consumer = g->output.input_user;
            ++g->in_flight;
        }
    }
    if (entry) {
        entry(consumer, frame);
        VnStdLock hold(g->lock);
        if (--g->in_flight == 0) g->idle.notify_all();
    }
    const uint32_t count = g->frames.fetch_add(1) + 1;
    if (g->diagnostics.load() && count % diagnostics_every == 0) {
        mf_object_tracef(g->context, g->handle, "screen grab %dx%d frames %u", frame->width,
                         frame->height, count);
    }
    // The notify list changes on the workers as consumers come and go, so it
    // is walked there: after our run, which this wake brings about.
    mf_object_wake(g->context, g->object);
}

void apply_option(GrabObject* g) {
    mf_screen_grab_source_set_option(g->grab, g->option);
    mf_object_tracef(g->context, g->handle, "screen grab cpu tradeoff %d", g->option);
}

void stop_grab(GrabObject* g) {
    mf_screen_grab_source_stop(g->grab);
    g->grab = nullptr;
    g->diagnostics.store(false);
}

void on_input(GrabObject* g, const mf_data_block* data) {
    mf_screen_grab_params params = mf_screen_grab_params_default();
    if (data) {
        if (!data->data || data->length < MF_SCREEN_GRAB_PARAMS_LENGTH) {
            mf_errorf(g->context, g->handle,
                      "Screen grab parameters of %u bytes in input to video_screen_grab.",
                      data->length);
            return;
        }
        params = mf_screen_grab_params_read(data->data);
    }
    if (g->grab) {
        const int rc = mf_screen_grab_source_set_params(g->grab, &params);
        if (rc != 0) {
            mf_errorf(g->context, g->handle, "Screen grab parameters not changed: %s",
                      mf_screen_grab_source_error_text(rc));
        }
    } else {
        const int rc = mf_screen_grab_source_start(&params, g->option, deliver, g, &g->grab);
        if (rc != 0) {
            mf_errorf(g->context, g->handle, "Screen grab could not start: %s",
                      mf_screen_grab_source_error_text(rc));
            return;
        }
        mf_object_tracef(g->context, g->handle, "screen grab started");
    }
    apply_option(g);
}

// The value word of the named parameter of each line; unknown names are
// answered and skipped.
const char* parameter(GrabObject* g, const char* message, char* lines, const char* wanted,
                      bool* present) {
    const char* found = nullptr;
    char* save = nullptr;
    for (char* line = strtok_r(lines, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
        char* word_save = nullptr;
        const char* name = strtok_r(line, " ", &word_save);
        if (!name) continue;
        if (wanted && strcmp(name, wanted) == 0) {
            *present = true;
            const char* value = strtok_r(nullptr, " ", &word_save);
            found = value ? value : "";
        } else {
            mf_errorf(g->context, g->handle,
                      "Unrecognised parameter %s in %s to video_screen_grab.", name, message);
        }
    }
    return found;
}

void grab_message(mf_context* context, mf_object* object, char* text, uint32_t,
                  mf_data_block* data) {
    GrabObject* g = state_of(object);
    const mf_object_handle_t handle = mf_object_get_handle(object);
    char* lines = strchr(text, '\n');
    if (lines) *lines++ = '\0';
    char* first_save = nullptr;
    const char* name = strtok_r(text, " ", &first_save);
    if (!name) name = "";
    const bool input = strcmp(name, "input") == 0, input_off = strcmp(name, "input_off") == 0,
               diagnostics = strcmp(name, "diagnostics") == 0,
               control = strcmp(name, "grab_control") == 0;
    if (!input && !input_off && !diagnostics && !control) {
        mf_errorf(context, handle, "Unrecognised message %s to video_screen_grab.", name);
        mf_errorf(context, handle, "Unrecognised screen grab message\n");
        return;
    }
    if (!g) return;
    char empty[1] = {'\0'};
    bool present = false;
    const char* value = parameter(g, name, lines ? lines : empty,
                                  diagnostics ? "enabled"
                                  : control   ? "cpu_tradeoff"
                                              : nullptr,
                                  &present);
    if (input) {
        on_input(g, data);
    } else if (input_off) {
        stop_grab(g);
    } else if (diagnostics) {
        if (g->grab) {
            const bool on = present && strcmp(value, "yes") == 0;
            g->diagnostics.store(on);
            mf_screen_grab_source_set_output(g->grab, on, g->handle);
        }
    } else if (present) {
        g->option = strcmp(value, "low_cpu") == 0 ? -1 : strcmp(value, "high_cpu") == 0 ? 1 : 0;
        if (g->grab) apply_option(g);
    }
}

void grab_create(mf_context* context, mf_object* object) {
    GrabObject* g = new (std::nothrow) GrabObject;
    if (!g) {
        mf_errorf(context, mf_object_get_handle(object), "video_screen_grab: out of memory");
        return;
    }
    g->context = context;
    g->object = object;
    g->handle = mf_object_get_handle(object);
    mf_video_output_connection_init(&g->output);
    g->output.change = output_changing;
    g->output.change_user = g;
    mf_object_set_context(object, g);
    mf_object_set_activity(object, "screen grab created");
}

void grab_destroy(mf_context*, mf_object* object) {
    mf_object_set_activity(object, "screen grab destroying");
    GrabObject* g = state_of(object);
    if (!g) return;
    mf_object_set_context(object, nullptr);
    // The grab thread stops before the output it reads goes.
    stop_grab(g);
    mf_video_output_connection_release(&g->output);
    delete g;
    mf_object_set_activity(object, "screen grab destroyed");
}

// Runs after each delivered frame; the framework then wakes the consumers.
void grab_run(mf_context*, mf_object*) {}

mf_video_output_connection* grab_output(mf_context*, mf_object* object, uint16_t) {
    GrabObject* g = state_of(object);
    return g ? &g->output : nullptr;
}

}  // namespace

const mf_object_call_table mf_video_screen_grab_call_table = {
    "video_screen_grab",
    0x101,
    3000,
    grab_message,
    nullptr,
    nullptr,
    grab_run,
    nullptr,
    nullptr,
    grab_create,
    grab_destroy,
    nullptr,
    nullptr,
    grab_output,
    nullptr,
    MF_KIND_VIDEO,
};

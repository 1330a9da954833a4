// pipe_sink: a consumer instance's end of a pipe. Surfaces are posted into
// its FIFO by the transport on the source's worker; messages and runs come
// on the sink's own worker, which calls its consumers and sends the
// backchannel record to the source.
#include <atomic>
#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "common/vn_media_log/vn_media_log.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_message_table.h"
#include "media/media_framework/pipes/mf_pipe_objects.h"
#include "media/media_framework/pipes/src/mf_pipe_transport.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/surface_fifo_basic.h"

namespace {

// Upper bound on the surfaces one run delivers, so a full FIFO cannot hold the worker for longer;
// the rest wait for a later run.
constexpr int kSurfacesPerRun = 4;

struct SinkOutput {
    uint16_t index;
    mf_video_output_connection output;
};

// The outputs are held by pointer because sink_output hands out their addresses, which must stay
// valid while the vector grows. source_slot is -1 until a configure message arrives, and no
// backchannel record is sent before that.
struct SinkContext {
    uint32_t marker = 0;  // media marker, armed by create
    // Made on first request, in the order asked; the worker's only.
    std::vector<std::unique_ptr<SinkOutput>> outputs;
    surface_fifo_basic* fifo = nullptr;
    mf_context* context = nullptr;
    mf_object* object = nullptr;
    mf_framework_handle_t framework = 0;
    mf_object_handle_t handle = 0;
    int32_t source_slot = -1;
    mf_framework_handle_t source_framework = 0;
    mf_pipe_backchannel_pacer pacer{};
};

// Totals over all sinks of the process. They are atomic because posts add to them on the sources'
// workers while a report takes them.
struct SinkShared {
    std::atomic<int32_t> received{0};
    std::atomic<int32_t> dropped{0};
    std::atomic<uint64_t> stats_time_us{0};
};

std::atomic<int32_t> sink_init_started{0};
// Never freed, so a thread that still posts while the process exits finds it valid.
SinkShared& sink_shared() {
    static SinkShared* made = new SinkShared;
    return *made;
}

// Gives null both for an object without a context (creation failed, or already destroyed) and for
// one whose marker check fails. The callbacks below then do nothing.
SinkContext* sink_of(mf_object* object) {
    auto* s = static_cast<SinkContext*>(mf_object_get_context(object));
    if (s && s->marker != media_marker_value(&s->marker)) {
        vn_media_log(1, VN_MEDIA_LOG_LEVEL_ERROR,
                     "media marker check failed [pipe_sink; is %x expected %x]\n", s->marker,
                     media_marker_value(&s->marker));
        return nullptr;
    }
    return s;
}

// What a post into a sink found, filled under the instance's slot lock.
struct Post {
    videosurface* surface;
    mf_context* context = nullptr;
    mf_object* object = nullptr;
    int dropped_old = 0;
};

// If the marker check fails, post->object stays null, and post_surface counts the surface as
// dropped.
void add_to_sink(void* object_context, void* user) {
    auto* s = static_cast<SinkContext*>(object_context);
    auto* post = static_cast<Post*>(user);
    if (s->marker != media_marker_value(&s->marker)) return;
    surface_fifo_basic_add(s->fifo, post->surface, &post->dropped_old);
    post->context = s->context;
    post->object = s->object;
}

// The demultiplexer's post: a finished surface into the pipe's sink of the
// destination instance. A sink being made or destroyed receives nothing.
void post_surface(void*, mf_framework_handle_t destination, uint64_t pipe, videosurface* surface) {
    SinkShared& g = sink_shared();
    Post post{surface};
    // The call can succeed without the surface being taken, so the object is checked too. A
    // surface that pushes an older one out of the FIFO counts as one received and one dropped.
    if (mf_call_object(destination, pipe, "pipe_sink", add_to_sink, &post) && post.object) {
        // A stale run-list entry of a sink destroyed meanwhile is skipped.
        mf_object_wake(post.context, post.object);
        g.received.fetch_add(1);
        if (post.dropped_old) g.dropped.fetch_add(1);
    } else {
        g.dropped.fetch_add(1);
    }
    // Releases the reference handed over by the demultiplexer, whether or not a sink took the
    // surface.
    videosurface_destroy(surface);
}

void sink_create(mf_context* context, mf_object* object) {
    auto s = std::unique_ptr<SinkContext>(new (std::nothrow) SinkContext());
    if (!s) return;
    media_marker_set(&s->marker);
    s->fifo =
        surface_fifo_basic_create(mf_get_small_block_allocator(context), MF_PIPE_SINK_FIFO, true);
    s->context = context;
    s->object = object;
    s->framework = mf_framework_handle(context);
    s->handle = mf_object_get_handle(object);
    // Comes after every field is filled: from here on a post from another thread can find the
    // context. Ownership passes to the object.
    mf_object_set_context(object, s.release());
    mf_pipe_objects_changed(context, 0, 1);
}

void sink_destroy(mf_context* context, mf_object* object) {
    SinkContext* s = sink_of(object);
    if (!s) return;
    // Detached first, so that new posts no longer find the context before its FIFO is destroyed.
    mf_object_set_context(object, nullptr);
    mf_pipe_objects_changed(context, 0, -1);
    // With an output still connected nothing is freed, because the consumer's side may still refer
    // to that output. The context is already detached by then.
    for (const auto& o : s->outputs) {
        if (o->output.connected_to) {
            vn_media_log(1, VN_MEDIA_LOG_LEVEL_ERROR, "mf_pipe_sink: destroyed while connected\n");
            return;
        }
    }
    for (const auto& o : s->outputs) mf_video_output_connection_release(&o->output);
    surface_fifo_basic_destroy(s->fifo);
    s->marker = MEDIA_MARKER_POISON;
    delete s;
}

// Finds the output of this index or makes it, so asking again for an index returns the same
// connection. Null when there is no context or no memory.
mf_video_output_connection* sink_output(mf_context*, mf_object* object, uint16_t index) {
    SinkContext* s = sink_of(object);
    if (!s) return nullptr;
    for (const auto& o : s->outputs) {
        if (o->index == index) return &o->output;
    }
    auto made = std::unique_ptr<SinkOutput>(new (std::nothrow) SinkOutput{index, {}});
    if (!made) return nullptr;
    mf_video_output_connection_init(&made->output);
    s->outputs.push_back(std::move(made));
    return &s->outputs.back()->output;
}

// Hands one surface to every connected consumer and reports their wishes.
void deliver(SinkContext* s, videosurface* surface) {
    std::vector<mf_pipe_backchannel> wishes;
    for (const auto& o : s->outputs) {
        mf_video_output_connection& out = o->output;
        if (!out.connected_to) continue;
        video_backchannel asked{};
        mf_video_ask_requirements(out.requirements, out.input_user, &asked);
        // Recorded before the scaling, so a consumer whose surface could not be made still counts
        // in the merged wishes.
        wishes.push_back(mf_pipe_backchannel_of(&asked));
        // Each consumer gets its own size: of a 1280x720 surface, one asking for 500x300 gets
        // 640x360, since another halving to 320x180 would no longer cover it.
        videosurface* delivered = mf_pipe_delivery_surface(surface, &asked);
        if (!delivered) continue;
        if (out.frame_entry) out.frame_entry(out.input_user, delivered);
        videosurface_destroy(delivered);
    }
    const mf_pipe_backchannel merged =
        mf_pipe_backchannel_merge(wishes.data(), static_cast<int>(wishes.size()));
    uint8_t record[MF_PIPE_BACKCHANNEL_LENGTH];
    mf_pipe_backchannel_write(&merged, record);
    // The pacer is asked once per surface, not once per sink_run, so one run can advance it by up
    // to four. With steady wishes the record is repeated at every 151st surface.
    if (!mf_pipe_backchannel_due(&s->pacer, record) || s->source_slot < 0) return;
    printf("sending backchannel data\n");
    // Marked as sent only when the source took it. A changed record that was refused still differs
    // from the last one sent and is due again with the next surface.
    if (mf_pipe_source_backchannel_rx(s->handle, s->source_slot, s->framework, record)) {
        mf_pipe_backchannel_sent(&s->pacer, record);
    }
}

void sink_run(mf_context*, mf_object* object) {
    SinkContext* s = sink_of(object);
    if (!s) return;
    for (int i = 0; i < kSurfacesPerRun; ++i) {
        videosurface* surface = surface_fifo_basic_get(s->fifo);
        if (!surface) break;
        deliver(s, surface);
        videosurface_destroy(surface);
    }
}

// The order matters: sink_message reads the values by position, 0 for the source's instance and 1
// for its slot. The names are those the pipe manager writes in its configure message.
const mf_msg_parameter configure_parameters[] = {{"source_mf_handle", MF_MSG_U64},
                                                 {"source_slot", MF_MSG_S32}};
const mf_msg_kind sink_kinds[] = {{"configure", configure_parameters, 2}};

void sink_message(mf_context* context, mf_object* object, char* text, uint32_t, mf_data_block*) {
    SinkContext* s = sink_of(object);
    if (!s) return;
    mf_msg message{};
    mf_msg_parse(context, s->handle, "pipe_sink", sink_kinds, 1, text, &message);
    // Kind is the position in sink_kinds, where 0 is "configure", the only entry.
    if (message.kind != 0) {
        mf_errorf(context, s->handle, "mf_pipe_sink: unrecognised message\n");
        return;
    }
    const uint64_t source = message.number(0, 0);
    const int32_t slot = static_cast<int32_t>(message.number(1, 0));
    // Checked before anything is stored, so a refused message leaves the earlier configuration in
    // force.
    if (slot < 0 || slot >= MF_PIPE_SLOTS) {
        mf_errorf(context, s->handle, "mf_pipe_sink: configure with source slot %d refused\n",
                  slot);
        return;
    }
    printf("pipe sink configure source mf handle 0x%08x%08x source slot %d\n",
           static_cast<unsigned>(source >> 32), static_cast<unsigned>(source), slot);
    s->source_framework = source;
    s->source_slot = slot;
}

// The status report's reader of both ends' counts.
void read_pipe_counts(mf_pipe_report_counts* sources, mf_pipe_report_counts* sinks) {
    // Taking the counts also clears them, so each report covers the time since the previous one.
    const mf_pipe_stats sent = mf_pipe_source_take_stats();
    const mf_pipe_stats got = mf_pipe_sink_take_stats();
    *sources = mf_pipe_report_counts{sent.bytes, sent.surfaces, sent.dropped, sent.elapsed_us};
    *sinks = mf_pipe_report_counts{got.bytes, got.surfaces, got.dropped, got.elapsed_us};
}

}  // namespace

// The type name must equal the one post_surface passes to mf_call_object and the one in the
// manager's "create pipe_sink" message.
const mf_object_call_table mf_pipe_sink_call_table = {
    "pipe_sink", 0x102,       1000,    sink_message, nullptr,      nullptr,
    sink_run,    nullptr,     nullptr, sink_create,  sink_destroy, nullptr,
    nullptr,     sink_output, nullptr, MF_KIND_VIDEO};

// Succeeds at most once per process. The flag stays set even when the transport fails to start, so
// a second attempt is refused as well.
bool mf_pipe_sink_init() {
    int32_t expected = 0;
    if (!sink_init_started.compare_exchange_strong(expected, 1)) {
        vn_media_log(1, VN_MEDIA_LOG_LEVEL_ERROR, "mf_pipe_sink_init: !inited\n");
        return false;
    }
    // Starts the first statistics interval here; from the initial 0 it would span the media
    // clock's whole value.
    sink_shared().stats_time_us.store(media_time_us());
    mf_pipe_demux_config receiver{};
    receiver.post = post_surface;
    if (!mf_pipe_transport_init(&receiver)) return false;
    mf_set_pipe_report_reader(read_pipe_counts);
    return true;
}

// Each exchange reads and clears in one step, so a surface counted meanwhile falls into the next
// interval and is not lost. Drops add those at the sinks to those of the demultiplexer. With the
// last call at 5,000,000 us and now at 7,000,000, the elapsed time is 2,000,000 us.
mf_pipe_stats mf_pipe_sink_take_stats() {
    SinkShared& g = sink_shared();
    const mf_pipe_demux_stats demux = mf_pipe_transport_take_stats();
    const uint64_t now = media_time_us();
    return mf_pipe_stats{demux.bytes, g.received.exchange(0), g.dropped.exchange(0) + demux.dropped,
                         now - g.stats_time_us.exchange(now)};
}

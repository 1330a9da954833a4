// pipe_source: the producer's end of a pipe. The input connection's entries
// run on the producer's thread (surfaces into the FIFO, the merged wishes
// out); messages and runs on the object's worker; backchannel records
// arrive on the sinks' workers. Lock order: a slot's lock, then a source's
// destination lock.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "common/vn_debugout/vn_debugout.h"
#include "common/vn_media_log/vn_media_log.h"
#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_message_table.h"
#include "media/media_framework/pipes/mf_pipe_objects.h"
#include "media/media_framework/pipes/src/mf_pipe_transport.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/surface_fifo_basic.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

struct SourceContext;

// Where a source and the records from its sinks meet. The area holds the merged wishes for the
// current owner; configure clears it when the slot changes hands, so one pipe's wishes don't leak
// into the next.
struct PipeSlot {
    VnStdMutex lock;
    SourceContext* owner VN_GUARDED_BY(lock) = nullptr;
    video_backchannel area VN_GUARDED_BY(lock){};
};

// Made once by mf_pipe_source_init and never freed, so code that has loaded the pointer may go on
// using it without a lock.
struct SourceShared {
    std::unique_ptr<PipeSlot[]> slots;
    // One source of the process sends at a time; a source that finds it
    // taken runs again later instead of waiting.
    VnStdMutex send_lock;
    // These counters run from one mf_pipe_source_take_stats call to the next, which swaps them
    // back to zero.
    std::atomic<uint64_t> bytes{0};
    std::atomic<int32_t> sent{0};
    std::atomic<int32_t> dropped{0};
    std::atomic<uint64_t> stats_time_us{0};
};

std::atomic<int32_t> source_init_started{0};
std::atomic<SourceShared*> shared{nullptr};
std::atomic<bool> checksumming{false};

struct SourceContext {
    uint32_t marker = 0;  // media marker, armed by create
    mf_video_input_connection input{};
    surface_fifo_basic* fifo = nullptr;
    mf_context* context = nullptr;
    mf_object* object = nullptr;
    mf_framework_handle_t framework = 0;
    mf_object_handle_t handle = 0;
    // Running total for this source's log line; unlike the shared count it is not reset.
    std::atomic<int32_t> dropped{0};
    // Set once by configure on the worker; the producer's thread reads it.
    std::atomic<int32_t> slot{-1};
    VnStdMutex dest_lock VN_ACQUIRED_AFTER(PipeSlot::lock);
    // Entries 0 to dest_count - 1 are in use, and records[i] holds the last wishes received from
    // dests[i], so every change to the list has to move both arrays together.
    int dest_count VN_GUARDED_BY(dest_lock) = 0;
    mf_framework_handle_t dests[MF_PIPE_MAX_DESTS] VN_GUARDED_BY(dest_lock) = {};
    uint8_t records[MF_PIPE_MAX_DESTS][MF_PIPE_BACKCHANNEL_LENGTH] VN_GUARDED_BY(dest_lock) = {};
};

// Gives null when the object has no context (create ran out of memory, or destroy has already
// cleared it) or when the marker doesn't match, so callers test the result before they touch
// anything.
SourceContext* source_of(mf_object* object) {
    auto* s = static_cast<SourceContext*>(mf_object_get_context(object));
    if (s && s->marker != media_marker_value(&s->marker)) {
        vn_media_log(1, VN_MEDIA_LOG_LEVEL_ERROR,
                     "media marker check failed [pipe_source; is %x expected %x]\n", s->marker,
                     media_marker_value(&s->marker));
        return nullptr;
    }
    return s;
}

// Must be called without dest_lock held, because it takes that lock itself to list the
// destinations.
void count_drops(SourceContext* s, int count) {
    shared.load()->dropped.fetch_add(count);
    const int32_t before = s->dropped.fetch_add(count);
    // Logs only when the total crosses a multiple of 1024, so a steady loss doesn't flood the log.
    // Going from 1000 by 30 to 1030 moves the quotient from 0 to 1 and logs; going from 1030 to
    // 1060 stays at 1 and returns.
    if ((before + count) / 1024 == before / 1024) return;
    std::string dests;
    int dest_count = 0;
    {
        VnStdLock hold(s->dest_lock);
        dest_count = s->dest_count;
        // Each handle takes 9 characters (eight hex digits and a space), so the limit stops the
        // list after 64 handles, at 576 characters. The count in the message is still the full
        // one.
        for (int i = 0; i < s->dest_count && dests.size() + 9 <= 577; ++i) {
            char item[16];
            snprintf(item, sizeof item, "%08x ", static_cast<uint32_t>(s->dests[i]));
            dests += item;
        }
    }
    vn_media_log(1, VN_MEDIA_LOG_LEVEL_WARNING,
                 "mf_pipe_source: %p dropped %d surfaces %d cur dests %s\n", static_cast<void*>(s),
                 before + count, dest_count, dests.c_str());
}

// The input connection's entry, on the producer's thread.
void source_add(void* user, void* surface) {
    auto* s = static_cast<SourceContext*>(user);
    int dropped = 0;
    surface_fifo_basic_add(s->fifo, static_cast<videosurface*>(surface), &dropped);
    // A surface lost at the FIFO counts once, whatever the number of destinations, since it was
    // never matched with any.
    if (dropped) count_drops(s, 1);
}

// The input connection's requirements query, on the producer's thread.
void source_requirements(void* user, void* requirements) {
    auto* s = static_cast<SourceContext*>(user);
    video_backchannel* out = mf_video_answer_requirements(requirements);
    if (!out) return;
    SourceShared* g = shared.load();
    const int32_t slot_number = s->slot.load();
    if (!g || slot_number < 0) return;
    PipeSlot& slot = g->slots[slot_number];
    VnStdLock hold(slot.lock);
    // The slot may have passed to a newer source while this one is still being taken down. The old
    // source then leaves the answer as the query made it instead of reporting another pipe's
    // wishes.
    if (slot.owner == s) *out = slot.area;
}

void source_create(mf_context* context, mf_object* object) {
    auto s = std::unique_ptr<SourceContext>(new (std::nothrow) SourceContext());
    // Without a context the object stays inert: source_of gives null, and the other entries return
    // early on that.
    if (!s) return;
    media_marker_set(&s->marker);
    s->fifo =
        surface_fifo_basic_create(mf_get_small_block_allocator(context), MF_PIPE_SOURCE_FIFO, true);
    s->context = context;
    s->object = object;
    s->framework = mf_framework_handle(context);
    s->handle = mf_object_get_handle(object);
    mf_video_input_connection_init(&s->input);
    // Both entries cast this pointer straight back to a SourceContext, with no marker check, so it
    // must be the context itself.
    s->input.user = s.get();
    s->input.frame_entry = source_add;
    s->input.requirements = source_requirements;
    // From here the object holds the context, and source_destroy is what deletes it.
    mf_object_set_context(object, s.release());
    mf_pipe_objects_changed(context, 1, 0);
}

void source_destroy(mf_context* context, mf_object* object) {
    SourceContext* s = source_of(object);
    if (!s) return;
    // Cleared first, so that a later source_of on this object finds null and not a context that is
    // going away.
    mf_object_set_context(object, nullptr);
    mf_pipe_objects_changed(context, -1, 0);
    if (s->input.connected_to) {
        // The framework disconnects before it destroys; a connection left
        // here would point at freed memory, so the context is kept.
        vn_media_log(1, VN_MEDIA_LOG_LEVEL_ERROR, "mf_pipe_source: destroyed while connected\n");
        return;
    }
    SourceShared* g = shared.load();
    const int32_t slot_number = s->slot.load();
    if (g && slot_number >= 0) {
        PipeSlot& slot = g->slots[slot_number];
        // mf_pipe_source_backchannel_rx holds this lock for as long as it uses the owner. Once the
        // owner is cleared here, no sink's thread can still be inside the context, which is what
        // allows the delete below.
        VnStdLock hold(slot.lock);
        if (slot.owner == s) slot.owner = nullptr;
    }
    surface_fifo_basic_destroy(s->fifo);
    mf_video_input_connection_release(&s->input);
    s->marker = MEDIA_MARKER_POISON;
    delete s;
}

mf_video_input_connection* source_input(mf_context*, mf_object* object, uint16_t) {
    SourceContext* s = source_of(object);
    // A source that has no slot yet offers no input.
    return s && s->slot.load() >= 0 ? &s->input : nullptr;
}

// Sends one surface to the destinations; false when the transport refused.
bool send_surface(SourceContext* s, SourceShared* g, videosurface* surface,
                  const mf_framework_handle_t* dests, int count) {
    // This is a reference of its own, either to the same surface or to a converted copy. It is
    // released at the end here, while the caller still releases the one it took from the FIFO.
    videosurface* yuv = mf_pipe_surface_to_send(surface);
    if (!yuv) return false;
    // Read once per surface, so that the wait and the record agree even if the switch is flipped
    // in between.
    const bool checksum = checksumming.load();
    // The hash in the record covers the pixels, so all planes must be finished before the record
    // is written. Without a checksum the waits below go plane by plane, and luma can leave while
    // chroma is still being produced.
    if (checksum) videosurface_wait_rows(yuv, VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA);
    uint8_t record[MF_PIPE_RECORD_LENGTH];
    mf_pipe_record_write(yuv, checksum, record);
    uint64_t bytes = 0;
    bool ok =
        mf_pipe_send_meta(dests, count, s->framework, s->handle, record, sizeof record, &bytes);
    // A refused send sets bytes to 0 and the sends after it are skipped, so the later additions
    // add nothing. That is why they need no test of ok.
    g->bytes.fetch_add(bytes);
    const uint32_t width = static_cast<uint32_t>(yuv->width);
    const uint32_t height = static_cast<uint32_t>(yuv->height);
    videosurface_wait_rows(yuv, VIDEOSURFACE_PLANE_LUMA);
    ok = ok && mf_pipe_send_plane(dests, count, s->framework, s->handle, yuv->y, width, height,
                                  yuv->stride_y, &bytes);
    g->bytes.fetch_add(bytes);
    videosurface_wait_rows(yuv, VIDEOSURFACE_PLANE_CHROMA);
    // U must go before V: the receiver places bytes purely by how many have come so far. For
    // 640x360 that is 230400 bytes of luma, then twice 320 x 180 = 57600, together the 345600 the
    // receiver waits for.
    for (const uint8_t* chroma : {yuv->u, yuv->v}) {
        ok = ok && mf_pipe_send_plane(dests, count, s->framework, s->handle, chroma, width / 2,
                                      height / 2, yuv->stride_uv, &bytes);
        g->bytes.fetch_add(bytes);
    }
    videosurface_destroy(yuv);
    return ok;
}

void source_run(mf_context* context, mf_object* object) {
    SourceContext* s = source_of(object);
    SourceShared* g = shared.load();
    if (!s || !g || s->slot.load() < 0) return;
    const uint64_t started = mf_pipe_clock_ticks(context);
    // Only tried, not waited for, so a worker isn't held up by another source's copying. The wake
    // below asks for another run, since the surfaces are still in the FIFO.
    std::unique_lock<std::mutex> sending(g->send_lock.native(), std::try_to_lock);
    if (!sending.owns_lock()) {
        vn_debugout_write("mf_pipe_source busy", 0, 0, 0, 0);
        mf_object_wake(context, object);
        return;
    }
    // At most two surfaces go out per run, which bounds how long the send lock keeps the other
    // sources away.
    for (int i = 0; i < 2; ++i) {
        videosurface* surface = surface_fifo_basic_get(s->fifo);
        if (!surface) break;
        mf_framework_handle_t dests[MF_PIPE_MAX_DESTS];
        int count = 0;
        {
            // The list is copied so that dest_lock is free during the sends; count_drops also
            // needs it after a failure. A destination removed after the copy still gets this
            // surface.
            VnStdLock hold(s->dest_lock);
            count = s->dest_count;
            std::memcpy(dests, s->dests, sizeof(dests[0]) * static_cast<size_t>(count));
        }
        // With no destinations the surface is taken and released without counting as sent or
        // dropped, so the FIFO keeps draining.
        if (count > 0) {
            if (send_surface(s, g, surface, dests, count)) {
                // Counted per destination, as failures are: one surface to three sinks adds 3.
                g->sent.fetch_add(count);
            } else {
                vn_debugout_write("mf_pipe_source fail", 0, 0, 0, 0);
                count_drops(s, count);
            }
        }
        videosurface_destroy(surface);
    }
    sending.unlock();
    mf_pipe_add_tx_ticks(context, mf_pipe_clock_ticks(context) - started);
}

// The values are positions in source_kinds, since source_message switches on the parsed kind; a
// new message has to go at the same place in both.
enum { CONFIGURE, ADD_DEST, REMOVE_DEST };
const mf_msg_parameter configure_parameters[] = {{"slot", MF_MSG_S32}};
const mf_msg_parameter dest_parameters[] = {{"mf_handle", MF_MSG_U64}};
const mf_msg_kind source_kinds[] = {
    {"configure", configure_parameters, 1},
    {"add_dest", dest_parameters, 1},
    {"remove_dest", dest_parameters, 1},
};

void configure(mf_context* context, SourceContext* s, int32_t slot_number) {
    SourceShared* g = shared.load();
    // A source takes a slot once and keeps it until destroy. A second configure is refused, as is
    // a number outside 0 to MF_PIPE_SLOTS - 1 or a call before init.
    if (!g || slot_number < 0 || slot_number >= MF_PIPE_SLOTS || s->slot.load() >= 0) {
        mf_errorf(context, s->handle, "mf_pipe_source: configure with slot %d refused\n",
                  slot_number);
        return;
    }
    // The manager hands a slot on as soon as a pipe is taken down, so the
    // source it served may still be on its way out: the new one takes over
    // (the old one's destroy leaves a slot it no longer owns alone).
    PipeSlot& slot = g->slots[slot_number];
    VnStdLock hold(slot.lock);
    slot.owner = s;
    // The last owner's merged wishes must not reach the new producer, so it starts with nothing
    // given.
    slot.area = video_backchannel{};
    // Stored last, because a slot number of 0 or more is what makes source_input offer the input
    // and source_run start sending.
    s->slot.store(slot_number);
}

void change_dest(mf_context* context, SourceContext* s, bool add, uint64_t handle) {
    // Split in two only so that the messages can print all 64 bits as two groups of eight hex
    // digits.
    const unsigned high = static_cast<unsigned>(handle >> 32);
    const unsigned low = static_cast<unsigned>(handle);
    VnStdLock hold(s->dest_lock);
    int found = -1;
    for (int i = 0; i < s->dest_count; ++i) {
        if (s->dests[i] == handle) found = i;
    }
    if (add && found >= 0) {
        mf_errorf(context, s->handle,
                  "mf_pipe_source: attempt to add duplicate handle 0x%08x%08x\n", high, low);
    } else if (add && s->dest_count >= MF_PIPE_MAX_DESTS) {
        mf_errorf(context, s->handle, "mf_pipe_source: no room for handle 0x%08x%08x\n", high, low);
    } else if (add) {
        s->dests[s->dest_count] = handle;
        // A zeroed record reads as nothing given. Until the new sink reports, any merge therefore
        // comes out with size, bit rate and viewers not given.
        std::memset(s->records[s->dest_count], 0, MF_PIPE_BACKCHANNEL_LENGTH);
        ++s->dest_count;
    } else if (found < 0) {
        mf_errorf(context, s->handle,
                  "mf_pipe_source: attempt to remove unexpected handle 0x%08x%08x\n", high, low);
    } else {
        // Closes the gap and keeps the order, moving handle and record together. Removing A from
        // A, B, C puts B at 0 and C at 1 and leaves a count of 2; what remains at index 2 is no
        // longer read.
        for (int i = found; i + 1 < s->dest_count; ++i) {
            s->dests[i] = s->dests[i + 1];
            std::memcpy(s->records[i], s->records[i + 1], MF_PIPE_BACKCHANNEL_LENGTH);
        }
        --s->dest_count;
    }
}

void source_message(mf_context* context, mf_object* object, char* text, uint32_t, mf_data_block*) {
    SourceContext* s = source_of(object);
    if (!s) return;
    mf_msg message{};
    mf_msg_parse(context, s->handle, "pipe_source", source_kinds, 3, text, &message);
    switch (message.kind) {
        case CONFIGURE:
            configure(context, s, static_cast<int32_t>(message.number(0, 0)));
            break;
        case ADD_DEST:
        // Both carry the handle as their only parameter, so one function serves them and the flag
        // tells which was asked.
        case REMOVE_DEST:
            change_dest(context, s, message.kind == ADD_DEST, message.number(0, 0));
            break;
        default:
            mf_errorf(context, s->handle, "mf_pipe_source: unrecognised message\n");
            break;
    }
}

// Moves the mark to now and returns the time since the old one: with the mark at 1000000 and now
// at 1250000 it returns 250000. The first interval starts at init, which sets the mark.
uint64_t elapsed_since(std::atomic<uint64_t>& last) {
    const uint64_t now = media_time_us();
    return now - last.exchange(now);
}

}  // namespace

const mf_object_call_table mf_pipe_source_call_table = {
    "pipe_source", 0x102,   1000,         source_message, nullptr,        nullptr,
    source_run,    nullptr, nullptr,      source_create,  source_destroy, nullptr,
    nullptr,       nullptr, source_input, MF_KIND_VIDEO};

bool mf_pipe_source_init() {
    int32_t expected = 0;
    // Only the first call gets past this; later ones report false and leave the running state
    // alone.
    if (!source_init_started.compare_exchange_strong(expected, 1)) {
        vn_media_log(1, VN_MEDIA_LOG_LEVEL_ERROR, "mf_pipe_source_init: !inited\n");
        return false;
    }
    auto* g = new SourceShared;
    g->slots.reset(new PipeSlot[MF_PIPE_SLOTS]);
    g->stats_time_us.store(media_time_us());
    // Published after the slots and the start time are in place, so other threads see either null
    // or a complete block.
    shared.store(g);
    return true;
}

void mf_pipe_set_checksumming(bool on) {
    checksumming.store(on);
    printf("%s mf_pipe checksumming\n", on ? "enabling" : "disabling");
}

bool mf_pipe_source_backchannel_rx(uint64_t pipe, int32_t slot_number,
                                   mf_framework_handle_t sink_framework, const uint8_t record[16]) {
    SourceShared* g = shared.load();
    if (!g || slot_number < 0 || slot_number >= MF_PIPE_SLOTS) return false;
    PipeSlot& slot = g->slots[slot_number];
    VnStdLock hold(slot.lock);
    SourceContext* s = slot.owner;
    // Slots are reused, so the number alone doesn't identify the pipe. A late record for the
    // slot's earlier source fails the handle comparison and is refused.
    if (!s || s->handle != pipe) return false;
    VnStdLock dests(s->dest_lock);
    mf_pipe_backchannel records[MF_PIPE_MAX_DESTS];
    // One pass stores the new record and decodes the whole list for the merge. A sink that isn't
    // in the list stores nothing, but the merge is still done and the call returns true.
    for (int i = 0; i < s->dest_count; ++i) {
        if (s->dests[i] == sink_framework) {
            std::memcpy(s->records[i], record, MF_PIPE_BACKCHANNEL_LENGTH);
        }
        records[i] = mf_pipe_backchannel_read(s->records[i]);
    }
    const mf_pipe_backchannel merged = mf_pipe_backchannel_merge(records, s->dest_count);
    // The slot's lock is still held, so the producer's query sees either the old wishes or the new
    // ones, not a mixture.
    slot.area.size_given = merged.size_given;
    slot.area.width = merged.width;
    slot.area.height = merged.height;
    slot.area.bit_rate_given = merged.bit_rate_given;
    slot.area.bit_rate = merged.bit_rate;
    slot.area.viewers_given = merged.viewers_given;
    slot.area.viewers = static_cast<uint16_t>(merged.viewers);
    return true;
}

mf_pipe_stats mf_pipe_source_take_stats() {
    SourceShared* g = shared.load();
    if (!g) return mf_pipe_stats{};
    // Each counter is read and zeroed in one step, so an addition made meanwhile lands in this
    // result or the next and is not lost. The values are not a snapshot of a single instant.
    return mf_pipe_stats{g->bytes.exchange(0), g->sent.exchange(0), g->dropped.exchange(0),
                         elapsed_since(g->stats_time_us)};
}

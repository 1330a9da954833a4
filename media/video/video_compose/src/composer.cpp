// The composer record and its run. Panes live in the pane table's hashed
// slots; the per-slot state here (retiming FIFO, current surface, input
// connection) sits at the same slot number.
#include "media/video/video_compose/composer.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/compose_queue/compose_queue.h"
#include "media/video/scale/scale.h"
#include "media/video/surface_retiming_fifo/surface_retiming_fifo.h"
#include "media/video/video_compose/compose_geometry.h"
#include "media/video/video_compose/compose_layout.h"
#include "media/video/video_compose/compose_media_control.h"
#include "media/video/video_compose/compose_pane_table.h"
#include "media/video/video_compose/video_compose_resolution_chooser.h"
#include "media/video/video_compose/video_compose_text_decider.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/annotations/annotated_mutex.h"

#include "media/video/video_compose/src/composer_state.h"

namespace {

// A pane's delays from a message, in ms: at most ten minutes, so that the
// ticks stay in range.
constexpr int kMaxDelayMs = 600000;

// Written by the debug console, read by every run without a lock.
std::atomic<bool> g_auto_crop{true};
std::atomic<bool> g_hud{false};

// The table hands back a settings record, not its slot number, so the slot is found by comparing
// record addresses. The number then indexes the composer's own panes array.
int slot_of(video_compose* c, int input_index) {
    compose_pane_settings* s = compose_pane_table_find(c->table, input_index);
    if (!s) return -1;
    for (int i = 0; i < COMPOSE_MAX_PANES; ++i)
        if (compose_pane_table_slot(c->table, i) == s) return i;
    return -1;
}

// The per-pane setters below rest on this lookup: a composer that is not alive or an input without
// a pane gives null, and the call is then ignored.
compose_pane_state* find_pane(video_compose* c, int input_index) {
    if (!compose_alive(c)) return nullptr;
    const int slot = slot_of(c, input_index);
    return slot < 0 ? nullptr : c->panes[slot].get();
}

// The worker's connect or disconnect of the output (phase 0 before the
// record is rewritten, 1 after).
void output_changed(void* user, int connected, int phase) {
    auto* c = static_cast<video_compose*>(user);
    // Two of the four cases store: connected in phase 1 sets the flag, disconnected in phase 0
    // clears it. The flag therefore goes up after the record is rewritten and comes down before,
    // and producers never see it set during the rewrite.
    if ((connected != 0) == (phase == 1)) c->output_connected.store(connected != 0);
}

// Producer's thread: queue the surface while the output is connected.
void compose_input_deliver(void* context, void* surface) {
    auto* pane = static_cast<compose_pane_state*>(context);
    if (!pane || pane->marker != kPaneMarker || !surface) return;
    // The producer's thread reads this flag without the composer's lock; the acquire load pairs
    // with the store in output_changed, so the writes made before that store are visible here.
    if (pane->composer->output_connected.load(std::memory_order_acquire))
        surface_retiming_fifo_add(pane->fifo, static_cast<videosurface*>(surface));
}

// Producer's thread: the pane's hints for its producer.
void compose_input_backchannel(void* context, void* destination) {
    auto* pane = static_cast<compose_pane_state*>(context);
    video_backchannel* out = mf_video_answer_requirements(destination);
    if (!pane || pane->marker != kPaneMarker || !out) return;
    // The hints are copied as a whole under the composer's lock, so a writer holding the same lock
    // cannot leave the producer with a half-updated set.
    VnStdLock guard(pane->composer->lock);
    *out = pane->hints;
}

// Drops both the decider's entry and the drawn bitmap. Both pointers end up null, so a second call
// does nothing.
void remove_pane_text(video_compose* c, compose_pane_state* pane) {
    if (pane->text) decider_remove_text(c->decider, pane->text);
    pane->text = nullptr;
    compose_release_surface(&pane->text_bitmap);
}

// Takes the owning pointer by reference so that the final reset empties the composer's own slot.
// An empty slot is a no-op, which lets video_compose_destroy pass in the whole array. The text
// goes first because its removal needs the pane's handle and a living decider.
void destroy_pane_state(video_compose* c, std::unique_ptr<compose_pane_state>& pane) {
    if (!pane) return;
    remove_pane_text(c, pane.get());
    compose_release_surface(&pane->surf);
    surface_retiming_fifo_destroy(pane->fifo);
    // A connected record stays armed: its producer still points at it (the
    // owner disconnects before it destroys a pane).
    if (!pane->input.connected_to) mf_video_input_connection_release(&pane->input);
    pane->marker = kPaneMarkerDead;
    pane.reset();
}

}  // namespace

// Returns null without an allocator or when one of the four helper objects cannot be made. The
// caller owns the result and ends it with video_compose_destroy.
video_compose* video_compose_create(media_block_allocator* allocator, uint32_t allowed_formats,
                                    const char* name) {
    if (!allocator) return nullptr;
    auto c = std::make_unique<video_compose>();
    c->allocator = allocator;
    c->allowed_formats = allowed_formats;
    c->name = std::string(name ? name : "").substr(0, 64);
    // Two 32-bit draws fill the upper and lower halves, so the 64-bit timestamp starts at a random
    // point.
    c->timestamp_counter = (static_cast<uint64_t>(media_rand()) << 32) | media_rand();
    c->stream_id = compose_draw_stream_id();
    c->last_report_ms = media_time_ms();
    c->usage.resolution_switchup_delay = 9000;
    mf_video_output_connection_init(&c->output);
    c->output.change = output_changed;
    // The raw pointer stays good after c.release() below, because release gives up ownership
    // without moving the record.
    c->output.change_user = c.get();
    compose_media_control_init(&c->media_control);
    c->chooser = video_compose_resolution_chooser_create(allocator);
    c->queue = compose_queue_create();
    c->table = compose_pane_table_create();
    c->decider = text_decider_create(allocator);
    // The helpers are destroyed by hand on this path, since the unique_ptr frees the record
    // without running video_compose_destroy.
    if (!c->chooser || !c->queue || !c->table || !c->decider) {
        video_compose_resolution_chooser_destroy(c->chooser);
        compose_queue_destroy(c->queue);
        compose_pane_table_destroy(c->table);
        text_decider_destroy(c->decider);
        return nullptr;
    }
    return c.release();
}

void video_compose_destroy(video_compose* c) {
    if (!compose_alive(c)) return;
    // A waiting snapshot is answered with a null surface, so its requester learns that no picture
    // will come.
    if (c->snapshot_pending && c->snapshot.callback)
        c->snapshot.callback(c->snapshot.context, nullptr);
    c->snapshot_pending = false;
    // Panes go before the decider and the table: destroy_pane_state still calls into the decider
    // to remove each pane's text.
    for (auto& pane : c->panes) destroy_pane_state(c, pane);
    c->marker = VIDEO_COMPOSE_MARKER_DEAD;
    // As with a pane's input, an output that is still connected is not released here; the owner
    // has to disconnect before destroying the composer.
    if (!c->output.connected_to) mf_video_output_connection_release(&c->output);
    compose_release_surface(&c->previous_output);
    video_compose_resolution_chooser_destroy(c->chooser);
    compose_queue_destroy(c->queue);
    compose_pane_table_destroy(c->table);
    text_decider_destroy(c->decider);
    delete c;
}

mf_video_output_connection* video_compose_get_output(video_compose* c) {
    return compose_alive(c) ? &c->output : nullptr;
}

mf_video_input_connection* video_compose_get_input(video_compose* c, int input_index) {
    compose_pane_state* pane = find_pane(c, input_index);
    return pane ? &pane->input : nullptr;
}

video_compose_resolution_chooser* video_compose_get_resolution_chooser(video_compose* c) {
    return compose_alive(c) ? c->chooser : nullptr;
}

// Adds the settings in the table and the running state in the composer under one slot number. A
// second call for the same input returns early, so the existing pane keeps its queue and settings,
// and a full table leaves nothing behind.
void video_compose_create_pane(video_compose* c, int input_index) {
    if (!compose_alive(c) || compose_pane_table_find(c->table, input_index)) return;
    const int slot = compose_pane_table_create_pane(c->table, input_index);
    if (slot < 0) return;
    auto pane = std::make_unique<compose_pane_state>();
    pane->composer = c;
    pane->input_index = input_index;
    pane->last_new = media_time_90khz();
    // The buffer holds the longest case: 64 characters of name, 7 for "_input_", 11 for the lowest
    // int and the terminator make 83.
    char fifo_name[96];
    std::snprintf(fifo_name, sizeof(fifo_name), "%s_input_%d", c->name.c_str(), input_index);
    pane->fifo = surface_retiming_fifo_create(c->allocator, fifo_name);
    mf_video_input_connection_init(&pane->input);
    // Both callbacks receive this raw pointer. It points at the heap object, so moving the
    // unique_ptr into the array below does not change it.
    pane->input.user = pane.get();
    pane->input.frame_entry = compose_input_deliver;
    pane->input.requirements = compose_input_backchannel;
    c->panes[slot] = std::move(pane);
}

void video_compose_destroy_pane(video_compose* c, int input_index) {
    if (!compose_alive(c)) return;
    const int slot = slot_of(c, input_index);
    if (slot < 0) return;
    // The slot number has to be read and the state destroyed before the table entry goes, because
    // slot_of can no longer find the slot once the entry is removed.
    destroy_pane_state(c, c->panes[slot]);
    (void)compose_pane_table_destroy_pane(c->table, input_index);
}

// Empties the queue and drops the current pictures but keeps the pane, its settings and its
// decider text. The text bitmap is released while pane->text stays set, unlike in
// remove_pane_text.
void video_compose_flush_pane(video_compose* c, int input_index) {
    compose_pane_state* pane = find_pane(c, input_index);
    if (!pane) return;
    surface_retiming_fifo_flush(pane->fifo);
    compose_release_surface(&pane->text_bitmap);
    compose_release_surface(&pane->surf);
}

void video_compose_set_pane_geometry(video_compose* c, int input_index, int x_denominator,
                                     int y_denominator, int x, int y, int width, int height) {
    if (!compose_alive(c)) return;
    (void)compose_pane_table_set_geometry(c->table, input_index, x_denominator, y_denominator, x, y,
                                          width, height);
}

void video_compose_set_pane_mode_flags(video_compose* c, int input_index, bool significant,
                                       bool content) {
    if (!compose_alive(c)) return;
    compose_pane_settings* s = compose_pane_table_find(c->table, input_index);
    if (!s) return;
    s->significant = significant;
    s->content = content;
}

void video_compose_set_pane_blanking_timeout(video_compose* c, int input_index, int ms) {
    compose_pane_state* pane = find_pane(c, input_index);
    // Times are kept in 90 kHz ticks, 90 to the millisecond, so 2000 ms becomes 180000. Zero or a
    // negative value stores 0.
    if (pane) pane->blanking_timeout = ms > 0 ? static_cast<uint32_t>(ms) * 90u : 0u;
}

void video_compose_set_pane_min_delay(video_compose* c, int input_index, int ms) {
    compose_pane_state* pane = find_pane(c, input_index);
    // Clamping comes before the multiplication: ten minutes is 600000 * 90 = 54000000 ticks, which
    // fits an int, and a negative delay counts as none.
    if (pane) surface_retiming_fifo_set_min_delay(pane->fifo, std::clamp(ms, 0, kMaxDelayMs) * 90);
}

void video_compose_set_pane_max_delay(video_compose* c, int input_index, int ms) {
    compose_pane_state* pane = find_pane(c, input_index);
    if (pane) surface_retiming_fifo_set_max_delay(pane->fifo, std::clamp(ms, 0, kMaxDelayMs) * 90);
}

// Width and height are taken as a pair. If either falls outside 1 to 65535, as in 1920 by 0, the
// hint is cleared and both sizes become 0 instead of half of it being kept.
void video_compose_set_display_size(video_compose* c, int width, int height) {
    if (!compose_alive(c)) return;
    const bool set = width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF;
    c->display_hint_set = set;
    c->display_w = set ? width : 0;
    c->display_h = set ? height : 0;
}

// The result tells whether a hint is set; after a cleared hint both sizes read 0 and the call
// returns false. For a composer that is not alive the outputs are left as they were, so callers
// should test the result first.
bool video_compose_get_display_size(const video_compose* c, int* width, int* height) {
    if (!compose_alive(c)) return false;
    if (width) *width = c->display_w;
    if (height) *height = c->display_h;
    return c->display_hint_set;
}

void video_compose_set_bit_rate(video_compose* c, uint32_t bit_rate) {
    if (!compose_alive(c)) return;
    // The flag and the value change together under the lock, so a reader that holds it cannot see
    // the flag set with the old rate.
    VnStdLock guard(c->lock);
    c->bit_rate_set = true;
    c->bit_rate = bit_rate;
}

void video_compose_set_stable_bit_rate_hint(video_compose* c, uint32_t bit_rate) {
    if (!compose_alive(c)) return;
    VnStdLock guard(c->lock);
    c->stable_bit_rate_set = true;
    c->stable_bit_rate = bit_rate;
}

void video_compose_set_max_fps(video_compose* c, int fps) {
    // The limit is kept as the shortest time between frames: 30 fps gives 3000 ticks and 60 fps
    // gives 1500. The division rounds down, and zero or a negative fps leaves the earlier limit in
    // place.
    if (compose_alive(c) && fps > 0) c->min_frame_period = 90000u / static_cast<uint32_t>(fps);
}

void video_compose_set_throttling(video_compose* c, bool on) {
    if (compose_alive(c)) c->throttling_off = !on;
}

void video_compose_set_selection_flags(video_compose* c, uint32_t flags) {
    if (compose_alive(c)) c->selection_flags = flags;
}

void video_compose_set_resume_delay(video_compose* c, int ms) {
    // 500 ms becomes 45000 ticks. The value is read when video_compose_set_suspended is called
    // with false, so a deadline already worked out does not move.
    if (compose_alive(c) && ms >= 0) c->resume_delay = static_cast<uint32_t>(ms) * 90u;
}

// Both directions set the suspended flag and differ in the deadline alone: suspending puts it
// kSuspendTicks ahead, resuming puts it resume_delay ahead. Each call counts from the present
// time, so calling again moves the deadline.
void video_compose_set_suspended(video_compose* c, bool suspended) {
    if (!compose_alive(c)) return;
    const uint64_t now = media_time_90khz();
    c->suspended = true;  // the deadline decides when runs resume
    c->resume_deadline = now + (suspended ? kSuspendTicks : c->resume_delay);
}

void video_compose_get_usage_hint(const video_compose* c, compose_usage_hint* out) {
    if (compose_alive(c) && out) *out = c->usage;
}

void video_compose_set_usage_hint(video_compose* c, const compose_usage_hint* hint) {
    if (!compose_alive(c) || !hint) return;
    c->usage = *hint;
    // The chooser holds its own setting for the client encoder, so it is told here along with the
    // stored hint; writing c->usage directly would leave the two apart.
    video_compose_resolution_chooser_set_client_encoder(c->chooser, hint->client_encoder != 0);
}

void video_compose_set_timestamp(video_compose* c, uint64_t time_90khz) {
    if (compose_alive(c)) c->timestamp_counter = time_90khz;
}

void video_compose_get_demand(const video_compose* c, int* width, int* height) {
    if (!compose_alive(c)) return;
    if (width) *width = c->demand_w;
    if (height) *height = c->demand_h;
}

int video_compose_get_peer_layout_version(const video_compose* c) {
    // Reads 4 until a peer reports another version, because compose_media_control_init starts
    // there; 0 means the composer is not alive.
    return compose_alive(c) ? c->media_control.peer_layout_version : 0;
}

// Clearing the pointer after the destroy makes a repeated call harmless, which the flush and
// removal paths rely on. The argument itself must not be null.
void compose_release_surface(videosurface** s) {
    if (*s) videosurface_destroy(*s);
    *s = nullptr;
}

uint32_t compose_draw_stream_id() {
    const uint32_t id = media_rand();
    // A draw of 0 is turned into 1, so a stream id is never 0.
    return id ? id : 1;
}

void video_compose_set_pane_mismatch_behaviour(video_compose* c, int input_index, int percent) {
    if (compose_alive(c))
        (void)compose_pane_table_set_mismatch_percent(c->table, input_index, percent);
}

// The table judges by its own copy of the connection state, so that copy is refreshed from the
// input record just before the request. Without this step a pane connected since the last call
// could be made transparent.
void video_compose_set_pane_transparent(video_compose* c, int input_index, bool on) {
    compose_pane_state* pane = find_pane(c, input_index);
    if (!pane) return;
    // The table refuses transparency for a connected input.
    if (compose_pane_settings* s = compose_pane_table_find(c->table, input_index))
        s->input_connected = pane->input.connected_to != nullptr;
    (void)compose_pane_table_set_transparent(c->table, input_index, on);
}

void video_compose_set_pane_layer(video_compose* c, int input_index, int layer) {
    if (compose_alive(c)) (void)compose_pane_table_set_layer(c->table, input_index, layer);
}

void video_compose_set_pane_border(video_compose* c, int input_index, bool on) {
    if (compose_pane_state* pane = find_pane(c, input_index)) pane->border = on;
}

void video_compose_set_pane_highlight_border(video_compose* c, int input_index, bool on) {
    if (compose_pane_state* pane = find_pane(c, input_index)) pane->highlight = on;
}

void video_compose_set_pane_uid(video_compose* c, int input_index, bool set, uint32_t uid) {
    compose_pane_state* pane = find_pane(c, input_index);
    if (!pane) return;
    pane->has_uid = set;
    // The uid is cleared along with the flag so that no old id lingers; has_uid, not a zero uid,
    // tells whether one is set.
    pane->uid = set ? uid : 0;
}

void video_compose_set_pane_focus_flag(video_compose* c, int input_index, bool on) {
    if (compose_pane_state* pane = find_pane(c, input_index)) pane->focus = on;
}

void video_compose_set_pane_loudest_speaker_flag(video_compose* c, int input_index, bool on) {
    if (compose_pane_state* pane = find_pane(c, input_index)) pane->loudest = on;
}

void video_compose_set_pane_spacing_crop_x(video_compose* c, int input_index, int value) {
    if (compose_pane_state* pane = find_pane(c, input_index))
        pane->spacing_crop_x = std::clamp(value, 0, 1920);
}

void video_compose_set_pane_spacing_crop_y(video_compose* c, int input_index, int value) {
    if (compose_pane_state* pane = find_pane(c, input_index))
        pane->spacing_crop_y = std::clamp(value, 0, 1080);
}

void video_compose_set_pane_location_report(video_compose* c, int input_index, bool on) {
    compose_pane_state* pane = find_pane(c, input_index);
    if (!pane) return;
    pane->location_report = on;
    // Marking the location as changed lets the next video_compose_get_pane_location return it at
    // once, even if the pane has not moved.
    pane->location_changed = true;
}

// Replaces the pane's text. Null or empty input is refused before the old text is removed, so such
// a call changes nothing. Longer text is cut to 64 code points, the positions are held to -1, 0 or
// 1 and the background to 0 to 3.
void video_compose_insert_text(video_compose* c, int input_index, const uint32_t* code_points,
                               int count, int vertical, int horizontal, uint32_t group,
                               int font_index, int font_index2, int background) {
    compose_pane_state* pane = find_pane(c, input_index);
    if (!pane || !code_points || count <= 0) return;
    remove_pane_text(c, pane);
    c->repeated_runs = 0;
    pane->text =
        decider_add_text(c->decider, code_points, std::min(count, 64), font_index, font_index2,
                         std::clamp(vertical, -1, 1), std::clamp(horizontal, -1, 1), group,
                         std::clamp(background, 0, 3));
}

void video_compose_remove_text(video_compose* c, int input_index) {
    if (compose_pane_state* pane = find_pane(c, input_index)) remove_pane_text(c, pane);
}

void video_compose_set_font_context(video_compose* c, const vn_font_service* service) {
    if (compose_alive(c)) text_decider_set_font_service(c->decider, service);
}

namespace {

constexpr size_t kMaxBlobs = 32;  // per chain; more is a faulty peer or client

// Positions and reference sizes are kept within what any picture could use,
// so that the drawing arithmetic stays in range whatever a message says.
void set_blob_in(compose_blob_chain* chain, int x, int y, int z, int width, int height,
                 uint64_t handle) {
    const compose_blob_entry entry{handle,
                                   0,
                                   std::clamp(x, -65536, 65536),
                                   std::clamp(y, -65536, 65536),
                                   z,
                                   std::clamp(width, 0, 65536),
                                   std::clamp(height, 0, 65536)};
    // The handle is the identity within a chain: a known one is overwritten in place and keeps its
    // position. The search runs before the size check, so a full chain of 32 still accepts
    // updates. The same handle may also sit in the composer's chain and in either chain of a pane,
    // since each is searched separately.
    for (compose_blob_entry& e : *chain) {
        if (e.handle != handle) continue;
        e = entry;
        return;
    }
    if (chain->size() >= kMaxBlobs) {
        media_trace_printf("compose: overlay %llx refused, %zu in its chain\n",
                           static_cast<unsigned long long>(handle), chain->size());
        return;
    }
    chain->push_back(entry);
}

}  // namespace

void video_compose_set_blob_source(video_compose* c, void* context, compose_blob_lookup lookup) {
    if (!compose_alive(c)) return;
    c->blob_context = context;
    c->blob_lookup = lookup;
}

void video_compose_set_blob(video_compose* c, int x, int y, int z, int width, int height,
                            uint64_t handle) {
    if (compose_alive(c)) set_blob_in(&c->blobs, x, y, z, width, height, handle);
}

void video_compose_set_pane_blob(video_compose* c, int input_index, int x, int y, int z, int width,
                                 int height, uint64_t handle) {
    if (compose_pane_state* pane = find_pane(c, input_index))
        set_blob_in(&pane->input_blobs, x, y, z, width, height, handle);
}

void video_compose_set_pane_blob_secondary(video_compose* c, int input_index, int x, int y, int z,
                                           int width, int height, uint64_t handle) {
    if (compose_pane_state* pane = find_pane(c, input_index))
        set_blob_in(&pane->pane_blobs, x, y, z, width, height, handle);
}

namespace {

// The fixed colours and the table's entries; an unknown index would stop
// the drawing code, so it is refused with one log line.
bool colour_index_usable(int colour) {
    // With a table capacity of 16, indexes 1 to 7 and 256 to 271 pass, while 0, 8 and 272 are
    // refused. The setters below keep their earlier colour after a refusal.
    if ((colour >= 1 && colour <= 7) ||
        (colour >= 256 && colour < 256 + videoutils_colour_table_capacity()))
        return true;
    media_trace_printf("compose: colour index %d refused\n", colour);
    return false;
}

}  // namespace

void video_compose_set_border_colour(video_compose* c, int colour) {
    if (compose_alive(c) && colour_index_usable(colour)) c->border_colour = colour;
}

void video_compose_set_highlight_border_colour(video_compose* c, int colour) {
    if (compose_alive(c) && colour_index_usable(colour)) c->highlight_colour = colour;
}

void video_compose_set_background_colour(video_compose* c, int colour) {
    if (compose_alive(c) && colour_index_usable(colour)) c->background_colour = colour;
}

void video_compose_set_dock_colour(video_compose* c, int colour) {
    if (compose_alive(c) && colour_index_usable(colour)) c->dock_colour = colour;
}

// Each value has its own presence flag, so a message can change one part of the dock and leave the
// others. Negative numbers become 0, and 0 is stored for the denominator too.
void video_compose_set_dock(video_compose* c, bool on_present, bool on, bool denominator_present,
                            int denominator, bool numerator_present, int numerator) {
    if (!compose_alive(c)) return;
    if (on_present) c->dock_on = on;
    if (denominator_present) c->dock_denominator = std::max(0, denominator);
    if (numerator_present) c->dock_numerator = std::max(0, numerator);
}

void video_compose_set_highlight(video_compose* c, int style, int thickness) {
    if (!compose_alive(c)) return;
    // Any style other than 1 falls back to 0, and the thickness is held to 0 to 64.
    c->highlight_style = style == 1 ? 1 : 0;
    c->highlight_thickness = std::clamp(thickness, 0, 64);
}

void video_compose_set_bitrate_threshold_60fps(video_compose* c, uint8_t value) {
    if (compose_alive(c)) c->bitrate_threshold_60fps = value;
}

void video_compose_backchannel_message(video_compose* c, const uint8_t* data, int length) {
    media_trace_printf("comp %p backchannel message %p %d\n", static_cast<void*>(c),
                       static_cast<const void*>(data), length);
}

// One request is held at a time. A newer one displaces it, and the displaced requester is called
// back with a null surface; passing null cancels without setting a new request.
void video_compose_request_snapshot(video_compose* c, const compose_snapshot_request* request) {
    if (!compose_alive(c)) return;
    if (c->snapshot_pending && c->snapshot.callback)
        c->snapshot.callback(c->snapshot.context, nullptr);
    c->snapshot_pending = request != nullptr;
    c->snapshot = request ? *request : compose_snapshot_request{};
}

// The report is cleared before the composer is checked, so a composer that is not alive yields
// zeroed fields instead of leftovers.
void video_compose_get_usage_report(const video_compose* c, compose_usage_report* out) {
    if (!out) return;
    *out = compose_usage_report{};
    if (!compose_alive(c)) return;
    out->pixels_known = c->pixels_known;
    out->passthrough_a = c->consumer.passthrough_a;
    // Without a measured period 3000 ticks are assumed, which is 30 fps and also avoids a division
    // by zero. For 1280 by 720, 90000.0 / 3000 * 921600 gives 27648000 pixels per second.
    const uint32_t period = c->last_frame_period ? c->last_frame_period : 3000;
    out->pixels_per_second = static_cast<float>(90000.0 / period * static_cast<double>(c->pixels));
    out->passthrough_b = c->consumer.passthrough_b;
}

void video_compose_set_optimized_bandwidth(video_compose* c, bool on, uint32_t value) {
    if (!compose_alive(c)) return;
    // Repeating the same setting is not traced. The mask bit 0 means the line passes whatever mask
    // the trace record holds.
    if (on != c->optimized_bw_on || value != c->optimized_bw_value)
        compose_tracef(c, 0, "%s set optimized bw %d : %u", c->name.c_str(), on ? 1 : 0, value);
    c->optimized_bw_on = on;
    c->optimized_bw_value = value;
}

void video_compose_set_auto_crop_default(bool on) {
    media_trace_printf("%s video compose auto-cropping\n", on ? "enabling" : "disabling");
    // The switch belongs to the process, not to one composer, so it reaches every composer that
    // reads it.
    g_auto_crop = on;
}

void video_compose_set_hud(bool on) {
    media_trace_printf("%s video compose hud\n", on ? "enabling" : "disabling");
    g_hud = on;
}

bool compose_auto_crop_default() {
    return g_auto_crop;
}

bool compose_hud_on() {
    return g_hud;
}

// Takes a slot number, not an input index. Bad arguments give -1, nothing new gives 0, and 1 comes
// with a pointer into the pane itself, which is lost when the pane is destroyed. Reading clears
// the changed flag, so the same location is handed out once.
int video_compose_get_pane_location(video_compose* c, int slot, const compose_pane_location** out) {
    if (slot < 0 || slot >= COMPOSE_MAX_PANES || !out) return -1;
    if (!compose_alive(c)) return 0;
    compose_pane_state* pane = c->panes[slot].get();
    if (!pane || !pane->location_report || !pane->location_changed) return 0;
    pane->location_changed = false;
    pane->location_runs = 0;
    *out = &pane->location;
    return 1;
}

void video_compose_set_trace(video_compose* c, const compose_trace* record) {
    // The record is copied, so the caller's own may go away, but its context pointer must stay
    // usable while tracing is on. Null stores an empty record, whose missing callback silences
    // compose_tracef.
    if (compose_alive(c)) c->trace = record ? *record : compose_trace{};
}

// Filtering comes before the formatting, so a disabled line costs little. A mask_bit of 0 skips
// the mask test. The composer is read without a check and must be valid.
void compose_tracef(const video_compose* c, uint32_t mask_bit, const char* format, ...) {
    const compose_trace& t = c->trace;
    if (!t.callback || (mask_bit && !(t.mask & mask_bit))) return;
    char line[256];
    va_list args;
    va_start(args, format);
    // Longer lines are cut to 255 characters and still end in a terminator.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The 64-bit handle travels as two halves, low first: 0x1122334455667788 arrives as 0x55667788
    // and 0x11223344.
    t.callback(t.context, static_cast<uint32_t>(t.handle), static_cast<uint32_t>(t.handle >> 32),
               line);
}

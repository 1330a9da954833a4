// The composer record and its run. Panes live in the pane table's hashed
// slots; the per-slot state here (retiming FIFO, current surface, input
// connection) sits at the same slot number.
#include "media/video/video_compose/composer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/vn_environment/annotated_mutex.h"
#include "media/media_common/media_time.h"
#include "media/media_common/media_util.h"
#include "media/video/compose_queue/compose_queue.h"
#include "media/video/layout/layout.h"
#include "media/video/scale/scale.h"
#include "media/video/surface_retiming_fifo/surface_retiming_fifo.h"
#include "media/video/video_compose/compose_geometry.h"
#include "media/video/video_compose/compose_layout.h"
#include "media/video/video_compose/compose_media_control.h"
#include "media/video/video_compose/compose_pane_table.h"
#include "media/video/video_compose/video_compose_resolution_chooser.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

#include "media/video/video_compose/src/composer_state.h"

namespace {

int slot_of(video_compose* c, int input_index) {
    compose_pane_settings* s = compose_pane_table_find(c->table, input_index);
    if (!s) return -1;
    for (int i = 0; i < COMPOSE_MAX_PANES; ++i)
        if (compose_pane_table_slot(c->table, i) == s) return i;
    return -1;
}

compose_pane_state* find_pane(video_compose* c, int input_index) {
    if (!compose_alive(c)) return nullptr;
    const int slot = slot_of(c, input_index);
    return slot < 0 ? nullptr : c->panes[slot].get();
}

// Producer's thread: queue the surface while the output is connected.
void compose_input_deliver(void* context, videosurface* surface) {
    auto* pane = static_cast<compose_pane_state*>(context);
    if (!pane || pane->marker != kPaneMarker || !surface) return;
    if (pane->composer->output.connected) surface_retiming_fifo_add(pane->fifo, surface);
}

// Producer's thread: the pane's hints for its producer.
void compose_input_backchannel(void* context, video_backchannel* destination) {
    auto* pane = static_cast<compose_pane_state*>(context);
    if (!pane || pane->marker != kPaneMarker || !destination) return;
    VnStdLock guard(pane->composer->lock);
    *destination = pane->hints;
}

void destroy_pane_state(std::unique_ptr<compose_pane_state>& pane) {
    if (!pane) return;
    compose_release_surface(&pane->surf);
    surface_retiming_fifo_destroy(pane->fifo);
    pane->marker = kPaneMarkerDead;
    pane.reset();
}

}  // namespace

video_compose* video_compose_create(media_block_allocator* allocator, uint32_t allowed_formats,
                                    const char* name) {
    if (!allocator) return nullptr;
    auto c = std::make_unique<video_compose>();
    c->allocator = allocator;
    c->allowed_formats = allowed_formats;
    c->name = std::string(name ? name : "").substr(0, 64);
    c->timestamp_counter = (static_cast<uint64_t>(media_rand()) << 32) | media_rand();
    c->stream_id = compose_draw_stream_id();
    c->last_report_ms = media_time_ms();
    c->usage.resolution_switchup_delay = 9000;
    compose_media_control_init(&c->media_control);
    c->chooser = video_compose_resolution_chooser_create(allocator);
    c->queue = compose_queue_create();
    c->table = compose_pane_table_create();
    if (!c->chooser || !c->queue || !c->table) {
        video_compose_resolution_chooser_destroy(c->chooser);
        compose_queue_destroy(c->queue);
        compose_pane_table_destroy(c->table);
        return nullptr;
    }
    return c.release();
}

void video_compose_destroy(video_compose* c) {
    if (!compose_alive(c)) return;
    for (auto& pane : c->panes) destroy_pane_state(pane);
    c->marker = VIDEO_COMPOSE_MARKER_DEAD;
    compose_release_surface(&c->previous_output);
    video_compose_resolution_chooser_destroy(c->chooser);
    compose_queue_destroy(c->queue);
    compose_pane_table_destroy(c->table);
    delete c;
}

video_compose_connection* video_compose_get_output(video_compose* c) {
    return compose_alive(c) ? &c->output : nullptr;
}

video_compose_connection* video_compose_get_input(video_compose* c, int input_index) {
    compose_pane_state* pane = find_pane(c, input_index);
    return pane ? &pane->input : nullptr;
}

video_compose_resolution_chooser* video_compose_get_resolution_chooser(video_compose* c) {
    return compose_alive(c) ? c->chooser : nullptr;
}

void video_compose_create_pane(video_compose* c, int input_index) {
    if (!compose_alive(c) || compose_pane_table_find(c->table, input_index)) return;
    const int slot = compose_pane_table_create_pane(c->table, input_index);
    if (slot < 0) return;
    auto pane = std::make_unique<compose_pane_state>();
    pane->composer = c;
    pane->input_index = input_index;
    pane->last_new = media_time_90khz();
    char fifo_name[96];
    std::snprintf(fifo_name, sizeof(fifo_name), "%s_input_%d", c->name.c_str(), input_index);
    pane->fifo = surface_retiming_fifo_create(c->allocator, fifo_name);
    pane->input.context = pane.get();
    pane->input.deliver = compose_input_deliver;
    pane->input.backchannel = compose_input_backchannel;
    c->panes[slot] = std::move(pane);
}

void video_compose_destroy_pane(video_compose* c, int input_index) {
    if (!compose_alive(c)) return;
    const int slot = slot_of(c, input_index);
    if (slot < 0) return;
    destroy_pane_state(c->panes[slot]);
    (void)compose_pane_table_destroy_pane(c->table, input_index);
}

void video_compose_flush_pane(video_compose* c, int input_index) {
    compose_pane_state* pane = find_pane(c, input_index);
    if (!pane) return;
    surface_retiming_fifo_flush(pane->fifo);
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
    if (pane) pane->blanking_timeout = ms > 0 ? static_cast<uint32_t>(ms) * 90u : 0u;
}

void video_compose_set_pane_min_delay(video_compose* c, int input_index, int ms) {
    compose_pane_state* pane = find_pane(c, input_index);
    if (pane) surface_retiming_fifo_set_min_delay(pane->fifo, ms * 90);
}

void video_compose_set_pane_max_delay(video_compose* c, int input_index, int ms) {
    compose_pane_state* pane = find_pane(c, input_index);
    if (pane) surface_retiming_fifo_set_max_delay(pane->fifo, ms * 90);
}

void video_compose_set_display_size(video_compose* c, int width, int height) {
    if (!compose_alive(c)) return;
    const bool set = width > 0 && height > 0 && width <= 0xFFFF && height <= 0xFFFF;
    c->display_hint_set = set;
    c->display_w = set ? width : 0;
    c->display_h = set ? height : 0;
}

bool video_compose_get_display_size(const video_compose* c, int* width, int* height) {
    if (!compose_alive(c)) return false;
    if (width) *width = c->display_w;
    if (height) *height = c->display_h;
    return c->display_hint_set;
}

void video_compose_set_bit_rate(video_compose* c, uint32_t bit_rate) {
    if (!compose_alive(c)) return;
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
    if (compose_alive(c) && fps > 0) c->min_frame_period = 90000u / static_cast<uint32_t>(fps);
}

void video_compose_set_throttling(video_compose* c, bool on) {
    if (compose_alive(c)) c->throttling_off = !on;
}

void video_compose_set_selection_flags(video_compose* c, uint32_t flags) {
    if (compose_alive(c)) c->selection_flags = flags;
}

void video_compose_set_resume_delay(video_compose* c, int ms) {
    if (compose_alive(c) && ms >= 0) c->resume_delay = static_cast<uint32_t>(ms) * 90u;
}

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
    return compose_alive(c) ? c->media_control.peer_layout_version : 0;
}

void compose_release_surface(videosurface** s) {
    if (*s) videosurface_destroy(*s);
    *s = nullptr;
}

uint32_t compose_draw_stream_id() {
    const uint32_t id = media_rand();
    return id ? id : 1;
}

// The composer's record, shared by its configuration and run units only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/records/layout/layout.h"
#include "media/video/video_compose/compose_geometry.h"
#include "media/video/video_compose/compose_media_control.h"
#include "media/video/video_compose/compose_pane_table.h"
#include "media/video/video_compose/composer.h"
#include "platform/annotations/annotated_mutex.h"

typedef struct surface_retiming_fifo surface_retiming_fifo;
typedef struct compose_queue compose_queue;
typedef struct text_decider text_decider;
typedef struct text_element text_element;

constexpr uint32_t kPaneMarker = 0xBA1DBA1Du;
constexpr uint32_t kPaneMarkerDead = 0xDEADBA1Du;
constexpr uint32_t kUnconnectedDelay = 12000;
constexpr uint64_t kSuspendTicks = 180000;

// One overlay image of a chain.
struct compose_blob_entry {
    uint64_t handle = 0;
    uint16_t failures = 0;
    int x = 0, y = 0, z = 0;
    int width = 0, height = 0;  // reference size the position is given in
};
using compose_blob_chain = std::vector<compose_blob_entry>;

// Where a pane lies in one run's output, before the extent is rebased.
struct compose_pane_placement {
    bool render = false;
    compose_rect window{};
    compose_rect picture{};
    compose_rect logical{};
    float picture_wf = 0, picture_hf = 0;
    int requested_w = 0, requested_h = 0;
};

// The far end's content zoom as the runs follow it.
struct compose_zoom_geometry {
    bool active = false;
    int w = 0, h = 0;            // the source scaled to this size
    int x = 0, y = 0;            // its place in the clip area (4-pixel margin included)
    int clip_w = 0, clip_h = 0;  // the area that shows it (kept for the next run)
    int extent_w = 0, extent_h = 0;
};

struct compose_pane_state {
    uint32_t marker = kPaneMarker;
    video_compose* composer = nullptr;  // owner
    int input_index = 0;
    surface_retiming_fifo* fifo = nullptr;
    videosurface* surf = nullptr;
    mf_video_input_connection input{};
    uint32_t blanking_timeout = 0;  // ticks, 0: never
    uint64_t last_new = 0;
    bool blanked = false;
    bool blank_traced = false;
    bool new_surface = false;
    video_backchannel hints{};  // for the producer; guarded by the composer's lock

    bool border = false;
    bool highlight = false;
    bool focus = false;
    bool loudest = false;
    bool has_uid = false;
    uint32_t uid = 0;
    int spacing_crop_x = 0, spacing_crop_y = 0;
    text_element* text = nullptr;  // the composer's decider owns it
    videosurface* text_bitmap = nullptr;
    int text_x = 0, text_y = 0;
    compose_blob_chain input_blobs;
    compose_blob_chain pane_blobs;  // kept and counted, not drawn

    bool location_report = false;
    bool location_changed = true;
    uint32_t location_hash = 0;
    int location_runs = 0;
    compose_pane_location location{};

    bool usage_found = false;
    int usage_w = 0, usage_h = 0;
    uint8_t usage_flags = 0;
    int not_visible_runs = 0;

    uint32_t switch_source_id = 0;  // switch-up hold of a large pane
    uint64_t switch_time = 0;
    compose_pane_placement place;
};

struct video_compose {
    uint32_t marker = VIDEO_COMPOSE_MARKER;
    media_block_allocator* allocator = nullptr;  // the creator's
    uint32_t allowed_formats = 0;
    std::string name;
    VnStdMutex lock;  // guards the panes' back-channel records
    uint32_t run_count = 0;
    video_compose_resolution_chooser* chooser = nullptr;
    compose_queue* queue = nullptr;
    compose_pane_table* table = nullptr;
    std::unique_ptr<compose_pane_state> panes[COMPOSE_MAX_PANES];
    mf_video_output_connection output{};
    // Whether the output is connected, for the producers' threads (the
    // worker rewrites the output record while they deliver): set once a
    // connect has rewritten it, cleared before a disconnect does.
    std::atomic<bool> output_connected{false};

    int out_w = 0, out_h = 0;
    uint32_t par_x = 1, par_y = 1;
    bool par_made_up = false;
    int resolution_changes = 0;
    uint32_t last_frame_period = 3000;
    int frames_output = 0;
    uint64_t next_output_time = 0, previous_output_time = 0;
    uint64_t timestamp_counter = 0;
    uint32_t stream_id = 1, previous_stream_id = 0;

    bool display_hint_set = false;
    int display_w = 0, display_h = 0;
    uint32_t selection_flags = 0;
    uint32_t min_frame_period = 3000;
    bool throttling_off = false;
    bool bit_rate_set VN_GUARDED_BY(lock) = false;
    uint32_t bit_rate VN_GUARDED_BY(lock) = 0;
    bool stable_bit_rate_set VN_GUARDED_BY(lock) = false;
    uint32_t stable_bit_rate VN_GUARDED_BY(lock) = 0;
    uint32_t resume_delay = 2700;
    bool suspended = false;
    uint64_t resume_deadline = 0;

    video_backchannel consumer{};  // the consumer's last record
    compose_media_control_state media_control{};
    bool hint_set = false;
    int hint_w = 0, hint_h = 0;
    compose_usage_hint usage{};

    uint64_t last_report_ms = 0;
    uint64_t latency_sum = 0, latency_count = 0, latency_max = 0;
    uint64_t lateness = 0;
    int throttle = 0;
    int demand_w = 0, demand_h = 0;

    bool zero_delay = false;
    int zero_delay_pane = -1;
    uint64_t last_zero_delay_output = 0;
    videosurface* previous_output = nullptr;
    int repeated_runs = 0;  // consecutive runs repeated while text was pending
    bool repeat_previous = false;

    text_decider* decider = nullptr;
    int border_colour = 2, highlight_colour = 3, background_colour = 1, dock_colour = 2;
    bool dock_on = false;
    int dock_denominator = 0, dock_numerator = 0;
    int highlight_style = 0;
    int highlight_thickness = 6;
    int highlight_scaled = 6;
    uint8_t bitrate_threshold_60fps = 0;
    compose_blob_chain blobs;
    void* blob_context = nullptr;
    compose_blob_lookup blob_lookup = nullptr;
    bool snapshot_pending = false;
    compose_snapshot_request snapshot{};
    layout_pane_usage usage_table{};
    bool optimized_bw_on = false;
    uint32_t optimized_bw_value = 0;
    bool pixels_known = false;
    uint64_t pixels = 0;
    compose_rect extent{};
    compose_zoom_geometry zoom;
    int layouts_made = 0;
    bool duplicate_uids_reported = false;
    uint32_t hud_frames = 0;
    compose_trace trace{};
};

inline bool compose_alive(const video_compose* c) {
    return c && c->marker == VIDEO_COMPOSE_MARKER;
}
void compose_release_surface(videosurface** s);
uint32_t compose_draw_stream_id();

// One line to the trace callback, when one is set (and mask_bit is in its
// mask, for the per-surface lines; 0 for the others).
void compose_tracef(const video_compose* c, uint32_t mask_bit, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// What a run decided before drawing.
struct compose_run_frame {
    bool client_side;      // the receiver composes from the layout information
    bool inclusive_edges;  // panes of one width get one pixel width
    bool zero_delay;
    bool content;
};

// Lays the panes out, draws them with text, overlays, borders and the
// heads-up display, fills the layout_info; returns the output (a reference)
// or null. *text_pending is set when a pane's text has no bitmap yet.
videosurface* compose_draw(video_compose* c, const compose_run_frame& run, layout_info** layout,
                           bool* text_pending);
// Pane-usage entries of the consumer's table for each pane with a uid.
void compose_take_pane_usage(video_compose* c);
// Whether the process-wide debug switches are on.
bool compose_auto_crop_default();
bool compose_hud_on();

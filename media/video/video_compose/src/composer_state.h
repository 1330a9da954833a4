// The composer's record, shared by its configuration and run units only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/vn_environment/annotated_mutex.h"
#include "media/video/video_compose/compose_media_control.h"
#include "media/video/video_compose/compose_pane_table.h"
#include "media/video/video_compose/composer.h"

typedef struct surface_retiming_fifo surface_retiming_fifo;
typedef struct compose_queue compose_queue;

constexpr uint32_t kPaneMarker = 0xBA1DBA1Du;
constexpr uint32_t kPaneMarkerDead = 0xDEADBA1Du;
constexpr uint32_t kUnconnectedDelay = 12000;
constexpr uint64_t kSuspendTicks = 180000;

struct compose_pane_state {
    uint32_t marker = kPaneMarker;
    video_compose* composer = nullptr;  // owner
    int input_index = 0;
    surface_retiming_fifo* fifo = nullptr;
    videosurface* surf = nullptr;
    video_compose_connection input{};
    uint32_t blanking_timeout = 0;  // ticks, 0: never
    uint64_t last_new = 0;
    bool blanked = false;
    bool blank_traced = false;
    bool new_surface = false;
    video_backchannel hints{};  // for the producer; guarded by the composer's lock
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
    video_compose_connection output{};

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
};

inline bool compose_alive(const video_compose* c) {
    return c && c->marker == VIDEO_COMPOSE_MARKER;
}
void compose_release_surface(videosurface** s);
uint32_t compose_draw_stream_id();

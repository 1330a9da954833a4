// The decoder stage's record, shared by its source files only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/records/layout/layout.h"
#include "media/video/video_decoder/video_decoder.h"
#include "platform/annotations/annotated_mutex.h"

// Holds the state that the decoder stage's source files share, centred on one video_decoder record
// per stage. The record ties together the receiver, the current codec module and its instance, the
// outputs, and the counters and picture facts that video_decoder_write_stats turns into text.
// Fields marked VN_GUARDED_BY may be touched only with the record's mutex held. The rest carry no
// such mark, and the statistics code reads them without the lock.
struct rtp_rx;

struct video_decoder_output {
    uint16_t id = 0;
    mf_video_output_connection connection{};
    video_decoder* owner = nullptr;
    bool pane = false;
    uint32_t producer_index = 0;
};

struct video_decoder_usage_state {
    uint32_t hash = 0;
    uint64_t sent_us = 0;
    bool ever = false;
};

// A retransmission map the receiver made, waiting to be sent.
struct video_decoder_pending_map {
    bool pending = false;
    uint16_t head = 0;
    uint32_t ssrc = 0;
    uint32_t received = 0;
    uint32_t missing = 0;
};

// Tallies for the statistics report. A clearing report replaces the whole struct with a fresh one,
// so a new field restarts from zero unless video_decoder_write_stats saves and restores it. The
// 16-bit fields wrap after 65535.
struct video_decoder_counters {
    uint32_t octets = 0;
    uint16_t frames = 0, unique = 0, lost_sync = 0, gained_sync = 0, refresh = 0, ltr = 0,
             repair = 0, intra = 0, dropped_no_output = 0, iframes = 0, fec_packets = 0,
             fec_recovered = 0, super_p = 0, cached = 0, b_frames = 0, discardable = 0;
    // These two and codec_changes keep their values when a report clears the counters.
    uint16_t passthrough = 0, passthrough_exact = 0;
    uint32_t codec_changes = 0;
};

struct video_decoder {
    media_block_allocator* allocator = nullptr;
    uint32_t marker = DEC_MARKER;
    void* framework_context = nullptr;
    video_decoder_callbacks callbacks{};
    char name[64] = {};

    // Lock order: the stage lock is the last taken; nothing is called under it.
    VnStdMutex mutex;
    rtp_rx* rx VN_GUARDED_BY(mutex) = nullptr;
    // The report copies both feature words under the lock and formats the copies after releasing
    // it.
    uint32_t local_features VN_GUARDED_BY(mutex) = 0;
    uint32_t remote_features VN_GUARDED_BY(mutex) = 0;
    uint32_t acknowledged_features VN_GUARDED_BY(mutex) = 0;
    uint32_t hellos_sent VN_GUARDED_BY(mutex) = 0;
    uint64_t last_hello_us VN_GUARDED_BY(mutex) = 0;
    uint32_t ssrc VN_GUARDED_BY(mutex) = 0;
    video_decoder_pending_map pending_map VN_GUARDED_BY(mutex);

    const video_decoder_module* module = nullptr;
    void* codec = nullptr;
    // 255 lies outside RTP's 7-bit payload type range, so it cannot be mistaken for a received
    // type.
    uint8_t current_pt = 255;
    // Has no default value, unlike its neighbours: it must be filled before the first read.
    uint8_t pt_table[VIDEO_DECODER_PAYLOAD_TYPES];
    video_decoder_codec_record codec_records[VIDEO_DECODER_PAYLOAD_TYPES] = {};
    // Held by pointer so that an output keeps its address when the vector grows.
    std::vector<std::unique_ptr<video_decoder_output>> outputs;
    int connected_outputs = 0;
    uint32_t runs = 0;

    video_decoder_counters count;
    // An original_width of 0 means no separate original size is known, and the report then gives
    // only width and height.
    uint16_t width = 0, height = 0, original_width = 0, original_height = 0;
    uint32_t original_bit_rate = 0;
    // Reported only when both parts are nonzero; par_guess adds a '*' to that line.
    uint32_t par[2] = {0, 0};
    bool par_guess = false;
    uint64_t last_sample_time = 0;
    bool frames_seen = false;
    uint32_t refresh_id = 0;
    bool refresh_id_present = false;

    bool has_output = false;
    bool delivered_last_run = false;
    bool in_sync = false;
    bool retransmission_allowed = false;
    uint8_t retransmission_parameter = 0;
    uint8_t overlay = 0;
    bool overlay_present = false;
    int delivered_this_run = 0;
    uint64_t first_sample_this_run = 0;

    // Starts at the nominal 90000 Hz and inactive. The source stays 0 until the first activation
    // picks a nonzero one.
    video_decoder_clock_fixup fixup{90000, false, 0};

    // In microseconds, so a quarter of a second.
    uint64_t refresh_interval_us = 250000;
    uint32_t refresh_requests_since_increase = 0;
    uint64_t last_refresh_us = 0;
    bool refreshed_ever = false;

    int behaviour = 2;
    uint64_t link_ntp = 0;
    uint64_t link_sample_time = 0;
    bool link_valid = false;

    videosurface* last_surface = nullptr;
    uint32_t last_layout_id = 0;

    video_decoder_data_fn data_fn = nullptr;
    void* data_arg = nullptr;
    video_snapshot_request snapshot{};
    bool snapshot_pending = false;
    media_event_trace trace{};
    uint32_t error_behaviour = 0;
    bool error_behaviour_present = false;
    int throttle_level = 0;
    bool throttle_present = false;

    alignas(4) uint8_t usage[36] = {};
    layout_pane_usage pane_usage{};
    video_decoder_usage_state usage_state;
    video_decoder_usage_state pane_state;
    uint16_t retransmission_counter = 0;
    uint32_t media_control_dropped = 0;  // far-end messages from the codec not used

    uint32_t latency_max = 0;
    // 64 bits wide so that even a full 32-bit count of 32-bit values cannot overflow the sum.
    uint64_t latency_sum = 0;
    uint32_t latency_count = 0;
};

// video_decoder_delivery.cpp
void video_decoder_trace(const video_decoder* dec, const char* format, ...);
void video_decoder_deliver(video_decoder* dec, videosurface* surface);
// Sends the usage (type 9) or pane usage (type 34) when both sides use the
// feature; false when there is no such channel.
bool video_decoder_send_usage(video_decoder* dec);
bool video_decoder_send_pane_usage(video_decoder* dec);
void video_decoder_set_usage(video_decoder* dec, bool s, uint16_t w, uint16_t h, bool br,
                             uint32_t bit_rate, bool c, uint32_t c_value);
bool video_decoder_feature_used(video_decoder* dec, uint32_t cap);
void video_decoder_output_changed(void* user, int connected, int phase);

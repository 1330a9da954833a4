// The video composer: up to 64 input streams, each shown in a pane (a window
// given as fractions of the output), composed into one output stream. Every
// run takes each pane's current surface from its retiming FIFO, picks the
// output size and period through the resolution chooser, draws the panes
// through a compose queue, attaches the layout_info and hands the output to
// the connected consumer.
//
// Owner: the caller of video_compose_create. The media framework serialises
// configuration, runs and reports on its worker threads; producers call an
// input connection's deliver and backchannel entries on their own threads.
#pragma once

#include <cstddef>
#include <cstdint>

struct videosurface;
typedef struct media_block_allocator media_block_allocator;
typedef struct video_compose_resolution_chooser video_compose_resolution_chooser;

#define VIDEO_COMPOSE_MARKER 0xBA1DEEu
#define VIDEO_COMPOSE_MARKER_DEAD 0xDEADu

// The hint record copied whole between a consumer and its producer.
struct video_backchannel {
    uint8_t size_hint_valid;
    uint8_t bit_rate_limit_valid;
    uint8_t stable_bit_rate_valid;
    uint8_t passthrough_a;
    uint8_t zero_delay_request;
    uint8_t media_control_present;
    uint8_t zero_delay_rate_bypass;
    uint16_t passthrough_b;
    uint16_t requested_width;
    uint16_t requested_height;
    uint16_t throttle_floor;
    uint32_t bit_rate_limit;
    uint32_t stable_bit_rate;
    uint8_t media_control[48];  // the far end's last media-control message
};

// One end of a stream between two stages. The consumer fills context,
// deliver and backchannel of the composer's output; the composer fills
// those of each pane input. deliver borrows the surface (reference it to
// keep it); backchannel copies the hint record into destination.
struct video_compose_connection {
    void* context;
    void (*deliver)(void* context, videosurface* surface);
    void (*backchannel)(void* context, video_backchannel* destination);
    bool connected;
};

struct compose_usage_hint {
    uint8_t client_encoder;
    uint8_t server_encoder;
    uint8_t single_pane;
    uint8_t no_overlay;
    uint8_t auto_crop;
    uint8_t fixed_framerate;
    uint8_t freeform_layout;
    uint8_t spare;
    uint32_t resolution_switchup_delay;  // 90 kHz ticks
};

typedef struct video_compose video_compose;

// allocator must outlive the composer; null when it cannot be made.
video_compose* video_compose_create(media_block_allocator* allocator, uint32_t allowed_formats,
                                    const char* name);
// The output and every pane input must be disconnected. Null is fine.
void video_compose_destroy(video_compose* composer);

video_compose_connection* video_compose_get_output(video_compose* composer);
// The pane's input connection, or null when the index has no pane.
video_compose_connection* video_compose_get_input(video_compose* composer, int input_index);
video_compose_resolution_chooser* video_compose_get_resolution_chooser(video_compose* composer);

// Panes. Operations on an index without a pane do nothing.
void video_compose_create_pane(video_compose* composer, int input_index);
void video_compose_destroy_pane(video_compose* composer, int input_index);
void video_compose_flush_pane(video_compose* composer, int input_index);
void video_compose_set_pane_geometry(video_compose* composer, int input_index, int x_denominator,
                                     int y_denominator, int x, int y, int width, int height);
void video_compose_set_pane_mode_flags(video_compose* composer, int input_index, bool significant,
                                       bool content);
void video_compose_set_pane_blanking_timeout(video_compose* composer, int input_index, int ms);
void video_compose_set_pane_min_delay(video_compose* composer, int input_index, int ms);
void video_compose_set_pane_max_delay(video_compose* composer, int input_index, int ms);

// Composer-wide settings.
void video_compose_set_display_size(video_compose* composer, int width, int height);
// Whether a display size hint is set, and its size.
bool video_compose_get_display_size(const video_compose* composer, int* width, int* height);
// Bit rates (bit/s) passed on to every pane's producer.
void video_compose_set_bit_rate(video_compose* composer, uint32_t bit_rate);
void video_compose_set_stable_bit_rate_hint(video_compose* composer, uint32_t bit_rate);
void video_compose_set_max_fps(video_compose* composer, int fps);
void video_compose_set_throttling(video_compose* composer, bool on);
void video_compose_set_selection_flags(video_compose* composer, uint32_t flags);
void video_compose_set_resume_delay(video_compose* composer, int ms);
void video_compose_set_suspended(video_compose* composer, bool suspended);
void video_compose_get_usage_hint(const video_compose* composer, compose_usage_hint* out);
void video_compose_set_usage_hint(video_compose* composer, const compose_usage_hint* hint);
void video_compose_set_timestamp(video_compose* composer, uint64_t time_90khz);

// One run; true when an output surface was delivered. next_delay_out (may
// be null) receives the delay until the next periodic run; scheduled_time
// is the time a periodic run was planned for (0 on demand).
bool video_compose_run(video_compose* composer, int throttle_level, bool periodic,
                       uint32_t* next_delay_out, uint64_t scheduled_time);

// The size the last run asked the chooser for (0 x 0 before one got there).
void video_compose_get_demand(const video_compose* composer, int* width, int* height);
// The peer layout version the far end announced (4 until it does).
int video_compose_get_peer_layout_version(const video_compose* composer);

// Report lines; characters written (the text is always terminated).
int video_compose_write_report(video_compose* composer, char* buffer, size_t size);
// -1 when slot > 63, 0 for an empty slot or an unconnected pane, else the
// length of the pane's text; index_out receives the input index.
int video_compose_get_pane_report(video_compose* composer, int slot, char* buffer, size_t size,
                                  int* index_out);

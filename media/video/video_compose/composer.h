// The video composer: up to 64 input streams, each shown in a pane (a window
// given as fractions of the output), composed into one output stream. Every
// run takes each pane's current surface from its retiming FIFO, picks the
// output size and period through the resolution chooser, draws the panes
// through a compose queue, attaches the layout_info and hands the output to
// the connected consumer.
//
// Owner: the caller of video_compose_create. The media framework serialises
// configuration, runs and reports on its worker threads; producers call an
// input connection's frame and requirements entries on their own threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/layout/layout.h"
#include "media/records/video/video_connection.h"

struct videosurface;
typedef struct media_block_allocator media_block_allocator;
typedef struct video_compose_resolution_chooser video_compose_resolution_chooser;
struct vn_font_service;

#define VIDEO_COMPOSE_MARKER 0xBA1DEEu
#define VIDEO_COMPOSE_MARKER_DEAD 0xDEADu

// The composer's output and pane inputs are the framework's video connection
// records (mf_connection.h): a consumer connects its input to the output and
// answers the requirements query with a video_backchannel; each pane input's
// frame entry takes a borrowed surface (the composer references what it
// keeps) and its requirements entry copies the pane's hint record.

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

// Where a pane ended up in the last output (16-bit fields in output pixels).
struct compose_pane_location {
    int32_t index;
    uint16_t output_width;
    uint16_t output_height;
    uint16_t window_x, window_y, window_w, window_h;
    uint16_t logical_x, logical_y, logical_w, logical_h;
    uint16_t picture_x, picture_y, picture_w, picture_h;
    uint16_t source_width;
    uint16_t source_height;
};

// Turns an overlay image handle into a surface (a new reference), or null
// when the image is not available. Called on the composer's thread.
typedef videosurface* (*compose_blob_lookup)(void* context, uint32_t handle_low,
                                             uint32_t handle_high);

// A one-shot request for the next output picture: callback gets the surface
// (borrowed) or null when the request is cancelled or replaced.
struct compose_snapshot_request {
    void* context;
    void (*callback)(void* context, videosurface* surface);
};

// What the composer asks of the network, read around every run.
struct compose_usage_report {
    bool pixels_known;
    uint8_t passthrough_a;
    float pixels_per_second;
    uint16_t passthrough_b;
};

// Where the composer's trace lines go (the framework object's "trace"
// message). mask bit 0: "did not get new surface", bit 1: "got new surf",
// bit 2: "surface not visible"; other lines go whenever a callback is set.
// The callback runs on the composer's thread with one formatted line.
#define COMPOSE_TRACE_NO_NEW_SURFACE 1u
#define COMPOSE_TRACE_NEW_SURFACE 2u
#define COMPOSE_TRACE_NOT_VISIBLE 4u
struct compose_trace {
    void* context;
    uint64_t handle;
    uint32_t mask;
    void (*callback)(void* context, uint32_t handle_low, uint32_t handle_high, const char* line);
};

typedef struct video_compose video_compose;

// allocator must outlive the composer; null when it cannot be made.
video_compose* video_compose_create(media_block_allocator* allocator, uint32_t allowed_formats,
                                    const char* name);
// The output and every pane input must be disconnected. Null is fine.
void video_compose_destroy(video_compose* composer);

mf_video_output_connection* video_compose_get_output(video_compose* composer);
// The pane's input connection, or null when the index has no pane.
mf_video_input_connection* video_compose_get_input(video_compose* composer, int input_index);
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
// percent: 100 pad, 0 clip, 50 compromise.
void video_compose_set_pane_mismatch_behaviour(video_compose* composer, int input_index,
                                               int percent);
// Refused (one trace line, pane unchanged) while the pane's input is connected.
void video_compose_set_pane_transparent(video_compose* composer, int input_index, bool on);
// 0 or 1; anything else is refused with one trace line.
void video_compose_set_pane_layer(video_compose* composer, int input_index, int layer);
void video_compose_set_pane_border(video_compose* composer, int input_index, bool on);
void video_compose_set_pane_highlight_border(video_compose* composer, int input_index, bool on);
void video_compose_set_pane_uid(video_compose* composer, int input_index, bool set, uint32_t uid);
void video_compose_set_pane_focus_flag(video_compose* composer, int input_index, bool on);
void video_compose_set_pane_loudest_speaker_flag(video_compose* composer, int input_index, bool on);
void video_compose_set_pane_spacing_crop_x(video_compose* composer, int input_index, int value);
void video_compose_set_pane_spacing_crop_y(video_compose* composer, int input_index, int value);
// Also marks the location changed.
void video_compose_set_pane_location_report(video_compose* composer, int input_index, bool on);

// Text on a pane (replaces its previous text). vertical, horizontal: -1
// top/left, 0 centre, +1 bottom/right; background 0 none, 1 cartouche,
// 2 strip, 3 light strip; font_index2 255 when absent.
void video_compose_insert_text(video_compose* composer, int input_index,
                               const uint32_t* code_points, int count, int vertical, int horizontal,
                               uint32_t group, int font_index, int font_index2, int background);
void video_compose_remove_text(video_compose* composer, int input_index);
// The font service texts are rendered by (outlives the composer); null
// returns to the framework's service, which renders nothing.
void video_compose_set_font_context(video_compose* composer, const vn_font_service* service);

// Overlay images: the whole output's chain, a pane's input chain (drawn on
// its picture) and its second chain (kept, not drawn). Positions and sizes
// are in units of width x height of the reference (output or picture); z
// selects the pass (0 first, 1 second). The same handle updates its entry.
void video_compose_set_blob_source(video_compose* composer, void* context,
                                   compose_blob_lookup lookup);
void video_compose_set_blob(video_compose* composer, int x, int y, int z, int width, int height,
                            uint64_t handle);
void video_compose_set_pane_blob(video_compose* composer, int input_index, int x, int y, int z,
                                 int width, int height, uint64_t handle);
void video_compose_set_pane_blob_secondary(video_compose* composer, int input_index, int x, int y,
                                           int z, int width, int height, uint64_t handle);

// Composer-wide settings.
void video_compose_set_display_size(video_compose* composer, int width, int height);
// Whether a display size hint is set, and its size.
[[nodiscard]] bool video_compose_get_display_size(const video_compose* composer, int* width,
                                                  int* height);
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
// Colour indices (see videoutils_colour_value).
void video_compose_set_border_colour(video_compose* composer, int colour);
void video_compose_set_highlight_border_colour(video_compose* composer, int colour);
void video_compose_set_background_colour(video_compose* composer, int colour);
void video_compose_set_dock_colour(video_compose* composer, int colour);
void video_compose_set_dock(video_compose* composer, bool on_present, bool on,
                            bool denominator_present, int denominator, bool numerator_present,
                            int numerator);
// style 0 full border, 1 bottom bar; thickness in pixels of a 1080-row output.
void video_compose_set_highlight(video_compose* composer, int style, int thickness);
void video_compose_set_bitrate_threshold_60fps(video_compose* composer, uint8_t value);
void video_compose_backchannel_message(video_compose* composer, const uint8_t* data, int length);
// A pending request's callback is first called with no surface.
void video_compose_request_snapshot(video_compose* composer,
                                    const compose_snapshot_request* request);
void video_compose_get_usage_report(const video_compose* composer, compose_usage_report* out);
void video_compose_set_optimized_bandwidth(video_compose* composer, bool on, uint32_t value);

// A copy of record is kept; null or a record without callback stops tracing.
void video_compose_set_trace(video_compose* composer, const compose_trace* record);

// Process-wide debug switches (the "autocrop" and "hud" debug commands).
void video_compose_set_auto_crop_default(bool on);
void video_compose_set_hud(bool on);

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
// -1 when slot > 63 or out is null; 0 when the slot is empty, reporting is
// off or nothing changed; else 1 with *out pointing at the pane's record
// (valid until the next run), and the changed flag cleared.
[[nodiscard]] int video_compose_get_pane_location(video_compose* composer, int slot,
                                                  const compose_pane_location** out);

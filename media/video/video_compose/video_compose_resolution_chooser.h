// Picks the composed video's output size, pixel aspect ratio and frame period
// from the allowed choices (the receiving codec's capabilities) against the
// composer's demand, over a table of 39 rows. One chooser per composer; it runs on the composer's
// thread and has no lock.
#pragma once

#include <cstdint>

typedef struct media_block_allocator media_block_allocator;

struct resolution_choice {
    uint16_t width;  // 0 x 0: a template expanded over the built-in table
    uint16_t height;
    uint8_t mpi;  // minimum picture interval in picture periods
    uint8_t standard;
    uint8_t exact_only;
    uint8_t magic_match_source_size;
    uint8_t magic_match_display_hint_size;
    uint8_t fraction_numerator;
    uint8_t fraction_denominator;
    uint16_t par_x;
    uint16_t par_y;
    uint32_t picture_period;                // 90 kHz ticks
    uint32_t max_framesize_in_macroblocks;  // 0: no limit
    uint32_t max_macroblocks_per_second;
    uint32_t max_static_macroblocks_per_second;
    uint32_t max_bitrate;
};

struct video_compose_resolution_result {
    uint8_t changed;
    uint32_t width;
    uint32_t height;
    uint16_t par_x;
    uint16_t par_y;
    uint8_t frame_divisor;
    uint32_t frame_period;
    uint32_t max_macroblocks_per_second;
    uint32_t max_static_macroblocks_per_second;
    uint32_t max_framesize_in_macroblocks;
};

// The consumer's back-channel fields the chooser reads.
struct video_compose_chooser_backchannel {
    uint8_t size_hint_valid;
    uint32_t size_hint_width;
    uint32_t size_hint_height;
};

typedef struct video_compose_resolution_chooser video_compose_resolution_chooser;

// allocator must outlive the chooser.
video_compose_resolution_chooser* video_compose_resolution_chooser_create(
    media_block_allocator* allocator);
void video_compose_resolution_chooser_destroy(video_compose_resolution_chooser* chooser);

// A choice with mpi 0 is taken as mpi 1; a picture period of 0 as 3003.
void video_compose_resolution_chooser_add_choice(video_compose_resolution_chooser* chooser,
                                                 const resolution_choice* choice);
void video_compose_resolution_chooser_reset(video_compose_resolution_chooser* chooser);
void video_compose_resolution_chooser_set_display_dimensions(
    video_compose_resolution_chooser* chooser, uint32_t width, uint32_t height);
void video_compose_resolution_chooser_set_display_dar(video_compose_resolution_chooser* chooser,
                                                      uint32_t x, uint32_t y);
void video_compose_resolution_chooser_set_bit_rate(video_compose_resolution_chooser* chooser,
                                                   uint32_t bit_rate);
void video_compose_resolution_chooser_set_quality(video_compose_resolution_chooser* chooser,
                                                  bool sharpness);
void video_compose_resolution_chooser_set_dar_preference(video_compose_resolution_chooser* chooser,
                                                         bool set, bool prefer_16_9);
void video_compose_resolution_chooser_set_client_encoder(video_compose_resolution_chooser* chooser,
                                                         bool client_encoder);
void video_compose_resolution_chooser_set_backchannel(
    video_compose_resolution_chooser* chooser, const video_compose_chooser_backchannel* record);

// Period in 90 kHz ticks the choice's macroblock limits allow at its size;
// 0 when the size exceeds its frame-size limit.
uint32_t video_compose_resolution_chooser_period_for_choice(const resolution_choice* choice);
// Nearest standard period to a target (ties to the shorter), 45000 above it.
uint32_t video_compose_resolution_chooser_snap_target(uint32_t target_period);
// Candidates after expansion (tests and the debug dump).
int video_compose_resolution_chooser_candidate_count(video_compose_resolution_chooser* chooser);
bool video_compose_resolution_chooser_has_candidate(video_compose_resolution_chooser* chooser,
                                                    uint32_t width, uint32_t height);

const video_compose_resolution_result* video_compose_resolution_chooser_choose(
    video_compose_resolution_chooser* chooser, uint32_t demand_width, uint32_t demand_height,
    uint32_t target_period, int throttle_level, bool single_pane, bool client_encoder, bool content,
    uint32_t par_x, uint32_t par_y, bool fixed_framerate);

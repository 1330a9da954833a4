// The one picture type of the media code: a reference-counted video frame
// with its pixel format, planes and strides, the metadata that travels with
// the picture, cached derived copies (conversions, scalings) and crops that
// share the planes of their original.
//
// Ownership: whoever receives a surface from a create, reference, crop,
// convert or scale call owns one strong reference and gives it up with
// videosurface_destroy (or videosurface_safe_destroy). A surface is written
// in place only by its sole owner; a reader of an asynchronous surface first
// waits for the planes it reads (videosurface_wait_rows).
//
// Threads: every function may be called from any thread. One process-wide
// lock, videosurface_surface_lock, guards the counts, flags, derivation links
// and passthrough fields of every surface; pixel memory is released and
// records destroyed after it is left.
//
// Programming errors (bad marker, counts, a crop window outside the picture
// given by our own code) stop the program through vn_media_assert. Sizes and
// windows from outside go through videosurface_create_checked,
// videosurface_crop_clipped and videosurface_crop_pane, which answer none.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/records/video/video_error.h"
#include "platform/annotations/annotated_mutex.h"

enum : uint32_t {
    VIDEOSURFACE_PIXEL_FORMAT_NONE = 0,
    VIDEOSURFACE_PIXEL_FORMAT_YUV420 = 1,
    VIDEOSURFACE_PIXEL_FORMAT_RGB32 = 2,
    VIDEOSURFACE_PIXEL_FORMAT_YUV422 = 3,
    VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 = 4,
    VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12_GPU = 5,
    VIDEOSURFACE_PIXEL_FORMAT_RGB24 = 6,
    VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE = 7,
    VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21 = 8,
    VIDEOSURFACE_PIXEL_FORMAT_RAW = 10,
    VIDEOSURFACE_PIXEL_FORMAT_RTP = 12,
    VIDEOSURFACE_PIXEL_FORMAT_UYVY = 13,
};

#define VIDEOSURFACE_MARKER_VALUE 0x9AB12398u
#define VIDEOSURFACE_MARKER_DEAD 0xDEADDEADu
#define VIDEOSURFACE_MAX_DERIVEES 16
#define VIDEOSURFACE_MAX_DIMENSION 4096
#define VIDEOSURFACE_CREATE_ALPHA 1u
#define MAX_DESTROY_SIZE 24
#define MAX_RTP_SURFACE_PACKETS 256

#define SURFACE_FLAG_OK 0x5B000000u
#define SURFACE_FLAG_OK_MASK 0xFF000000u
#define SURFACE_FLAG_DEAD 0xDEAD1234u
#define SURFACE_FLAG_MEMORY_RELEASE_SCHEDULED 0x01u
#define SURFACE_FLAG_MEMORY_RELEASE_STARTED 0x04u
#define SURFACE_FLAG_MEMORY_RELEASED 0x08u
#define SURFACE_FLAG_DESTROY_SCHEDULED 0x10u
#define SURFACE_FLAG_INVALID_FOR_USE 0x20u

// mflags bits owned by this module.
#define VIDEOSURFACE_MFLAG_PAR_FOLLOWS_SIZE 0x40u
#define VIDEOSURFACE_MFLAG_EXACT_SCALING 0x200u

// Plane masks of the asynchronous-row operations.
#define VIDEOSURFACE_PLANE_LUMA 1
#define VIDEOSURFACE_PLANE_CHROMA 2
#define VIDEOSURFACE_PLANE_ALPHA 4

// The process-wide surface lock (see the top of this file).
extern VnStdMutex videosurface_surface_lock;

struct rtp_packet;
struct latency_trace;
struct mhint;
struct layout_info;

// Holder of the coded packets of an RTP-format surface (filled by passthrough).
struct rtp_surface {
    uint32_t marker;  // media marker
    uint32_t num_packets;
    rtp_packet* packets[MAX_RTP_SURFACE_PACKETS];
};

struct videosurface {
    uint32_t fmt;
    int32_t width;
    int32_t height;
    uint32_t marker;
    uint32_t* rgb;
    int16_t stride_rgb;  // pixels
    uint8_t* rgb24;
    int16_t stride_rgb24;
    uint8_t* yuv422;
    int16_t stride_yuv422;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    int16_t stride_y;
    int16_t stride_uv;
    uint8_t has_alpha;
    uint8_t* alpha;
    int16_t stride_alpha;
    uint8_t* uv;
    uint8_t* raw;
    int16_t margin;
    void* memory;  // the pixel block this record frees (the rtp_surface for RTP)

    uint64_t passthrough_id VN_GUARDED_BY(videosurface_surface_lock);
    uint64_t passthrough_timestamp VN_GUARDED_BY(videosurface_surface_lock);
    uint8_t passthrough_flag VN_GUARDED_BY(videosurface_surface_lock);
    uint32_t passthrough_reason VN_GUARDED_BY(videosurface_surface_lock);

    mhint* mh;                            // reference through the hooks below
    struct latency_trace* latency_trace;  // reference
    layout_info* layout;                  // reference through the hooks below

    int32_t strong_reference_count VN_GUARDED_BY(videosurface_surface_lock);
    int32_t weak_reference_count VN_GUARDED_BY(videosurface_surface_lock);
    uint32_t surface_flags VN_GUARDED_BY(videosurface_surface_lock);
    int32_t op_count VN_GUARDED_BY(videosurface_surface_lock);
    uint32_t marker2;

    uint8_t asynchronous;  // read and written atomically
    uint8_t allow_derivations;
    int32_t rows_written_luma;  // read and written atomically
    int32_t rows_written_chroma;
    int32_t rows_written_alpha;

    // Metadata block: timestamp .. label.
    uint64_t timestamp;      // 90 kHz
    uint64_t creation_time;  // 90 kHz media time of this record
    uint64_t origin_time;    // 90 kHz media time of the picture's first surface
    uint64_t ntp_time;       // NTP 32.32
    uint32_t decoder_word0;
    uint32_t decoder_word1;
    int64_t lipsync_error;  // valid with mflags 0x800
    uint32_t decoder_word2;
    uint32_t source_id;
    uint32_t mflags;
    uint32_t decode_counter;
    uint32_t history_hash;
    uint16_t source_width;
    uint16_t source_height;
    uint32_t bit_rate;
    uint32_t decoder_word3;
    uint32_t source_par[2];
    uint32_t compose_word;
    uint32_t frame_period;
    uint32_t encode_rates[2];
    uint32_t rate_limit;
    uint8_t frame_period_divisor;
    uint8_t repair_byte;
    int16_t zoom_geometry[6];
    uint32_t par[2];
    uint32_t bitrate_cap;
    uint8_t bitrate_cap_present;
    uint8_t main_pane_present;
    uint8_t main_pane_new_surface;
    int16_t main_pane_top;
    int16_t strip_top;
    int16_t main_pane_window[4];
    int16_t main_pane_picture[4];
    uint32_t stage_word_uncopied;
    uint8_t stage_bytes[8];
    uint16_t stage_word16;
    char label[64];

    void* release_arg;
    void (*release_callback)(void* arg);
    videosurface* shared_derived_from VN_GUARDED_BY(videosurface_surface_lock);
    videosurface* derived_from VN_GUARDED_BY(videosurface_surface_lock);
    videosurface* derivees[VIDEOSURFACE_MAX_DERIVEES] VN_GUARDED_BY(videosurface_surface_lock);
};

struct videosurface_stats {
    int32_t surfaces;
    int32_t max_surfaces;
    uint64_t pixel_bytes_current;
    uint64_t pixel_bytes_peak;
};

// Work collected under the surface lock and done after it is left.
struct videosurface_release_list {
    int num_destroy;
    int num_release;
    videosurface* destroy[MAX_DESTROY_SIZE];
    videosurface* release[MAX_DESTROY_SIZE];
};

// Hooks of the modules whose records a surface holds references to (motion
// hints, layouts). Each module installs its own once at start-up; until then
// a surface never holds such a record.
struct videosurface_attachment_ops {
    void (*mhint_reference)(mhint* hint);
    void (*mhint_release)(mhint* hint);
    void (*layout_reference)(layout_info* layout);
    void (*layout_release)(layout_info* layout);
    // Finds the first pane with the uid: its rectangle, flags and original
    // size. False when absent.
    bool (*layout_find_pane)(layout_info* layout, uint32_t uid, int* x, int* y, int* w, int* h,
                             uint32_t* flags, uint16_t* original_width, uint16_t* original_height);
};
void videosurface_set_attachment_ops(const videosurface_attachment_ops* ops);
mhint* videosurface_mhint_reference(mhint* hint);
layout_info* videosurface_layout_reference(layout_info* layout);
void videosurface_mhint_release(mhint** hint);
void videosurface_layout_release(layout_info** layout);

// --- module --------------------------------------------------------------

class MemoryAllocatorProvider;
void videosurface_init_allocators(MemoryAllocatorProvider* record_provider,
                                  MemoryAllocatorProvider* pixel_provider);
void videosurface_ensure_init();
void videosurface_periodic();
void videosurface_get_stats(videosurface_stats* stats);
void videosurface_debug_mark(videosurface* s, uint32_t code);
void videosurface_debug_link(videosurface* a, videosurface* b);

// Column fill of macroblock loading: row[i] = row[index[i]] for the 16 bytes
// of one block row (index entries 0..15). Chosen at initialisation: a byte
// shuffle with SSSE3, a plain form otherwise; both give the same bytes.
typedef void (*videosurface_column_fill)(uint8_t* row, const uint8_t* index);
videosurface_column_fill videosurface_column_fill_plain();
videosurface_column_fill videosurface_column_fill_shuffle();  // null without SSSE3

// --- creation, checks, names --------------------------------------------

// A new surface with one strong reference. A size outside
// videosurface_validate_dimensions stops the program: our own callers only.
videosurface* videosurface_create(uint32_t fmt, int width, int height, uint32_t flags);
// This module's failure codes (row "video surfaces").
constexpr int videosurface_error(video_error_kind kind) {
    return video_error_code(video_error_module::surfaces, kind);
}
// The same for sizes from outside: the bad_format or bad_size code (and
// *out none) instead of stopping.
[[nodiscard]] int videosurface_create_checked(uint32_t fmt, int width, int height, uint32_t flags,
                                              videosurface** out);
void videosurface_validate(const videosurface* s);
bool videosurface_validate_dimensions(uint32_t fmt, int width, int height);
int videosurface_dimension_alignment(uint32_t fmt);
int videosurface_alignment(const videosurface* s);
bool videosurface_has_alpha(const videosurface* s);
const char* videosurface_pixel_format_name(uint32_t fmt);
void videosurface_dump(const videosurface* s, const char* reason);
// Numerator in the low word, denominator in the high word; 0 for height <= 0.
uint64_t videosurface_default_par(int width, int height);

// --- references ------------------------------------------------------------

videosurface* videosurface_reference(videosurface* s);
void videosurface_destroy(videosurface* s);
void videosurface_safe_destroy(videosurface** s, bool last_holder_check);
bool videosurface_is_sole_owner(videosurface* s);
// Counts as they stand (under the lock), for reports and tests.
int videosurface_strong_count(videosurface* s);
int videosurface_weak_count(videosurface* s);
uint32_t videosurface_flags(videosurface* s);
videosurface* videosurface_get_derived_from(videosurface* s);
videosurface* videosurface_get_shared_derived_from(videosurface* s);

// --- derivations -----------------------------------------------------------

void videosurface_set_derivation(videosurface* derived, videosurface* original);
videosurface* videosurface_find_derived(videosurface* s, int width, int height, uint32_t fmt);
void videosurface_disable_derivations(videosurface* s);

// --- copies sharing planes ---------------------------------------------

videosurface* videosurface_derived_copy(videosurface* s);
// Our own callers only: a bad window stops the program.
videosurface* videosurface_crop(videosurface* s, int x, int y, int w, int h);
bool videosurface_crop_window_valid(const videosurface* s, int x, int y, int w, int h);
// Windows from outside: clipped to the picture and the alignment; none when
// nothing is left.
videosurface* videosurface_crop_clipped(videosurface* s, int x, int y, int w, int h);
videosurface* videosurface_crop_pane(videosurface* s, uint32_t uid, uint32_t* pane_flags);

// --- asynchronous rows -----------------------------------------------------

void videosurface_set_asynchronous(videosurface* s);
void videosurface_mark_rows_written(videosurface* s, int mask);
void videosurface_wait_rows(videosurface* s, int mask);
bool videosurface_rows_complete(videosurface* s, int mask);
void videosurface_assert_rows_unwritten(videosurface* s);

// --- metadata --------------------------------------------------------------

void videosurface_set_release_callback(videosurface* s, void* arg, void (*callback)(void* arg));
void videosurface_copy_metadata(const videosurface* src, videosurface* dst);
void videosurface_init_source_info(videosurface* s);
void videosurface_set_passthrough_id(videosurface* s, uint64_t id, uint64_t timestamp, uint8_t flag,
                                     uint32_t reason);
uint64_t videosurface_get_passthrough_id(videosurface* s, uint64_t* timestamp, uint8_t* flag,
                                         uint32_t* reason);
void videosurface_copy_passthrough_id(videosurface* src, videosurface* dst, bool keep_flag);
uint32_t videosurface_history_hash(uint32_t hash, uint32_t timestamp, const char* text);

// --- edges, margins, macroblocks -------------------------------------------

void videosurface_extend_edges(videosurface* s);
void videosurface_extend_margins(videosurface* s);
void videosurface_extend_margins_rows(videosurface* s, int first_row, int rows);
// luma: 16 rows of 16 bytes; chroma: 8 rows of 8 U then 8 V bytes.
void videosurface_load_macroblock(videosurface* s, int mb_x, int mb_y, uint8_t* luma,
                                  uint8_t* chroma);
void videosurface_load_macroblock_luma(videosurface* s, int mb_x, int mb_y, uint8_t* luma);
void videosurface_load_macroblock_chroma(videosurface* s, int mb_x, int mb_y, uint8_t* chroma);

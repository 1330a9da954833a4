// Layouts of composed video pictures: where each pane lies, which participant
// it shows and how its source was scaled and cropped. A layout_info is
// reference counted and, once filled by its creator, read-only and shared
// (surfaces, encoder, decoder and the client-side compositor each hold a
// reference). Whoever changes fields after the hash was cached calls
// layout_info_hash with force.
//
// The packed forms (versions 3 and 4, bit-packed, version 4 with a 16-bit
// check) travel to the far end; layout_info_deserialize takes any bytes and
// answers null (with one "layout deserialize error" line) for a damaged
// record. layout_pane_usage is the small per-uid display-size table the
// receiver sends back.
//
// Any thread: only the reference count changes concurrently (atomically).
#pragma once

#include <cstddef>
#include <cstdint>

#define LAYOUT_MAX_PANES 128
#define LAYOUT_ALL_FLAGS 0xFFu
#define LAYOUT_ALL_PANE_FLAGS 0xFDFFu

enum : uint8_t {
    LAYOUT_FLAG_CLIENT_SIDE_COMPOSE = 0x01,
    LAYOUT_FLAG_SERVER_ENCODER = 0x02,
    LAYOUT_FLAG_HAS_LOGICAL_INFO = 0x04,
    LAYOUT_FLAG_HAS_DOCK = 0x08,
    LAYOUT_FLAG_PEER_LAYOUT_V4 = 0x10,
    LAYOUT_FLAG_PASSTHROUGH = 0x20,
    LAYOUT_FLAG_CLIENT_ENCODER = 0x40,
};

enum : uint32_t {
    LAYOUT_PANE_FLAG_SIGNIFICANT = 0x1,
    LAYOUT_PANE_FLAG_HAS_UID = 0x2,
    LAYOUT_PANE_FLAG_BORDER = 0x4,
    LAYOUT_PANE_FLAG_LOUDEST_SPEAKER = 0x8,
    LAYOUT_PANE_FLAG_CONTENT = 0x10,
    LAYOUT_PANE_FLAG_FOCUS = 0x20,
    LAYOUT_PANE_FLAG_HAS_SOURCE_INFO = 0x80,
    LAYOUT_PANE_FLAG_HAS_LOGICAL_INFO = 0x100,
    LAYOUT_PANE_FLAG_HIGHLIGHT = 0x400,
};

struct layout_pane {
    uint32_t uid;
    uint16_t x, y, w, h;  // in picture pixels
    uint32_t flags;
    uint16_t orig_w, orig_h;    // source size
    uint16_t scale_w, scale_h;  // size the source was scaled to
    uint16_t crop_l, crop_t;    // the pane's window inside the scaled source
    uint16_t lgl_w, lgl_h, lgl_x, lgl_y;
};

struct layout_info {
    int32_t reference_count;  // atomic
    uint32_t hash;            // 0: not computed yet
    uint32_t marker;
    uint8_t incompatible_version;
    uint8_t preferred_tx_version;  // 4; below 4 writes version 3
    uint8_t max_panes;
    uint8_t flags;
    uint8_t num_panes;
    uint16_t size_hint_w, size_hint_h;
    uint16_t lgl_w, lgl_h;
    uint16_t dock_min_y, dock_max_y;
    layout_pane* panes;  // max_panes entries in the same block
};

// The layout allocator on the provider (the process-wide media provider when
// none); later calls do nothing.
class MemoryAllocatorProvider;
void layout_init_allocator(MemoryAllocatorProvider* provider);
// Gives the layout pool's free superblocks back (the framework's housekeeping).
void layout_periodic();
// Layouts alive now (the housekeeping graphs the count).
int layout_info_live_count();

// Null above 128 panes ("layout_info_create: bad max_panes %d") or without memory.
layout_info* layout_info_create(int max_panes);
layout_info* layout_info_copy(const layout_info* li);
layout_info* layout_info_reference(layout_info* li);
void layout_info_release(layout_info* li);  // null is fine
void layout_info_hash(layout_info* li, bool force);
bool layout_info_equal(layout_info* a, layout_info* b);

// Bytes written, or 0 when the capacity is too small (nothing written) or
// the record cannot be carried by version 3.
[[nodiscard]] int layout_info_serialize(layout_info* li, uint8_t* out, int capacity,
                                        const uint8_t* supplement, int supplement_length);
layout_info* layout_info_deserialize(const uint8_t* data, int length, bool skip_check);
[[nodiscard]] bool layout_info_serialize_verify(layout_info* li, const uint8_t* data, int length);

layout_info* layout_info_passthrough_convert(const layout_info* li, int width, int height,
                                             bool client_encoder);
int layout_info_dump(char* out, int capacity, const layout_info* li);
void layout_info_print(const layout_info* li);
uint32_t layout_info_classify(const layout_info* li, uint32_t* main_pane_uid,
                              bool* main_pane_uid_valid);

// --- pane usage ----------------------------------------------------------------

#define LAYOUT_PANE_USAGE_MAX 32
#define LAYOUT_PANE_USAGE_PRESENT 0x01
#define LAYOUT_PANE_USAGE_REQUIRED 0x05  // both bits for a packed table

struct layout_pane_usage_entry {
    uint32_t uid;
    uint16_t width;
    uint16_t height;
    uint8_t flags;
    uint8_t pad[3];
};

struct layout_pane_usage {
    uint8_t flags;
    uint8_t count;
    uint8_t pad[2];
    layout_pane_usage_entry entries[LAYOUT_PANE_USAGE_MAX];
};

// Length (2 + 9 n rounded up to 4, zero padded) or 0 when it does not fit.
[[nodiscard]] int layout_pack_pane_entries(const layout_pane_usage* usage, uint8_t* out,
                                           int capacity);
// Any bytes: a short table, one announcing over 32 entries or one without
// the required flag bits leaves flags 0 and count 0.
void layout_unpack_pane_entries(const uint8_t* data, int length, layout_pane_usage* out);
// The first entry of the uid, else an entry of zeros.
const layout_pane_usage_entry* layout_find_pane_entry(const layout_pane_usage* usage, uint32_t uid);
void layout_print_pane_entries(const layout_pane_usage* usage);
void layout_pane_usage_clear(layout_pane_usage* usage);

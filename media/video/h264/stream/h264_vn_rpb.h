// The repair buffer of one H.264 stream end: at most 7 stored pictures that
// the encoder announced and the decoder decoded in sync, so that after a
// loss the encoder can code a frame from a picture both ends hold instead of
// sending an IDR. The encoder side (h264_rpb_encoder.h) and the decoder side
// (h264_rpb_decoder.h) share this record and its slot operations.
//
// A stored picture is the owner's: the buffer keeps an opaque handle that it
// references on store and releases on removal through the owner's picture
// operations (both may be null when the handle needs no counting).
// Owner: the encoder or decoder that created it; used on that codec's
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#define H264_VN_RPB_MARKER 0x1263ACABu
#define H264_VN_RPB_DEAD 0xDEADDEADu
#define H264_VN_RPB_SLOTS 8
#define H264_VN_RPB_CAPACITY 7
// The pictures that left the buffer remembered, about 2 s of announcements.
#define H264_VN_RPB_LET_GO 32

// Picture flags.
#define H264_RPB_PIC_ACKED 0x002u  // acknowledged (encoder) or named by a repair (decoder)
#define H264_RPB_PIC_IN_SYNC 0x004u
#define H264_RPB_PIC_STORED 0x010u
#define H264_RPB_PIC_REPAIR_FRAME 0x100u  // coded as a repair frame (encoder)

struct h264_rpb_picture_ops {
    void* (*reference)(void* user, void* handle);  // answers the handle to keep
    void (*release)(void* user, void* handle);
    void* user;
};

// A picture offered to the buffer.
struct h264_rpb_picture {
    uint32_t timestamp;  // RTP, 90 kHz
    uint32_t history_hash;
    uint32_t flags;  // H264_RPB_PIC_*
    uint16_t width, height;
    void* handle;  // the owner's picture, or null
};

struct h264_rpb_slot {
    bool used;
    h264_rpb_picture picture;
    int repairs;  // repairs coded from it (encoder)
};

struct h264_vn_rpb {
    uint32_t marker;
    int count;
    int capacity;
    uint32_t last_stored_timestamp;
    // Decoder: the frame the encoder announced last.
    uint32_t announced_timestamp;
    uint32_t announced_hash;
    // Encoder: times in encoder RTP ticks.
    uint32_t ack_delay;
    uint32_t last_announce_time;
    uint32_t last_repair_time;
    uint32_t repair_interval;
    uint16_t width, height;
    int bad_events;
    bool announcement_pending;  // decoder
    bool repair_needed;         // encoder
    bool reset_requested;       // encoder
    bool reset_to_request;      // decoder: the next report carries 0x080
    // Decoder: the last frame acknowledged and how often it was repeated.
    bool have_last_acked;
    uint32_t last_acked_timestamp;
    uint32_t last_acked_hash;
    int reacks;
    bool have_protected;
    uint32_t protected_timestamp;
    // Encoder statistics.
    float ack_ratio;
    int acks_received;
    int repairs_sent;
    int repairs_acked;
    int repairs_evicted;
    // Decoder: microseconds of the media clock.
    uint64_t last_in_sync_us;
    uint64_t created_us;
    uint32_t last_reset_time;  // encoder ticks of the last reset or creation
    // The timestamps of the last pictures that left the slots (evicted,
    // aged out, pruned, reset away), the oldest written over first.
    uint32_t let_go[H264_VN_RPB_LET_GO];
    int let_go_next, let_go_known;
    h264_rpb_slot slots[H264_VN_RPB_SLOTS];
    h264_rpb_picture_ops ops;
};

// now90k: the encoder's RTP timestamp (encoder) or media time in ticks;
// now_us: media time in microseconds. Null when memory is short.
h264_vn_rpb* h264_vn_rpb_create(const h264_rpb_picture_ops* ops, uint32_t now90k, uint64_t now_us);
// Releases every picture and frees; null is fine. reason is traced.
void h264_vn_rpb_destroy(h264_vn_rpb* rpb, const char* reason);
// The same without freeing; the reset time becomes now90k.
void h264_vn_rpb_reset(h264_vn_rpb* rpb, const char* reason, uint32_t now90k);

// Stores a reference to an in-sync picture; false when its timestamp is
// already stored, when it is not in sync, or when no slot can be freed.
// A full buffer first evicts the oldest picture that is neither protected
// nor (unless evict_acked) acknowledged.
[[nodiscard]] bool h264_vn_rpb_add(h264_vn_rpb* rpb, const h264_rpb_picture* picture,
                                   bool evict_acked);
int h264_vn_rpb_find(const h264_vn_rpb* rpb, uint32_t timestamp);  // slot or -1
int h264_vn_rpb_first_acked(const h264_vn_rpb* rpb);               // slot or -1
void h264_vn_rpb_remove(h264_vn_rpb* rpb, int slot);               // -1 is fine
// Whether a picture of that timestamp left the slots lately: an encoder
// that let it go (its acknowledgement was slow to come) may still be told
// that the decoder holds it.
bool h264_vn_rpb_let_go(const h264_vn_rpb* rpb, uint32_t timestamp);
// Removes the pictures older than timestamp that are not acknowledged (all
// older ones on an acknowledgement; on a negative one also the unacknowledged
// picture at timestamp itself). Answers the count removed.
int h264_vn_rpb_prune(h264_vn_rpb* rpb, uint32_t timestamp, bool on_ack);
// The acknowledgement ratio x 1000; 1000 without a buffer.
int h264_vn_rpb_ack_ratio(const h264_vn_rpb* rpb);
// Whether the record is a live buffer (a poisoned or foreign one is not).
bool h264_vn_rpb_alive(const h264_vn_rpb* rpb);

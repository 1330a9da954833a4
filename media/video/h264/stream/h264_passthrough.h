// Forwarding of a received H.264 stream by the encoder when the picture it
// is asked to code is exactly a picture decoded from that stream: instead of
// re-encoding, the source's NAL units go out again. This is the state
// machine of one encoder's attempts (states 0-6 below) and the splitter that
// turns a received RTP payload into forwarded packets (SEI and type-30 units
// are never forwarded; aggregation packets are split).
//
// The passthrough table of video processing owns the entries and their
// frames; the caller joins an entry and hands its frames in, and gets the
// effects back through h264_passthrough_ops. The encoder's thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum h264_passthrough_state {
    H264_PT_NONE = 0,             // no passthrough source for the input
    H264_PT_NOT_FORWARDABLE = 1,  // a source, but the input may not be forwarded
    H264_PT_HELLO_ACK_SENT = 2,   // waiting for the receiver to reflect the reduced caps
    H264_PT_WAIT_IDR = 3,         // waiting for a key frame in the source
    H264_PT_JOINED = 4,           // forwarding
    H264_PT_FAILED_HINT = 5,      // not forwardable, a motion hint is held
    H264_PT_FAILED_NO_HINT = 6,   // not forwardable, no motion hint held
};

// Reason bits reported to the stage.
#define H264_PT_REASON_OFF 0x1u
#define H264_PT_REASON_REFLECTION 0x2u
#define H264_PT_REASON_WAIT_IDR 0x4u
#define H264_PT_REASON_NO_BUILDER 0x8u
#define H264_PT_REASON_LAYERS 0x10u
#define H264_PT_REASON_UC 0x20u
#define H264_PT_REASON_NO_ID 0x40u
#define H264_PT_REASON_NOT_FORWARDABLE 0x1000u
#define H264_PT_REASON_HINT 0x2000u
#define H264_PT_REASON_NO_HINT 0x4000u

struct h264_passthrough_packet {
    const uint8_t* payload;  // RTP payload (after the header)
    size_t length;
    bool marker;
};

// One complete frame of the entry, as an RTP-format surface holds it.
struct h264_passthrough_frame {
    uint64_t timestamp;
    bool rtp_format;
    bool key;  // surface flags 0x4 and 0x8
    const h264_passthrough_packet* packets;
    size_t packet_count;
    // The motion hint the parser attached, if any.
    bool has_hint;
    bool hint_reference;  // the hinted frame is a reference frame
    uint64_t hint_timestamp;
    uint64_t hint_reference_timestamp;
};

#define H264_PASSTHROUGH_MAX_FRAMES 16

struct h264_passthrough_input {
    // Whether this encoder may forward at all, and why not (REASON_OFF,
    // NO_BUILDER, LAYERS, UC).
    bool allowed;
    uint32_t allowed_reason;
    // The input surface's passthrough id.
    bool has_id;
    uint64_t id;
    uint64_t source_timestamp;
    uint8_t frame_flags;  // the surface's forwardable byte
    uint32_t surface_reason;
    // The entry the join gave back (frames only when joined).
    bool joined;
    bool entry_forwardable;
    const h264_passthrough_frame* frames;
    size_t frame_count;
    // The encoder's view of its peer.
    uint32_t peer_caps;
    uint32_t peer_reflected_caps;
    bool idr_requested;
    bool has_layout;
    size_t max_payload;  // of the packet builder; 0: 1400
};

struct h264_passthrough_ops {
    void* user;
    // Leaves the entry with this id (the old one after an id change).
    void (*leave)(void* user, uint64_t id);
    // Queues a hello ack carrying these own capabilities.
    void (*hello_ack)(void* user, uint32_t own_caps);
    // Asks the entry for a key frame / marks its key frame stale.
    void (*request_key_frame)(void* user);
    void (*stale_key_frame)(void* user);
    // Sends the layout for the frame (force: a key frame in this call or
    // every eighth frame) and flushes the control queue.
    void (*layout)(void* user, uint64_t timestamp, bool force);
    // One forwarded packet payload with its frame timestamp.
    void (*send)(void* user, const uint8_t* payload, size_t length, bool marker,
                 uint64_t timestamp);
};

struct h264_passthrough {
    int state;
    uint32_t reason;
    int joins;
    bool have_id;
    uint64_t id;
    bool forwarded_any;
    uint64_t last_forwarded;
    uint64_t last_source;
    uint32_t hint_history;
    bool hint_held;
    uint32_t frame_counter;  // frames forwarded from the entry
};

struct h264_passthrough_result {
    bool source_exists;
    bool reference_mirror;  // the source mirrors our reference structure
    uint64_t source_timestamp;
    bool handled;       // forwarded: nothing to encode
    bool request_idr;   // left state 4: the next coded frame is an IDR
    bool clear_idr;     // a key frame was forwarded
    uint32_t own_caps;  // to advertise from now on
};

// One attempt for one input. ops members may be null.
h264_passthrough_result h264_passthrough_try(h264_passthrough* pt,
                                             const h264_passthrough_input* input,
                                             const h264_passthrough_ops* ops);

// Forwards one received RTP payload: SEI and type-30 units are dropped; an
// STAP-A is split into its units (an inner FU-A and the rest of the payload
// going out as one); a unit above max_payload is dropped. Answers the
// packets sent.
int h264_passthrough_forward_nal(const uint8_t* payload, size_t length, size_t max_payload,
                                 bool marker, uint64_t timestamp, const h264_passthrough_ops* ops);

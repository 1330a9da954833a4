// The encoder's side of the repair protocol. Per frame the encoder calls
// prepare before coding (which may choose a stored picture as the repair
// reference and sets the frame's announce flag) and store once the frame's
// history hash is known (which stores and announces it); repair reports from
// the decoder go to message. Control messages leave through the enqueue
// callback into the encoder's control queue. All on the encoder's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/video/h264/stream/h264_vn_rpb.h"

typedef void (*h264_rpb_enqueue_fn)(void* user, const uint8_t* message, size_t length,
                                    const char* label);

struct h264_rpb_encoder {
    h264_vn_rpb* rpb = nullptr;  // owned; null while RPS is not common to both sides
    h264_rpb_picture_ops ops{};
    h264_rpb_enqueue_fn enqueue = nullptr;
    void* enqueue_user = nullptr;
    std::string stream_name;

    // Written by the encoder before each call.
    uint32_t own_caps = 0;
    uint32_t peer_caps = 0;
    bool retransmission_active = false;
    uint32_t rtp_timestamp = 0;  // the frame being coded

    // Read and written by both.
    bool idr_requested = false;
    bool rate_limited_idr_requested = false;

    // Written here: the picture the next frame predicts from (a referenced
    // handle, or null) and its timestamp; the desperation the decoder's
    // out-of-sync time gives.
    void* repair_ref = nullptr;
    bool have_repair_ref = false;
    uint32_t repair_ref_timestamp = 0;
    int desperation = 0;
};

// What prepare decided about one frame.
struct h264_rpb_frame {
    bool announce;
    bool repair;  // coded from repair_ref
};

// Releases the buffer and the repair reference.
void h264_rpb_encoder_clear(h264_rpb_encoder* enc, const char* reason);

// Before a frame is coded. surface: the frame's reconstruction as it will
// be stored (timestamp = enc->rtp_timestamp); null does nothing.
void h264_vn_rpb_encoder_prepare(h264_rpb_encoder* enc, h264_rpb_frame* frame,
                                 const h264_rpb_picture* surface, bool is_idr, bool idr_requested,
                                 bool sync);
// Once the frame is coded and its history hash known: store and announce.
void h264_vn_rpb_encoder_store(h264_rpb_encoder* enc, const h264_rpb_frame* frame,
                               const h264_rpb_picture* surface);
// A repair report (type 3) from the decoder, header first; only a payload
// of 16 bytes is used.
void h264_vn_rpb_encoder_message(h264_rpb_encoder* enc, const uint8_t* message, size_t length);
// A hello from the decoder side with the capabilities it last received in a
// hello ack. Without RPS there while pictures it acknowledged are stored, it
// comes from a decoder that started over (a new stream, an arrival gap): it
// holds none of them, nor the parameter sets, so the buffer starts over and
// the next frame is a key frame instead of repairs it cannot decode.
void h264_vn_rpb_encoder_hello(h264_rpb_encoder* enc, uint32_t reflected_caps);
// A key frame was coded (reference null): the repair timer restarts.
void h264_vn_rpb_encoder_key_frame(h264_rpb_encoder* enc, const void* reference);

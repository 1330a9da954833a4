// The decoder's side of the repair protocol: it keeps the announced frames
// it decoded in sync, acknowledges each announced frame (as in sync or not,
// with the history hash it computed) and answers a repair by handing out the
// stored picture the next frame predicts from. Reports leave through the
// send callback (to the encoder over the stages' reverse channel). All on
// the decoder's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/stream/h264_vn_rpb.h"

typedef void (*h264_rpb_send_fn)(void* user, const uint8_t* messages, size_t length, uint32_t ssrc);

struct h264_rpb_decoder {
    h264_vn_rpb* rpb = nullptr;  // owned; null while RPS is not common to both sides
    h264_rpb_picture_ops ops{};
    h264_rpb_send_fn send = nullptr;
    void* send_user = nullptr;

    // Written by the decoder before each call.
    uint32_t own_caps = 0;
    uint32_t remote_caps = 0;  // from the last hello ack
    uint32_t ssrc = 0;
    uint64_t now_us = 0;  // media clock

    // Written here: the picture that the frame with repair_timestamp
    // predicts from (a referenced handle, or null).
    void* repair_ref = nullptr;
    bool have_repair = false;
    uint32_t repair_timestamp = 0;
};

// Result codes of the frame-end check.
#define H264_RPB_CHECK_OK 0
#define H264_RPB_CHECK_BAD_HASH 27       // "vn rpb bad history hash"
#define H264_RPB_CHECK_BAD_TIMESTAMP 28  // "vn rpb bad ltr timestamp"

// Releases the buffer and the repair reference (a hello ack without RPS).
void h264_rpb_decoder_clear(h264_rpb_decoder* dec, const char* reason);

// A type-3 message from the encoder's stream, header first. False when it
// cannot be applied (a repair of a picture not held, answered with 0x010):
// the decoder then leaves sync at the next frame end.
[[nodiscard]] bool h264_vn_rpb_decoder_message(h264_rpb_decoder* dec, const uint8_t* message,
                                               size_t length);

// Frame-end check of the reconstruction against the announcement: 0, 27 or
// 28; with set_reset a hash mismatch makes the next report carry 0x080.
[[nodiscard]] int h264_vn_rpb_decoder_check(h264_rpb_decoder* dec,
                                            const h264_rpb_picture* reconstruction, bool set_reset);

// Frame-end update: stores an announced in-sync frame and reports on it.
// reconstruction null does nothing.
void h264_decoder_vn_rpb(h264_rpb_decoder* dec, const h264_rpb_picture* reconstruction,
                         bool layer0_in_sync);

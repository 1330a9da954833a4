// Both ends of the repair protocol fed a far end's bytes: the first byte
// picks the end, then each record is a frame step or a control message.
// Whatever arrives, the buffers stay within 8 slots and nothing stops.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/media_common/include/vn_media_control.h"
#include "media/video/h264/stream/h264_rpb_decoder.h"
#include "media/video/h264/stream/h264_rpb_encoder.h"

namespace {

// Drives an encoder-side and a decoder-side object with arbitrary records and aborts when a slot
// count or an outgoing message size leaves its bounds. Each record is a 5-byte header, whose first
// byte selects the action and its flags, followed by message bytes when that byte is even. Every
// record is followed by a slot check, and each run ends by clearing its object.
constexpr uint32_t kCaps = VN_MEDIA_CONTROL_CAPS_ENCODER;

uint32_t le32(const uint8_t* p) {
    return vn_media_control_le32(p);
}

void check(const h264_vn_rpb* rpb) {
    // A null buffer passes, so the check can run after any record.
    if (rpb && (rpb->count < 0 || rpb->count > H264_VN_RPB_SLOTS)) abort();
}

void runEncoder(const uint8_t* data, size_t size) {
    h264_rpb_encoder enc;
    enc.own_caps = kCaps;
    enc.peer_caps = kCaps;
    enc.enqueue = [](void*, const uint8_t*, size_t n, const char*) {
        if (n != 24) abort();
    };
    size_t at = 0;
    while (at + 5 <= size) {
        uint8_t op = data[at];
        // Masking limits each step to 65535 ticks, and the timestamp moves on message records too.
        enc.rtp_timestamp += le32(data + at + 1) & 0xFFFF;
        at += 5;
        if (op & 1) {
            // at is already past the header, so at - 4 reads the same four header bytes as the
            // timestamp step.
            h264_rpb_picture p{
                enc.rtp_timestamp, le32(data + at - 4), (op & 2) ? 4u : 0u, 64, 48, nullptr};
            h264_rpb_frame f{};
            h264_vn_rpb_encoder_prepare(&enc, &f, &p, op & 4, op & 8, op & 16);
            h264_vn_rpb_encoder_store(&enc, &f, &p);
        } else {
            // With fewer than 48 bytes left the message takes them all, even none; otherwise it is
            // 24 to 39 bytes long, so op 0x50 gives 29. Either way it stays inside the input.
            size_t n = size - at < 48 ? size - at : 24 + (op >> 4);
            h264_vn_rpb_encoder_message(&enc, data + at, n);
            at += n;
        }
        check(enc.rpb);
    }
    h264_rpb_encoder_clear(&enc, "fuzz");
}

void runDecoder(const uint8_t* data, size_t size) {
    h264_rpb_decoder dec;
    dec.own_caps = kCaps;
    dec.remote_caps = kCaps;
    dec.send = [](void*, const uint8_t*, size_t n, uint32_t) {
        if (n != 24 && n != 48) abort();
    };
    size_t at = 0;
    while (at + 5 <= size) {
        uint8_t op = data[at];
        uint32_t ts = le32(data + at + 1);
        at += 5;
        // Time moves 33 ms per record, messages included, so time-dependent paths run without a
        // real clock.
        dec.now_us += 33000;
        if (op & 1) {
            h264_rpb_picture p{ts, ts * 3, (op & 2) ? 4u : 0u, 64, 48, nullptr};
            // The answers do not matter: the target only exercises the checks.
            (void)h264_vn_rpb_decoder_check(&dec, &p, op & 4);
            h264_decoder_vn_rpb(&dec, &p, op & 8);
        } else {
            size_t n = size - at < 48 ? size - at : 24 + (op >> 4);
            (void)h264_vn_rpb_decoder_message(&dec, data + at, n);
            at += n;
        }
        check(dec.rpb);
    }
    h264_rpb_decoder_clear(&dec, "fuzz");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An empty input has no selector byte, and size - 1 would wrap around.
    if (size < 1) return 0;
    if (data[0] & 1) {
        runEncoder(data + 1, size - 1);
    } else {
        runDecoder(data + 1, size - 1);
    }
    return 0;
}

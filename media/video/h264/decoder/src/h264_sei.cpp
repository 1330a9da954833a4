// SEI message framing (H.264 7.3.2.3) for the messages the decoder reads.
#include "media/video/h264/decoder/h264_sei.h"

#include <cstring>

#include "media/media_common/bitstream.h"

// A user-data message whose first 16 payload bytes differ from these holds no control messages for
// h264_sei_control_messages, which then answers 0.
const uint8_t h264_control_sei_uuid[16] = {0xBD, 0x8D, 0x08, 0x0C, 0x64, 0x75, 0x45, 0x5A,
                                           0x94, 0x8A, 0xC3, 0x4C, 0x1B, 0xBE, 0x9C, 0xCC};

// The type is one byte taken as it stands. out->payload points into rbsp, so that buffer must
// outlive the message, and out->type is already written when a later check answers false.
bool h264_sei_first_message(const uint8_t* rbsp, size_t length, h264_sei_message* out) {
    if (!rbsp || !out || length < 2) {
        return false;
    }
    size_t offset = 0;
    out->type = rbsp[offset++];
    size_t size = 0;
    uint8_t byte;
    // Each 255 byte adds to the size and announces one more: FF 05 gives 255 + 5 = 260.
    do {
        if (offset >= length) {
            return false;
        }
        byte = rbsp[offset++];
        size += byte;
    } while (byte == 255);
    // offset is at most length here, so the subtraction cannot wrap.
    if (size > length - offset) {
        return false;
    }
    out->payload = rbsp + offset;
    out->size = size;
    return true;
}

int h264_sei_recovery_frame_cnt(const h264_sei_message* message) {
    if (!message || message->type != 6 || message->size == 0) {
        return -1;
    }
    bitstream_reader r;
    bitstream_reader_init(&r, message->payload, int64_t(message->size) * 8);
    uint32_t count = bitstream_read_ue_max(&r, 0x7FFF);
    return bitstream_reader_overrun(&r) ? -1 : int(count);
}

int h264_sei_control_messages(const h264_sei_message* message, h264_control_message_fn fn,
                              void* user) {
    if (!message || message->type != 5 || message->size < 16 ||
        std::memcmp(message->payload, h264_control_sei_uuid, 16) != 0) {
        return 0;
    }
    const uint8_t* p = message->payload + 16;
    size_t left = message->size - 16;
    int count = 0;
    while (left >= 8) {
        // Bytes 2 and 3 hold the big-endian payload length without the 8-byte header: 00 10 gives
        // a total of 24.
        size_t total = 8 + (size_t(p[2]) << 8 | p[3]);
        // A message past the payload or above 1024 bytes ends the walk; those before it stay
        // delivered and counted.
        if (total > left || total > 1024) {
            break;
        }
        if (fn) {
            fn(user, p, total);
        }
        ++count;
        p += total;
        left -= total;
    }
    return count;
}

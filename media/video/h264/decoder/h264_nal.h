// NAL unit framing: the Annex B byte-stream splitter and the removal of
// emulation-prevention bytes into a reusable heap buffer.
//
// Ownership: the caller owns the buffer record (h264_nal_buffer_free releases
// its storage). Threads: one buffer per decoder, used on its thread.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest unit accepted: an FU-A reassembly's limit (1 MiB).
#define H264_NAL_MAX_BYTES (1u << 20)

struct h264_nal_buffer {
    uint8_t* data;  // heap, grown on demand, kept between units
    size_t capacity;
    size_t length;  // bytes of the last unescaped unit
};

void h264_nal_buffer_free(h264_nal_buffer* buffer);  // leaves it empty

// Copies the unit without its emulation-prevention bytes (each 03 after two
// zero bytes). False, with length 0, when it is longer than
// H264_NAL_MAX_BYTES or storage cannot be had.
[[nodiscard]] bool h264_nal_unescape(h264_nal_buffer* buffer, const uint8_t* unit, size_t length);

// One NAL unit of a byte stream: its bytes after the start code, up to the
// zero bytes before the next start code (or the end of the data).
typedef void (*h264_annexb_unit_fn)(void* user, const uint8_t* unit, size_t length);

// Splits a byte stream at 00 00 01 start codes (a four-byte 00 00 00 01 is
// the same start code after a zero byte) and calls back once per unit in
// order. Bytes before the first start code and units of zero length are
// skipped. Answers the number of units handed over.
int h264_annexb_split(const uint8_t* data, size_t length, h264_annexb_unit_fn unit, void* user);

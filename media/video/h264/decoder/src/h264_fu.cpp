// FU-A reassembly. The buffer starts at 64 KiB and doubles up to 1 MiB.
#include "media/video/h264/decoder/h264_fu.h"

#include <cstring>

#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/h264_block_allocator.h"

namespace {

// The caller picks the slot: reference and non-reference pictures keep separate statuses, so a
// loss in one kind is not mixed with the other.
void record(h264_fu_state* s, bool reference, uint32_t status) {
    h264_decoder_status_record(reference ? &s->status_reference : &s->status_non_reference, status);
}

// A fill of 0 is what marks the run as closed. The buffer, its capacity and its bytes stay, so the
// next run needs no new block and a unit just completed can still be read.
void close_run(h264_fu_state* s) {
    s->fill = 0;
    s->reference = false;
}

// Room for needed bytes, the contents kept; false when over the limit or no
// block could be had.
bool reserve(h264_fu_state* s, size_t needed) {
    if (needed <= s->capacity) {
        return true;
    }
    // Doubling from the present capacity: with 64 KiB and 200 KiB needed it goes 128, then 256
    // KiB.
    size_t capacity = s->capacity ? s->capacity : H264_FU_INITIAL_CAPACITY;
    while (capacity < needed) {
        capacity *= 2;
    }
    if (capacity > H264_FU_MAX_CAPACITY) {
        return false;
    }
    auto* grown = static_cast<uint8_t*>(h264_block_alloc(capacity));
    if (!grown) {
        return false;
    }
    if (s->fill) {
        std::memcpy(grown, s->buffer, s->fill);
    }
    // The old block goes only once the new one is filled, so a failed allocation leaves the state
    // as it was.
    h264_block_free(s->buffer);
    s->buffer = grown;
    s->capacity = uint32_t(capacity);
    return true;
}

}  // namespace

void h264_fu_init(h264_fu_state* state) {
    if (state) {
        *state = h264_fu_state{};
    }
}

void h264_fu_free(h264_fu_state* state) {
    if (state) {
        h264_block_free(state->buffer);
        *state = h264_fu_state{};
    }
}

void h264_fu_reassemble(h264_fu_state* s, bool is_fu_a, const uint8_t* payload, size_t length,
                        uint16_t sequence, bool reference) {
    if (!s) {
        return;
    }
    // A completed unit lasts until the next call: it points into the buffer, which later fragments
    // overwrite or replace.
    s->completed = nullptr;
    s->completed_length = 0;
    bool open = s->fill != 0;
    if (!is_fu_a) {
        if (open && s->reference) {
            record(s, true, H264_DEC_UNTERMINATED_FU_A);
        }
        close_run(s);
        return;
    }
    // Ensures there is a block before the start fragment writes byte 0.
    if (!reserve(s, H264_FU_INITIAL_CAPACITY)) {
        record(s, reference || s->reference, H264_DEC_FU_A_BUFFER_OVERFLOW);
        close_run(s);
        return;
    }
    if (!payload || length <= 1) {
        if (open && s->reference) {
            record(s, true, H264_DEC_FU_A_ERROR);
        }
        close_run(s);
        return;
    }
    uint8_t indicator = payload[0], header = payload[1];
    bool start = header & 0x80, end = header & 0x40;
    bool error_reference = reference || s->reference;
    // Both true is a start inside an open run, both false a continuation without a start. Either
    // way the packet is dropped along with the run.
    if (start == open) {
        record(s, error_reference, H264_DEC_BAD_FU_A_START);
        close_run(s);
        return;
    }
    // The cast makes the sequence wrap: after 65535 comes 0.
    if (!start && sequence != uint16_t(s->last_sequence + 1)) {
        record(s, error_reference, H264_DEC_FU_A_DROPPED_PACKET);
        close_run(s);
        return;
    }
    s->last_sequence = sequence;
    if (start) {
        // Rebuilds the NAL header from the indicator's top three bits and the FU header's type:
        // 0x7C and 0x85 give 0x65.
        s->buffer[0] = uint8_t((indicator & 0xE0) | (header & 0x1F));
        s->fill = 1;
        s->reference = reference;
    }
    size_t body = length - 2;
    // Must follow the header byte and fill = 1, since growing copies only fill bytes.
    if (!reserve(s, size_t(s->fill) + body)) {
        record(s, error_reference, H264_DEC_FU_A_BUFFER_OVERFLOW);
        close_run(s);
        return;
    }
    std::memcpy(s->buffer + s->fill, payload + 2, body);
    s->fill += uint32_t(body);
    if (end) {
        s->completed = s->buffer;
        s->completed_length = s->fill;
        close_run(s);
    }
}

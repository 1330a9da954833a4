// The CABAC engine: arithmetic encoder with 16-bit output chunks, decoder
// with 16-bit refills, binarisations and context initialisation.
#include "media/video/h264/h264_cabac.h"

#include <algorithm>

#include "media/media_common/bitstream.h"
#include "media/media_common/media_debug.h"
#include "media/video/h264/src/h264_cabac_tables.h"

namespace {

// Encoded bits collect in low, leave it 16 at a time through move_chunk_out() into staged or
// outstanding, and reach the writer only once two newer chunks follow them. A sum that reaches
// this bit has overflowed the 16 bits still in low, so propagate_carry() adds the one to what was
// held back.
constexpr uint32_t kCarry = 1u << 26;
constexpr uint32_t kLevelPrefix = 13;  // ones of coeff_abs_level_minus1 after bin 0
constexpr uint32_t kMvdPrefix = 8;     // ones of an mvd component after bin 0

// --- encoder -------------------------------------------------------------

void stage_chunk(h264_cabac_encoder* e, uint32_t chunk) {
    if (e->staged_count >= 4) {
        bitstream_write_bits(e->writer, e->staged, 32);
        e->staged = 0;
        e->staged_count = 0;
    }
    e->staged = (e->staged << 16) | chunk;
    // The max turns the initial -1 into 0, so the first chunk gives 2.
    e->staged_count = std::max(e->staged_count, 0) + 2;
}

// The carry goes into the newest staged chunk and ripples through the held 0xFFFF chunks, each
// becoming 0. The increment comes before those zero chunks are staged, because afterwards the
// lowest bits of staged belong to one of them.
void propagate_carry(h264_cabac_encoder* e) {
    e->low -= kCarry;
    // The first chunk of a slice stays below 0xFF00, so a carry always finds
    // a staged chunk, and never more than one per chunk: staged cannot wrap.
    e->staged += 1;
    for (; e->outstanding > 0; e->outstanding--) {
        stage_chunk(e, 0);
    }
}

void add_to_low(h264_cabac_encoder* e, uint32_t value) {
    e->low += value;
    if (e->low >= kCarry) {
        propagate_carry(e);
    }
}

// Runs after every bin and keeps bits_left at 1 or more between bins, which the shifts by
// bits_left rely on. One call is enough: a bin takes at most 7 positions and a chunk gives back
// 16.
void move_chunk_out(h264_cabac_encoder* e) {
    if (e->bits_left > 0) {
        return;
    }
    uint32_t chunk = (e->low >> 10) & 0xFFFF;
    // The 10 bits below the chunk move up by 16, so old bit 9 becomes bit 25 and a later overflow
    // out of them lands on the carry bit.
    e->low = (e->low & 0x3FF) << 16;
    e->bits_left += 16;
    // A carry would pass right through 0xFFFF into the chunk before it, so such chunks are only
    // counted until a different chunk settles their value.
    if (chunk == 0xFFFF) {
        e->outstanding++;
        return;
    }
    for (; e->outstanding > 0; e->outstanding--) {
        stage_chunk(e, 0xFFFF);
    }
    stage_chunk(e, chunk);
}

// --- decoder -------------------------------------------------------------

int clip_qp(int qp) {
    return std::min(std::max(qp, 0), 51);
}

// Maps a linear start value to a state and a most probable symbol, with 63 and 64 both giving
// state 0 on opposite sides. For m 20, n -15 and qp 26, pre is (520 >> 4) - 15 = 17, so state is
// 46 and mps 0. The limits 1 and 126 keep state within 0..62.
void init_context(h264_cabac_context* c, int qp, int m, int n) {
    int pre = ((m * qp) >> 4) + n;
    if (pre < 64) {
        c->state = static_cast<uint8_t>(63 - std::max(pre, 1));
        c->mps = 0;
    } else {
        c->state = static_cast<uint8_t>(std::min(pre, 126) - 64);
        c->mps = 1;
    }
}

}  // namespace

void h264_cabac_encoder_init(h264_cabac_encoder* e, bitstream_writer* writer) {
    e->writer = writer;
    e->low = 0;
    e->outstanding = 0;
    e->staged = 0;
    e->staged_count = -1;
    e->bits_left = 17;
    e->range = 510;
}

// The MPS takes the lower part of the interval, so low changes only for an LPS. The table column
// is the quarter of 256..510 that range lies in: 256 gives 0 and 510 gives 3.
void h264_cabac_encode_decision(h264_cabac_encoder* e, int bin, h264_cabac_context* context) {
    uint32_t state = context->state;
    uint32_t lps = h264_cabac_range_lps[state][(e->range >> 6) & 3];
    e->range -= lps;
    if ((bin != 0) == (context->mps != 0)) {
        context->state = h264_cabac_next_mps[state];
        // An MPS leaves range large enough that one doubling restores 256 or more.
        if (e->range < 256) {
            e->range <<= 1;
            e->bits_left--;
        }
    } else {
        // At state 0 both symbols are about equally likely, so an LPS there swaps which one counts
        // as most probable.
        if (state == 0) {
            context->mps ^= 1;
        }
        context->state = h264_cabac_next_lps[state];
        // This uses bits_left from before the renormalisation, since range still has the old scale
        // here.
        add_to_low(e, e->range << e->bits_left);
        // The shift brings lps back to 256 or more; an lps of 6 needs 6, giving 384.
        int shift = h264_cabac_renorm_shift[lps >> 3];
        e->bits_left -= shift;
        e->range = lps << shift;
    }
    move_chunk_out(e);
}

// Moving one position down first halves the interval without touching range; a 1-bin then takes
// the upper half.
void h264_cabac_encode_bypass(h264_cabac_encoder* e, int bin) {
    e->bits_left--;
    if (bin) {
        add_to_low(e, e->range << e->bits_left);
    }
    move_chunk_out(e);
}

void h264_cabac_encode_terminate(h264_cabac_encoder* e, int bin) {
    e->range -= 2;
    if (bin) {
        add_to_low(e, e->range << e->bits_left);
        // The renormalisation of a range of 2.
        e->bits_left -= 7;
        e->range = 256;
    } else if (e->range < 256) {
        e->range <<= 1;
        e->bits_left--;
    }
    move_chunk_out(e);
}

// Each 1-bin subtracts 1 << k and raises k; a 0-bin ends the prefix and k suffix bits follow,
// highest first. Value 5 with k 0 gives 1, 1, 0 and then the two bits 10. The bound of 32 keeps
// the shift defined.
void h264_cabac_encode_eg_bypass(h264_cabac_encoder* e, uint32_t value, int k) {
    while (k < 32 && value >= (1u << k)) {
        h264_cabac_encode_bypass(e, 1);
        value -= 1u << k;
        k++;
    }
    h264_cabac_encode_bypass(e, 0);
    while (k-- > 0) {
        h264_cabac_encode_bypass(e, (value >> k) & 1);
    }
}

void h264_cabac_encode_unary(h264_cabac_encoder* e, uint32_t value, h264_cabac_context* contexts,
                             int offset) {
    h264_cabac_context* context = contexts;
    for (uint32_t i = 0; i < value; i++) {
        h264_cabac_encode_decision(e, 1, context);
        context = contexts + offset;
    }
    h264_cabac_encode_decision(e, 0, context);
}

// A value above c_max is coded as c_max. With c_max 0 no bin is written, just as truncated_unary()
// reads none.
void h264_cabac_encode_truncated_unary(h264_cabac_encoder* e, uint32_t value,
                                       h264_cabac_context* contexts, int offset, uint32_t c_max) {
    value = std::min(value, c_max);
    h264_cabac_context* context = contexts;
    for (uint32_t i = 0; i < value; i++) {
        h264_cabac_encode_decision(e, 1, context);
        context = contexts + offset;
    }
    if (value < c_max) {
        h264_cabac_encode_decision(e, 0, context);
    }
}

// Here value counts what follows bin 0: 4 gives four 1-bins and a closing 0, while 15 gives
// thirteen 1-bins and the order-0 suffix of 2. level_rest() returns the same number.
void h264_cabac_encode_level_rest(h264_cabac_encoder* e, uint32_t value,
                                  h264_cabac_context* context) {
    uint32_t ones = std::min(value, kLevelPrefix);
    for (uint32_t i = 0; i < ones; i++) {
        h264_cabac_encode_decision(e, 1, context);
    }
    if (value < kLevelPrefix) {
        h264_cabac_encode_decision(e, 0, context);
    } else {
        h264_cabac_encode_eg_bypass(e, value - kLevelPrefix, 0);
    }
}

// As in the level code, value excludes bin 0. For 10, eight 1-bins use contexts 3, 4, 5, 6, 6, 6,
// 6, 6 and the order-3 suffix of 2 follows as 0, 0, 1, 0.
void h264_cabac_encode_mvd_rest(h264_cabac_encoder* e, uint32_t value,
                                h264_cabac_context* contexts) {
    int increment = 3;
    uint32_t ones = std::min(value, kMvdPrefix);
    for (uint32_t i = 0; i < ones; i++) {
        h264_cabac_encode_decision(e, 1, contexts + increment);
        increment = std::min(increment + 1, 6);
    }
    if (value < kMvdPrefix) {
        h264_cabac_encode_decision(e, 0, contexts + increment);
    } else {
        h264_cabac_encode_eg_bypass(e, value - kMvdPrefix, 3);
    }
}

void h264_cabac_encoder_finish(h264_cabac_encoder* e) {
    // No bin follows, so no carry can come and the held chunks keep their value 0xFFFF.
    for (; e->outstanding > 0; e->outstanding--) {
        stage_chunk(e, 0xFFFF);
    }
    // Oldest byte first; a count of -1 or 0 writes nothing.
    for (int byte = e->staged_count - 1; byte >= 0; byte--) {
        bitstream_write_bits(e->writer, e->staged >> (8 * byte), 8);
    }
    e->staged = 0;
    e->staged_count = -1;
    // Bits 25 down to bits_left + 8 are the rest of the code value; the last
    // one is followed by the rbsp_stop_one_bit.
    int tail = 18 - e->bits_left;
    if (tail > 0) {
        bitstream_write_bits(e->writer, e->low >> (e->bits_left + 8), tail);
    }
    bitstream_write_bits(e->writer, 1, 1);
    bitstream_writer_align(e->writer, 0);
    // This is not the starting state, so another slice has to begin with
    // h264_cabac_encoder_init().
    e->low = 0;
    e->bits_left = 8;
}

// The trap keeps the noreturn promise whatever the check above it does.
void h264_cabac_dead_decoder() {
    VN_MEDIA_CHECK(false, "dep->marker==0xbeef");
    __builtin_trap();
}

// Each byte is tested on its own: with one byte 0xAB left the result is 0xAB77. data is not
// touched at or past end.
uint32_t h264_cabac_fetch16_tail(const uint8_t* data, size_t end, size_t position) {
    uint32_t high = position < end ? data[position] : H264_CABAC_PAST_END_BYTE;
    uint32_t low = position + 1 < end ? data[position + 1] : H264_CABAC_PAST_END_BYTE;
    return high << 8 | low;
}

void h264_cabac_decoder_init(h264_cabac_decoder* d, const uint8_t* data, size_t end, size_t start,
                             size_t* read_position) {
    media_marker_set_to(&d->marker, H264_CABAC_DECODER_MARKER);
    d->data = data;
    // Null data counts as empty, so every later fetch takes the past-the-end path and never
    // dereferences it.
    d->end = data ? end : 0;
    d->read_position = read_position;
    *read_position = start + 3;
    uint32_t first = start < d->end ? data[start] : H264_CABAC_PAST_END_BYTE;
    d->value = first << 16 | h264_cabac_fetch16_tail(data, d->end, start + 1);
    // Three bytes are 24 bits: the 9-bit offset that is compared with range, and 15 bits in
    // reserve.
    d->bits = 15;
    d->range = 510;
}

// Works on a register copy like the other decode functions here; without store() the decoder and
// the shared read position would stay where they were before the element.
uint32_t h264_cabac_decode_eg_bypass(h264_cabac_decoder* d, int k) {
    h264_cabac_bins bins(*d);
    uint32_t value = bins.eg_bypass(k);
    bins.store(d);
    return value;
}

uint32_t h264_cabac_decode_unary(h264_cabac_decoder* d, h264_cabac_context* contexts, int offset) {
    h264_cabac_bins bins(*d);
    uint32_t value = bins.unary(contexts, offset);
    bins.store(d);
    return value;
}

uint32_t h264_cabac_decode_truncated_unary(h264_cabac_decoder* d, h264_cabac_context* contexts,
                                           int offset, uint32_t c_max) {
    h264_cabac_bins bins(*d);
    uint32_t value = bins.truncated_unary(contexts, offset, c_max);
    bins.store(d);
    return value;
}

uint32_t h264_cabac_decode_level_rest(h264_cabac_decoder* d, h264_cabac_context* context) {
    h264_cabac_bins bins(*d);
    uint32_t value = bins.level_rest(context);
    bins.store(d);
    return value;
}

uint32_t h264_cabac_decode_mvd_rest(h264_cabac_decoder* d, h264_cabac_context* contexts) {
    h264_cabac_bins bins(*d);
    uint32_t value = bins.mvd_rest(contexts);
    bins.store(d);
    return value;
}

// The caller provides count entries in both arrays. Clipping here lets it be called directly with
// an unclipped qp.
void h264_cabac_init_context_run(int qp, int count, h264_cabac_context* contexts,
                                 const int8_t (*mn)[2]) {
    qp = clip_qp(qp);
    for (int i = 0; i < count; i++) {
        init_context(&contexts[i], qp, mn[i][0], mn[i][1]);
    }
}

void h264_cabac_init_contexts(h264_cabac_context* contexts, h264_cabac_context* second,
                              bool i_slice, int qp, int cabac_init_idc) {
    qp = clip_qp(qp);
    // Keeps the column index within the tables for any input.
    int idc = cabac_init_idc >= 0 && cabac_init_idc <= 2 ? cabac_init_idc : 0;
    h264_cabac_init_context_run(qp, 11, contexts, h264_cabac_init_0_10);
    // The four runs cover 0..10, 11..59, 60..69 and 70..275 without a gap, 276 contexts in all.
    for (int i = 0; i < 49; i++) {
        // I slices code none of these; they start as for cabac_init_idc 0.
        const int8_t* mn = h264_cabac_init_11_59[i][i_slice ? 0 : idc];
        init_context(&contexts[11 + i], qp, mn[0], mn[1]);
    }
    h264_cabac_init_context_run(qp, 10, contexts + 60, h264_cabac_init_60_69);
    int column = i_slice ? 0 : 1 + idc;
    for (int i = 0; i < 206; i++) {
        const int8_t* mn = h264_cabac_init_70_275[i][column];
        init_context(&contexts[70 + i], qp, mn[0], mn[1]);
    }
    if (second) {
        std::copy(contexts, contexts + H264_CABAC_CONTEXT_COUNT, second);
    }
}

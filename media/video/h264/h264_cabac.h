// The context-adaptive binary arithmetic coder of H.264 (ITU-T H.264 clause
// 9.3): the arithmetic encoder and decoder, the binarisations both sides use
// for the multi-bin syntax elements, and the initialisation of the context
// variables from the standard's (m, n) tables for I slices and for
// cabac_init_idc 0, 1 and 2.
//
// Every record is the caller's (one per slice, on the slice's thread); none
// is shared between threads. The bits produced and consumed are those of
// clause 9.3; the registers are organised for 16-bit output chunks and
// 16-bit input refills.
//
// The decoder never reads outside its data: bytes past the end read as 0x77,
// so decoding past the end yields some value. Callers check positions
// against the slice's end themselves.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/media_common/media_debug.h"

struct bitstream_writer;

// One context variable: pStateIdx (0..62) and valMPS (0 or 1).
struct h264_cabac_context {
    uint8_t state;
    uint8_t mps;
};

// The context array holds one entry per ctxIdx 0..275 of frame macroblocks,
// indexed by ctxIdx (276, end_of_slice_flag, is coded by terminate bins).
#define H264_CABAC_CONTEXT_COUNT 276

// ctxIdx offsets of the syntax elements (Table 9-34).
enum {
    H264_CTX_MB_TYPE_SI = 0,
    H264_CTX_MB_TYPE_I = 3,
    H264_CTX_MB_SKIP_P = 11,
    H264_CTX_MB_TYPE_P_PREFIX = 14,
    H264_CTX_MB_TYPE_P_SUFFIX = 17,
    H264_CTX_SUB_MB_TYPE_P = 21,
    H264_CTX_MB_SKIP_B = 24,
    H264_CTX_MB_TYPE_B_PREFIX = 27,
    H264_CTX_MB_TYPE_B_SUFFIX = 32,
    H264_CTX_SUB_MB_TYPE_B = 36,
    H264_CTX_MVD_X = 40,
    H264_CTX_MVD_Y = 47,
    H264_CTX_REF_IDX = 54,
    H264_CTX_MB_QP_DELTA = 60,
    H264_CTX_INTRA_CHROMA_PRED_MODE = 64,
    H264_CTX_PREV_INTRA_PRED_FLAG = 68,
    H264_CTX_REM_INTRA_PRED_MODE = 69,
    H264_CTX_MB_FIELD = 70,
    H264_CTX_CBP_LUMA = 73,
    H264_CTX_CBP_CHROMA = 77,
    H264_CTX_CODED_BLOCK_FLAG = 85,
    H264_CTX_SIGNIFICANT = 105,
    H264_CTX_LAST_SIGNIFICANT = 166,
    H264_CTX_ABS_LEVEL = 227,
};

// --- encoder -------------------------------------------------------------

struct h264_cabac_encoder {
    bitstream_writer* writer;  // the slice's writer (owner: the caller), byte-aligned at init
    // The interval's low end at a fixed scale: bit 26 is the carry, bits
    // 10-25 the next 16 output bits.
    uint32_t low;
    uint32_t range;  // 256..510
    // Output bytes kept back so that a carry can still reach them; the
    // oldest in the highest bytes.
    uint32_t staged;
    int staged_count;  // bytes in staged (0, 2 or 4); -1 when none was ever staged
    // Bit positions that can be filled below the current one before the next
    // 16 bits must move out (17 after init).
    int bits_left;
    // 16-bit chunks equal to 0xFFFF held back: a later carry turns them into
    // zero chunks.
    int outstanding;
};

// After the slice header has been aligned (cabac_alignment_one_bit).
void h264_cabac_encoder_init(h264_cabac_encoder* e, bitstream_writer* writer);
void h264_cabac_encode_decision(h264_cabac_encoder* e, int bin, h264_cabac_context* context);
void h264_cabac_encode_bypass(h264_cabac_encoder* e, int bin);
void h264_cabac_encode_terminate(h264_cabac_encoder* e, int bin);
// The k-th order Exp-Golomb suffix in bypass bins (clause 9.3.2.3).
void h264_cabac_encode_eg_bypass(h264_cabac_encoder* e, uint32_t value, int k);
// Unary code: value 1-bins then a 0-bin; the first bin with contexts[0],
// all later bins with contexts[offset].
void h264_cabac_encode_unary(h264_cabac_encoder* e, uint32_t value, h264_cabac_context* contexts,
                             int offset);
// The same without the closing 0-bin when value equals c_max.
void h264_cabac_encode_truncated_unary(h264_cabac_encoder* e, uint32_t value,
                                       h264_cabac_context* contexts, int offset, uint32_t c_max);
// Bins 1.. of coeff_abs_level_minus1 (UEG0, uCoff 14) for a value >= 1 (bin
// 0 is the caller's): value - 1 1-bins up to 13 with one context, a closing
// 0 below 14, else the order-0 suffix of value - 14.
void h264_cabac_encode_level_rest(h264_cabac_encoder* e, uint32_t value,
                                  h264_cabac_context* context);
// Bins 1.. of an mvd component's absolute value (UEG3, uCoff 9) for a value
// >= 1 (bin 0 is the caller's): contexts[3], [4], [5], [6], [6], [6], ...
// relative to the component's first context, a closing 0 below 9, else the
// order-3 suffix of value - 9. The sign bin is the caller's.
void h264_cabac_encode_mvd_rest(h264_cabac_encoder* e, uint32_t value,
                                h264_cabac_context* contexts);
// The flush after end_of_slice_flag 1 (a terminate 1-bin): writes what is
// held, the remaining bits, the rbsp_stop_one_bit and zero bits up to the
// byte boundary.
void h264_cabac_encoder_finish(h264_cabac_encoder* e);

// --- decoder -------------------------------------------------------------

#define H264_CABAC_DECODER_MARKER 0xbeefu
// A byte read past the end of the data.
#define H264_CABAC_PAST_END_BYTE 0x77u

struct h264_cabac_decoder {
    uint32_t value;   // the offset, with `bits` extra bits below the comparison point
    uint32_t range;   // 256..510
    uint32_t marker;  // H264_CABAC_DECODER_MARKER while valid
    int bits;
    size_t end;             // bytes of data
    const uint8_t* data;    // owner: the caller
    size_t* read_position;  // the shared read position (byte index), owner: the caller
};

// Reads three bytes from start; *read_position follows every byte fetched.
void h264_cabac_decoder_init(h264_cabac_decoder* d, const uint8_t* data, size_t end, size_t start,
                             size_t* read_position);

// The engine's state tables (clause 9.3.3.2): rangeTabLPS by pStateIdx and
// (range >> 6) & 3, transIdxLPS, transIdxMPS, and by rLPS >> 3 the
// renormalisation shift of an LPS.
// Hidden: linked into each program with the engine, so that a position-
// independent build reaches them without a load from the global offset
// table on every bin.
#if defined(__GNUC__)
#define H264_CABAC_TABLE extern __attribute__((visibility("hidden"))) const
#else
#define H264_CABAC_TABLE extern const
#endif
H264_CABAC_TABLE uint8_t h264_cabac_range_lps[64][4];
H264_CABAC_TABLE uint8_t h264_cabac_next_lps[64];
H264_CABAC_TABLE uint8_t h264_cabac_next_mps[64];
H264_CABAC_TABLE uint8_t h264_cabac_renorm_shift[32];

#if defined(__GNUC__)
#define H264_CABAC_INLINE inline __attribute__((always_inline))
#else
#define H264_CABAC_INLINE inline
#endif

// The 16 bits at position of data[0, end) when fewer than two are left
// (0x77 for every byte past the end). Out of line: it runs near a slice's
// end only.
uint32_t h264_cabac_fetch16_tail(const uint8_t* data, size_t end, size_t position);
// A unary code longer than this is not in any stream a decoder can use; the
// decoder stops there so that any input ends.
#define H264_CABAC_UNARY_LIMIT 1024u
// Exp-Golomb prefixes stop when k reaches this, so that values fit 32 bits.
#define H264_CABAC_EG_MAX_K 30

// A decoder whose marker is gone (freed or never initialised): fatal.
[[noreturn]] void h264_cabac_dead_decoder();

// The arithmetic decoder's registers, copied out of an h264_cabac_decoder
// for a run of bins. A routine that reads many bins keeps one in a local
// variable whose address it never hands to a function that is not inlined,
// and gives it back with store() before anyone else reads the decoder: the
// context stores (bytes, which may alias anything in memory) then cannot
// force value, range and bits out of registers after every bin. The members
// are always inlined for that reason. Taking the copy checks the decoder's
// marker; the bytes fetched in between are those the decoder would fetch.
struct h264_cabac_bins {
    uint32_t value;
    uint32_t range;
    int bits;
    size_t position;  // the next byte to fetch
    size_t end;
    const uint8_t* data;

    H264_CABAC_INLINE explicit h264_cabac_bins(const h264_cabac_decoder& d)
        : value(d.value),
          range(d.range),
          bits(d.bits),
          position(*d.read_position),
          end(d.end),
          data(d.data) {
        if (!media_marker_is(&d.marker, H264_CABAC_DECODER_MARKER)) {
            h264_cabac_dead_decoder();
        }
    }
    H264_CABAC_INLINE void store(h264_cabac_decoder* d) const {
        d->value = value;
        d->range = range;
        d->bits = bits;
        *d->read_position = position;
    }

    // Loads the next 16 bits (bits has run out).
    H264_CABAC_INLINE void refill() {
        uint32_t next16;
        if (__builtin_expect(position + 2 <= end, 1)) {
            next16 = uint32_t(data[position]) << 8 | data[position + 1];
        } else {
            next16 = h264_cabac_fetch16_tail(data, end, position);
        }
        position += 2;
        value = (value << 16) | next16;
        bits += 16;
    }

    H264_CABAC_INLINE int decision(h264_cabac_context* context) {
        uint32_t state = context->state;
        uint32_t lps = h264_cabac_range_lps[state][(range >> 6) & 3];
        uint32_t mps_range = range - lps;
        uint32_t scaled = mps_range << bits;
        // Both outcomes are worked out and one is selected (no branch on
        // the bin: it is as often mispredicted as not).
        uint32_t is_lps = value >= scaled ? 1u : 0u;
        value -= is_lps ? scaled : 0u;
        uint32_t next_range = is_lps ? lps : mps_range;
        int bin = int(context->mps ^ is_lps);
        context->mps = uint8_t(context->mps ^ (is_lps & (state == 0 ? 1u : 0u)));
        context->state = is_lps ? h264_cabac_next_lps[state] : h264_cabac_next_mps[state];
        // next_range is 6..510: the shift that brings it back to 256..510.
        int shift = __builtin_clz(next_range) - 23;
        range = next_range << shift;
        bits -= shift;
        if (bits <= 0) {
            refill();
        }
        return bin;
    }

    H264_CABAC_INLINE int bypass() {
        if (--bits <= 0) {
            refill();
        }
        uint32_t scaled = range << bits;
        if (value >= scaled) {
            value -= scaled;
            return 1;
        }
        return 0;
    }

    // A terminate bin (end_of_slice_flag after every macroblock, I_PCM).
    H264_CABAC_INLINE int terminate() {
        range -= 2;
        if (value >= (range << bits)) {
            return 1;
        }
        if (range < 256) {
            range <<= 1;
            if (--bits <= 0) {
                refill();
            }
        }
        return 0;
    }

    // The suffixes and prefixes mirror the encoder's; every result is
    // bounded (H264_CABAC_EG_MAX_K, H264_CABAC_UNARY_LIMIT), so any byte
    // sequence gives a defined value.
    H264_CABAC_INLINE uint32_t eg_bypass(int k) {
        uint32_t prefix = 0;
        while (k < H264_CABAC_EG_MAX_K && bypass()) {
            prefix += 1u << k;
            k++;
        }
        uint32_t suffix = 0;
        while (k-- > 0) {
            suffix = (suffix << 1) | uint32_t(bypass());
        }
        return prefix + suffix;
    }
    H264_CABAC_INLINE uint32_t truncated_unary(h264_cabac_context* contexts, int offset,
                                               uint32_t c_max) {
        uint32_t n = 0;
        h264_cabac_context* context = contexts;
        while (n < c_max && decision(context)) {
            n++;
            context = contexts + offset;
        }
        return n;
    }
    H264_CABAC_INLINE uint32_t unary(h264_cabac_context* contexts, int offset) {
        return truncated_unary(contexts, offset, H264_CABAC_UNARY_LIMIT);
    }
    // Bins 1.. of coeff_abs_level_minus1 (UEG0, uCoff 14).
    H264_CABAC_INLINE uint32_t level_rest(h264_cabac_context* context) {
        uint32_t n = 0;
        while (n < 13 && decision(context)) {
            n++;
        }
        return n < 13 ? n : n + eg_bypass(0);
    }
    // Bins 1.. of an mvd component (UEG3, uCoff 9): contexts[3], [4], [5],
    // [6], [6], [6], ...
    H264_CABAC_INLINE uint32_t mvd_rest(h264_cabac_context* contexts) {
        uint32_t n = 0;
        int increment = 3;
        while (n < 8 && decision(contexts + increment)) {
            n++;
            increment = increment < 6 ? increment + 1 : 6;
        }
        return n < 8 ? n : n + eg_bypass(3);
    }
};

// One bin or element read straight from the decoder (a register copy for
// each): for callers that read a few.
inline int h264_cabac_decode_decision(h264_cabac_decoder* d, h264_cabac_context* context) {
    h264_cabac_bins bins(*d);
    int bin = bins.decision(context);
    bins.store(d);
    return bin;
}
inline int h264_cabac_decode_bypass(h264_cabac_decoder* d) {
    h264_cabac_bins bins(*d);
    int bin = bins.bypass();
    bins.store(d);
    return bin;
}
inline int h264_cabac_decode_terminate(h264_cabac_decoder* d) {
    h264_cabac_bins bins(*d);
    int bin = bins.terminate();
    bins.store(d);
    return bin;
}
uint32_t h264_cabac_decode_eg_bypass(h264_cabac_decoder* d, int k);
uint32_t h264_cabac_decode_unary(h264_cabac_decoder* d, h264_cabac_context* contexts, int offset);
uint32_t h264_cabac_decode_truncated_unary(h264_cabac_decoder* d, h264_cabac_context* contexts,
                                           int offset, uint32_t c_max);
uint32_t h264_cabac_decode_level_rest(h264_cabac_decoder* d, h264_cabac_context* context);
uint32_t h264_cabac_decode_mvd_rest(h264_cabac_decoder* d, h264_cabac_context* contexts);

// --- contexts ------------------------------------------------------------

// Initialises all H264_CABAC_CONTEXT_COUNT contexts for the slice QP
// (clipped to 0..51) from the I-slice values or those of cabac_init_idc
// (0..2; others read as 0). second, when not null, receives the same.
void h264_cabac_init_contexts(h264_cabac_context* contexts, h264_cabac_context* second,
                              bool i_slice, int qp, int cabac_init_idc);
// Initialises count contexts from (m, n) pairs (clause 9.3.1.1).
void h264_cabac_init_context_run(int qp, int count, h264_cabac_context* contexts,
                                 const int8_t (*mn)[2]);

/*
 * Encodes random and hand-picked syntax elements with the CABAC encoder and reads them back,
 * through the decoder record or through a register copy of it. Each round trip builds one list of
 * elements, writes it as a slice and replays the same list on the decoding side. CABAC contexts
 * adapt with every bin coded in them, so both sides must start from the same slice kind, QP and
 * idc, and must visit elements in the same order with the same contexts and parameters. Other
 * tests pin exact values: output bytes, a carry, the padding after the data and initial context
 * states.
 */
#include "media/video/h264/h264_cabac.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "media/media_common/bitstream.h"

namespace {

// One coded element of a random slice: which binarisation, its value and
// parameter, and the context it starts from.
enum class Kind { Decision, Bypass, Terminate0, ExpGolomb, Unary, Truncated, Level, Mvd };

struct Element {
    Kind kind;
    uint32_t value;
    int parameter;  // k, c_max or offset
    // Index of the first context. Multi-bin kinds may also use the contexts that follow it.
    int context;
};

// The list is a function of the seed, and it serves both as the encoder's input and as the
// decoder's expected output.
std::vector<Element> randomElements(uint32_t seed, int count) {
    std::mt19937 rng(seed);
    std::vector<Element> out;
    for (int i = 0; i < count; ++i) {
        Element e{};
        // The 8 is the number of enumerators in Kind, so a new kind is drawn only once this number
        // grows with it.
        e.kind = static_cast<Kind>(rng() % 8);
        // The highest start is the count minus 8, so seven more contexts always follow it. The mvd
        // binarisation needs this room, since it reaches 6 past the context it is given.
        e.context = static_cast<int>(rng() % (H264_CABAC_CONTEXT_COUNT - 7));
        // Skewed bins, so that contexts reach states near 62 and runs of LPS
        // bins produce carries and 0xFFFF chunks.
        e.value = (rng() % 8 == 0) ? 1u : 0u;
        switch (e.kind) {
            case Kind::ExpGolomb:
                e.parameter = static_cast<int>(rng() % 4);
                // The order of the two rng() calls inside this expression is left to the compiler,
                // so lists may differ between builds. That does no harm, because both directions
                // use the same list. One draw in four goes up to 99999 and so gives long
                // Exp-Golomb prefixes.
                e.value = rng() % (rng() % 4 == 0 ? 100000u : 40u);
                break;
            case Kind::Unary:
                e.parameter = 1;
                e.value = rng() % 60;
                break;
            case Kind::Truncated:
                e.parameter = static_cast<int>(1 + rng() % 14);
                // The value runs from 0 to c_max inclusive. At c_max itself the truncated code has
                // no closing 0 bin, so that case has to occur too.
                e.value = rng() % (static_cast<uint32_t>(e.parameter) + 1);
                break;
            case Kind::Level:
            case Kind::Mvd:
                // Small draws of 0 to 19 fall on both sides of the point where the Exp-Golomb
                // suffix starts: 13 for a level rest and 8 for an mvd rest. One draw in three goes
                // up to 4999 for longer suffixes.
                e.value = rng() % (rng() % 3 == 0 ? 5000u : 20u);
                break;
            // The single-bin kinds keep the skewed bin drawn above and the zero parameter from the
            // initialiser.
            default:
                break;
        }
        out.push_back(e);
    }
    return out;
}

// Must stay in step with the two decoding functions below: the same context, offset and limit for
// each kind, or the contexts drift apart and every later element may fail.
void encodeElement(h264_cabac_encoder* enc, h264_cabac_context* ctx, const Element& e) {
    h264_cabac_context* c = ctx + e.context;
    switch (e.kind) {
        case Kind::Decision:
            h264_cabac_encode_decision(enc, static_cast<int>(e.value), c);
            break;
        case Kind::Bypass:
            h264_cabac_encode_bypass(enc, static_cast<int>(e.value));
            break;
        case Kind::Terminate0:
            // A terminate bin of 1 would end the slice, so elements write only 0 here. The closing
            // 1 comes from encodeSlice.
            h264_cabac_encode_terminate(enc, 0);
            break;
        case Kind::ExpGolomb:
            h264_cabac_encode_eg_bypass(enc, e.value, e.parameter);
            break;
        case Kind::Unary:
            h264_cabac_encode_unary(enc, e.value, c, e.parameter);
            break;
        case Kind::Truncated:
            h264_cabac_encode_truncated_unary(enc, e.value, c, 1,
                                              static_cast<uint32_t>(e.parameter));
            break;
        case Kind::Level:
            h264_cabac_encode_level_rest(enc, e.value, c);
            break;
        case Kind::Mvd:
            h264_cabac_encode_mvd_rest(enc, e.value, c);
            break;
    }
}

// Returns the decoded value and, as a side effect, adapts the contexts in ctx, so each element may
// be decoded only once and in list order.
uint32_t decodeElement(h264_cabac_decoder* dec, h264_cabac_context* ctx, const Element& e) {
    h264_cabac_context* c = ctx + e.context;
    switch (e.kind) {
        case Kind::Decision:
            return static_cast<uint32_t>(h264_cabac_decode_decision(dec, c));
        case Kind::Bypass:
            return static_cast<uint32_t>(h264_cabac_decode_bypass(dec));
        case Kind::Terminate0:
            return static_cast<uint32_t>(h264_cabac_decode_terminate(dec));
        case Kind::ExpGolomb:
            return h264_cabac_decode_eg_bypass(dec, e.parameter);
        case Kind::Unary:
            return h264_cabac_decode_unary(dec, c, e.parameter);
        case Kind::Truncated:
            return h264_cabac_decode_truncated_unary(dec, c, 1, static_cast<uint32_t>(e.parameter));
        case Kind::Level:
            return h264_cabac_decode_level_rest(dec, c);
        case Kind::Mvd:
            return h264_cabac_decode_mvd_rest(dec, c);
    }
    // Reached only with a kind outside the enum, since every case above returns.
    return 0;
}

// The same element read from a register copy of the decoder.
uint32_t decodeElementWithBins(h264_cabac_bins& bins, h264_cabac_context* ctx, const Element& e) {
    h264_cabac_context* c = ctx + e.context;
    switch (e.kind) {
        case Kind::Decision:
            return static_cast<uint32_t>(bins.decision(c));
        case Kind::Bypass:
            return static_cast<uint32_t>(bins.bypass());
        case Kind::Terminate0:
            return static_cast<uint32_t>(bins.terminate());
        case Kind::ExpGolomb:
            return bins.eg_bypass(e.parameter);
        case Kind::Unary:
            return bins.unary(c, e.parameter);
        case Kind::Truncated:
            return bins.truncated_unary(c, 1, static_cast<uint32_t>(e.parameter));
        case Kind::Level:
            return bins.level_rest(c);
        case Kind::Mvd:
            return bins.mvd_rest(c);
    }
    return 0;
}

// A Terminate0 element may carry a random value of 1, but encodeElement writes 0 for it whatever
// the value.
uint32_t expected(const Element& e) {
    return e.kind == Kind::Terminate0 ? 0u : e.value;
}

struct Slice {
    std::vector<uint8_t> buffer;
    // Number of bytes written. The buffer keeps its full size, so readers must take the length
    // from here.
    size_t bytes = 0;
};

// Encodes elements (then end_of_slice_flag 1) with fresh contexts.
template <typename Body>
Slice encodeSlice(bool i_slice, int qp, int idc, Body body) {
    Slice s;
    // 1 MiB leaves more than 50 bytes for each of 20000 elements. The overflow check below reports
    // it if a longer list no longer fits.
    s.buffer.assign(1 << 20, 0);
    bitstream_writer w;
    bitstream_writer_init(&w, s.buffer.data(), s.buffer.size());
    h264_cabac_context ctx[H264_CABAC_CONTEXT_COUNT];
    h264_cabac_init_contexts(ctx, nullptr, i_slice, qp, idc);
    h264_cabac_encoder enc;
    h264_cabac_encoder_init(&enc, &w);
    body(&enc, ctx);
    // The order matters: the terminating bin first, then finish to push out what the encoder still
    // holds, then the writer's flush. Only after that do the bit count and the buffer describe the
    // whole slice.
    h264_cabac_encode_terminate(&enc, 1);
    h264_cabac_encoder_finish(&enc);
    bitstream_writer_flush(&w);
    // EXPECT rather than ASSERT, because a gtest ASSERT needs a function returning void and this
    // one returns the slice.
    EXPECT_FALSE(w.overflow);
    // The finished slice must end on a byte boundary, or the division by 8 below would drop its
    // last bits.
    EXPECT_EQ(bitstream_bits_written(&w) % 8, 0);
    s.bytes = static_cast<size_t>(bitstream_bits_written(&w) / 8);
    return s;
}

struct RoundTripCase {
    uint32_t seed;
    bool i_slice;
    int qp;
    int idc;
};

class CabacRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CabacRoundTrip, DecodesEveryBinarisationAsEncoded) {
    const RoundTripCase& param = GetParam();
    std::vector<Element> elements = randomElements(param.seed, 20000);
    Slice slice = encodeSlice(param.i_slice, param.qp, param.idc,
                              [&](h264_cabac_encoder* enc, h264_cabac_context* ctx) {
                                  for (const Element& e : elements) {
                                      encodeElement(enc, ctx, e);
                                  }
                              });
    // Exactly the slice's bytes: the decoder must not need any beyond them.
    std::vector<uint8_t> data(slice.buffer.begin(), slice.buffer.begin() + slice.bytes);
    // The decoder needs newly initialised contexts; those used for encoding have already adapted
    // to the whole list.
    h264_cabac_context ctx[H264_CABAC_CONTEXT_COUNT];
    h264_cabac_init_contexts(ctx, nullptr, param.i_slice, param.qp, param.idc);
    h264_cabac_decoder dec;
    size_t position = 0;
    // The decoder advances position through this pointer, so the variable has to live as long as
    // the decoder does.
    h264_cabac_decoder_init(&dec, data.data(), data.size(), 0, &position);
    for (size_t i = 0; i < elements.size(); ++i) {
        // Stops at the first mismatch, since after one wrong element the interval and contexts no
        // longer match and later results say nothing.
        ASSERT_EQ(decodeElement(&dec, ctx, elements[i]), expected(elements[i])) << "element " << i;
    }
    // Reading the end-of-slice bin as 1 shows that the decoder has consumed exactly the bins that
    // were written.
    EXPECT_EQ(h264_cabac_decode_terminate(&dec), 1);
}

// A routine keeps a register copy across runs of elements of any length and
// hands it back in between; the decoder record then stands where the copy
// stood, and a new copy goes on from there.
TEST_P(CabacRoundTrip, RegisterCopiesHandedBackAndRetakenDecodeTheSame) {
    const RoundTripCase& param = GetParam();
    // The shifted seed gives this test other lists than the test above.
    std::vector<Element> elements = randomElements(param.seed + 100, 20000);
    Slice slice = encodeSlice(param.i_slice, param.qp, param.idc,
                              [&](h264_cabac_encoder* enc, h264_cabac_context* ctx) {
                                  for (const Element& e : elements) {
                                      encodeElement(enc, ctx, e);
                                  }
                              });
    std::vector<uint8_t> data(slice.buffer.begin(), slice.buffer.begin() + slice.bytes);
    h264_cabac_context ctx[H264_CABAC_CONTEXT_COUNT];
    h264_cabac_init_contexts(ctx, nullptr, param.i_slice, param.qp, param.idc);
    h264_cabac_decoder dec;
    size_t position = 0;
    h264_cabac_decoder_init(&dec, data.data(), data.size(), 0, &position);
    std::mt19937 rng(param.seed);
    size_t i = 0;
    while (i < elements.size()) {
        // From here until store the decoder record is stale and only bins may be read from. The
        // contexts are not copied: both forms adapt the same array.
        h264_cabac_bins bins(dec);
        // Between 1 and 64 elements, cut to what is left. The minimum of 1 makes each round
        // advance.
        size_t run = std::min<size_t>(elements.size() - i, 1 + rng() % 64);
        for (size_t end = i + run; i < end; ++i) {
            ASSERT_EQ(decodeElementWithBins(bins, ctx, elements[i]), expected(elements[i]))
                << "element " << i;
        }
        bins.store(&dec);
        // position was passed by address at init, so it moves only when the copy is stored. It
        // must then agree with the copy, as must the other three fields.
        EXPECT_EQ(position, bins.position);
        EXPECT_EQ(dec.value, bins.value);
        EXPECT_EQ(dec.range, bins.range);
        EXPECT_EQ(dec.bits, bins.bits);
    }
    h264_cabac_bins bins(dec);
    EXPECT_EQ(bins.terminate(), 1);
    // A refill takes two bytes at a time and still counts them beyond the end, so position may
    // pass the data by up to two.
    EXPECT_LE(position, data.size() + 2);
}

INSTANTIATE_TEST_SUITE_P(
    Slices, CabacRoundTrip,
    ::testing::Values(RoundTripCase{1, true, 26, 0}, RoundTripCase{2, false, 26, 0},
                      RoundTripCase{3, false, 12, 1}, RoundTripCase{4, false, 40, 2},
                      RoundTripCase{5, true, 51, 2}, RoundTripCase{6, false, 0, 1}));

// Range starts at 510 and the terminating bin takes 2 off it, so low becomes 508, binary
// 111111100. Finishing sets the last bit as the stop bit, giving 111111101, and zeros fill up the
// byte: 0xFE 0x80.
TEST(CabacEncoder, TerminateAfterInitWritesStopBitAndAligns) {
    Slice slice = encodeSlice(true, 26, 0, [](h264_cabac_encoder*, h264_cabac_context*) {});
    ASSERT_EQ(slice.bytes, 2u);
    EXPECT_EQ(slice.buffer[0], 0xFE);
    EXPECT_EQ(slice.buffer[1], 0x80);
    size_t position = 0;
    h264_cabac_decoder dec;
    h264_cabac_decoder_init(&dec, slice.buffer.data(), slice.bytes, 0, &position);
    EXPECT_EQ(h264_cabac_decode_terminate(&dec), 1);
}

// Sets the encoder's fields by hand after init, so the test depends on how the encoder scales low
// and counts bits. A change of that layout needs new numbers here.
TEST(CabacEncoder, CarryTurnsHeldBackChunksIntoZerosAndIncrementsTheStagedByte) {
    std::vector<uint8_t> buffer(64, 0);
    bitstream_writer w;
    bitstream_writer_init(&w, buffer.data(), buffer.size());
    h264_cabac_encoder enc;
    h264_cabac_encoder_init(&enc, &w);
    // A staged chunk 0x12AB, then two chunks 0xFFFF held back, and an
    // interval whose next 1-bin carries into them.
    enc.staged = 0x12AB;
    enc.staged_count = 2;
    enc.outstanding = 2;
    enc.range = 256;
    enc.bits_left = 10;
    // This is 0x3FF0000: ten 1 bits above sixteen 0 bits, so a small addition at the right place
    // runs through all of them.
    enc.low = (1u << 26) - (1u << 16);
    h264_cabac_encode_bypass(&enc, 1);
    // The held-back chunks must be settled by this one bypass bin, not later by the finish.
    EXPECT_EQ(enc.outstanding, 0);
    h264_cabac_encode_terminate(&enc, 1);
    h264_cabac_encoder_finish(&enc);
    bitstream_writer_flush(&w);
    ASSERT_GE(bitstream_bits_written(&w), 6 * 8);
    // The carry turns 0x12AB into 0x12AC and each of the two 0xFFFF chunks into 0x0000. Bytes
    // after these six come from the ending and are not compared.
    const uint8_t want[6] = {0x12, 0xAC, 0x00, 0x00, 0x00, 0x00};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(buffer[static_cast<size_t>(i)], want[i]) << "byte " << i;
    }
}

// The bins of the multi-bin elements, read back one by one.
TEST(CabacBinarisation, LevelAndMvdUsePrefixContextsThenExpGolombSuffix) {
    h264_cabac_context used[H264_CABAC_CONTEXT_COUNT];
    Slice slice = encodeSlice(false, 30, 0, [&](h264_cabac_encoder* enc, h264_cabac_context* ctx) {
        // coeff_abs_level_minus1 20: bin 0 (the caller's) then 19 here.
        h264_cabac_encode_level_rest(enc, 19, ctx + H264_CTX_ABS_LEVEL + 5);
        // |mvd| 10: bin 0 (the caller's) then 9 here.
        h264_cabac_encode_mvd_rest(enc, 9, ctx + H264_CTX_MVD_X);
    });
    // Slice kind, QP and idc must repeat those given to encodeSlice above.
    h264_cabac_init_contexts(used, nullptr, false, 30, 0);
    size_t position = 0;
    h264_cabac_decoder dec;
    h264_cabac_decoder_init(&dec, slice.buffer.data(), slice.bytes, 0, &position);
    // The prefix has at most 14 bins and the caller writes the first, so 13 ones remain, all in
    // the one context. At the maximum no 0 follows, and the suffix holds 20 - 14 = 6.
    for (int bin = 1; bin <= 13; ++bin) {
        EXPECT_EQ(h264_cabac_decode_decision(&dec, used + H264_CTX_ABS_LEVEL + 5), 1) << bin;
    }
    EXPECT_EQ(h264_cabac_decode_eg_bypass(&dec, 0), 6u);
    // The mvd prefix has at most 9 bins, the first again the caller's. The remaining 8 move up
    // from context 3 to 6 and stay there, which leaves 10 - 9 = 1 for the suffix with k = 3.
    const int increments[8] = {3, 4, 5, 6, 6, 6, 6, 6};
    for (int inc : increments) {
        EXPECT_EQ(h264_cabac_decode_decision(&dec, used + H264_CTX_MVD_X + inc), 1) << inc;
    }
    EXPECT_EQ(h264_cabac_decode_eg_bypass(&dec, 3), 1u);
    EXPECT_EQ(h264_cabac_decode_terminate(&dec), 1);
}

TEST(CabacDecoder, ReadsPastTheEndAs0x77) {
    const uint8_t one[1] = {0xAB};
    size_t position = 0;
    h264_cabac_decoder dec;
    h264_cabac_decoder_init(&dec, one, sizeof(one), 0, &position);
    // Init loads three bytes, here one real and two of padding. Nine of the 24 bits form the first
    // offset, so 15 remain in hand.
    EXPECT_EQ(dec.value, 0xAB7777u);
    EXPECT_EQ(dec.bits, 15);
    EXPECT_EQ(dec.range, 510u);
    h264_cabac_context ctx[H264_CABAC_CONTEXT_COUNT];
    h264_cabac_init_contexts(ctx, nullptr, false, 26, 0);
    // The decoded values are not checked. The loop shows that decoding far past the end still
    // returns.
    for (int i = 0; i < 2000; ++i) {
        h264_cabac_decode_decision(&dec, ctx + (i % H264_CABAC_CONTEXT_COUNT));
        h264_cabac_decode_eg_bypass(&dec, 3);
        h264_cabac_decode_level_rest(&dec, ctx + H264_CTX_ABS_LEVEL);
    }
    // Position goes on counting past the end instead of stopping at the size.
    EXPECT_GT(position, sizeof(one));
}

// Refills at the very end fetch what is there and 0x77 for the rest, from
// any start: none, one or two bytes left.
TEST(CabacDecoder, RefillsAtTheEndPadWith0x77) {
    const uint8_t bytes[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    struct Case {
        size_t end;
        // The 16 bits the refill must append. With end 4 only byte 3 is real, so 0x78 is followed
        // by one pad byte: 0x7877.
        uint32_t next16;
    };
    // After init from 0 the first refill reads bytes 3 and 4.
    const Case cases[] = {{6, 0x789A}, {5, 0x789A}, {4, 0x7877}, {3, 0x7777}, {2, 0x7777}};
    for (const Case& c : cases) {
        size_t position = 0;
        h264_cabac_decoder dec;
        h264_cabac_decoder_init(&dec, bytes, c.end, 0, &position);
        h264_cabac_bins bins(dec);
        // Taken from the copy because init may have padded already: with end 2 the value is
        // 0x123477, not 0x123456.
        uint32_t before = bins.value;
        bins.refill();
        // The shift is done in 32 bits, so the top byte drops out: for end 6, 0x123456 becomes
        // 0x3456789A.
        EXPECT_EQ(bins.value, (before << 16 | c.next16)) << "end " << c.end;
        EXPECT_EQ(bins.bits, 31) << "end " << c.end;
        EXPECT_EQ(bins.position, 5u) << "end " << c.end;
    }
}

struct ContextCase {
    int m, n, qp;
    uint8_t state, mps;
};

// The pre-state is (m * qp >> 4) + n, clipped to 1..126. Up to 63 it gives state 63 - pre with mps
// 0, above that pre - 64 with mps 1. First case: 20 * 26 >> 4 is 32, minus 15 is 17, so the state
// is 46.
TEST(CabacContexts, InitialiseFromMAndN) {
    const ContextCase cases[] = {
        {20, -15, 26, 46, 0},  // preCtxState 17
        {0, 64, 0, 0, 1},     {0, 64, 51, 0, 1},
        {0, 41, 30, 22, 0},   {-28, 127, 0, 62, 1},  // 127 clipped to 126
        {-50, 0, 51, 62, 0},                         // below 1 counts as 1
    };
    for (const ContextCase& c : cases) {
        const int8_t mn[1][2] = {{static_cast<int8_t>(c.m), static_cast<int8_t>(c.n)}};
        h264_cabac_context ctx{};
        h264_cabac_init_context_run(c.qp, 1, &ctx, mn);
        EXPECT_EQ(ctx.state, c.state) << c.m << "," << c.n << " qp " << c.qp;
        EXPECT_EQ(ctx.mps, c.mps) << c.m << "," << c.n << " qp " << c.qp;
    }
}

TEST(CabacContexts, EachSliceKindTakesItsColumn) {
    h264_cabac_context i_slice[H264_CABAC_CONTEXT_COUNT];
    h264_cabac_context copy[H264_CABAC_CONTEXT_COUNT];
    h264_cabac_init_contexts(i_slice, copy, true, 26, 2);
    // ctxIdx 0 is (20, -15) for every slice kind.
    EXPECT_EQ(i_slice[0].state, 46);
    EXPECT_EQ(i_slice[0].mps, 0);
    // The second array, where given, receives the same initial contexts as the first.
    EXPECT_EQ(0, memcmp(i_slice, copy, sizeof(copy)));
    // ctxIdx 11 (mb_skip_flag): idc 0 (23, 33), 1 (22, 25), 2 (29, 16) give
    // preCtxState 70, 60 and 63 at QP 26.
    const uint8_t skip_state[3] = {6, 3, 0};
    // 70 lies above 63 and gives state 6 with mps 1. 60 gives 3 and 63 gives 0, both with mps 0;
    // 63 is the last value on that side.
    const uint8_t skip_mps[3] = {1, 0, 0};
    for (int idc = 0; idc < 3; ++idc) {
        h264_cabac_context p[H264_CABAC_CONTEXT_COUNT];
        h264_cabac_init_contexts(p, nullptr, false, 26, idc);
        EXPECT_EQ(p[11].state, skip_state[idc]) << idc;
        EXPECT_EQ(p[11].mps, skip_mps[idc]) << idc;
        // The residual contexts differ between I and P slices.
        EXPECT_NE(0, memcmp(&p[70], &i_slice[70], sizeof(h264_cabac_context) * 206)) << idc;
    }
}

}  // namespace

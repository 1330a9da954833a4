#include "media/video/h264/encoder/h264_cavlc.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A code of up to 32 bits.
struct h264_vlc_code32 {
    uint32_t code;
    int length;
};

// The shared tables' codes gathered once for direct lookups (every index
// the writer forms is inside them; codes that do not exist have length 0).
// coeff_token has a fifth table: the 6-bit fixed-length code of nC >= 8.
struct Codes {
    h264_vlc_code token[5][4][17];
    h264_vlc_code zeros[15][16];   // [total_coeff - 1][total_zeros]
    h264_vlc_code dc_zeros[3][4];  // the same for chroma DC
    h264_vlc_code run[15][15];     // [zeros_left - 1][run_before]
    Codes() : token(), zeros(), dc_zeros(), run() {
        for (int t = 0; t < 4; ++t)
            for (int o = 0; o < 4; ++o)
                for (int n = 0; n < 17; ++n) token[t][o][n] = h264_cavlc_coeff_token(t, o, n);
        for (int o = 0; o < 4; ++o) {
            for (int n = o; n < 17; ++n) {
                token[4][o][n] = {6, static_cast<uint16_t>(n == 0 ? 3 : (n - 1) << 2 | o)};
            }
        }
        for (int n = 0; n < 15; ++n)
            for (int z = 0; z < 16; ++z) zeros[n][z] = h264_cavlc_total_zeros(false, n + 1, z);
        for (int n = 0; n < 3; ++n)
            for (int z = 0; z < 4; ++z) dc_zeros[n][z] = h264_cavlc_total_zeros(true, n + 1, z);
        for (int l = 0; l < 15; ++l)
            for (int r = 0; r < 15; ++r) run[l][r] = h264_cavlc_run_before(l + 1, r);
    }
};
const Codes kCodes;

// The coeff_token table of nC: 3 for chroma DC (-1), 4 for the fixed-length
// code (8 and up).
inline int tokenTable(int nc) {
    static constexpr uint8_t kByNc[8] = {0, 0, 1, 1, 2, 2, 2, 2};
    return nc < 0 ? 3 : nc < 8 ? kByNc[nc] : 4;
}

// One level after the trailing ones (clause 9.2.2.1) as a single code:
// level_prefix (prefix zeros and a one; the prefix is at most 15) followed
// by its level_suffix. At most 28 bits.
constexpr h264_vlc_code32 levelCode(int level_code, int suffix_length) {
    int prefix = 0;
    int suffix = 0;
    int suffix_bits = suffix_length;
    if (suffix_length == 0) {
        if (level_code < 14) {
            prefix = level_code;
        } else if (level_code < 30) {
            prefix = 14;
            suffix = level_code - 14;
            suffix_bits = 4;
        } else {
            prefix = 15;
            suffix = level_code - 30;
            suffix_bits = 12;
        }
    } else if (level_code < (15 << suffix_length)) {
        prefix = level_code >> suffix_length;
        suffix = level_code & ((1 << suffix_length) - 1);
    } else {
        prefix = 15;
        suffix = level_code - (15 << suffix_length);
        suffix_bits = 12;
    }
    return {static_cast<uint32_t>(1 << suffix_bits | suffix), prefix + 1 + suffix_bits};
}

// The codes of the small level codes by suffixLength, looked up instead of
// the branches above.
constexpr int kTabledLevelCodes = 64;
struct LevelCodes {
    h264_vlc_code32 of[7][kTabledLevelCodes];
};

constexpr LevelCodes tabulateLevelCodes() {
    LevelCodes codes{};
    for (int sl = 0; sl < 7; ++sl) {
        for (int lc = 0; lc < kTabledLevelCodes; ++lc) codes.of[sl][lc] = levelCode(lc, sl);
    }
    return codes;
}

constexpr LevelCodes kLevelCodes = tabulateLevelCodes();

// Bit i set for each non-zero levels[i], i < count (at most 16; the SSE2
// forms read exactly the count's levels).
inline unsigned nonzeroMask(const int16_t* levels, int count) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    auto zeroBytes = [&](const int16_t* at) {
        return _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), zero);
    };
    if (count == 16) {
        return ~static_cast<unsigned>(
                   _mm_movemask_epi8(_mm_packs_epi16(zeroBytes(levels), zeroBytes(levels + 8)))) &
               0xFFFFu;
    }
    if (count == 15) {
        // Levels 0-7 and 7-14.
        unsigned zeros = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_packs_epi16(zeroBytes(levels), zeroBytes(levels + 7))));
        return (~zeros & 0xFFu) | ((~zeros >> 1) & 0x7F00u);
    }
    if (count == 4) {
        __m128i four = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(levels));
        unsigned zeros = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_packs_epi16(_mm_cmpeq_epi16(four, zero), zero)));
        return ~zeros & 0xFu;
    }
#endif
    unsigned mask = 0;
    for (int i = 0; i < count; ++i) mask |= levels[i] != 0 ? 1u << i : 0u;
    return mask;
}

inline int highestBit(unsigned mask) {
    return 31 - __builtin_clz(mask);
}

// Set bits of a 16-bit mask by two byte lookups (the baseline target has no
// popcnt instruction, and the library call costs more than the block's
// other bookkeeping).
struct BitCounts {
    uint8_t of[256];
};

constexpr BitCounts countBits() {
    BitCounts counts{};
    for (int i = 1; i < 256; ++i) counts.of[i] = static_cast<uint8_t>(counts.of[i >> 1] + (i & 1));
    return counts;
}

constexpr BitCounts kBitCounts = countBits();

inline int bitCount16(unsigned mask) {
    return kBitCounts.of[mask & 0xFFu] + kBitCounts.of[(mask >> 8) & 0xFFu];
}

// A block with at least one non-zero level (coded: their positions). It is
// walked from its last non-zero level down, the order of the syntax,
// straight from the bit mask of the non-zero positions: no arrays of levels
// and runs are built.
__attribute__((noinline)) int writeCoded(bitstream_writer* writer, const int16_t* levels, int count,
                                         int nc, unsigned coded) {
    const h264_vlc_code(&tokens)[4][17] = kCodes.token[tokenTable(nc)];
    // The block's codes gather in a local word and reach the writer 32 bits
    // at most at a time (code < 2^length for every code added).
    uint64_t bits = 0;
    int pending = 0;
    auto put = [&](uint32_t code, int length) {
        if (pending + length > 32) {
            bitstream_write_bits(writer, static_cast<uint32_t>(bits), pending);
            pending = 0;
        }
        bits = bits << length | code;
        pending += length;
    };
    const int total = bitCount16(coded);
    const int last = highestBit(coded);
    // Trailing ones: up to three final levels of magnitude 1, their signs
    // written right after coeff_token.
    unsigned rest = coded;
    int trailing = 0;
    uint32_t signs = 0;
    while (trailing < 3 && rest != 0) {
        int i = highestBit(rest);
        int level = levels[i];
        if (level != 1 && level != -1) break;
        signs = signs << 1 | (level < 0 ? 1u : 0u);
        rest ^= 1u << i;
        ++trailing;
    }
    const h264_vlc_code token = tokens[trailing][total];
    put(static_cast<uint32_t>(token.code) << trailing | signs, token.length + trailing);
    int suffix_length = total > 10 && trailing < 3 ? 1 : 0;
    // The first level after fewer than three trailing ones is known not to
    // be +-1: its code is 2 lower.
    int first_step = trailing < 3 ? 2 : 0;
    while (rest != 0) {
        int i = highestBit(rest);
        rest ^= 1u << i;
        int level = levels[i];
        if (level > 2047) level = 2047;
        if (level < -2047) level = -2047;
        int magnitude = level < 0 ? -level : level;
        int level_code = 2 * magnitude - (level > 0 ? 2 : 1) - first_step;
        first_step = 0;
        h264_vlc_code32 code = level_code < kTabledLevelCodes
                                   ? kLevelCodes.of[suffix_length][level_code]
                                   : levelCode(level_code, suffix_length);
        put(code.code, code.length);
        if (suffix_length == 0) {
            suffix_length = 1;
        }
        if (magnitude > (3 << (suffix_length - 1)) && suffix_length < 6) {
            ++suffix_length;
        }
    }
    const int total_zeros = last + 1 - total;
    const int max_coeff = nc < 0 ? 4 : count;
    if (total < max_coeff) {
        h264_vlc_code zeros =
            nc < 0 ? kCodes.dc_zeros[total - 1][total_zeros] : kCodes.zeros[total - 1][total_zeros];
        put(zeros.code, zeros.length);
    }
    // run_before of every level but the first in scan order, while zeros
    // remain: the gap down to the next lower non-zero position.
    int zeros_left = total_zeros;
    int position = last;
    unsigned below = coded ^ (1u << last);
    while (zeros_left > 0 && below != 0) {
        int next = highestBit(below);
        below ^= 1u << next;
        int run = position - next - 1;
        h264_vlc_code code = kCodes.run[zeros_left - 1][run];
        put(code.code, code.length);
        zeros_left -= run;
        position = next;
    }
    bitstream_write_bits(writer, static_cast<uint32_t>(bits), pending);
    return total;
}

}  // namespace

// An empty block (the most common) is written without the frame of the
// coded path.
int h264_cavlc_write_block(bitstream_writer* writer, const int16_t* levels, int count, int nc) {
    const unsigned coded = nonzeroMask(levels, count);
    if (coded == 0) {
        const h264_vlc_code token = kCodes.token[tokenTable(nc)][0][0];
        bitstream_write_bits(writer, token.code, token.length);
        return 0;
    }
    return writeCoded(writer, levels, count, nc, coded);
}

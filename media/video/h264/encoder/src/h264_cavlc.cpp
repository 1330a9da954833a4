#include "media/video/h264/encoder/h264_cavlc.h"

#include <cstdint>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Codes gathered into words of up to 32 bits before they reach the writer.
class Bits {
public:
    explicit Bits(bitstream_writer* w) : w_(w) {}
    ~Bits() { flush(); }
    // code < 2^length: every code of the tables, sign bit, level prefix and
    // suffix the writer forms fits its length.
    void add(uint32_t code, int length) {
        if (n_ + length > 32) flush();
        bits_ = bits_ << length | code;
        n_ += length;
    }
    void add(h264_vlc_code c) {
        if (c.length > 0) add(c.code, c.length);
    }
    void flush() {
        if (n_ > 0) bitstream_write_bits(w_, static_cast<uint32_t>(bits_), n_);
        bits_ = 0;
        n_ = 0;
    }

private:
    bitstream_writer* w_;
    uint64_t bits_ = 0;
    int n_ = 0;
};

// The shared tables' codes gathered once for direct lookups (every index
// the writer forms is inside them; codes that do not exist have length 0).
struct Codes {
    h264_vlc_code token[4][4][17];
    h264_vlc_code zeros[15][16];   // [total_coeff - 1][total_zeros]
    h264_vlc_code dc_zeros[3][4];  // the same for chroma DC
    h264_vlc_code run[15][15];     // [zeros_left - 1][run_before]
    Codes() {
        for (int t = 0; t < 4; ++t)
            for (int o = 0; o < 4; ++o)
                for (int n = 0; n < 17; ++n) token[t][o][n] = h264_cavlc_coeff_token(t, o, n);
        for (int n = 0; n < 15; ++n)
            for (int z = 0; z < 16; ++z) zeros[n][z] = h264_cavlc_total_zeros(false, n + 1, z);
        for (int n = 0; n < 3; ++n)
            for (int z = 0; z < 4; ++z) dc_zeros[n][z] = h264_cavlc_total_zeros(true, n + 1, z);
        for (int l = 0; l < 15; ++l)
            for (int r = 0; r < 15; ++r) run[l][r] = h264_cavlc_run_before(l + 1, r);
    }
};
const Codes kCodes;

// One level after the trailing ones (clause 9.2.2.1); updates the suffix
// length.
void writeLevel(Bits* w, int level_code, int* suffix_length) {
    int sl = *suffix_length;
    int prefix = 0;
    int suffix = 0;
    int suffix_bits = sl;
    if (sl == 0) {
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
    } else if (level_code < (15 << sl)) {
        prefix = level_code >> sl;
        suffix = level_code & ((1 << sl) - 1);
    } else {
        prefix = 15;
        suffix = level_code - (15 << sl);
        suffix_bits = 12;
    }
    // level_prefix: prefix zeros and a one (prefix at most 15).
    w->add(1, prefix + 1);
    if (suffix_bits > 0) {
        w->add(static_cast<uint32_t>(suffix), suffix_bits);
    }
}

// Bit i set for each non-zero levels[i], i < count (at most 16; the SSE2
// forms read exactly the count's levels).
unsigned nonzeroMask(const int16_t* levels, int count) {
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

}  // namespace

int h264_cavlc_write_block(bitstream_writer* writer, const int16_t* levels, int count, int nc) {
    Bits bits(writer);
    Bits* w = &bits;
    int16_t nonzero[16];
    int runs[16];  // zeros before each non-zero level, in scan order
    int total = 0;
    int last = -1;
    // The positions of the non-zero levels as bits, then walked: most
    // blocks hold a few levels among many zeros.
    unsigned coded = nonzeroMask(levels, count);
    for (unsigned rest = coded; rest != 0; rest &= rest - 1) {
        int i = __builtin_ctz(rest);
        nonzero[total] = levels[i];
        runs[total] = i - last - 1;
        ++total;
        last = i;
    }
    int total_zeros = last + 1 - total;
    int trailing = 0;
    for (int i = total - 1; i >= 0 && trailing < 3 && std::abs(nonzero[i]) == 1; --i) {
        ++trailing;
    }
    if (nc >= 8) {
        w->add(total == 0 ? 3 : static_cast<uint32_t>((total - 1) << 2 | trailing), 6);
    } else {
        int table = nc < 0 ? 3 : nc < 2 ? 0 : nc < 4 ? 1 : 2;
        w->add(kCodes.token[table][trailing][total]);
    }
    if (total == 0) {
        return 0;
    }
    for (int i = 0; i < trailing; ++i) {
        w->add(nonzero[total - 1 - i] < 0 ? 1 : 0, 1);
    }
    int suffix_length = total > 10 && trailing < 3 ? 1 : 0;
    for (int i = total - 1 - trailing; i >= 0; --i) {
        int level = nonzero[i];
        if (level > 2047) level = 2047;
        if (level < -2047) level = -2047;
        int level_code = level > 0 ? 2 * level - 2 : -2 * level - 1;
        if (i == total - 1 - trailing && trailing < 3) {
            level_code -= 2;
        }
        writeLevel(w, level_code, &suffix_length);
        if (suffix_length == 0) {
            suffix_length = 1;
        }
        if (std::abs(level) > (3 << (suffix_length - 1)) && suffix_length < 6) {
            ++suffix_length;
        }
    }
    int max_coeff = nc < 0 ? 4 : count;
    if (total < max_coeff) {
        w->add(nc < 0 ? kCodes.dc_zeros[total - 1][total_zeros]
                      : kCodes.zeros[total - 1][total_zeros]);
    }
    int zeros_left = total_zeros;
    for (int i = total - 1; i > 0 && zeros_left > 0; --i) {
        w->add(kCodes.run[zeros_left - 1][runs[i]]);
        zeros_left -= runs[i];
    }
    return total;
}

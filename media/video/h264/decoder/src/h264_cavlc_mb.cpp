// CAVLC I-slice macroblocks: mb_type, intra modes, coded_block_pattern,
// residual blocks (H.264 9.2) and intra reconstruction.
#include "media/video/h264/decoder/src/h264_cavlc_mb.h"

#include "media/video/h264/decoder/src/h264_cavlc_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "media/media_common/bitstream.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/decoder/h264_decoder_status.h"
#include "media/video/h264/decoder/h264_parameter_set.h"
#include "media/video/h264/decoder/h264_slice_header.h"
#include "media/video/h264/h264_cavlc_tables.h"
#include "media/video/h264/h264_deblock_filters.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/h264_intra.h"
#include "media/video/h264/h264_mc.h"
#include "media/video/h264/h264_transform.h"
#include "platform/annotations/annotated_mutex.h"

namespace h264_cavlc_detail {

// Turns a CAVLC-coded slice into decoded macroblocks. The slice loop at the end places a shared
// context on a macroblock, then hands it to the skip, inter or intra path. The intra path reads
// modes, coded block pattern and qp change, then the residual, and last builds samples as
// prediction plus residual. The variable-length codes are looked up in tables built once from the
// coder's tables. Counts, intra modes, motion and records are kept per picture because later
// macroblocks predict from them, so macroblocks must be taken in order and their state stored
// before the next one starts.
constexpr int kZigzag[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

// A variable-length code (at most 16 bits) looked up by the next 8 bits,
// and for longer codes by the 8 bits after their first 8.
class vlc_lookup {
public:
    // Length -1 in all slots first, so a bit pattern that no add() covers reads as an invalid
    // code.
    vlc_lookup() {
        for (slot& s : first_) {
            s = {-1, 0};
        }
    }
    // A short code fills every slot that begins with it, whatever bits follow: code 101 of length
    // 3 fills the 32 slots from 160 to 191.
    void add(int length, uint32_t code, int value) {
        if (length <= 8) {
            fill(first_, code << (8 - length), 1u << (8 - length), length, value);
            return;
        }
        uint32_t prefix = code >> (length - 8);
        // The first long code with this prefix finds length -1 and opens a second-level table;
        // later ones find 0 and share it. This relies on no code being the beginning of another,
        // since a short code's slot here would be overwritten.
        if (first_[prefix].length != 0) {
            first_[prefix] = {0, int16_t(second_.size())};
            second_.emplace_back();
            second_.back().fill({-1, 0});
        }
        // For a code of 10 bits the low 2 remain, shifted up by 6, and fill 64 slots. The slot
        // keeps the full length 10, so read() skips both levels in one step.
        uint32_t rest = code & ((1u << (length - 8)) - 1);
        fill(second_[size_t(first_[prefix].value)].data(), rest << (16 - length),
             1u << (16 - length), length, value);
    }
    // -1 (nothing read) for a code that is not in the table.
    int read(bitstream_reader* r) const {
        // Looks at the next 16 bits without consuming them. The cache must hold at least 16 unread
        // bits, or the shift count would be negative.
        uint32_t next = uint32_t(r->cache >> (r->available - 16)) & 0xFFFF;
        slot s = first_[next >> 8];
        if (s.length == 0) {
            s = second_[size_t(s.value)][next & 0xFF];
        }
        // Length -1 can come from either level; nothing has been skipped at this point.
        if (s.length < 0) {
            return -1;
        }
        bitstream_skip_bits(r, s.length);
        return s.value;
    }

private:
    struct slot {
        int8_t length;  // -1: no code; 0 (first level): value is a second-level table
        int16_t value;
    };
    static void fill(slot* slots, uint32_t from, uint32_t count, int length, int value) {
        for (uint32_t i = 0; i < count; ++i) {
            slots[from + i] = {int8_t(length), int16_t(value)};
        }
    }
    slot first_[256];
    // First-level slots refer to these tables by index, not by pointer, so the vector may grow and
    // move them while codes are being added.
    std::vector<std::array<slot, 256>> second_;
};

// Entry 0 of zeros and dc_zeros stays empty: a block without coefficients returns before it looks
// up its zeros. The cbp arrays are indexed by codeNum.
struct vlc_tables {
    vlc_lookup token[4];   // coeff_token tables 0..2 and chroma DC
    vlc_lookup zeros[16];  // total_zeros by total_coeff 1..15
    vlc_lookup dc_zeros[4];
    vlc_lookup runs[7];
    int cbp_intra[48];
    int cbp_inter[48];
};

// The decoding tables, inverted from the coder's code tables. Never freed:
// a decoder thread may still read them while the program's statics go.
const vlc_tables& tables() {
    // A function-local static is built at the first call, and C++ makes other threads that arrive
    // meanwhile wait until it is complete.
    static const vlc_tables& t = *[] {
        auto* made = new vlc_tables{};
        vlc_tables& v = *made;
        for (int table = 0; table < 4; ++table) {
            for (int ones = 0; ones < 4; ++ones) {
                for (int total = 0; total <= 16; ++total) {
                    h264_vlc_code c = h264_cavlc_coeff_token(table, ones, total);
                    if (c.length) {
                        // Both numbers travel in one value: 5 coefficients with 3 trailing ones
                        // give 5 << 2 | 3 = 23, which read_residual splits again.
                        v.token[table].add(c.length, c.code, total << 2 | ones);
                    }
                }
            }
        }
        for (int total = 1; total < 16; ++total) {
            for (int zeros = 0; zeros + total <= 16; ++zeros) {
                h264_vlc_code c = h264_cavlc_total_zeros(false, total, zeros);
                if (c.length) {
                    v.zeros[total].add(c.length, c.code, zeros);
                }
            }
        }
        for (int total = 1; total < 4; ++total) {
            for (int zeros = 0; zeros + total <= 4; ++zeros) {
                h264_vlc_code c = h264_cavlc_total_zeros(true, total, zeros);
                if (c.length) {
                    v.dc_zeros[total].add(c.length, c.code, zeros);
                }
            }
        }
        for (int left = 1; left <= 7; ++left) {
            for (int run = 0; run <= (left == 7 ? 14 : left); ++run) {
                // The last table serves every count of zeros left from 7 up, so it is built from
                // the case of 14 and takes runs 0 to 14.
                h264_vlc_code c = h264_cavlc_run_before(left == 7 ? 14 : left, run);
                if (c.length) {
                    v.runs[left - 1].add(c.length, c.code, run);
                }
            }
        }
        for (int cbp = 0; cbp < 48; ++cbp) {
            // The coder maps a pattern to its codeNum; storing the pattern at that codeNum inverts
            // the mapping. The modulo keeps the index inside the array.
            v.cbp_intra[h264_cavlc_cbp_code(cbp, true) % 48] = cbp;
            v.cbp_inter[h264_cavlc_cbp_code(cbp, false) % 48] = cbp;
        }
        return made;
    }();
    return t;
}

int read_vlc(bitstream_reader* r, const vlc_lookup& table) {
    return table.read(r);
}

// Picks the code table by nC, the number of coefficients expected from the neighbours: below 0
// chroma DC, then 0..1, 2..3 and 4..7, while 8 and more use a fixed 6-bit code.
int read_coeff_token(bitstream_reader* r, int nc) {
    if (nc >= 8) {
        uint32_t code = bitstream_read_bits(r, 6);
        // Code 3 would otherwise mean one coefficient with three trailing ones, which cannot
        // exist, so it stands for an empty block.
        if (code == 3) {
            return 0;
        }
        // Code 000110 gives 2 coefficients and 2 trailing ones. Impossible pairs such as 000111 (2
        // and 3) also pass here and are refused by read_residual.
        return int((code >> 2) + 1) << 2 | int(code & 3);
    }
    int table = nc < 0 ? 3 : (nc < 2 ? 0 : (nc < 4 ? 1 : 2));
    return read_vlc(r, tables().token[table]);
}

int read_level(bitstream_reader* r, int* suffix_length, bool first_after_ones) {
    // level_prefix: the zeros before the next 1 (32 zeros end it unread).
    uint32_t next = uint32_t(r->cache >> (r->available - 32));
    // __builtin_clz is undefined for 0, so 32 zero bits are handled apart.
    int prefix = next ? __builtin_clz(next) : 32;
    bitstream_skip_bits(r, prefix < 32 ? prefix + 1 : 32);
    int code = std::min(15, prefix) << *suffix_length;
    int size = *suffix_length;
    if (prefix == 14 && *suffix_length == 0) {
        // Without a suffix length, prefix 14 carries 4 extra bits and covers codes 14 to 29;
        // prefix 15 then starts at 15 + 15 = 30, so the ranges meet without a gap.
        size = 4;
    } else if (prefix >= 15) {
        // Escape codes: prefix 15 has a 12-bit suffix, prefix 16 one of 13 bits, and so on.
        size = prefix - 3;
    }
    if (size > 0 && size <= 16) {
        code += int(bitstream_read_bits(r, size));
    }
    if (prefix >= 15 && *suffix_length == 0) {
        code += 15;
    }
    // Each longer escape starts where the previous one ended: prefix 16 adds 8192 - 4096 = 4096,
    // the number of values that the 12 bits of prefix 15 can express.
    if (prefix >= 16 && prefix <= 20) {
        code += (1 << (prefix - 3)) - 4096;
    }
    // With fewer than three trailing ones the first other level cannot be 1 or -1, as it would
    // have been counted as a trailing one. The codes therefore begin two later, and code 0 means
    // level 2.
    if (first_after_ones) {
        code += 2;
    }
    // Even codes are positive and odd ones negative: 0, 1, 2, 3 become 1, -1, 2, -2.
    int level = code % 2 == 0 ? (code + 2) >> 1 : (-code - 1) >> 1;
    if (*suffix_length == 0) {
        *suffix_length = 1;
    }
    // The suffix grows once a level exceeds 3, 6, 12, 24 or 48. The step from 0 to 1 above has to
    // come first: it keeps the shift count from going negative and lets a first level of 4 move
    // straight from 0 to 2.
    if (std::abs(level) > (3 << (*suffix_length - 1)) && *suffix_length < 6) {
        ++*suffix_length;
    }
    return level;
}

// One residual block into coefficients[start .. start + max_coeff - 1]
// (scan order). Answers the total coefficients, or -1 for a bad code.
int read_residual(bitstream_reader* r, int nc, int16_t* coefficients, int start, int max_coeff) {
    int token = read_coeff_token(r, nc);
    if (token < 0) {
        return -1;
    }
    int total = token >> 2, ones = token & 3;
    // The token tables go up to 16 coefficients even where the block holds 15 or 4, so the total
    // is checked against the block; this also keeps the writes inside levels and coefficients.
    if (total > max_coeff || ones > total) {
        return -1;
    }
    if (total == 0) {
        return 0;
    }
    int levels[16];
    int suffix_length = total > 10 && ones < 3 ? 1 : 0;
    uint32_t signs =
        ones ? bitstream_read_bits(r, ones) : 0;  // trailing_ones_sign_flag, first highest
    // Levels arrive from the highest frequency down, the trailing ones first, and suffix_length
    // carries over from one level to the next.
    for (int i = 0; i < total; ++i) {
        if (i < ones) {
            levels[i] = (signs >> (ones - 1 - i)) & 1 ? -1 : 1;
        } else {
            levels[i] = read_level(r, &suffix_length, i == ones && ones < 3);
        }
    }
    int zeros = 0;
    // A full block has no room for zeros, and the stream then carries no total_zeros code.
    if (total < max_coeff) {
        zeros = read_vlc(r, nc < 0 ? tables().dc_zeros[total] : tables().zeros[total]);
        // Blocks of 15 share the tables of blocks of 16, so one coefficient with 15 zeros can be
        // decoded there but does not fit.
        if (zeros < 0 || zeros + total > max_coeff) {
            return -1;
        }
    }
    // Fills from the last position downwards. With 3 coefficients, 2 zeros and runs 1 and 0 the
    // positions are 4, 2 and 1.
    int position = total + zeros - 1;
    for (int i = 0; i < total; ++i) {
        coefficients[start + position] = int16_t(levels[i]);
        int run = 0;
        // The lowest coefficient has no run of its own: the zeros still left lie below it. No run
        // is read either once the zeros are used up.
        if (i < total - 1 && zeros > 0) {
            run = read_vlc(r, tables().runs[std::min(zeros, 7) - 1]);
            // Keeping the run within the remaining zeros is what stops position from falling below
            // 0.
            if (run < 0 || run > zeros) {
                return -1;
            }
            zeros -= run;
        }
        position -= run + 1;
    }
    return total;
}

// nC of the luma (plane -1) or chroma 4x4 block at picture block (bx, by).
inline int block_nc(const mb_context& m, int plane, int bx, int by) {
    const std::vector<uint8_t>& counts = plane < 0 ? m.p->luma_counts : m.p->chroma_counts[plane];
    int per_mb = plane < 0 ? 4 : 2;
    int stride = m.p->width_mbs * per_mb;
    // Inside the macroblock the neighbour has been read already; on its edge the answer depends on
    // whether the next macroblock belongs to the slice.
    bool left = bx % per_mb ? true : m.left;
    bool top = by % per_mb ? true : m.top;
    int a = left ? counts[size_t(by * stride + bx - 1)] : 0;
    int b = top ? counts[size_t((by - 1) * stride + bx)] : 0;
    // The mean rounds up, so counts 3 and 4 give 4. With a single neighbour its count is taken as
    // it is, and with none the result is 0.
    if (left && top) {
        return (a + b + 1) >> 1;
    }
    return left ? a : (top ? b : 0);
}

inline uint8_t& count_at(const mb_context& m, int plane, int bx, int by) {
    std::vector<uint8_t>& counts = plane < 0 ? m.p->luma_counts : m.p->chroma_counts[plane];
    int stride = m.p->width_mbs * (plane < 0 ? 4 : 2);
    return counts[size_t(by * stride + bx)];
}

// Dequantised residual of a scan-order block into raster order (DC kept at
// index 0 when dc_done).
void dequantise(const int16_t* scan, int16_t* raster, int qp, bool dc_done) {
    // The table covers six qp values and the scale doubles with each further six: qp 28 uses row 4
    // times 16. Multiplying instead of shifting keeps negative coefficients well defined.
    const uint8_t* row = h264_dequant_table[qp % 6];
    for (int i = dc_done ? 1 : 0; i < 16; ++i) {
        int z = kZigzag[i];
        raster[z] = int16_t(scan[i] * row[z] * (1 << (qp / 6)));
    }
}

void add_block(uint8_t* dst, int stride, int16_t* raster) {
    // The transform works in place, so raster holds residual samples afterwards, no longer
    // coefficients.
    h264_inverse_transform_4x4(raster, 1);
    h264_add_residual_4x4(dst, stride, raster);
}

namespace {

// True when the coefficients 1..15 of a block are all zero.
bool ac_zero(const int16_t* scan) {
    // Compares four coefficients at a time. The mask drops the low 16 bits of the first word,
    // which on a little-endian machine are coefficient 0.
    uint64_t words[4];
    std::memcpy(words, scan, sizeof(words));
    return ((words[0] & ~uint64_t{0xFFFF}) | words[1] | words[2] | words[3]) == 0;
}

// A block with only its DC value: the inverse transform gives dc at every
// position, so each sample gains (dc + 32) >> 6.
void add_dc_block(uint8_t* dst, int stride, int16_t dc) {
    // The shift rounds towards minus infinity after the bias: dc 100 gives 2, -100 gives -2 and
    // -31 gives 0.
    int add = (int(dc) + 32) >> 6;
    if (add == 0) {
        return;
    }
#if defined(__SSE2__)
    // Saturating byte arithmetic clamps to 0..255 as the sum does.
    __m128i step = _mm_set1_epi8(char(std::min(255, std::abs(add))));
    for (int r = 0; r < 4; ++r) {
        uint8_t* row = dst + r * stride;
        // Moves exactly four bytes in and out, so the samples of the block to the right stay
        // untouched.
        int32_t word;
        std::memcpy(&word, row, 4);
        __m128i v = _mm_cvtsi32_si128(word);
        v = add > 0 ? _mm_adds_epu8(v, step) : _mm_subs_epu8(v, step);
        word = _mm_cvtsi128_si32(v);
        std::memcpy(row, &word, 4);
    }
#else
    for (int r = 0; r < 4; ++r) {
        uint8_t* row = dst + r * stride;
        for (int c = 0; c < 4; ++c) {
            row[c] = uint8_t(std::min(255, std::max(0, row[c] + add)));
        }
    }
#endif
}

// Sixteen blocks with only their DC values (raster order) over a 16x16
// area: as add_dc_block on each, a row of 16 samples at a time.
void add_dc_only_16x16(uint8_t* dst, int stride, const int16_t values[16]) {
#if defined(__SSE2__)
    for (int by = 0; by < 4; ++by) {
        alignas(16) uint8_t up[16], down[16];
        for (int bx = 0; bx < 4; ++bx) {
            // Of the up and down values at least one is 0 for each block, so adding one and then
            // subtracting the other gives the same clamped result as a single signed step.
            int add = (int(values[4 * by + bx]) + 32) >> 6;
            uint8_t u = uint8_t(std::min(255, std::max(0, add)));
            uint8_t d = uint8_t(std::min(255, std::max(0, -add)));
            std::memset(up + 4 * bx, u, 4);
            std::memset(down + 4 * bx, d, 4);
        }
        __m128i plus = _mm_load_si128(reinterpret_cast<const __m128i*>(up));
        __m128i minus = _mm_load_si128(reinterpret_cast<const __m128i*>(down));
        for (int r = 0; r < 4; ++r) {
            uint8_t* row = dst + (4 * by + r) * stride;
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
            v = _mm_subs_epu8(_mm_adds_epu8(v, plus), minus);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row), v);
        }
    }
#else
    for (int i = 0; i < 16; ++i) {
        add_dc_block(dst + (i >> 2) * 4 * stride + (i & 3) * 4, stride, values[i]);
    }
#endif
}

// A block whose DC value comes from its own transform: the AC part is
// dequantised only when it has coefficients.
void add_block_with_dc(uint8_t* dst, int stride, const int16_t* scan, int qp, int16_t dc) {
    if (ac_zero(scan)) {
        add_dc_block(dst, stride, dc);
        return;
    }
    int16_t raster[16] = {};
    dequantise(scan, raster, qp, true);
    // Comes after dequantise, which leaves index 0 alone here: this DC value is already scaled and
    // must not be scaled again.
    raster[0] = dc;
    add_block(dst, stride, raster);
}

}  // namespace

void clear_intra_modes(const mb_context& m) {
    int stride4 = m.p->width_mbs * 4;
    for (int by = 0; by < 4; ++by) {
        // The bytes read back as -1, which predicted_mode turns into mode 2 (DC).
        std::memset(&m.p->intra_modes[size_t((m.y * 4 + by) * stride4 + m.x * 4)], 0xFF, 4);
    }
}

int predicted_mode(const mb_context& m, int bx, int by) {
    int stride = m.p->width_mbs * 4;
    int gx = m.x * 4 + bx, gy = m.y * 4 + by;
    bool left = bx > 0 || m.left;
    bool top = by > 0 || m.top;
    // One missing neighbour is enough to give DC, whatever the other one holds.
    if (!left || !top) {
        return 2;
    }
    int a = m.p->intra_modes[size_t(gy * stride + gx - 1)];
    int b = m.p->intra_modes[size_t((gy - 1) * stride + gx)];
    // The smaller mode wins, after -1 has been replaced by 2: neighbours -1 and 7 predict 2.
    return std::min(a < 0 ? 2 : a, b < 0 ? 2 : b);
}

bool top_right_available(const mb_context& m, int k) {
    int bx = block_x(k), by = block_y(k);
    if (by == 0) {
        return bx < 3 ? m.top : m.top_right;
    }
    if (bx == 3) {
        return false;
    }
    // Inside the macroblock the block above and to the right counts only if it comes earlier in
    // decoding order. Block 2 needs block 1 and has it; block 3 needs block 4, which is still to
    // come.
    for (int j = 0; j < k; ++j) {
        if (block_x(j) == bx + 1 && block_y(j) == by - 1) {
            return true;
        }
    }
    return false;
}

// The Intra4x4 modes of the macroblock (read before the residual).
void read_intra4x4_modes(bitstream_reader* r, const mb_context& m, int modes[16]) {
    int stride = m.p->width_mbs * 4;
    // The copy changes only the availability flags. Its picture pointer is the same, so modes
    // stored in the loop are seen by the predictions of the following blocks.
    const mb_context v = intra_neighbours(m);
    for (int k = 0; k < 16; ++k) {
        int bx = block_x(k), by = block_y(k);
        int predicted = predicted_mode(v, bx, by);
        int mode = predicted;
        if (!bitstream_read_bits(r, 1)) {
            int rem = int(bitstream_read_bits(r, 3));
            // Three bits name the eight modes other than the predicted one, so values from the
            // prediction upwards move up by one: with prediction 2, rem 1 means 1, rem 2 means 3
            // and rem 7 means 8.
            mode = rem < predicted ? rem : rem + 1;
        }
        modes[k] = mode;
        m.p->intra_modes[size_t((m.y * 4 + by) * stride + m.x * 4 + bx)] = int8_t(mode);
    }
}

// Reads the luma residual (I16x16 with DC when dc), recording counts.
bool read_luma(bitstream_reader* r, mb_context& m, int cbp, bool dc, mb_residual* res) {
    if (dc) {
        // The DC block takes the nC of block 0, and its own total is not recorded: later blocks
        // see just the counts stored in the loop below.
        int total = read_residual(r, block_nc(m, -1, m.x * 4, m.y * 4), res->luma_dc, 0, 16);
        if (total < 0) {
            return false;
        }
    }
    size_t stride = size_t(m.p->width_mbs) * 4;
    for (int k = 0; k < 16; ++k) {
        int bx = m.x * 4 + block_x(k), by = m.y * 4 + block_y(k);
        if (!(cbp & (1 << (k >> 2)))) {
            // An 8x8 block without coefficients: its four blocks count none.
            uint8_t* counts = &count_at(m, -1, bx, by);
            std::memset(counts, 0, 2);
            std::memset(counts + stride, 0, 2);
            // Together with the loop's own increment this moves on to the next 8x8 block.
            k += 3;
            continue;
        }
        int nc = block_nc(m, -1, bx, by);
        int total = dc ? read_residual(r, nc, res->luma[k], 1, 15)
                       : read_residual(r, nc, res->luma[k], 0, 16);
        if (total < 0) {
            return false;
        }
        // Stored at once, because the next block's nC may read it.
        count_at(m, -1, bx, by) = uint8_t(total);
        if (total) {
            // The bit follows rows and columns, not decoding order: block 4 stands at column 2 of
            // row 0 and sets bit 2.
            res->coded |= uint16_t(1u << (4 * block_y(k) + block_x(k)));
        }
    }
    return true;
}

bool read_chroma(bitstream_reader* r, mb_context& m, int cbp_chroma, mb_residual* res) {
    // The value 1 means DC coefficients alone, 2 means DC and AC. The -1 passed as nC selects the
    // chroma DC tables.
    if (cbp_chroma) {
        for (int c = 0; c < 2; ++c) {
            if (read_residual(r, -1, res->chroma_dc[c], 0, 4) < 0) {
                return false;
            }
        }
    }
    if (!(cbp_chroma & 2)) {
        // No AC blocks: each plane's four count none.
        size_t stride = size_t(m.p->width_mbs) * 2;
        for (int c = 0; c < 2; ++c) {
            uint8_t* counts = &count_at(m, c, m.x * 2, m.y * 2);
            std::memset(counts, 0, 2);
            std::memset(counts + stride, 0, 2);
        }
        return true;
    }
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < 4; ++k) {
            int bx = m.x * 2 + (k & 1), by = m.y * 2 + (k >> 1);
            // AC coefficients start at index 1, as the DC value comes from chroma_dc. Chroma
            // blocks leave res->coded alone, so that mask describes luma only.
            int total = read_residual(r, block_nc(m, c, bx, by), res->chroma[c][k], 1, 15);
            if (total < 0) {
                return false;
            }
            count_at(m, c, bx, by) = uint8_t(total);
        }
    }
    return true;
}

void reconstruct_luma_16x16(const mb_context& m, int mode, mb_residual* res) {
    uint8_t* dst = luma_at(m, 0, 0);
    int stride = m.p->picture->stride_y;
    h264_intra_pred_16x16(dst, stride, mode, m.left, m.top, m.top_left);
    int16_t dc[16];
    for (int i = 0; i < 16; ++i) {
        // The DC values arrive in scan order, and the Hadamard transform needs them as a 4x4
        // raster, one value for each luma block.
        dc[kZigzag[i]] = res->luma_dc[i];
    }
    h264_hadamard_4x4(dc);
    int v0 = h264_dequant_table[m.qp % 6][0];
    int q6 = m.qp / 6;
    int16_t values[16];  // raster order of the blocks
    for (int i = 0; i < 16; ++i) {
        int f = dc[i];
        // From qp 36 the scale is a whole multiple; below that a rounded right shift is needed. At
        // qp 28 the value is (f * v0 * 16 + 2) >> 2, at qp 36 it is f * v0 * 16. The split also
        // keeps the shift counts from going negative.
        values[i] = int16_t(m.qp >= 36 ? f * v0 * (1 << (q6 - 2))
                                       : (f * v0 * 16 + (1 << (5 - q6))) >> (6 - q6));
    }
    // No block has AC coefficients, so the whole area can be done row by row.
    if (res->coded == 0) {
        add_dc_only_16x16(dst, stride, values);
        return;
    }
    for (int k = 0; k < 16; ++k) {
        int16_t value = values[4 * block_y(k) + block_x(k)];
        add_block_with_dc(luma_at(m, block_x(k), block_y(k)), stride, res->luma[k], m.qp, value);
    }
}

void reconstruct_luma_4x4(const mb_context& m, const int modes[16], mb_residual* res) {
    int stride = m.p->picture->stride_y;
    // Prediction and residual alternate block by block, because a block is predicted from the
    // finished samples of the ones before it.
    for (int k = 0; k < 16; ++k) {
        int bx = block_x(k), by = block_y(k);
        uint8_t* dst = luma_at(m, bx, by);
        bool left = bx > 0 || m.left;
        bool top = by > 0 || m.top;
        // The corner sample belongs to a different macroblock by position: on the top edge to the
        // upper one, on the left edge to the left one, and for block 0 to the upper left one.
        bool top_left = bx > 0 && by > 0 ? true : (bx > 0 ? m.top : (by > 0 ? m.left : m.top_left));
        h264_intra_pred_4x4(dst, stride, modes[k], left, top, top_left, top_right_available(m, k));
        if (res->coded & (1u << (4 * by + bx))) {
            int16_t raster[16] = {};
            dequantise(res->luma[k], raster, m.qp, false);
            add_block(dst, stride, raster);
        }
    }
}

void reconstruct_chroma(const mb_context& m, int mode, const h264_mb_picture* p, mb_residual* res) {
    videosurface* s = p->picture;
    int qpc = h264_chroma_qp(m.qp, p->chroma_qp_index_offset);
    int dc[8];
    for (int c = 0; c < 2; ++c) {
        const int16_t* v = res->chroma_dc[c];
        // A 2x2 Hadamard transform of the four DC values: 4, 0, 0, 0 spreads to 4 in each block.
        dc[4 * c] = v[0] + v[1] + v[2] + v[3];
        dc[4 * c + 1] = v[0] - v[1] + v[2] - v[3];
        dc[4 * c + 2] = v[0] + v[1] - v[2] - v[3];
        dc[4 * c + 3] = v[0] - v[1] - v[2] + v[3];
    }
    int v0 = h264_dequant_table[qpc % 6][0];
    for (int c = 0; c < 2; ++c) {
        uint8_t* plane = c == 0 ? s->u : s->v;
        uint8_t* dst = plane + m.y * 8 * s->stride_uv + m.x * 8;
        uint8_t blank[9] = {};
        // Without an upper macroblock the row pointer still refers to readable memory; starting at
        // blank + 1 leaves one byte before it for the corner.
        const uint8_t* top = m.top ? dst - s->stride_uv : blank + 1;
        // Inter macroblocks pass mode -1: their prediction is already in the picture and only the
        // residual is added.
        if (mode >= 0) {
            h264_intra_pred_chroma_8x8(dst, s->stride_uv, top, mode, m.left, m.top);
        }
        for (int k = 0; k < 4; ++k) {
            int16_t value = int16_t((dc[4 * c + k] * v0 * (1 << (qpc / 6))) >> 1);
            add_block_with_dc(dst + (k >> 1) * 4 * s->stride_uv + (k & 1) * 4, s->stride_uv,
                              res->chroma[c][k], qpc, value);
        }
    }
}

int cbp_from_code(uint32_t code, bool intra) {
    // The arrays have 48 entries and the code is not checked here, so callers must refuse anything
    // above 47 first.
    return intra ? tables().cbp_intra[code] : tables().cbp_inter[code];
}

// Motion of a w x h partition at block (bx, by) of the macroblock.
void set_motion(mb_context& m, int bx, int by, int w, int h, int mvx, int mvy, int ref) {
    size_t stride = size_t(m.p->width_mbs) * 4;
    uint32_t word = ref < 0 ? 0 : h264_motion_pack(mvx, mvy, ref);
    size_t first = size_t(m.y * 4 + by) * stride + size_t(m.x * 4 + bx);
    uint32_t* motion = &m.p->motion[first];
    int8_t* refs = &m.p->refs[first];
    if (w == 4 && h == 4) {
        set_mb_motion(m, word, ref);
        return;
    }
    // One bit for each column: w 2 at bx 2 gives 1100, and for rows 2 and 3 this sets bits 10, 11,
    // 14 and 15 of m.done. motion_of uses those bits to tell which blocks of this macroblock can
    // already serve as neighbours.
    uint32_t row_bits = ((1u << w) - 1) << bx;
    for (int y = 0; y < h; ++y, motion += stride, refs += stride) {
        for (int x = 0; x < w; ++x) {
            motion[x] = word;
        }
        std::memset(refs, ref, size_t(w));
        m.done = uint16_t(m.done | row_bits << (4 * (by + y)));
    }
}

void finish_intra_mb(mb_context& m, bool i16, int mode16, const int modes[16], int chroma_mode,
                     mb_residual* res) {
    if (!m.p->parse_only) {
        // Just the prediction uses the restricted view. The record below is written from m, so the
        // deblocking flags keep the real slice neighbours.
        const mb_context v = intra_neighbours(m);
        if (i16) {
            reconstruct_luma_16x16(v, mode16, res);
        } else {
            reconstruct_luma_4x4(v, modes, res);
        }
        reconstruct_chroma(v, chroma_mode, m.p, res);
    }
    write_record(m, res->coded, H264_MB_INTRA);
    // Reference -1 with a zero word makes later inter macroblocks treat this one as having no
    // motion.
    set_mb_motion(m, 0, -1);
}

// One I macroblock; false on a syntax error (status set).
bool decode_intra_mb(bitstream_reader* r, mb_context& m, uint32_t mb_type) {
    if (mb_type == 25) {
        m.status = H264_DEC_UNSUPPORTED_IPCM;
        return false;
    }
    if (mb_type > 25) {
        m.status = H264_DEC_COEFFICIENT_ERROR;
        return false;
    }
    int modes[16] = {};
    int cbp = 0, mode16 = 0;
    bool i16 = mb_type > 0;
    if (i16) {
        // Types 1 to 24 pack three choices: type 18 gives prediction mode 17 % 4 = 1, chroma
        // pattern 17 / 4 % 3 = 1 and, being at least 13, all luma blocks, so cbp is 31.
        mode16 = int(mb_type - 1) % 4;
        cbp = (int(mb_type - 1) / 4 % 3) << 4 | (mb_type >= 13 ? 15 : 0);
        clear_intra_modes(m);
    } else {
        read_intra4x4_modes(r, m, modes);
    }
    uint32_t chroma_mode = bitstream_read_ue_max(r, 100);
    if (chroma_mode > 3) {
        m.status = H264_DEC_BAD_CHROMA_IPREDMODE;
        return false;
    }
    if (!i16) {
        uint32_t code = bitstream_read_ue_max(r, 100);
        if (code > 47) {
            m.status = H264_DEC_BAD_CBP;
            return false;
        }
        cbp = tables().cbp_intra[code];
    }
    // Intra16x16 carries a qp change even with an empty pattern, since its DC block is coded
    // regardless. The new qp stays in the context and is the base for the next macroblock.
    if (cbp || i16) {
        m.qp = h264_qp_add(m.qp, bitstream_read_se(r));
    }
    mb_residual& res = begin_residual(m.p);
    if (!read_luma(r, m, cbp & 15, i16, &res) || !read_chroma(r, m, cbp >> 4, &res)) {
        m.status = H264_DEC_COEFFICIENT_ERROR;
        return false;
    }
    finish_intra_mb(m, i16, mode16, modes, int(chroma_mode), &res);
    return true;
}

// The position of the rbsp stop bit: no macroblock starts at or after it.
int64_t rbsp_stop_bit(const bitstream_reader* r) {
    size_t bytes = size_t(r->length / 8);
    // Zero bytes at the end carry no stop bit and are dropped. If nothing remains the answer is 0,
    // and the slice loop then reads no coded macroblock.
    while (bytes > 0 && r->data[bytes - 1] == 0) {
        --bytes;
    }
    if (bytes == 0) {
        return 0;
    }
    int lowest = 0;
    while (!((r->data[bytes - 1] >> lowest) & 1)) {
        ++lowest;
    }
    // Bits count from the highest of each byte. With 10 bytes left and the last 0x50, the lowest
    // set bit is 4 and the position is 80 - 1 - 4 = 75.
    return int64_t(bytes) * 8 - 1 - lowest;
}

}  // namespace h264_cavlc_detail

using namespace h264_cavlc_detail;

namespace h264_cavlc_detail {

void enter_mb_samples(mb_context& m, int mb, const h264_slice_header* h) {
    h264_mb_picture* p = m.p;
    // Kept for each macroblock because slices of one picture may use different filter settings.
    p->deblock_mode[size_t(mb)] = uint8_t(h->disable_deblocking_filter_idc);
    p->deblock_offsets[size_t(mb) * 2] = int8_t(h->slice_alpha_c0_offset_div2);
    p->deblock_offsets[size_t(mb) * 2 + 1] = int8_t(h->slice_beta_offset_div2);
    // The picture's cache line two lines to the right in each row, written
    // by the macroblocks there, and the same line of reference 0, read by
    // their prediction (still macroblocks copy it): asked for ahead (once a
    // line: a 64-byte line holds four macroblocks' luma rows, eight's
    // chroma rows) so that their stores and loads do not wait.
    // Spread evenly: each macroblock asks for a quarter of the luma line's
    // rows and an eighth of the chroma lines' rows.
    const videosurface* s = p->picture;
    const videosurface* r = p->reference_table[0];
    const int ahead = 128;
    // Macroblock 6 of a row asks for the line at byte 64 + 128 = 192, rows 8 to 11 of its
    // macroblock row; its neighbours in the group of four take the other rows.
    ptrdiff_t luma = ptrdiff_t(m.y * 16 + 4 * (m.x & 3)) * s->stride_y + (m.x & ~3) * 16 + ahead;
    ptrdiff_t chroma = ptrdiff_t(m.y * 8 + (m.x & 7)) * s->stride_uv + (m.x & ~7) * 8 + ahead;
    if (r && (r->stride_y != s->stride_y || r->stride_uv != s->stride_uv)) {
        r = nullptr;  // another layout: its lines are elsewhere
    }
    for (int row = 0; row < 4; ++row, luma += s->stride_y) {
        __builtin_prefetch(s->y + luma, 1);
        if (r) {
            __builtin_prefetch(r->y + luma, 0);
        }
    }
    __builtin_prefetch(s->u + chroma, 1);
    __builtin_prefetch(s->v + chroma, 1);
    if (r) {
        __builtin_prefetch(r->u + chroma, 0);
        __builtin_prefetch(r->v + chroma, 0);
    }
}

}  // namespace h264_cavlc_detail

uint32_t h264_cavlc_decode_slice(h264_mb_picture* p, bitstream_reader* r,
                                 const h264_slice_header* h) {
    bool p_slice = h->slice_type == 0;
    if ((!p->picture && !p->parse_only) || (h->slice_type != 2 && !p_slice)) {
        return H264_DEC_UNSUPPORTED_SLICE_TYPE;
    }
    if (p_slice && h264_mb_picture_reference_count(p) == 0) {
        return H264_DEC_BAD_REFERENCE_FRAME;
    }
    int64_t stop_bit = rbsp_stop_bit(r);
    mb_context m{};
    m.p = p;
    m.qp = h->slice_qp;
    m.constrained_intra = p_slice && h->pps->constrained_intra_pred_flag;
    // Stamped on each macroblock entered. A value of 0 or more in slice_of_mb therefore marks it
    // as decoded, and the loop refuses to decode it twice.
    m.slice = p->slices++;
    int mbs = p->width_mbs * p->height_mbs;
    int mb = int(h->first_mb_in_slice);
    m.first_mb = mb;
    while (mb < mbs) {
        uint32_t skip_run = p_slice ? bitstream_read_ue_max(r, uint32_t(mbs)) : 0;
        // The macroblock limit is tested along with the run, so a run that is too long ends at the
        // last macroblock of the picture.
        for (; skip_run > 0 && mb < mbs; --skip_run, ++mb) {
            if (p->slice_of_mb[size_t(mb)] >= 0) {
                return H264_DEC_BAD_MBA_START;
            }
            enter_mb(m, mb, h);
            decode_skip(m, true);
            h264_mb_picture_mb_done(p, mb);
        }
        // A P slice may end with a skip run, so the stop bit is tested before a macroblock type is
        // read.
        if (mb >= mbs || bitstream_bits_read(r) >= stop_bit) {
            break;
        }
        if (p->slice_of_mb[size_t(mb)] >= 0) {
            return H264_DEC_BAD_MBA_START;
        }
        h264_mb_picture_copy_still(p);  // intra prediction reads the samples around
        enter_mb(m, mb, h);
        uint32_t mb_type = bitstream_read_ue_max(r, 100);
        // In a P slice types 0 to 4 are inter and the intra types follow shifted by 5, so type 5
        // is Intra4x4.
        bool ok = p_slice && mb_type < 5 ? decode_inter_mb(r, m, mb_type, h->num_ref_idx_active)
                                         : decode_intra_mb(r, m, p_slice ? mb_type - 5 : mb_type);
        if (!ok) {
            return m.status;
        }
        h264_mb_picture_mb_done(p, mb);
        ++mb;
        // The residual readers do not check for the end of the data themselves; a macroblock that
        // read past it is noticed here.
        if (bitstream_reader_overrun(r)) {
            return H264_DEC_COEFFICIENT_ERROR;
        }
        if (bitstream_bits_read(r) >= stop_bit) {
            break;
        }
    }
    // May still be an error after a complete run: a missing reference sets the status while
    // decoding goes on.
    return m.status;
}

// The loop filter's sample filters and the plain record walkers.
#include "media/video/h264/h264_deblock_filters.h"

#include <algorithm>
#include <cstdlib>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_deblocking.h"

// clang-format off
const uint8_t h264_deblock_alpha[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    4, 4, 5, 6, 7, 8, 9, 10, 12, 13, 15, 17, 20, 22, 25, 28,
    32, 36, 40, 45, 50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182,
    203, 226, 255, 255,
};

// Indexed by index_b. The first 16 entries are 0, and as the sample tests are strict, no line is
// filtered at those indices.
const uint8_t h264_deblock_beta[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 6, 6, 7, 7, 8, 8,
    9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16,
    17, 17, 18, 18,
};

// Clipping limits by index_a, then by strength 0..4. Column 4 repeats column 3 and serves quarters
// of strength 4 in a half that is not 4 throughout, since those go through the normal filter.
const uint8_t h264_deblock_tc0[52][5] = {
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0}, {0, 0, 0, 1, 1}, {0, 0, 0, 1, 1}, {0, 0, 0, 1, 1},
    {0, 0, 0, 1, 1}, {0, 0, 1, 1, 1}, {0, 0, 1, 1, 1}, {0, 1, 1, 1, 1},
    {0, 1, 1, 1, 1}, {0, 1, 1, 1, 1}, {0, 1, 1, 1, 1}, {0, 1, 1, 2, 2},
    {0, 1, 1, 2, 2}, {0, 1, 1, 2, 2}, {0, 1, 1, 2, 2}, {0, 1, 2, 3, 3},
    {0, 1, 2, 3, 3}, {0, 2, 2, 3, 3}, {0, 2, 2, 4, 4}, {0, 2, 3, 4, 4},
    {0, 2, 3, 4, 4}, {0, 3, 3, 5, 5}, {0, 3, 4, 6, 6}, {0, 3, 4, 6, 6},
    {0, 4, 5, 7, 7}, {0, 4, 5, 8, 8}, {0, 4, 6, 9, 9}, {0, 5, 7, 10, 10},
    {0, 6, 8, 11, 11}, {0, 6, 8, 13, 13}, {0, 7, 10, 14, 14}, {0, 8, 11, 16, 16},
    {0, 9, 12, 18, 18}, {0, 10, 13, 20, 20}, {0, 11, 15, 23, 23}, {0, 13, 17, 25, 25},
};

namespace {

// Identity up to 29, then ever flatter: 30 gives 29 and 51 gives 39.
const uint8_t kChromaQp[52] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
    16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 29, 30,
    31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38,
    39, 39, 39, 39,
};
// clang-format on

uint8_t clip_pixel(int v) {
    return static_cast<uint8_t>(std::min(std::max(v, 0), 255));
}

int clip3(int low, int high, int v) {
    return std::min(std::max(v, low), high);
}

// The four lines across an edge pass the thresholds of clause 8.7.2.2.
bool edge_is_filtered(const uint8_t* q0, ptrdiff_t across, int alpha, int beta) {
    int p0 = q0[-across], p1 = q0[-2 * across];
    int q0v = q0[0], q1 = q0[across];
    // All three comparisons are strict, so a zero alpha or beta rejects every line. A step of
    // alpha or more between p0 and q0 is taken as picture content and left alone.
    return std::abs(p0 - q0v) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0v) < beta;
}

// The quarter q (0..3) of a 16-bit strength half, the first quarter highest.
int quarter_bs(uint32_t strength, int q) {
    // For 0x3210, quarter 0 has strength 3 and quarter 3 has strength 0.
    return static_cast<int>((strength >> (12 - 4 * q)) & 0xF);
}

// The QPs of the macroblock and of its neighbours above and to the left, from the low three bytes
// of a record's second word. The chroma records use the same layout.
struct luma_edge_qp {
    int own, top, left;
};

luma_edge_qp read_qp_word(uint32_t word) {
    return {static_cast<int>(word & 0xFF), static_cast<int>((word >> 8) & 0xFF),
            static_cast<int>((word >> 16) & 0xFF)};
}

// qPav of edge n of a macroblock: the macroblock edge averages with the
// neighbour across it.
int edge_qp(const luma_edge_qp& qp, int edge, bool horizontal) {
    // Inner edges have the same macroblock on both sides, so nothing is averaged.
    if (edge != 0) {
        return qp.own;
    }
    int other = horizontal ? qp.top : qp.left;
    // Rounds up: 26 and 29 give 28.
    return (qp.own + other + 1) >> 1;
}

// The position word has the column in its high half and the row in its low half. The walkers ask
// this before any sample address is formed; without a picture every record counts as outside.
bool record_inside(const h264_deblock_context* s, uint32_t position) {
    int column = static_cast<int>(position >> 16);
    int row = static_cast<int>(position & 0xFFFF);
    return s->picture && column < s->width_mbs && row < s->height_mbs;
}

// A record is a position word, a QP word and one strength word per edge index. Without the
// internal flag only edge 0 is present, which makes 3 words; otherwise the length is full, 6 for
// luma and 4 for chroma.
size_t record_words(uint32_t qp_word, size_t full) {
    return (qp_word & H264_DEBLOCK_RECORD_INTERNAL) ? full : 3;
}

// Filters the vertical edges from left to right, then the horizontal ones from top to bottom. The
// order matters because the second pass reads samples the first has already changed. The caller
// has checked the position with record_inside() and the record's length.
void filter_luma_record(const h264_deblock_context* s, const uint32_t* record) {
    int column = static_cast<int>(record[0] >> 16);
    int row = static_cast<int>(record[0] & 0xFFFF);
    int stride = s->picture->stride_y;
    uint8_t* mb = s->picture->y + static_cast<ptrdiff_t>(row) * 16 * stride + column * 16;
    luma_edge_qp qp = read_qp_word(record[1]);
    int edges = (record[1] & H264_DEBLOCK_RECORD_INTERNAL) ? 4 : 1;
    // The slice offsets are stored halved, so they are doubled before being added to a QP.
    int a = 2 * s->offset_a_half, b = 2 * s->offset_b_half;
    for (int horizontal = 0; horizontal < 2; horizontal++) {
        for (int e = 0; e < edges; e++) {
            // Only edge 0 can lie on the picture border, so only its word has the strengths there
            // cleared.
            uint32_t word =
                e == 0 ? h264_deblock_inside_edges(record[0], record[2]) : record[2 + e];
            // The low half of a word holds the strengths of the vertical edge, the high half those
            // of the horizontal edge.
            uint32_t half = horizontal ? word >> 16 : word & 0xFFFF;
            int q = edge_qp(qp, e, horizontal != 0);
            uint8_t* edge = horizontal ? mb + static_cast<ptrdiff_t>(4 * e) * stride : mb + 4 * e;
            h264_filter_luma_edge(edge, stride, h264_deblock_index(q, a), h264_deblock_index(q, b),
                                  half, horizontal != 0);
        }
    }
}

// The chroma counterpart works on 8x8 blocks with edges at samples 0 and 4, each with its own
// strength word. The QPs in the record are averaged as they are, with no mapping through
// h264_chroma_qp() here.
void filter_chroma_record(const h264_deblock_context* s, const uint32_t* record) {
    int column = static_cast<int>(record[0] >> 16);
    int row = static_cast<int>(record[0] & 0xFFFF);
    int stride = s->picture->stride_uv;
    ptrdiff_t offset = static_cast<ptrdiff_t>(row) * 8 * stride + column * 8;
    uint8_t* u = s->picture->u + offset;
    // One edge call filters both planes by stepping this far from U to V, which relies on both
    // having the same stride and layout.
    ptrdiff_t u_to_v = s->picture->v - s->picture->u;
    luma_edge_qp qp = read_qp_word(record[1]);
    int edges = (record[1] & H264_DEBLOCK_RECORD_INTERNAL) ? 2 : 1;
    int a = 2 * s->offset_a_half, b = 2 * s->offset_b_half;
    for (int horizontal = 0; horizontal < 2; horizontal++) {
        for (int e = 0; e < edges; e++) {
            uint32_t word =
                e == 0 ? h264_deblock_inside_edges(record[0], record[2]) : record[2 + e];
            uint32_t half = horizontal ? word >> 16 : word & 0xFFFF;
            int q = edge_qp(qp, e, horizontal != 0);
            uint8_t* edge = horizontal ? u + static_cast<ptrdiff_t>(4 * e) * stride : u + 4 * e;
            h264_filter_chroma_edge(edge, stride, h264_deblock_index(q, a),
                                    h264_deblock_index(q, b), half, horizontal != 0, u_to_v);
        }
    }
}

}  // namespace

// The sum is clipped before the lookup, so any offset stays inside the table. For qp 40 and offset
// -2, entry 38 gives 35.
int h264_chroma_qp(int qp, int chroma_qp_index_offset) {
    return kChromaQp[clip3(0, 51, qp + chroma_qp_index_offset)];
}

// The result is a valid index into the alpha, beta and tc0 tables: 50 with offset 6 gives 51.
int h264_deblock_index(int qp, int offset) {
    return clip3(0, 51, qp + offset);
}

// Column 0 has no left neighbour and row 0 none above, so the matching half is zeroed. The edge
// filters return on zero strength, which keeps them from reading outside the picture.
uint32_t h264_deblock_inside_edges(uint32_t position, uint32_t word) {
    if ((position >> 16) == 0) {
        word &= 0xFFFF0000u;
    }
    if ((position & 0xFFFF) == 0) {
        word &= 0x0000FFFFu;
    }
    return word;
}

// Bit 4r + c moves to bit 4c + r, so 0x000F, a full first row, becomes 0x1111, a full first
// column. Applying it twice gives the input back.
uint16_t h264_transpose_bits_4x4(uint16_t mask) {
    // By input nibble (row r): bit c goes to bit 4c + r.
    static const struct Tables {
        uint16_t by_row[4][16];
        // Runs once, on the first call; the language makes that initialisation of a static local
        // thread-safe.
        Tables() : by_row() {
            for (int r = 0; r < 4; r++) {
                for (int n = 0; n < 16; n++) {
                    uint16_t out = 0;
                    for (int c = 0; c < 4; c++) {
                        if (n & (1 << c)) {
                            out = static_cast<uint16_t>(out | (1u << (4 * c + r)));
                        }
                    }
                    by_row[r][n] = out;
                }
            }
        }
    } tables;
    // Each input nibble fills different output bits, so the four lookups can simply be combined.
    return static_cast<uint16_t>(
        tables.by_row[0][mask & 0xF] | tables.by_row[1][(mask >> 4) & 0xF] |
        tables.by_row[2][(mask >> 8) & 0xF] | tables.by_row[3][(mask >> 12) & 0xF]);
}

// The normal filter; q0 is the first sample past the edge, across steps over the edge and along
// follows it. Up to two samples on each side change, by amounts limited by tc0. Three samples on
// each side have to be readable.
void h264_filter_luma_lines(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines, int alpha,
                            int beta, int tc0) {
    for (int line = 0; line < lines; line++, q0 += along) {
        if (!edge_is_filtered(q0, across, alpha, beta)) {
            continue;
        }
        // All samples are read before any is written, because the later formulas need the
        // unfiltered values.
        int p0 = q0[-across], p1 = q0[-2 * across], p2 = q0[-3 * across];
        int q0v = q0[0], q1 = q0[across], q2 = q0[2 * across];
        bool ap = std::abs(p2 - p0) < beta;
        bool aq = std::abs(q2 - q0v) < beta;
        // Each side that is smooth next to the edge widens the limit by one.
        int tc = tc0 + (ap ? 1 : 0) + (aq ? 1 : 0);
        // For p1 = p0 = 60 and q0 = q1 = 68 the raw delta is (32 - 8 + 4) >> 3 = 3. With tc0 1 and
        // both sides smooth tc is 3, so the samples at the edge become 63 and 65.
        int delta = clip3(-tc, tc, (((q0v - p0) * 4) + (p1 - q1) + 4) >> 3);
        q0[-across] = clip_pixel(p0 + delta);
        q0[0] = clip_pixel(q0v - delta);
        int average = (p0 + q0v + 1) >> 1;
        if (ap) {
            // No pixel clip is needed: p1 moves at most as far as the mean of p2 and average,
            // which is itself within 0..255.
            q0[-2 * across] =
                static_cast<uint8_t>(p1 + clip3(-tc0, tc0, (p2 + average - 2 * p1) >> 1));
        }
        if (aq) {
            q0[across] = static_cast<uint8_t>(q1 + clip3(-tc0, tc0, (q2 + average - 2 * q1) >> 1));
        }
    }
}

// The filter for strength 4 has no tc limit and changes up to three samples on each side, reading
// four. Every output is a weighted mean whose weights add up to the divisor, so it cannot leave
// 0..255.
void h264_filter_luma_lines_strong(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines,
                                   int alpha, int beta) {
    for (int line = 0; line < lines; line++, q0 += along) {
        if (!edge_is_filtered(q0, across, alpha, beta)) {
            continue;
        }
        int p0 = q0[-across], p1 = q0[-2 * across], p2 = q0[-3 * across], p3 = q0[-4 * across];
        int q0v = q0[0], q1 = q0[across], q2 = q0[2 * across], q3 = q0[3 * across];
        // The long smoothing needs a small step at the edge as well: with alpha 40 it has to be
        // below 12.
        bool close = std::abs(p0 - q0v) < ((alpha >> 2) + 2);
        // Each side chooses for itself, so one may get the three-sample smoothing while the other
        // changes only the sample at the edge.
        if (close && std::abs(p2 - p0) < beta) {
            q0[-across] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0v + q1 + 4) >> 3);
            q0[-2 * across] = static_cast<uint8_t>((p2 + p1 + p0 + q0v + 2) >> 2);
            q0[-3 * across] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0v + 4) >> 3);
        } else {
            q0[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        }
        if (close && std::abs(q2 - q0v) < beta) {
            q0[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0v + 2 * q1 + q2 + 4) >> 3);
            q0[across] = static_cast<uint8_t>((p0 + q0v + q1 + q2 + 2) >> 2);
            q0[2 * across] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0v + p0 + 4) >> 3);
        } else {
            q0[0] = static_cast<uint8_t>((2 * q1 + q0v + p1 + 2) >> 2);
        }
    }
}

// Chroma changes only the sample on each side of the edge and reads two.
void h264_filter_chroma_lines(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines, int alpha,
                              int beta, int tc0) {
    // The limit is fixed instead of depending on smoothness, so even with tc0 0 a sample can move
    // by 1.
    int tc = tc0 + 1;
    for (int line = 0; line < lines; line++, q0 += along) {
        if (!edge_is_filtered(q0, across, alpha, beta)) {
            continue;
        }
        int p0 = q0[-across], p1 = q0[-2 * across];
        int q0v = q0[0], q1 = q0[across];
        int delta = clip3(-tc, tc, (((q0v - p0) * 4) + (p1 - q1) + 4) >> 3);
        q0[-across] = clip_pixel(p0 + delta);
        q0[0] = clip_pixel(q0v - delta);
    }
}

// Like the short branch of the strong luma filter, applied to every line that passes the
// thresholds.
void h264_filter_chroma_lines_strong(uint8_t* q0, ptrdiff_t across, ptrdiff_t along, int lines,
                                     int alpha, int beta) {
    for (int line = 0; line < lines; line++, q0 += along) {
        if (!edge_is_filtered(q0, across, alpha, beta)) {
            continue;
        }
        int p0 = q0[-across], p1 = q0[-2 * across];
        int q0v = q0[0], q1 = q0[across];
        q0[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
        q0[0] = static_cast<uint8_t>((2 * q1 + q0v + p1 + 2) >> 2);
    }
}

// Covers 16 lines with one strength digit for each group of four. A half of 4 throughout goes to
// the strong filter in a single call; other halves are filtered quarter by quarter and zero
// quarters are skipped.
void h264_filter_luma_edge(uint8_t* edge, int stride, int index_a, int index_b, uint32_t strength,
                           bool horizontal) {
    strength &= 0xFFFF;
    if (strength == 0) {
        return;
    }
    if (strength == 0x4444) {
        h264_filter_luma_edge_strong(edge, stride, index_a, index_b, horizontal);
        return;
    }
    // The record walkers pass clipped indices already; this keeps the table lookups in range for
    // other callers.
    index_a = clip3(0, 51, index_a);
    index_b = clip3(0, 51, index_b);
    // A horizontal edge is crossed by moving down a row and followed by moving one sample; a
    // vertical edge is the reverse.
    ptrdiff_t across = horizontal ? stride : 1;
    ptrdiff_t along = horizontal ? 1 : stride;
    for (int q = 0; q < 4; q++) {
        // A digit can be as high as 15, but the tc0 rows have only five columns.
        int bs = std::min(quarter_bs(strength, q), 4);
        if (bs == 0) {
            continue;
        }
        h264_filter_luma_lines(edge + 4 * q * along, across, along, 4, h264_deblock_alpha[index_a],
                               h264_deblock_beta[index_b], h264_deblock_tc0[index_a][bs]);
    }
}

// Does not look at strengths, so the caller decides that all 16 lines have strength 4.
void h264_filter_luma_edge_strong(uint8_t* edge, int stride, int index_a, int index_b,
                                  bool horizontal) {
    index_a = clip3(0, 51, index_a);
    index_b = clip3(0, 51, index_b);
    ptrdiff_t across = horizontal ? stride : 1;
    ptrdiff_t along = horizontal ? 1 : stride;
    h264_filter_luma_lines_strong(edge, across, along, 16, h264_deblock_alpha[index_a],
                                  h264_deblock_beta[index_b]);
}

// Applies the same strengths and thresholds to U and then, u_to_v further on, to V. Each digit
// covers two of the 8 lines.
void h264_filter_chroma_edge(uint8_t* edge, int stride, int index_a, int index_b, uint32_t strength,
                             bool horizontal, ptrdiff_t u_to_v) {
    strength &= 0xFFFF;
    index_a = clip3(0, 51, index_a);
    index_b = clip3(0, 51, index_b);
    int alpha = h264_deblock_alpha[index_a], beta = h264_deblock_beta[index_b];
    // Table values are either 0 or above 1, so this returns early when both thresholds are 0. If
    // only one is, the sample tests still reject every line.
    if (strength == 0 || (alpha <= 1 && beta <= 1)) {
        return;
    }
    ptrdiff_t across = horizontal ? stride : 1;
    ptrdiff_t along = horizontal ? 1 : stride;
    for (int plane = 0; plane < 2; plane++, edge += u_to_v) {
        if (strength == 0x4444) {
            h264_filter_chroma_lines_strong(edge, across, along, 8, alpha, beta);
            continue;
        }
        for (int q = 0; q < 4; q++) {
            int bs = std::min(quarter_bs(strength, q), 4);
            if (bs != 0) {
                h264_filter_chroma_lines(edge + 2 * q * along, across, along, 2, alpha, beta,
                                         h264_deblock_tc0[index_a][bs]);
            }
        }
    }
}

// Walks records of varying length in the order given. That order affects the result, since
// filtering edge 0 also changes samples of the neighbours to the left and above.
void h264_deblock_luma_edges(h264_deblock_context* context, const uint32_t* records, size_t words) {
    // Three words are the shortest record, so the QP word that decides the length can be read.
    for (size_t at = 0; at + 3 <= words;) {
        size_t length = record_words(records[at + 1], 6);
        // A record cut off by the end of the buffer ends the walk without being filtered.
        if (at + length > words) {
            break;
        }
        if (record_inside(context, records[at])) {
            filter_luma_record(context, records + at);
        }
        // Records outside the picture advance by their length too, which keeps the walk in step
        // with the next one.
        at += length;
    }
}

// The same walk for chroma, where a full record has 4 words because there are only two edges in
// each direction.
void h264_deblock_chroma_edges(h264_deblock_context* context, const uint32_t* records,
                               size_t words) {
    for (size_t at = 0; at + 3 <= words;) {
        size_t length = record_words(records[at + 1], 4);
        if (at + length > words) {
            break;
        }
        if (record_inside(context, records[at])) {
            filter_chroma_record(context, records + at);
        }
        at += length;
    }
}

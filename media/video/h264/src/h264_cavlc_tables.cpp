// The CAVLC code tables (H.264 Tables 9-5, 9-7 to 9-10 and 9-4).
#include "media/video/h264/h264_cavlc_tables.h"

namespace {

// coeff_token lengths and codes, [table][trailing ones][total coeff].
constexpr uint8_t kTokenLength[4][4][17] = {
    {{1, 6, 8, 9, 10, 11, 13, 13, 13, 14, 14, 15, 15, 16, 16, 16, 16},
     {0, 2, 6, 8, 9, 10, 11, 13, 13, 14, 14, 15, 15, 15, 16, 16, 16},
     {0, 0, 3, 7, 8, 9, 10, 11, 13, 13, 14, 14, 15, 15, 16, 16, 16},
     {0, 0, 0, 5, 6, 7, 8, 9, 10, 11, 13, 14, 14, 15, 15, 16, 16}},
    {{2, 6, 6, 7, 8, 8, 9, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14},
     {0, 2, 5, 6, 6, 7, 8, 9, 11, 11, 12, 12, 13, 13, 14, 14, 14},
     {0, 0, 3, 6, 6, 7, 8, 9, 11, 11, 12, 12, 13, 13, 13, 14, 14},
     {0, 0, 0, 4, 4, 5, 6, 6, 7, 9, 11, 11, 12, 13, 13, 13, 14}},
    {{4, 6, 6, 6, 7, 7, 7, 7, 8, 8, 9, 9, 9, 10, 10, 10, 10},
     {0, 4, 5, 5, 5, 5, 6, 6, 7, 8, 8, 9, 9, 9, 10, 10, 10},
     {0, 0, 4, 5, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 10},
     {0, 0, 0, 4, 4, 4, 4, 4, 5, 6, 7, 8, 8, 9, 10, 10, 10}},
    {{2, 6, 6, 6, 6}, {0, 1, 6, 7, 8}, {0, 0, 3, 7, 8}, {0, 0, 0, 6, 7}},
};

// Code values, entry for entry with kTokenLength. A value is right-aligned and its length supplies
// the leading zeros, so equal values can be different codes: table 0 without trailing ones has 7
// for totals 2 to 5, in 8, 9, 10 and 11 bits.
constexpr uint8_t kTokenCode[4][4][17] = {
    {{1, 5, 7, 7, 7, 7, 15, 11, 8, 15, 11, 15, 11, 15, 11, 7, 4},
     {0, 1, 4, 6, 6, 6, 6, 14, 10, 14, 10, 14, 10, 1, 14, 10, 6},
     {0, 0, 1, 5, 5, 5, 5, 5, 13, 9, 13, 9, 13, 9, 13, 9, 5},
     {0, 0, 0, 3, 3, 4, 4, 4, 4, 4, 12, 12, 8, 12, 8, 12, 8}},
    {{3, 11, 7, 7, 7, 4, 7, 15, 11, 15, 11, 8, 15, 11, 7, 9, 7},
     {0, 2, 7, 10, 6, 6, 6, 6, 14, 10, 14, 10, 14, 10, 11, 8, 6},
     {0, 0, 3, 9, 5, 5, 5, 5, 13, 9, 13, 9, 13, 9, 6, 10, 5},
     {0, 0, 0, 5, 4, 6, 8, 4, 4, 4, 12, 8, 12, 12, 8, 1, 4}},
    {{15, 15, 11, 8, 15, 11, 9, 8, 15, 11, 15, 11, 8, 13, 9, 5, 1},
     {0, 14, 15, 12, 10, 8, 14, 10, 14, 14, 10, 14, 10, 7, 12, 8, 4},
     {0, 0, 13, 14, 11, 9, 13, 9, 13, 10, 13, 9, 13, 9, 11, 7, 3},
     {0, 0, 0, 12, 11, 10, 9, 8, 13, 12, 12, 12, 8, 12, 10, 6, 2}},
    {{1, 7, 4, 3, 2}, {0, 1, 6, 3, 3}, {0, 0, 1, 2, 2}, {0, 0, 0, 5, 0}},
};

// total_zeros of 4x4 blocks, [total coeff - 1][total zeros].
constexpr uint8_t kZerosLength[15][16] = {
    {1, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9},
    {3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 6, 6, 6, 6},
    {4, 3, 3, 3, 4, 4, 3, 3, 4, 5, 5, 6, 5, 6},
    {5, 3, 4, 4, 3, 3, 3, 4, 3, 4, 5, 5, 5},
    {4, 4, 4, 3, 3, 3, 3, 3, 4, 5, 4, 5},
    {6, 5, 3, 3, 3, 3, 3, 3, 4, 3, 6},
    {6, 5, 3, 3, 3, 2, 3, 4, 3, 6},
    {6, 4, 5, 3, 2, 2, 3, 3, 6},
    {6, 6, 4, 2, 2, 3, 2, 5},
    {5, 5, 3, 2, 2, 2, 4},
    {4, 4, 3, 3, 1, 3},
    {4, 4, 2, 1, 3},
    {3, 3, 1, 2},
    {2, 2, 1},
    {1, 1},
};

// Zero is a real code value here: total coeff 2 with 14 zeros has length 6 and value 0, six zero
// bits. Only a length of 0 marks a place without a code.
constexpr uint8_t kZerosCode[15][16] = {
    {1, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 3, 2, 1},
    {7, 6, 5, 4, 3, 5, 4, 3, 2, 3, 2, 3, 2, 1, 0},
    {5, 7, 6, 5, 4, 3, 4, 3, 2, 3, 2, 1, 1, 0},
    {3, 7, 5, 4, 6, 5, 4, 3, 3, 2, 2, 1, 0},
    {5, 4, 3, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 7, 6, 5, 4, 3, 2, 1, 1, 0},
    {1, 1, 5, 4, 3, 3, 2, 1, 1, 0},
    {1, 1, 1, 3, 3, 2, 2, 1, 0},
    {1, 0, 1, 3, 2, 1, 1, 1},
    {1, 0, 1, 3, 2, 1, 1},
    {0, 1, 1, 2, 1, 3},
    {0, 1, 1, 1, 1},
    {0, 1, 1, 1},
    {0, 1, 1},
    {0, 1},
};

// The same for chroma DC blocks; four coefficients leave no room for zeros, so three rows are
// enough.
constexpr uint8_t kDcZerosLength[3][4] = {{1, 2, 3, 3}, {1, 2, 2}, {1, 1}};
constexpr uint8_t kDcZerosCode[3][4] = {{1, 1, 1, 0}, {1, 1, 0}, {1, 0}};

// run_before, [min(zeros left, 7) - 1][run].
constexpr uint8_t kRunLength[7][15] = {
    {1, 1},
    {1, 2, 2},
    {2, 2, 2, 2},
    {2, 2, 2, 3, 3},
    {2, 2, 3, 3, 3, 3},
    {2, 3, 3, 3, 3, 3, 3},
    {3, 3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11},
};
// With 6 zeros left the values do not follow the run: runs 1 to 6 have 0, 1, 3, 2, 5, 4, all in 3
// bits.
constexpr uint8_t kRunCode[7][15] = {
    {1, 0},
    {1, 1, 0},
    {3, 2, 1, 0},
    {3, 2, 1, 1, 0},
    {3, 2, 3, 2, 1, 0},
    {3, 0, 1, 3, 2, 5, 4},
    {7, 6, 5, 4, 3, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};

// coded_block_pattern by codeNum: intra column, inter column.
constexpr uint8_t kCbpIntra[48] = {47, 31, 15, 0,  23, 27, 29, 30, 7,  11, 13, 14, 39, 43, 45, 46,
                                   16, 3,  5,  10, 12, 19, 21, 26, 28, 35, 37, 42, 44, 1,  2,  4,
                                   8,  17, 18, 20, 24, 6,  9,  22, 25, 32, 33, 34, 36, 40, 38, 41};
constexpr uint8_t kCbpInter[48] = {0,  16, 1,  2,  4,  8,  32, 3,  5,  10, 12, 15, 47, 7,  11, 13,
                                   14, 6,  9,  31, 35, 37, 42, 44, 33, 34, 36, 40, 39, 43, 45, 46,
                                   17, 18, 20, 24, 19, 21, 26, 28, 23, 27, 29, 30, 22, 25, 38, 41};

}  // namespace

// Tables 0 to 2 take totals up to 16, table 3 (chroma DC) up to 4. In table 0 a single coefficient
// that is a trailing one gives length 2 and value 1, the bits 01. Impossible combinations give
// length 0.
h264_vlc_code h264_cavlc_coeff_token(int table, int trailing_ones, int total_coeff) {
    if (table < 0 || table > 3 || trailing_ones < 0 || trailing_ones > 3 || total_coeff < 0 ||
        total_coeff > (table == 3 ? 4 : 16) || trailing_ones > total_coeff) {
        return {0, 0};
    }
    return {kTokenLength[table][trailing_ones][total_coeff],
            kTokenCode[table][trailing_ones][total_coeff]};
}

// A full block has no total_zeros code, so total_coeff must stay below the block's maximum, and
// the zeros must fit in what is left: 5 coefficients of 16 allow 0 to 11. These limits also keep
// the indexes inside the filled part of a row.
h264_vlc_code h264_cavlc_total_zeros(bool chroma_dc, int total_coeff, int total_zeros) {
    int max_coeff = chroma_dc ? 4 : 16;
    if (total_coeff < 1 || total_coeff >= max_coeff || total_zeros < 0 ||
        total_zeros > max_coeff - total_coeff) {
        return {0, 0};
    }
    if (chroma_dc) {
        return {kDcZerosLength[total_coeff - 1][total_zeros],
                kDcZerosCode[total_coeff - 1][total_zeros]};
    }
    return {kZerosLength[total_coeff - 1][total_zeros], kZerosCode[total_coeff - 1][total_zeros]};
}

// A run cannot exceed the zeros left. The check matters most for the last row, which with 7 zeros
// left still holds entries for runs 8 to 14.
h264_vlc_code h264_cavlc_run_before(int zeros_left, int run_before) {
    if (zeros_left < 1 || run_before < 0 || run_before > zeros_left || run_before > 14) {
        return {0, 0};
    }
    // Seven or more zeros left share the last row: 10 left and a run of 8 give length 5 and value
    // 1, the bits 00001.
    int row = zeros_left > 6 ? 6 : zeros_left - 1;
    return {kRunLength[row][run_before], kRunCode[row][run_before]};
}

namespace {

// codeNum by coded_block_pattern: the columns above inverted at compile
// time.
struct CbpCodes {
    uint8_t intra[48];
    uint8_t inter[48];
};

// Each column holds every value from 0 to 47 once, so the loop fills all 48 places; a repeated
// value would leave another place at 0 unnoticed. Pattern 47 stands at intra index 0 and inter
// index 12, so intra[47] becomes 0 and inter[47] becomes 12.
constexpr CbpCodes invert_cbp_columns() {
    CbpCodes codes{};
    for (int i = 0; i < 48; ++i) {
        codes.intra[kCbpIntra[i]] = static_cast<uint8_t>(i);
        codes.inter[kCbpInter[i]] = static_cast<uint8_t>(i);
    }
    return codes;
}

constexpr CbpCodes kCbpCodes = invert_cbp_columns();

}  // namespace

// A pattern out of range gives 0, which is also the codeNum of intra pattern 47 and inter pattern
// 0, so the answer cannot serve as an error mark.
int h264_cavlc_cbp_code(int cbp, bool intra) {
    if (cbp < 0 || cbp >= 48) {
        return 0;
    }
    return intra ? kCbpCodes.intra[cbp] : kCbpCodes.inter[cbp];
}

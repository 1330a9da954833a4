/*
 * Looks up and reduces sample aspect ratios with 32-bit integer arithmetic over one constant
 * table.
 */
#include "media/video/videoutils/aspect_ratio.h"

#include <numeric>

namespace {

const uint32_t kTable[17][2] = {{0, 0},   {1, 1},    {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                {24, 11}, {20, 11},  {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};

}  // namespace

uint8_t aspect_ratio_idc_from_par(uint32_t n, uint32_t d) {
    if (d == 0) return 0;
    for (uint8_t i = 1; i <= 16; ++i) {
        // Cross products compare ratios without division, so unreduced input matches too: 24:22
        // gives 24 x 11 = 22 x 12 = 264 and returns 2.
        if (n * kTable[i][1] == d * kTable[i][0]) return i;
    }
    return ASPECT_RATIO_IDC_EXTENDED;
}

void par_from_aspect_ratio_idc(int idc, uint32_t* n, uint32_t* d) {
    const int i = idc >= 0 && idc <= 16 ? idc : 0;
    *n = kTable[i][0];
    *d = kTable[i][1];
}

void ratio_reduce(uint32_t a, uint32_t b, uint32_t* ra, uint32_t* rb) {
    const uint32_t product = a * b;
    // Returning here also keeps a zero divisor out of the divisions below, since gcd(0, 0) is 0.
    if (product == 0) {
        *ra = *rb = product;
        return;
    }
    const uint32_t g = std::gcd(a, b);
    *ra = a / g;
    *rb = b / g;
}

void ratio_divide(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t* ra, uint32_t* rb) {
    // 16:9 over 4:3 becomes 48:36, which reduces to 4:3.
    ratio_reduce(a * d, b * c, ra, rb);
}

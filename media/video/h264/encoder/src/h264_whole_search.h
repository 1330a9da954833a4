// The whole-sample part of the encoder's motion search: a grid of vectors
// four samples apart around the prediction, then one-sample steps while one
// of the four direct neighbours costs less. Cost = the 16x16 sum of
// absolute differences + the vector difference's bits x lambda.
// Two forms that choose the same vector at the same cost: SSE2 (or plain C),
// and AVX2, two rows per instruction against a packed copy of the block,
// chosen at run time by the caller. No state; the coder's thread.
#pragma once

#include <cstdint>

namespace H264Enc {

struct WholeSearch {
    const uint8_t* ref = nullptr;  // reference sample at the block's own position
    int ref_stride = 0;
    const uint8_t* src = nullptr;  // the 16x16 block being coded
    int src_stride = 0;
    int min_x = 0, max_x = 0, min_y = 0, max_y = 0;  // whole-sample vector limits
    int pred_x = 0, pred_y = 0;                      // vector prediction, quarter samples
    int range = 16;                                  // grid half-width in samples
    const uint32_t* mv_costs = nullptr;              // lambda x bits, for 0..mv_cost_count - 1
    int mv_cost_count = 0;
    double lambda = 0;  // for longer differences
};

struct WholeSearchResult {
    int x = 0, y = 0;   // whole samples
    uint32_t cost = 0;  // the vector's whole cost
};

// The vector the search ends at, with `avx2` (the processor has it) the
// AVX2 form.
WholeSearchResult wholeSampleSearch(const WholeSearch& s, bool avx2);

// The bits of a signed Exp-Golomb code of v.
inline int seBits(int v) {
    uint32_t code = v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v);
    // floor(log2(code + 1)) leading zeros, then that many bits and the marker
    return 2 * (31 - __builtin_clz(code + 1)) + 1;
}

}  // namespace H264Enc

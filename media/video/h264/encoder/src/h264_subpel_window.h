// Half-sample planes of the reference around one macroblock's whole-sample
// vector, for the sub-sample search and the partition candidates: the
// prediction at any quarter-sample vector near that vector is one of the
// reference, the horizontal (b), vertical (h) and centre (j) half samples,
// or the rounded average of two of them, exactly as the six-tap
// interpolation makes it, without filtering again for each candidate.
// No state beyond the record; the coder's thread.
#pragma once

#include <cstdint>

namespace H264Enc {

struct SubpelWindow {
    // Whole samples covered around the base position: a vector whose
    // whole-sample part moves the block by -kBefore..kAfter samples from it.
    static constexpr int kBefore = 2;
    static constexpr int kAfter = 1;
    static constexpr int kRows = 16 + kBefore + kAfter + 1;
    static constexpr int kStride = 32;
    const uint8_t* full = nullptr;  // the reference at the window's first sample
    int full_stride = 0;
    int origin_x = 0, origin_y = 0;  // picture position of the window's first sample
    // Half samples to the right of (h), below (v) and right-below (c) of
    // each window sample.
    alignas(16) uint8_t h[kRows][kStride];
    alignas(16) uint8_t v[kRows][kStride];
    alignas(16) uint8_t c[kRows][kStride];
    // The block the sums are taken against, packed by subpelWindowPackBlock
    // for the AVX2 sums (block_of: where it was read; null: not packed).
    bool avx2 = false;
    const uint8_t* block_of = nullptr;
    int block_stride = 0;
    alignas(32) uint8_t block[256];
};

// Fills the window around the 16x16 block at picture position (x, y) of
// the reference luma plane `ref` (sample (0, 0) of the picture) with
// `stride`. The plane must be readable 8 samples beyond the block on every
// side (2 + kBefore before it, 5 + kAfter after it, rounded up). With
// `avx2` (the processor has it) sixteen columns are filtered per
// instruction; the samples are the same.
void subpelWindowBuild(SubpelWindow* w, const uint8_t* ref, int stride, int x, int y,
                       bool avx2 = false);

// Packs the 16x16 block at src for the AVX2 sums of a window built with
// `avx2`; sums against another block take the SSE2 form.
void subpelWindowPackBlock(SubpelWindow* w, const uint8_t* src, int src_stride);

// The four 8x8 sums of absolute differences (raster order of the quarters)
// of the 16x16 prediction of the block at picture position (x, y) with
// quarter-sample vector (mvx, mvy) against src. False, with nothing
// measured, when the vector leaves the window.
bool subpelWindowSad(const SubpelWindow& w, int x, int y, int mvx, int mvy, const uint8_t* src,
                     int src_stride, uint32_t sad[4]);

// The same prediction written to dst (16x16); false when outside.
bool subpelWindowPredict(const SubpelWindow& w, int x, int y, int mvx, int mvy, uint8_t* dst,
                         int dst_stride);

// The 8x8 quadrant (qx, qy: 0 or 8) of that prediction written to dst;
// false when the vector leaves the window.
bool subpelWindowPredict8x8(const SubpelWindow& w, int x, int y, int mvx, int mvy, int qx, int qy,
                            uint8_t* dst, int dst_stride);

}  // namespace H264Enc

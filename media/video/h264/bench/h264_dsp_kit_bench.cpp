// The kit forms of the deblocking slots 8 and 9 against the plain forms, on
// one queued row of 32 macroblocks (full records with strengths as the
// deblocking queue writes them). Each run first restores the picture (the
// same copy on both sides), so that every run filters the same samples.
// main (h264_dsp_bench.cpp) prints the ratios kit / plain.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/h264/h264_deblock_filters.h"
#include "media/video/h264/h264_deblocking.h"
#include "media/video/h264/h264_dsp.h"
#include "media/video/h264/h264_dsp_kit.h"
#include "tools/bench_support/paired_ratio.h"

namespace {

// 512 samples are 32 macroblocks across, and 48 rows are three macroblock rows. The records use
// row 1, which has picture content above and below it.
constexpr int kWidth = 512;
constexpr int kHeight = 48;

// Owns the picture, its untouched copy and the queued records for one benchmark side. luma and
// chroma each restore the picture and then run the given filter over the whole queue.
class DeblockRow {
public:
    DeblockRow() {
        m_surface = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kWidth, kHeight, 0);
        std::mt19937 rng(11);
        for (int r = 0; r < kHeight; ++r) {
            for (int c = 0; c < kWidth; ++c) {
                // Values from 100 to 123. H.264 deblocking changes samples only where the step
                // across an edge is below a threshold set by the QP, so noise over the full range
                // would leave many edges unfiltered.
                m_surface->y[r * m_surface->stride_y + c] = static_cast<uint8_t>(100 + rng() % 24);
            }
        }
        for (int r = 0; r < kHeight / 2; ++r) {
            for (int c = 0; c < kWidth / 2; ++c) {
                // U lies between 60 and 75, V between 180 and 195.
                m_surface->u[r * m_surface->stride_uv + c] = static_cast<uint8_t>(60 + rng() % 16);
                m_surface->v[r * m_surface->stride_uv + c] = static_cast<uint8_t>(180 + rng() % 16);
            }
        }
        // Taken once the planes are filled and before any filter has run, because every later
        // restore goes back to this state.
        m_pristine = snapshot();
        h264_deblocking_init(&m_context, m_surface, "BENCH", 0);
        for (uint32_t x = 0; x < kWidth / 16; ++x) {
            // Every fourth macroblock is intra: x = 0, 4, up to 28, which makes 8 of 32.
            bool intra = x % 4 == 0;
            // Below the two flags, three QP values are packed one per byte: 30, 32 and 31.
            uint32_t qp_word = H264_DEBLOCK_RECORD_PRESENT | H264_DEBLOCK_RECORD_INTERNAL |
                               30u << 16 | 32u << 8 | 31u;
            // One strength per hex digit. Intra macroblocks use 4 on the outer edges and 3 inside,
            // as H.264 prescribes for them; the others mix 0, 1 and 2, so that skipped edge parts
            // occur as well.
            uint32_t outer = intra ? 0x44444444u : 0x21122112u;
            uint32_t inner = intra ? 0x33333333u : 0x02200220u;
            // Six words per macroblock: position, QPs, outer strengths and three words of inner
            // ones. Position 5 is stored as 0x00050001, with the column in the high half and row 1
            // in the low half.
            m_luma.insert(m_luma.end(), {x << 16 | 1u, qp_word, outer, inner, inner, inner});
            // Four words only, as an 8x8 chroma block has a single inner edge in each direction.
            m_chroma.insert(m_chroma.end(), {x << 16 | 1u, qp_word, outer, inner});
        }
    }
    ~DeblockRow() { videosurface_destroy(m_surface); }
    // A copy would share m_surface and destroy it twice.
    DeblockRow(const DeblockRow&) = delete;
    DeblockRow& operator=(const DeblockRow&) = delete;

    bool luma(h264_deblock_fn slot) {
        restore();
        // The length counts 32-bit words, not records: 32 * 6 = 192 for luma, and 32 * 4 = 128 for
        // chroma.
        slot(&m_context, m_luma.data(), m_luma.size());
        return true;
    }
    bool chroma(h264_deblock_fn slot) {
        restore();
        slot(&m_context, m_chroma.data(), m_chroma.size());
        return true;
    }

private:
    // Stores Y, U and V one after another, with whole strides copied so that each plane is a
    // single memcpy. restore has to use the same sizes and offsets.
    std::vector<uint8_t> snapshot() const {
        size_t luma = static_cast<size_t>(m_surface->stride_y) * kHeight;
        size_t chroma = static_cast<size_t>(m_surface->stride_uv) * (kHeight / 2);
        std::vector<uint8_t> out(luma + 2 * chroma);
        memcpy(out.data(), m_surface->y, luma);
        memcpy(out.data() + luma, m_surface->u, chroma);
        memcpy(out.data() + luma + chroma, m_surface->v, chroma);
        return out;
    }
    // Its time counts on both sides and draws the ratio towards 1: filters taking 10 and 40 with a
    // copy of 10 give 20 / 50 = 0.4, not 0.25.
    void restore() {
        size_t luma = static_cast<size_t>(m_surface->stride_y) * kHeight;
        size_t chroma = static_cast<size_t>(m_surface->stride_uv) * (kHeight / 2);
        memcpy(m_surface->y, m_pristine.data(), luma);
        memcpy(m_surface->u, m_pristine.data() + luma, chroma);
        memcpy(m_surface->v, m_pristine.data() + luma + chroma, chroma);
    }

    videosurface* m_surface;
    std::vector<uint8_t> m_pristine;
    h264_deblock_context m_context;
    std::vector<uint32_t> m_luma, m_chroma;
};

// The row is built outside the timed loop, so only the restore and the filter are measured.
void BM_Kit_h264_deblock_luma(benchmark::State& state) {
    DeblockRow row;
    for (auto _ : state) benchmark::DoNotOptimize(row.luma(h264_deblock_luma_edges_kit));
}
void BM_Plain_h264_deblock_luma(benchmark::State& state) {
    DeblockRow row;
    for (auto _ : state) benchmark::DoNotOptimize(row.luma(h264_deblock_luma_edges));
}
void BM_Kit_h264_deblock_chroma(benchmark::State& state) {
    DeblockRow row;
    for (auto _ : state) benchmark::DoNotOptimize(row.chroma(h264_deblock_chroma_edges_kit));
}
void BM_Plain_h264_deblock_chroma(benchmark::State& state) {
    DeblockRow row;
    for (auto _ : state) benchmark::DoNotOptimize(row.chroma(h264_deblock_chroma_edges));
}

// Each side has its own row, so neither filters what the other has written. The fixed seed makes
// both pictures equal.
void BM_Paired_h264_deblock_luma(benchmark::State& state) {
    DeblockRow kit, plain;
    BenchSupport::measurePaired(
        state, [&] { return kit.luma(h264_deblock_luma_edges_kit); },
        [&] { return plain.luma(h264_deblock_luma_edges); });
}
void BM_Paired_h264_deblock_chroma(benchmark::State& state) {
    DeblockRow kit, plain;
    BenchSupport::measurePaired(
        state, [&] { return kit.chroma(h264_deblock_chroma_edges_kit); },
        [&] { return plain.chroma(h264_deblock_chroma_edges); });
}

// Registration happens during static initialisation, before main in the other source file runs.
// The function names become the benchmark names that main looks up for its ratio lines.
BENCHMARK(BM_Kit_h264_deblock_luma);
BENCHMARK(BM_Plain_h264_deblock_luma);
BENCHMARK(BM_Kit_h264_deblock_chroma);
BENCHMARK(BM_Plain_h264_deblock_chroma);
BENCHMARK(BM_Paired_h264_deblock_luma);
BENCHMARK(BM_Paired_h264_deblock_chroma);

}  // namespace

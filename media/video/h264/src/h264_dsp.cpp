// The table's variant rule and the process-wide table.
#include "media/video/h264/h264_dsp.h"

#include <atomic>
#include <cstring>

#include "media/kernels/ipp/ipp_stuff.h"
#include "media/media_common/cpu_info.h"
#include "media/video/h264/h264_block_allocator.h"
#include "media/video/h264/h264_deblock_filters.h"
#include "media/video/h264/h264_dsp_kit.h"
#include "media/video/h264/h264_intra.h"
#include "media/video/h264/h264_mc.h"
#include "media/video/h264/h264_transform.h"
#include "media/video/h264/src/h264_dsp_internal.h"

namespace {

// Written by the one-time start-up before its ready flag is released, read
// afterwards only.
h264_dsp_table g_table;
h264_dsp_kit_slots g_kit;
std::atomic<int> g_kit_state{0};  // 0 none, 1 being copied, 2 installed, 3 closed

template <typename Fn>
void take(Fn* slot, Fn form) {
    if (form) {
        *slot = form;
    }
}

}  // namespace

bool h264_dsp_install_kit(const h264_dsp_kit_slots* kit) {
    int expected = 0;
    if (!kit || !g_kit_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        return false;
    }
    g_kit = *kit;
    // The start-up may have closed the hand-over meanwhile: then it never
    // looked at the copy, and the kit stays out.
    expected = 1;
    return g_kit_state.compare_exchange_strong(expected, 2, std::memory_order_acq_rel);
}

void h264_dsp_init_plain(h264_dsp_table* table) {
    table->mc_luma = h264_mc_luma;
    table->reconstruct_luma_4x4 = h264_reconstruct_luma_4x4;
    table->intra_pred_16x16 = h264_intra_pred_16x16;
    table->intra_pred_4x4 = h264_intra_pred_4x4;
}

void h264_dsp_fill(h264_dsp_table* table, uint32_t cpu_flags, const h264_dsp_kit_slots* kit) {
    memset(table, 0, sizeof(*table));
    h264_dsp_init_plain(table);
    table->inverse_transform_4x4 = h264_inverse_transform_4x4_sse2;
    table->sad_16x16_x4 = h264_sad_16x16_x4_sse2;
    table->mc_chroma = h264_mc_chroma;
    table->quantise_4x4 = h264_quantise_4x4;
    if (cpu_flags & CPU_FEATURE_SSSE3) {
        table->quantise_4x4 = h264_quantise_4x4_ssse3;
        table->mc_chroma = h264_mc_chroma_ssse3;
        table->mc_luma = h264_mc_luma_ssse3;
    }
    bool preferred = kit && kit->preferred;
    if (preferred) {
        take(&table->mc_luma, kit->mc_luma);
        take(&table->reconstruct_luma_4x4, kit->reconstruct_luma_4x4);
        take(&table->intra_pred_16x16, kit->intra_pred_16x16);
        take(&table->intra_pred_4x4, kit->intra_pred_4x4);
    }
    // Slots 8 and 9: the deblocking filter's plain, SSSE3 or AVX2 forms, or
    // its kit forms.
    table->deblock_luma_edges = h264_deblock_luma_edges;
    table->deblock_chroma_edges = h264_deblock_chroma_edges;
    if (cpu_flags & CPU_FEATURE_SSSE3) {
        table->deblock_luma_edges = h264_deblock_luma_edges_ssse3;
        table->deblock_chroma_edges = h264_deblock_chroma_edges_ssse3;
        if (cpu_flags & CPU_FEATURE_AVX2) {
            table->deblock_luma_edges = h264_deblock_luma_edges_avx2;
            table->deblock_chroma_edges = h264_deblock_chroma_edges_avx2;
        }
    }
    if (preferred) {
        take(&table->deblock_luma_edges, kit->deblock_luma_edges);
        take(&table->deblock_chroma_edges, kit->deblock_chroma_edges);
    }
}

void h264_dsp_init() {
    // The kit forms, when the kit glue's start-up preferred them (a preference
    // decided after this point comes too late, as a late hand-over does).
    // Runs once, before the table is made, so the hand-over is not refused.
    if (ipp_kit_preferred()) (void)ipp_h264_install(true);
    // Closes the kit hand-over: a kit installed after this point is refused.
    int state = g_kit_state.exchange(3, std::memory_order_acq_rel);
    const h264_dsp_kit_slots* kit = state == 2 ? &g_kit : nullptr;
    cpu_info_get_once(nullptr);
    h264_dsp_fill(&g_table, cpu_info_flags(), kit);
}

const h264_dsp_table& h264_dsp() {
    h264_block_allocator_init();
    return g_table;
}

/*
 * Keeps a pacing bit rate between a configured base and a maximum. Messages set the base, the
 * maximum and the tuning switch; each loss report then moves the tuned rate one step from where
 * the last call left it, so both functions work on the same caller-owned state.
 */
#include "media/media_framework/video_objects/src/mf_video_encoder_pacing.h"

#include <algorithm>

bool mf_video_pacing_configure(mf_video_pacing* pacing, const mf_video_pacing_message& message,
                               uint32_t* fixed_rate) {
    bool changed = false;
    if (message.bit_rate_present) {
        // A tuned rate already above the new one is kept while tuning.
        if (!(pacing->auto_tune && pacing->tuned_bit_rate >= message.bit_rate)) {
            pacing->tuned_bit_rate = message.bit_rate;
            *fixed_rate = message.bit_rate;
            changed = true;
        }
        pacing->base_bit_rate = message.bit_rate;
        pacing->max_bit_rate = std::max(pacing->max_bit_rate, message.bit_rate);
    }
    if (message.auto_tune_present) {
        if (!pacing->auto_tune) pacing->tuned_bit_rate = pacing->base_bit_rate;
        pacing->auto_tune = message.auto_tune;
    }
    if (message.max_bit_rate_present)
        pacing->max_bit_rate = std::min(message.max_bit_rate, MF_VIDEO_PACING_MAX_BIT_RATE);
    return changed;
}

bool mf_video_pacing_loss(mf_video_pacing* pacing, uint32_t loss, bool switch_on,
                          uint32_t* fixed_rate) {
    if (!switch_on || !pacing->auto_tune || pacing->base_bit_rate == 0) return false;
    const uint32_t base = pacing->base_bit_rate;
    const uint32_t max = pacing->max_bit_rate;
    uint32_t tuned = pacing->tuned_bit_rate;
    // With base 1000000, maximum 4200000 and tuned 1000000 the step is 100000. Loss 0 adds 100000,
    // or 50000 after one back-off; loss 4 to 19 takes off 200000; loss 1 to 3 holds the rate.
    uint32_t step = max >= base ? (max - base) / 32 : 0;
    step = std::min(step, tuned / 4);
    if (loss == 0) {
        const uint64_t raised = uint64_t{tuned} + step / (uint64_t{pacing->back_off_count} + 1);
        tuned = static_cast<uint32_t>(std::min<uint64_t>(raised, UINT32_MAX));
    } else if (loss >= 4 && loss < 20) {
        tuned = tuned < 2 * uint64_t{step} ? 0 : tuned - 2 * step;
    } else if (loss >= 20) {
        ++pacing->back_off_count;
        tuned = base;
    }
    // The maximum is applied last, so it wins when it lies below the base.
    if (tuned < base) tuned = base;
    if (tuned > max) tuned = max;
    pacing->tuned_bit_rate = tuned;
    *fixed_rate = tuned;
    return true;
}

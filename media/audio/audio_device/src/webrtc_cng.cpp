/*
 * Describes background noise in a few bytes and makes similar noise from them. The encoder
 * measures a block's mean energy and reflection coefficients, averages both over time and now and
 * then writes them as a SID. In the decoder UpdateSid stores a SID as target values, and each
 * Generate call moves the used values towards them, then shapes random excitation with the
 * resulting filter. An instance has to pass its Init before any of this; until then the calls
 * return -1 and set an error code.
 */
#include "media/audio/audio_device/webrtc_cng.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/audio/audio_device/cng_signal.h"

// RFC 3389 SID payload: byte 0 the noise level in -dBov (0..127), then one
// byte per reflection coefficient. With 12 coefficients a byte is the
// coefficient's top 8 bits (two's complement); with fewer, the byte minus 127
// in steps of 1/128.

const int32_t cng_level_energy[CNG_MAX_LEVEL + 1] = {
    1081109975, 858756178, 682134279, 541838517, 430397633, 341876992, 271562548, 215709799,
    171344384,  136103682, 108110997, 85875618,  68213428,  54183852,  43039763,  34187699,
    27156255,   21570980,  17134438,  13610368,  10811100,  8587562,   6821343,   5418385,
    4303976,    3418770,   2715625,   2157098,   1713444,   1361037,   1081110,   858756,
    682134,     541839,    430398,    341877,    271563,    215710,    171344,    136104,
    108111,     85876,     68213,     54184,     43040,     34188,     27156,     21571,
    17134,      13610,     10811,     8588,      6821,      5418,      4304,      3419,
    2716,       2157,      1713,      1361,      1081,      859,       682,       542,
    430,        342,       272,       216,       171,       136,       108,       86,
    68,         54,        43,        34,        27,        22,        17,        14,
    11,         9,         7,         5,         4,         3,         3,         2,
    2,          1,         1,         1,         1,         1};

namespace {

constexpr uint32_t kInitialSeed = 7777;
constexpr int kInitialOrder = 5;

// Bandwidth expansion of lags 1..12 (Q15).
const int16_t kLagWindow[CNG_MAX_LPC_ORDER] = {32702, 32636, 32570, 32505, 32439, 32374,
                                               32309, 32244, 32179, 32114, 32049, 31985};

// Blending weights (Q15) of the target into the used parameters: faster on
// the first block after a SID.
constexpr int16_t kBetaNewPeriod = 19661;  // 0.6
// Each pair of weights adds up to about 1.0 (19661 + 13107 = 32768, 26214 + 6553 = 32767), so a
// blend of two 16-bit values still fits 16 bits.
constexpr int16_t kBetaPrimeNewPeriod = 13107;
constexpr int16_t kBeta = 26214;  // 0.8
constexpr int16_t kBetaPrime = 6553;

int16_t mulQ15(int32_t a, int32_t b) {
    return static_cast<int16_t>((a * b) >> 15);
}

// Widened to 64 bits first, so the overflow is clamped and not lost.
int32_t saturatingShiftLeft(int32_t value, int shift) {
    const int64_t shifted = static_cast<int64_t>(value) << shift;
    return static_cast<int32_t>(std::clamp<int64_t>(shifted, INT32_MIN, INT32_MAX));
}

// The mean energy per sample of a block, from the scaled sum of squares.
int32_t meanEnergy(const int16_t* speech, int samples) {
    int shift = 0;
    int32_t energy = cng_spl_energy(speech, samples, &shift);
    int divisor = samples;
    // Undoes the scaling of the sum without overflowing: up to 5 bits are taken out of the
    // divisor, the rest is shifted into the energy. With 160 samples and a shift of 2 the divisor
    // becomes 40; with a shift of 7 the energy is multiplied by 4 and the divisor becomes 5.
    while (shift > 0) {
        if (shift > 5) {
            energy = saturatingShiftLeft(energy, shift - 5);
            shift = 5;
        } else {
            divisor /= 2;
            shift--;
        }
    }
    // Five halvings take a block of 16 samples to 0, hence the lower bound of 1.
    return cng_spl_div_32_16(energy, static_cast<int16_t>(std::max(divisor, 1)));
}

// Reflection coefficients of a windowed block, or false when the recursion
// fails.
bool blockReflection(const CngEncInst* inst, const int16_t* speech, int samples,
                     int16_t* reflection) {
    int16_t windowed[CNG_MAX_OUTSIZE_ORDER];
    int16_t window[CNG_MAX_OUTSIZE_ORDER];
    const int half = samples / 2;
    cng_spl_hann_half(window, half);
    // The window is symmetric, so one half is computed and mirrored; an odd block gets 16384,
    // which is 1.0 in Q14, in the middle.
    for (int i = 0; i < half; ++i) window[samples - 1 - i] = window[i];
    if (samples % 2) window[half] = 16384;
    for (int i = 0; i < samples; ++i)
        windowed[i] = static_cast<int16_t>((static_cast<int32_t>(speech[i]) * window[i]) >> 14);
    int32_t r[CNG_MAX_LPC_ORDER + 1];
    int scale = 0;
    cng_spl_autocorrelation(windowed, samples, inst->order, r, &scale);
    // The recursion divides by lag 0, so a silent block needs a nonzero value here.
    if (r[0] == 0) r[0] = 0x7FFF;
    // Lags 1..order take the lag window (lag 0 stays: shrinking it would
    // make the recursion less stable, not more).
    for (int lag = 1; lag <= inst->order; ++lag) {
        // Scaling the magnitude rounds both signs towards zero: -3 becomes -2 at lag 1, where
        // shifting the negative product would leave -3.
        const int64_t magnitude = r[lag] < 0 ? -static_cast<int64_t>(r[lag]) : r[lag];
        const int64_t windowedLag = (magnitude * kLagWindow[lag - 1]) >> 15;
        r[lag] = static_cast<int32_t>(r[lag] < 0 ? -windowedLag : windowedLag);
    }
    int16_t polynomial[CNG_MAX_LPC_ORDER + 1];
    return cng_spl_levinson_durbin(r, polynomial, reflection, inst->order);
}

// The SID byte of a reflection coefficient (Q15), in range.
uint8_t sidByte(int16_t k, int order) {
    // Rounds to the nearest step of 256. A coefficient of 16384 gives 64, sent as 64 with 12
    // coefficients and as 191 with fewer; 32767 rounds to 128 and needs the clamp in the first
    // form.
    const int top = (static_cast<int32_t>(k) + 128) >> 8;  // -128..128
    if (order == CNG_MAX_LPC_ORDER) return static_cast<uint8_t>(std::clamp(top, -128, 127));
    return static_cast<uint8_t>(std::clamp(top + 127, 0, 255));
}

}  // namespace

int WebRtcCng_CreateDec(CngDecInst** instance) {
    // The caller owns the instance and releases it with the matching Free. A failed allocation
    // stores null and returns -1 instead of throwing.
    if (!instance) return -1;
    *instance = new (std::nothrow) CngDecInst{};
    return *instance ? 0 : -1;
}

int WebRtcCng_CreateEnc(CngEncInst** instance) {
    if (!instance) return -1;
    *instance = new (std::nothrow) CngEncInst{};
    return *instance ? 0 : -1;
}

// Wipes targets, filter state and error code, so it also serves to restart a used decoder.
int WebRtcCng_InitDec(CngDecInst* inst) {
    if (!inst) return -1;
    *inst = CngDecInst{};
    inst->seed = kInitialSeed;
    inst->order = kInitialOrder;
    inst->initialised = 1;
    return 0;
}

int WebRtcCng_InitEnc(CngEncInst* inst, int sample_rate, int sid_interval_ms, int order) {
    if (!inst) return -1;
    *inst = CngEncInst{};
    // The upper limits keep the values within the 16-bit fields they are stored in: 32000 Hz
    // passes, 48000 Hz does not. Every refusal reports the same error code, and the instance has
    // already been wiped by then.
    if (order < 1 || order > CNG_MAX_LPC_ORDER || sample_rate <= 0 || sample_rate > 32767 ||
        sid_interval_ms < 0 || sid_interval_ms > 32767) {
        inst->error_code = CNG_DISALLOWED_LPC_ORDER;
        return -1;
    }
    inst->order = static_cast<int16_t>(order);
    inst->sample_rate = static_cast<int16_t>(sample_rate);
    inst->sid_interval_ms = static_cast<int16_t>(sid_interval_ms);
    inst->seed = kInitialSeed;
    inst->initialised = 1;
    return 0;
}

int WebRtcCng_FreeDec(CngDecInst* instance) {
    // Deleting null does nothing, so null is accepted and also returns 0.
    delete instance;
    return 0;
}

int WebRtcCng_FreeEnc(CngEncInst* instance) {
    delete instance;
    return 0;
}

int WebRtcCng_UpdateSid(CngDecInst* inst, const uint8_t* sid, int length) {
    if (!inst) return -1;
    if (!inst->initialised) {
        inst->error_code = CNG_DECODER_NOT_INITIATED;
        return -1;
    }
    if (!sid || length < 1) {
        inst->error_code = CNG_DISALLOWED_LPC_ORDER;
        return -1;
    }
    // The length alone sets the order: bytes past the twelfth coefficient are ignored, and a SID
    // of one byte carries a level with no spectral shape.
    const int order = std::min(length, CNG_MAX_LPC_ORDER + 1) - 1;
    const int level = std::min<int>(sid[0], CNG_MAX_LEVEL);
    // The target is 5/8 of the table value: level 30 gives 540555 + 135138 = 675693.
    const int32_t e = cng_level_energy[level] >> 1;
    inst->target_energy = e + (e >> 2);
    for (int i = 0; i < order; ++i) {
        // Reverses sidByte, whose two forms are told apart by the order; 255 in the offset form
        // would give 32768 and is held at 32767.
        inst->target_reflection[i] =
            order == CNG_MAX_LPC_ORDER
                ? static_cast<int16_t>(static_cast<uint16_t>(sid[i + 1] << 8))
                : static_cast<int16_t>(std::min((sid[i + 1] - 127) * 256, 32767));
    }
    // Generate runs all 12 coefficients whatever the order, so leftovers of a longer SID must go.
    std::fill(inst->target_reflection + order, inst->target_reflection + CNG_MAX_LPC_ORDER, 0);
    inst->order = static_cast<int16_t>(order);
    return 0;
}

// Writes samples values of noise to output. The used parameters move one step per call, whatever
// the block length, even for 0 samples; output may be null only in that case.
int WebRtcCng_Generate(CngDecInst* inst, int16_t* output, int samples, int new_period) {
    if (!inst) return -1;
    if (!inst->initialised) {
        inst->error_code = CNG_DECODER_NOT_INITIATED;
        return -1;
    }
    if (samples > CNG_MAX_OUTSIZE_ORDER || samples < 0 || (!output && samples > 0)) {
        inst->error_code = CNG_DISALLOWED_FRAME_SIZE;
        return -1;
    }
    const int16_t beta = new_period ? kBetaNewPeriod : kBeta;
    const int16_t betaPrime = new_period ? kBetaPrimeNewPeriod : kBetaPrime;
    // Halving before adding avoids overflow, and each call closes half the gap: towards 1000 from
    // 0 it goes 500, 750, 875.
    inst->used_energy = (inst->target_energy >> 1) + (inst->used_energy >> 1);
    for (int i = 0; i < CNG_MAX_LPC_ORDER; ++i) {
        inst->used_reflection[i] = static_cast<int16_t>(
            mulQ15(inst->used_reflection[i], beta) + mulQ15(inst->target_reflection[i], betaPrime));
    }
    int16_t polynomial[CNG_MAX_LPC_ORDER + 1];
    cng_spl_refl_to_poly(inst->used_reflection, CNG_MAX_LPC_ORDER, polynomial);

    // The filter's gain: the product of (1 - k^2), Q13 start.
    int16_t gain = 8192;
    for (int i = 0; i < CNG_MAX_LPC_ORDER; ++i) {
        const int32_t k = inst->used_reflection[i];
        // One coefficient of 0.5 (16384) leaves 24575, which takes the gain from 8192 to 6143. An
        // all-pole filter amplifies its input by the inverse of this product, so the excitation is
        // scaled down by its root.
        const int16_t oneMinusK2 = static_cast<int16_t>(0x7FFF - ((k * k) >> 15));
        gain = static_cast<int16_t>((static_cast<int32_t>(oneMinusK2) * gain) >> 15);
    }
    const int32_t energyRoot = cng_spl_sqrt(inst->used_energy);
    int16_t scale = static_cast<int16_t>(cng_spl_sqrt(gain) << 6);
    scale = static_cast<int16_t>((static_cast<int32_t>(scale) * 3) >> 1);  // 1.5 ~ sqrt(2)
    // Saturated: the loudest levels would wrap to a negative factor.
    inst->used_scale_factor = static_cast<int16_t>(
        std::min<int64_t>((static_cast<int64_t>(scale) * energyRoot) >> 12, 32767));

    int16_t excitation[CNG_MAX_OUTSIZE_ORDER];
    int16_t low[CNG_MAX_OUTSIZE_ORDER];
    for (int i = 0; i < samples; ++i) excitation[i] = cng_spl_rand_n(&inst->seed) >> 1;
    cng_spl_scale_vector(excitation, excitation, inst->used_scale_factor, samples, 13);
    // The filter state stays in the instance, so consecutive blocks join without a break.
    cng_spl_filter_ar(polynomial, CNG_MAX_LPC_ORDER + 1, excitation, samples, inst->filter_state,
                      inst->filter_state_low, CNG_MAX_LPC_ORDER, output, low);
    return 0;
}

// Returns the SID length in bytes, 0 when this block yields no SID, or -1 on error. The averages
// also take in blocks that send nothing.
int WebRtcCng_Encode(CngEncInst* inst, const int16_t* speech, int samples, uint8_t* sid_out,
                     int* sid_length, int force_sid) {
    if (!inst) return -1;
    // Cleared before the other checks, so an error leaves no old length behind.
    if (sid_length) *sid_length = 0;
    if (!inst->initialised) {
        inst->error_code = CNG_ENCODER_NOT_INITIATED;
        return -1;
    }
    if (samples > CNG_MAX_OUTSIZE_ORDER || samples < 1 || !speech || !sid_out || !sid_length) {
        inst->error_code = CNG_DISALLOWED_FRAME_SIZE;
        return -1;
    }
    const int32_t mean = meanEnergy(speech, samples);
    int16_t reflection[CNG_MAX_LPC_ORDER + 1] = {};
    // Near silence skips the analysis and counts as all-zero coefficients. A failed recursion
    // leaves the averages and the timer untouched and sends nothing, even when a SID is forced.
    if (mean > 1 && !blockReflection(inst, speech, samples, reflection)) return 0;
    // A forced SID describes this block alone and restarts the averages from it. Otherwise
    // coefficients take 0.4 of the new block and the energy a quarter.
    if (force_sid) {
        std::copy(reflection, reflection + inst->order, inst->reflection);
        inst->energy = mean;
    } else {
        for (int i = 0; i < inst->order; ++i)
            inst->reflection[i] = static_cast<int16_t>(mulQ15(reflection[i], 13107) +
                                                       mulQ15(inst->reflection[i], 19661));
        inst->energy = (inst->energy >> 1) + (inst->energy >> 2) + (mean >> 2);
    }
    inst->energy = std::max<int32_t>(inst->energy, 1);
    const int blockMs = samples * 1000 / inst->sample_rate;
    // Tested before this block is added: with an interval of 100 ms and blocks of 20 ms, four
    // calls after a SID send nothing and the fifth sends.
    if (inst->ms_since_sid <= inst->sid_interval_ms - 1 && !force_sid) {
        inst->ms_since_sid = static_cast<int16_t>(std::min(inst->ms_since_sid + blockMs, 32767));
        return 0;
    }
    int index = 94;  // quieter than the table
    // The table falls with the index, so the first entry below the energy is taken: 1000 lies
    // between 1081 and 859 and gives 61. An energy of 1 is above no entry and keeps 94.
    for (int i = 1; i < 93; ++i) {
        if (inst->energy > cng_level_energy[i]) {
            index = i;
            break;
        }
    }
    sid_out[0] = static_cast<uint8_t>(index);
    for (int i = 0; i < inst->order; ++i)
        sid_out[i + 1] = sidByte(inst->reflection[i], inst->order);
    // The block just described already counts towards the next interval.
    inst->ms_since_sid = static_cast<int16_t>(blockMs);
    *sid_length = inst->order + 1;
    return *sid_length;
}

int WebRtcCng_GetErrorCodeDec(const CngDecInst* instance) {
    // The last error stays until the next Init; later successful calls do not clear it.
    return instance ? instance->error_code : -1;
}

int WebRtcCng_GetErrorCodeEnc(const CngEncInst* instance) {
    return instance ? instance->error_code : -1;
}

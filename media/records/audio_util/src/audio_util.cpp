/*
 * Converts, measures, scales and mixes blocks of samples in caller buffers. Most public functions
 * turn a per-channel count into a number of values, then pick a float or a 16-bit path by the
 * sample type. The hot loops run in two steps: a vector helper handles a leading part and answers
 * how many values it took, and a scalar loop finishes the rest by the same rules. Where no vector
 * code is built, the helpers mostly answer 0 and the scalar loops do everything. Changing a rule
 * in one form therefore means changing it in the others.
 */
#include "media/records/audio_util/audio_util.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "media/media_common/media_debug.h"
#include "media/records/audio_util/audio_sample.h"

namespace {

// A power of two, so scaling a 16-bit value by it is exact in float.
const float S16_TO_FLOAT = 1.0f / 32768.0f;

// Takes 64 bits because callers pass products of a sample and a fixed-point gain, which can exceed
// 32.
int16_t saturateS16(int64_t v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(v);
}

// Integer channel maps of one sample (1 -> n copy, 2 -> 1, 2 -> 3, 3 -> 1, 3 -> 2).
void mapChannelsS16(const int* in, int in_channels, int16_t* out, int out_channels) {
    if (in_channels == 1) {
        for (int c = 0; c < out_channels; ++c) out[c] = static_cast<int16_t>(in[0]);
        return;
    }
    if (in_channels == 2) {
        // Adding 1 before the shift rounds a half upwards: 3 and 4 give 8 >> 1 = 4. The sum is
        // made in int, so two full-scale samples do not overflow.
        int mid = (in[0] + in[1] + 1) >> 1;
        if (out_channels == 1) {
            out[0] = static_cast<int16_t>(mid);
        } else {
            // The only other target here is three channels, because equal counts never reach the
            // map. The outer channels pass through and the new middle one is their mean.
            out[0] = static_cast<int16_t>(in[0]);
            out[1] = static_cast<int16_t>(mid);
            out[2] = static_cast<int16_t>(in[1]);
        }
        return;
    }
    if (out_channels == 1) {
        // Adding 2 before the division rounds a positive sum up: 1, 1 and 2 give 6 / 3 = 2.
        out[0] = static_cast<int16_t>((in[0] + in[1] + in[2] + 2) / 3);
    } else {
        // Each side takes two parts of its own channel and one part of the middle. A middle sample
        // of 300 alone gives 302 / 3 = 100 on both sides; a left sample of 300 alone gives 200 on
        // the left and 0 on the right.
        out[0] = static_cast<int16_t>((2 * in[0] + in[1] + 2) / 3);
        out[1] = static_cast<int16_t>((in[1] + 2 * in[2] + 2) / 3);
    }
}

void mapChannelsFloat(const float* in, int in_channels, float* out, int out_channels) {
    if (in_channels == 1) {
        for (int c = 0; c < out_channels; ++c) out[c] = in[0];
        return;
    }
    if (in_channels == 2) {
        float mid = (in[0] + in[1]) * 0.5f;
        if (out_channels == 1) {
            out[0] = mid;
        } else {
            out[0] = in[0];
            out[1] = mid;
            out[2] = in[1];
        }
        return;
    }
    if (out_channels == 1) {
        // The weights add up to slightly less than 1, so three full-scale inputs give 0.999999 and
        // do not exceed full scale. The two-channel weights below behave alike.
        out[0] = (in[0] + in[1] + in[2]) * 0.333333f;
    } else {
        out[0] = in[0] * 0.666666f + in[1] * 0.333333f;
        out[1] = in[2] * 0.666666f + in[1] * 0.333333f;
    }
}

// Different channel counts: the values are converted first, then mapped.
void convertMappingChannels(const void* source, int source_type, void* destination,
                            int destination_type, int count) {
    int sc = audio_sample_num_channels(source_type);
    int dc = audio_sample_num_channels(destination_type);
    bool source_float = audio_sample_is_float_type(source_type);
    bool destination_float = audio_sample_is_float_type(destination_type);
    // Typed views of the same two buffers; the float flags decide which one of each pair is read
    // or written.
    const float* sf = static_cast<const float*>(source);
    const int16_t* ss = static_cast<const int16_t*>(source);
    float* df = static_cast<float*>(destination);
    int16_t* ds = static_cast<int16_t*>(destination);
    for (int i = 0; i < count; ++i) {
        if (destination_float) {
            // Three entries suffice, as no sample type has more channels. Each sample is gathered
            // here before its output is written, but the loop runs forwards, so a conversion that
            // grows the data must not share a buffer with its source.
            float in[3];
            for (int c = 0; c < sc; ++c) {
                in[c] = source_float ? sf[i * sc + c] : ss[i * sc + c] * S16_TO_FLOAT;
            }
            mapChannelsFloat(in, sc, df + i * dc, dc);
        } else {
            int in[3];
            for (int c = 0; c < sc; ++c) {
                in[c] = source_float ? audio_float_to_s16(sf[i * sc + c]) : ss[i * sc + c];
            }
            mapChannelsS16(in, sc, ds + i * dc, dc);
        }
    }
}

float levelFromMeanSquare(double mean_square) {
    // Written as a negated comparison so that NaN is caught along with zero and negative values
    // before the logarithm.
    if (!(mean_square > 0.0)) return AUDIO_LEVEL_SILENCE;
    // A mean square of 0.25, half of full scale in amplitude, gives 5 x -0.602 = -3.01. An
    // infinite mean square fails the finite test below and reads as silence.
    double level = 5.0 * std::log10(mean_square);
    if (!std::isfinite(level) || level < AUDIO_LEVEL_SILENCE) return AUDIO_LEVEL_SILENCE;
    return static_cast<float>(level);
}

// Vector forms of the float/16-bit conversions: AVX2 where the processor
// has it (chosen once), else SSE2. Each answers how many leading values it
// converted; the caller converts the rest one by one with the same rules
// (limits applied in float, truncation toward zero, NaN gives -32768).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VN_AUDIO_X86_VECTORS 1

// Compiled for AVX2 whatever the rest of the build targets, so it may be called only after
// haveAvx2 has said yes.
__attribute__((target("avx2"))) int floatToS16Avx2(const float* source, int16_t* destination,
                                                   int values) {
    const __m256 scale = _mm256_set1_ps(32768.0f);
    const __m256 low = _mm256_set1_ps(-32768.0f);
    const __m256 high = _mm256_set1_ps(32767.0f);
    int i = 0;
    // Whole groups of 16 only: for 35 values the loop stops at 32 and leaves 3 to the caller.
    for (; i + 16 <= values; i += 16) {
        // maxps answers its second operand for a NaN first one.
        __m256 a = _mm256_min_ps(
            _mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(source + i), scale), low), high);
        __m256 b = _mm256_min_ps(
            _mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(source + i + 8), scale), low), high);
        // The upper limit has to be applied in float beforehand. A value too large for 32 bits
        // converts to the most negative integer, and packing would then turn a loud positive
        // sample into -32768.
        __m256i packed = _mm256_packs_epi32(_mm256_cvttps_epi32(a), _mm256_cvttps_epi32(b));
        // Packing leaves the quarters as a-low, b-low, a-high, b-high; 0xD8 selects quarters 0, 2,
        // 1, 3 and restores the source order.
        packed = _mm256_permute4x64_epi64(packed, 0xD8);  // packs works per 128-bit lane
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), packed);
    }
    return i;
}

__attribute__((target("avx2"))) int s16ToFloatAvx2(const int16_t* source, float* destination,
                                                   int values) {
    const __m256 scale = _mm256_set1_ps(S16_TO_FLOAT);
    int i = 0;
    for (; i + 16 <= values; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 8));
        _mm256_storeu_ps(destination + i,
                         _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(a)), scale));
        _mm256_storeu_ps(destination + i + 8,
                         _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(b)), scale));
    }
    return i;
}

int floatToS16Sse2(const float* source, int16_t* destination, int values) {
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 low = _mm_set1_ps(-32768.0f);
    const __m128 high = _mm_set1_ps(32767.0f);
    int i = 0;
    for (; i + 8 <= values; i += 8) {
        __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(source + i), scale), low), high);
        __m128 b =
            _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(source + i + 4), scale), low), high);
        __m128i packed = _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), packed);
    }
    return i;
}

int s16ToFloatSse2(const int16_t* source, float* destination, int values) {
    const __m128 scale = _mm_set1_ps(S16_TO_FLOAT);
    int i = 0;
    for (; i + 8 <= values; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        // SSE2 has no direct sign extension from 16 to 32 bits. Pairing each value with itself
        // puts it in the upper half, and the arithmetic shift brings it down with its sign: -2
        // becomes 0xFFFEFFFE, then 0xFFFFFFFE, which is -2 again.
        __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(destination + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(destination + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
    }
    return i;
}

// Asks the processor once; later calls read the stored answer.
bool haveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

// The two forms may take different amounts of the same block: of 12 values AVX2 takes none and
// SSE2 takes 8. The results agree all the same, because the caller's loop follows the same rules.
int floatToS16Vector(const float* source, int16_t* destination, int values) {
    return haveAvx2() ? floatToS16Avx2(source, destination, values)
                      : floatToS16Sse2(source, destination, values);
}

int s16ToFloatVector(const int16_t* source, float* destination, int values) {
    return haveAvx2() ? s16ToFloatAvx2(source, destination, values)
                      : s16ToFloatSse2(source, destination, values);
}

// destination += source, 8 values at a time (the sums of the scalar loop).
int addFloatVector(float* destination, const float* source, int values) {
    int i = 0;
    for (; i + 8 <= values; i += 8) {
        __m128 a = _mm_add_ps(_mm_loadu_ps(destination + i), _mm_loadu_ps(source + i));
        __m128 b = _mm_add_ps(_mm_loadu_ps(destination + i + 4), _mm_loadu_ps(source + i + 4));
        _mm_storeu_ps(destination + i, a);
        _mm_storeu_ps(destination + i + 4, b);
    }
    return i;
}

// destination = the sum of the sources in their order, 16 values at a time
// (each value's sums in the same order as the scalar loop).
__attribute__((target("avx2"))) int sumFloatAvx2(float* destination, const float* const* sources,
                                                 int count, int values) {
    int i = 0;
    for (; i + 16 <= values; i += 16) {
        // Reads the first source without a check, so count must be at least 1. All sources of a
        // block are loaded before anything is stored, which lets the destination be the first
        // source.
        __m256 a = _mm256_loadu_ps(sources[0] + i);
        __m256 b = _mm256_loadu_ps(sources[0] + i + 8);
        for (int k = 1; k < count; ++k) {
            a = _mm256_add_ps(a, _mm256_loadu_ps(sources[k] + i));
            b = _mm256_add_ps(b, _mm256_loadu_ps(sources[k] + i + 8));
        }
        _mm256_storeu_ps(destination + i, a);
        _mm256_storeu_ps(destination + i + 8, b);
    }
    return i;
}

// destination = the sum of the sources in their order, 8 values at a time.
int sumFloatVector(float* destination, const float* const* sources, int count, int values) {
    // The AVX2 part takes groups of 16 and the loop below one more group of 8 if it fits. For 30
    // values that is 16, then 24, leaving 6 for the scalar loop.
    int i = haveAvx2() ? sumFloatAvx2(destination, sources, count, values) : 0;
    for (; i + 8 <= values; i += 8) {
        __m128 a = _mm_loadu_ps(sources[0] + i);
        __m128 b = _mm_loadu_ps(sources[0] + i + 4);
        for (int k = 1; k < count; ++k) {
            a = _mm_add_ps(a, _mm_loadu_ps(sources[k] + i));
            b = _mm_add_ps(b, _mm_loadu_ps(sources[k] + i + 4));
        }
        _mm_storeu_ps(destination + i, a);
        _mm_storeu_ps(destination + i + 4, b);
    }
    return i;
}

// The sum of (v >> 3)^2 over the leading multiple of 8 values; integer sums
// are exact in any order, so this equals the scalar loop.
int64_t sumSquaresS16Vector(const int16_t* samples, int values) {
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int i = 0; i + 8 <= values; i += 8) {
        __m128i v =
            _mm_srai_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i)), 3);
        __m128i squares = _mm_madd_epi16(v, v);  // each at most 2 x 4096^2
        // Interleaving with zero widens the 32-bit pair sums to 64 bits. This is valid because
        // sums of squares are not negative, and it keeps the total from overflowing on long
        // blocks.
        sum = _mm_add_epi64(sum, _mm_unpacklo_epi32(squares, zero));
        sum = _mm_add_epi64(sum, _mm_unpackhi_epi32(squares, zero));
    }
    int64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), sum);
    return lanes[0] + lanes[1];
}

// The sum of v^2 over the leading multiple of 8 values, and whether any of
// them has v^2 >= 2 (|v| >= 2); answers how many values it took. Integer
// sums: equal to the scalar loop's.
int sumSquaresLoudS16Vector(const int16_t* samples, int values, int64_t* sum, bool* loud) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi16(1);
    const __m128i minus_one = _mm_set1_epi16(-1);
    __m128i total = zero;
    __m128i any = zero;
    int i = 0;
    for (; i + 8 <= values; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + i));
        // Pairs of squares reach 2^31 only for two -32768: unsigned, they fit.
        __m128i squares = _mm_madd_epi16(v, v);
        total = _mm_add_epi64(total, _mm_unpacklo_epi32(squares, zero));
        total = _mm_add_epi64(total, _mm_unpackhi_epi32(squares, zero));
        // Compares the samples themselves and keeps every hit in one mask, so a single loud value
        // anywhere leaves a bit set. The test is v > 1 or v < -1, which matches v x v >= 2 in the
        // scalar loop.
        any =
            _mm_or_si128(any, _mm_or_si128(_mm_cmpgt_epi16(v, one), _mm_cmplt_epi16(v, minus_one)));
    }
    int64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), total);
    *sum = lanes[0] + lanes[1];
    *loud = _mm_movemask_epi8(any) != 0;
    return i;
}

// Squares of float values summed in double, four running sums; answers how
// many leading values it took.
int sumSquaresFloatVector(const float* samples, int values, double* sum) {
    __m128d s0 = _mm_setzero_pd(), s1 = _mm_setzero_pd();
    __m128d s2 = _mm_setzero_pd(), s3 = _mm_setzero_pd();
    int i = 0;
    for (; i + 8 <= values; i += 8) {
        __m128 a = _mm_loadu_ps(samples + i);
        __m128 b = _mm_loadu_ps(samples + i + 4);
        // Only two doubles fit in a register, so each group of four floats is split: the
        // conversion takes the lower two, and movehl first brings the upper two down.
        __m128d a0 = _mm_cvtps_pd(a), a1 = _mm_cvtps_pd(_mm_movehl_ps(a, a));
        __m128d b0 = _mm_cvtps_pd(b), b1 = _mm_cvtps_pd(_mm_movehl_ps(b, b));
        s0 = _mm_add_pd(s0, _mm_mul_pd(a0, a0));
        s1 = _mm_add_pd(s1, _mm_mul_pd(a1, a1));
        s2 = _mm_add_pd(s2, _mm_mul_pd(b0, b0));
        s3 = _mm_add_pd(s3, _mm_mul_pd(b1, b1));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, _mm_add_pd(_mm_add_pd(s0, s1), _mm_add_pd(s2, s3)));
    *sum = lanes[0] + lanes[1];
    return i;
}
#else
// Answering 0 leaves every value to the caller's scalar loop.
int addFloatVector(float*, const float*, int) {
    return 0;
}
int sumFloatVector(float*, const float* const*, int, int) {
    return 0;
}
// Unlike its neighbours this does the whole job, since audio_level_db has no scalar loop of its
// own. It drops the same three low bits as the vector form, so both give the same level.
int64_t sumSquaresS16Vector(const int16_t* samples, int values) {
    int64_t sum = 0;
    for (int i = 0; i + 8 <= values; i += 8) {
        for (int k = i; k < i + 8; ++k) {
            int64_t v = samples[k] >> 3;
            sum += v * v;
        }
    }
    return sum;
}
// The sum must be set even though no value is taken, because the caller goes on adding to it.
int sumSquaresFloatVector(const float*, int, double* sum) {
    *sum = 0.0;
    return 0;
}
int sumSquaresLoudS16Vector(const int16_t*, int, int64_t* sum, bool* loud) {
    *sum = 0;
    *loud = false;
    return 0;
}
int floatToS16Vector(const float*, int16_t*, int) {
    return 0;
}
int s16ToFloatVector(const int16_t*, float*, int) {
    return 0;
}
#endif

}  // namespace

// --- conversions ---------------------------------------------------------------

int16_t audio_float_to_s16(float value) {
    // Limited in float first (NaN gives -32768), as the vector form does.
    float scaled = std::fmin(std::fmax(value * 32768.0f, -32768.0f), 32767.0f);
    // The cast drops the fraction: 0.5 gives 16384, while 1.0 would be 32768 and is limited to
    // 32767 above.
    return static_cast<int16_t>(scaled);
}

void audio_float_to_s16_buffer(const float* source, int16_t* destination, int values) {
    int i = floatToS16Vector(source, destination, values);
    for (; i < values; ++i) destination[i] = audio_float_to_s16(source[i]);
}

void audio_float_to_s16_ramp(const float* source, int16_t* destination, int values,
                             float start_gain, float end_gain) {
    // Also keeps the division below from dividing by zero.
    if (values <= 0) return;
    float step = (end_gain - start_gain) / static_cast<float>(values);
    for (int i = 0; i < values; ++i) {
        // The gain is computed from i each time, so rounding does not build up. It stops one step
        // short of end_gain: 0 to 1 over four values uses 0, 0.25, 0.5 and 0.75, and a next block
        // starting at 1 continues the line.
        destination[i] =
            audio_float_to_s16(source[i] * (start_gain + step * static_cast<float>(i)));
    }
}

void audio_s16_to_float(const int16_t* source, float* destination, int values) {
    int i = s16ToFloatVector(source, destination, values);
    for (; i < values; ++i) destination[i] = source[i] * S16_TO_FLOAT;
}

void audio_s16_stereo_to_float_mono(const int16_t* source, float* destination, int count) {
    for (int i = 0; i < count; ++i) {
        // The halving is done in integers and drops the half: 3 and 4 give 3 before scaling. The
        // general stereo to mono conversion into float keeps it, so the two can differ by half a
        // 16-bit step.
        destination[i] = ((source[2 * i] + source[2 * i + 1]) / 2) * S16_TO_FLOAT;
    }
}

void audio_float_clear(float* buffer, int values) {
    // A negative count would become a huge size once cast, hence the check.
    if (values > 0) memset(buffer, 0, sizeof(float) * static_cast<size_t>(values));
}

void audio_s16_mono_to_stereo_pan(int16_t* buffer, int count, int pan) {
    // Maps pan to a right-hand weight of 0 to 255, with the left side getting the remainder. Pan
    // 50 gives 150 x 255 / 200 = 191, so right is scaled by 191/256 and left by 64/256.
    int c = (pan + 100) * 255 / 200;
    // Runs backwards because sample i lands at 2i and 2i + 1; going forwards would overwrite
    // samples not yet read.
    for (int i = count - 1; i >= 0; --i) {
        int s = buffer[i];
        // Centre is a case of its own: both sides keep the full level, where the weights below
        // would roughly halve them.
        if (pan == 0) {
            buffer[2 * i] = buffer[2 * i + 1] = static_cast<int16_t>(s);
        } else {
            buffer[2 * i] = static_cast<int16_t>((s * (255 - c)) >> 8);
            buffer[2 * i + 1] = static_cast<int16_t>((s * c) >> 8);
        }
    }
}

void audio_convert_samples(const void* source, int source_type, void* destination,
                           int destination_type, int count) {
    vn_media_assert(audio_sample_type_valid(source_type), "audio_sample_type_valid(src_type)");
    vn_media_assert(audio_sample_type_valid(destination_type),
                    "audio_sample_type_valid(dest_type)");
    // Comes after the type checks, so an invalid type is fatal even for an empty block.
    if (count <= 0) return;
    size_t destination_bytes =
        static_cast<size_t>(count) * static_cast<size_t>(audio_sample_bytes(destination_type));
    if (source_type == destination_type) {
        // Equal types may overlap, which memmove allows.
        memmove(destination, source, destination_bytes);
        return;
    }
    if (source_type == AS_BYTES || destination_type == AS_BYTES) {
        memset(destination, 0, destination_bytes);
        return;
    }
    int channels = audio_sample_num_channels(source_type);
    // Byte data and equal types have already returned. With equal channel counts, one side must
    // therefore be float and the other 16-bit, and the source type alone decides the direction.
    if (channels != audio_sample_num_channels(destination_type)) {
        convertMappingChannels(source, source_type, destination, destination_type, count);
    } else if (audio_sample_is_float_type(source_type)) {
        audio_float_to_s16_buffer(static_cast<const float*>(source),
                                  static_cast<int16_t*>(destination), count * channels);
    } else {
        audio_s16_to_float(static_cast<const int16_t*>(source), static_cast<float*>(destination),
                           count * channels);
    }
}

// --- measures ------------------------------------------------------------------

float audio_level_db(const int16_t* samples, int values) {
    if (!samples || values < 8) return AUDIO_LEVEL_SILENCE;
    // Rounds down to a multiple of 8, so 163 values are measured over the first 160, and the mean
    // is taken over that number too.
    int n = values & ~7;
    int64_t sum = sumSquaresS16Vector(samples, n);
    // Dropping three bits divided each square by 64 and the division by 4 makes that 256. Full
    // scale squared is 2^30, and 2^30 / 256 = 4194304, so a block of -32768 gives a mean square of
    // 1 and level 0.
    double mean_square = static_cast<double>(sum / 4) * (1.0 / 4194304.0) / n;
    float level = levelFromMeanSquare(mean_square);
    return level > 0.0f ? 0.0f : level;
}

float audio_level_float(const float* samples, int values) {
    if (!samples || values <= 0) return AUDIO_LEVEL_SILENCE;
    double sum = 0.0;
    // The loop starts where the vector part stopped and adds to its sum. Float samples may exceed
    // 1.0, so this level can rise above 0: a constant 2.0 gives about 3.01.
    for (int i = sumSquaresFloatVector(samples, values, &sum); i < values; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return levelFromMeanSquare(sum / values);
}

float audio_level(const void* samples, int type, int count) {
    vn_media_assert(audio_sample_type_valid(type), "audio_sample_type_valid(sample_type)");
    // The count is per channel, while the measuring functions take single values over all
    // channels.
    int values = count * audio_sample_num_channels(type);
    if (audio_sample_is_s16_type(type)) {
        return audio_level_db(static_cast<const int16_t*>(samples), values);
    }
    if (audio_sample_is_float_type(type)) {
        return audio_level_float(static_cast<const float*>(samples), values);
    }
    return AUDIO_LEVEL_SILENCE;  // coded bytes have no level
}

float audio_peak(const void* samples, int type, int count) {
    vn_media_assert(audio_sample_type_valid(type), "audio_sample_type_valid(sample_type)");
    int values = count * audio_sample_num_channels(type);
    if (!samples || values <= 0) return 0.0f;
    if (audio_sample_is_float_type(type)) {
        const float* f = static_cast<const float*>(samples);
        float peak = 0.0f;
        // fmax returns the other operand when one is NaN, so NaN samples do not affect the peak.
        for (int i = 0; i < values; ++i) peak = std::fmax(peak, std::fabs(f[i]));
        return peak;
    }
    if (!audio_sample_is_s16_type(type)) return 0.0f;
    const int16_t* s = static_cast<const int16_t*>(samples);
    int n = values & ~7;
    int peak = 0;
    // The absolute value is taken in int, where -32768 becomes 32768; the peak can thus reach
    // exactly 1.0.
    for (int i = 0; i < n; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
    return peak * S16_TO_FLOAT;
}

// --- gains and arithmetic ------------------------------------------------------

void audio_scale(void* samples, int type, int count, float gain) {
    vn_media_assert(audio_sample_type_valid(type), "audio_sample_type_valid(sample_type)");
    if (gain == 1.0f || !samples) return;
    int values = count * audio_sample_num_channels(type);
    if (audio_sample_is_float_type(type)) {
        float* f = static_cast<float*>(samples);
        for (int i = 0; i < values; ++i) f[i] *= gain;
    } else if (audio_sample_is_s16_type(type)) {
        int16_t* s = static_cast<int16_t*>(samples);
        // The gain becomes a whole number of 1/1024 steps, so a positive gain below one step
        // silences the block. The shift rounds downwards: -3 at gain 0.5 is -1536 >> 10 = -2.
        int64_t g = static_cast<int64_t>(gain * 1024.0f);
        for (int i = 0; i < values; ++i) s[i] = saturateS16((s[i] * g) >> 10);
    }
}

bool audio_peak_limit(void* samples, int type, int count, float* gain, float limit) {
    float peak = audio_peak(samples, type, count);
    bool lowered = false;
    // A peak of 0.8 with gain 1.5 would reach 1.2; against a limit of 1.0 the gain drops to 1.25.
    // A silent block has peak 0 and, for a limit of 0 or more, skips the division.
    if (peak * *gain > limit) {
        *gain = limit / peak;
        lowered = true;
    }
    // Runs whether or not the gain was lowered. The lowered gain stays in the caller's variable,
    // so later blocks keep it until the caller raises it.
    audio_scale(samples, type, count, *gain);
    return lowered;
}

void audio_ramp(void* samples, int type, int count, float start_gain, float end_gain) {
    int values = count * audio_sample_num_channels(type);
    if (!samples || values <= 0) return;
    if (audio_sample_is_float_type(type)) {
        float* f = static_cast<float*>(samples);
        // The step is spread over all values, so in interleaved data the gain also moves between
        // the channels of one sample.
        float step = (end_gain - start_gain) / static_cast<float>(values);
        for (int i = 0; i < values; ++i) f[i] *= start_gain + step * static_cast<float>(i);
    } else if (audio_sample_is_s16_type(type)) {
        int16_t* s = static_cast<int16_t*>(samples);
        int64_t g = static_cast<int64_t>(start_gain * 65536.0f);
        // Going from 0 to 1 over 160 values gives 65536 / 160 = 409.6, cut to 409, so the last
        // value gets 159 x 409 = 65031, about 0.992.
        int64_t step =
            static_cast<int64_t>((end_gain - start_gain) / static_cast<float>(values) * 65536.0f);
        for (int i = 0; i < values; ++i, g += step) s[i] = saturateS16((s[i] * g) >> 16);
    }
}

void audio_add(void* destination, int destination_type, const void* source, int source_type,
               int count) {
    // Counted from the destination type alone, so the source must have the same number of
    // channels.
    int values = count * audio_sample_num_channels(destination_type);
    if (audio_sample_is_float_type(destination_type)) {
        float* d = static_cast<float*>(destination);
        if (audio_sample_is_float_type(source_type)) {
            const float* s = static_cast<const float*>(source);
            for (int i = addFloatVector(d, s, values); i < values; ++i) d[i] += s[i];
        } else {
            const int16_t* s = static_cast<const int16_t*>(source);
            for (int i = 0; i < values; ++i) d[i] += s[i] * S16_TO_FLOAT;
        }
    } else if (audio_sample_is_s16_type(destination_type) &&
               audio_sample_is_s16_type(source_type)) {
        int16_t* d = static_cast<int16_t*>(destination);
        const int16_t* s = static_cast<const int16_t*>(source);
        // Added in 32 bits, then limited: 30000 + 10000 gives 32767 and does not wrap.
        for (int i = 0; i < values; ++i) d[i] = saturateS16(static_cast<int32_t>(d[i]) + s[i]);
    }
}

void audio_sum_float(float* destination, const float* const* sources, int count, int values) {
    // With no sources the destination is left as it was; it is not cleared.
    if (count < 1 || values <= 0) return;
    for (int i = sumFloatVector(destination, sources, count, values); i < values; ++i) {
        // The sum is built in a local and stored last, so the first source may be the destination
        // here as well.
        float v = sources[0][i];
        for (int k = 1; k < count; ++k) v += sources[k][i];
        destination[i] = v;
    }
}

void audio_subtract(void* destination, const void* source, int type, int count) {
    int values = count * audio_sample_num_channels(type);
    if (audio_sample_is_float_type(type)) {
        float* d = static_cast<float*>(destination);
        const float* s = static_cast<const float*>(source);
        for (int i = 0; i < values; ++i) d[i] -= s[i];
    } else if (audio_sample_is_s16_type(type)) {
        int16_t* d = static_cast<int16_t*>(destination);
        const int16_t* s = static_cast<const int16_t*>(source);
        for (int i = 0; i < values; ++i) {
            // Subtracts as unsigned values and keeps the low 16 bits: -32768 minus 1 gives 32767.
            // This takes back an earlier audio_add exactly only where that addition was not
            // limited.
            d[i] = static_cast<int16_t>(static_cast<uint16_t>(d[i]) - static_cast<uint16_t>(s[i]));
        }
    }
}

// --- signal monitor ------------------------------------------------------------

void audio_signal_monitor_init(audio_signal_monitor* monitor, const char* name) {
    *monitor = audio_signal_monitor{};
    // Only the pointer is kept, so the text must outlive the monitor. Until the first update both
    // dead and alive are false.
    monitor->name = name;
    monitor->threshold_low = 7.5f;
    monitor->threshold_high = 50.0f;
}

void audio_signal_monitor_update(audio_signal_monitor* monitor, const int16_t* samples, int count,
                                 int period_samples) {
    // Integer sums of 16-bit squares stay exact in the double below 2^53.
    int64_t vector_sum = 0;
    bool loud = false;
    // An empty block skips the vector part and the loop below, and so counts as silent.
    int done = count > 0 ? sumSquaresLoudS16Vector(samples, count, &vector_sum, &loud) : 0;
    bool silent = !loud;
    double sum = static_cast<double>(vector_sum);
    for (int i = done; i < count; ++i) {
        int v = samples[i];
        if (v * v >= 2) silent = false;
        sum += static_cast<double>(v) * v;
    }
    // One loud sample restarts the run; dead turns true on the 21st silent block in a row and
    // clears with the next loud one.
    monitor->silent_blocks = silent ? monitor->silent_blocks + 1 : 0;
    monitor->dead = monitor->silent_blocks > 20;
    monitor->alive = !monitor->dead;
    monitor->period_blocks++;
    monitor->period_samples += count;
    monitor->period_sum_squares += static_cast<float>(sum);
    monitor->period_max_block = std::fmax(monitor->period_max_block, static_cast<float>(sum));
    // The period closes only once it is exceeded. With blocks of 160 and a period of 1600 that is
    // the eleventh block, and the RMS is taken over the 1760 samples actually gathered.
    if (monitor->period_samples > period_samples) {
        monitor->last_rms = std::sqrt(monitor->period_sum_squares / monitor->period_samples);
        monitor->period_blocks = 0;
        monitor->period_samples = 0;
        monitor->period_sum_squares = 0.0f;
        // Holds the largest sum of squares of a single block, and covers only the period in
        // progress.
        monitor->period_max_block = 0.0f;
    }
}

// --- decibels ------------------------------------------------------------------

float audio_db_to_amplitude(float db) {
    // 20 dB gives 10 here, while the power form below gives 100.
    return std::pow(10.0f, db * 0.05f);
}
float audio_db_to_power(float db) {
    return std::pow(10.0f, db * 0.1f);
}
// There is no floor as in the level functions: a power of 0 gives minus infinity.
float audio_power_to_db(float power) {
    return 10.0f * std::log10(power);
}

// --- codec preference ----------------------------------------------------------

namespace {

struct CodecScoreRow {
    const char* name;
    int bit_rate;  // 0: any
    float score;
    int codec_class;
};

// The first match wins, so a codec's rows for particular rates must stand before its row for any
// rate. With the "g7221c" row for any rate moved to the front, 48000 would score 6.31 and not
// 6.91.
const CodecScoreRow CODEC_SCORES[20] = {
    {"opus", 0, 8.0f, 2},        {"aac_ld", 0, 7.0f, 1},     {"g7221c", 48000, 6.91f, 1},
    {"g7221c", 32000, 6.69f, 1}, {"g722", 64000, 6.55f, 1},  {"g722", 56000, 6.5f, 1},
    {"isac_swb", 0, 6.48f, 1},   {"g7221", 32000, 6.45f, 1}, {"g7221c", 0, 6.31f, 1},
    {"g7221", 24000, 6.26f, 1},  {"isac_wb", 0, 6.0f, 1},    {"speex_uwb", 0, 5.96f, 2},
    {"g7221", 0, 5.92f, 1},      {"speex_wb", 0, 5.43f, 2},  {"g711a", 0, 4.86f, 1},
    {"g711u", 0, 4.86f, 1},      {"g728", 0, 4.61f, 1},      {"speex_nb", 0, 4.12f, 2},
    {"g729a", 0, 3.99f, 0},      {"g7231", 0, 3.68f, 0},
};

}  // namespace

float audio_codec_required_bandwidth(const char* name, int bit_rate, int class_limit) {
    if (!name) return 0.0f;
    for (const CodecScoreRow& row : CODEC_SCORES) {
        // Names must match exactly, including case.
        if (strcmp(row.name, name) != 0) continue;
        if (row.bit_rate != 0 && row.bit_rate != bit_rate) continue;
        // With a limit of 2 or more only class 2 rows gain the 5 points: "opus" scores 13 while
        // "g722" at 64000 stays at 6.55. Below 2 every row gains them, which leaves their order
        // unchanged.
        bool bonus = class_limit < 2 || row.codec_class == 2;
        return row.score + (bonus ? 5.0f : 0.0f);
    }
    return 0.0f;
}

// The margin keeps small advantages from counting: against 6.55 a score of 8.0 does not exceed
// 8.05, but against 6.45 it passes 7.95.
bool audio_codec_bandwidth_exceeds(float current_score, float new_score) {
    return new_score > current_score + 1.5f;
}

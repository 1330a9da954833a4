/*
 * Recognises keypad tones in 16-bit frames and filters them out again. For detection, samples
 * enter a circular window, a bank of 16 recurrences measures it, level and ratio tests pick a
 * digit, and a timer decides when to report it. For suppression, dtmf_suppress takes the detection
 * that dtmf_detect wrote through its tone argument, so detection has to come first for a frame,
 * while its samples are still unfiltered. The detector and the suppressor share nothing but that
 * number and the constant tables.
 */
#include "media/kernels/ipp/ipp_dtmf_detect.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "common/vn_debugout/vn_debugout.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/records/audioframe/audioframe.h"

namespace {

// The order matters: four low tones, then four high ones. dtmf_detect_block splits the magnitudes
// at index 4, and kDigitCodes and kDigitPairs hold indices into this table.
constexpr double kDtmfFrequencies[8] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
// Row: low frequency index, column: high frequency index - 4.
constexpr int kDigitCodes[4][4] = {{1, 2, 3, 12}, {4, 5, 6, 13}, {7, 8, 9, 14}, {10, 0, 11, 15}};
// The (low, high) frequency indices of each digit code.
constexpr int kDigitPairs[16][2] = {{3, 5}, {0, 4}, {0, 5}, {0, 6}, {1, 4}, {1, 5}, {1, 6}, {2, 4},
                                    {2, 5}, {2, 6}, {3, 4}, {3, 6}, {0, 7}, {1, 7}, {2, 7}, {3, 7}};
constexpr int kReportMs = 40;   // a digit is reported once it has lasted this long
constexpr int kReleaseMs = 30;  // a new press needs this long without detection
// Level-scale units (2 dB each): -15 is -30 dB.
constexpr float kSilentEnergy = -15.0f;

// Gives cycles per sample. The bin is cut to a whole number and half a bin is added: 697 Hz with n
// = 205 at 8000 Hz gives 142885 / 8000 = 17, then 17.5 / 205, which is about 683 Hz.
double binOf(double frequency, int n, int rate) {
    return (static_cast<int>(frequency * n) / rate + 0.5) / n;
}

// |X| of 16 bins in one pass over the samples (single precision, as DTMF
// needs no more): the eight DTMF frequencies and their second harmonics.
// The 16 recurrences are independent: four vectors of four whose latencies
// overlap, so one pass costs about what one bin alone would.
constexpr int kBins = 16;
typedef float Float4 __attribute__((vector_size(16)));

// The recurrence coefficients 2 cos(2 pi k / n) of a window length and
// rate, kept for the last pair used on this thread.
struct GoertzelBins {
    int n = 0;
    int rate = 0;
    Float4 coefficient[kBins / 4];
};

// The reference is to thread-local storage and keeps its values until this thread asks for another
// n or rate. The initial n of 0 matches no real window, so the first call always computes.
const GoertzelBins& binsFor(int n, int rate) {
    thread_local GoertzelBins bins;
    if (bins.n != n || bins.rate != rate) {
        float values[kBins];
        for (int i = 0; i < 8; i++) {
            values[i] = static_cast<float>(2 * cos(2 * M_PI * binOf(kDtmfFrequencies[i], n, rate)));
            values[8 + i] =
                static_cast<float>(2 * cos(2 * M_PI * binOf(2 * kDtmfFrequencies[i], n, rate)));
        }
        // Four floats fill each vector: vectors 0 and 1 hold the tones, 2 and 3 their second
        // harmonics. The output magnitudes keep this order.
        memcpy(bins.coefficient, values, sizeof values);
        bins.n = n;
        bins.rate = rate;
    }
    return bins;
}

// One step of four recurrences: s = x + c s1 - s2, with (x - s2) first as
// it does not wait for the product.
inline void goertzelStep(Float4 x, Float4 c, Float4& s1, Float4& s2) {
    const Float4 s = (x - s2) + c * s1;
    s2 = s1;
    s1 = s;
}

void goertzelMagnitudes(const int16_t* samples, int n, const GoertzelBins& bins, double* out) {
    // Four named vectors so that the compiler keeps every state in registers.
    Float4 s1[4] = {}, s2[4] = {};
    Float4 a0 = s1[0], a1 = s1[1], a2 = s1[2], a3 = s1[3];
    Float4 b0 = s2[0], b1 = s2[1], b2 = s2[2], b3 = s2[3];
    const Float4 c0 = bins.coefficient[0], c1 = bins.coefficient[1], c2 = bins.coefficient[2],
                 c3 = bins.coefficient[3];
    for (int i = 0; i < n; i++) {
        const float v = samples[i];
        const Float4 x = {v, v, v, v};
        goertzelStep(x, c0, a0, b0);
        goertzelStep(x, c1, a1, b1);
        goertzelStep(x, c2, a2, b2);
        goertzelStep(x, c3, a3, b3);
    }
    s1[0] = a0;
    s1[1] = a1;
    s1[2] = a2;
    s1[3] = a3;
    s2[0] = b0;
    s2[1] = b1;
    s2[2] = b2;
    s2[3] = b3;
    float c[kBins], a[kBins], b[kBins];
    memcpy(c, bins.coefficient, sizeof c);
    memcpy(a, s1, sizeof a);
    memcpy(b, s2, sizeof b);
    for (int k = 0; k < kBins; k++) {
        // Squared magnitude from the last two states: s1² + s2² - c·s1·s2. The terms can nearly
        // cancel, so the sum is done in double, and a result rounded below zero becomes 0 instead
        // of reaching sqrt.
        const double power = static_cast<double>(a[k]) * a[k] + static_cast<double>(b[k]) * b[k] -
                             static_cast<double>(c[k]) * a[k] * b[k];
        out[k] = power > 0 ? sqrt(power) : 0;
    }
}

bool inRange(double magnitude, double low, double high) {
    return magnitude > low && magnitude < high;
}

// Every other magnitude of the group at most half its strongest.
bool othersWeak(const double* magnitudes, int strongest) {
    for (int i = 0; i < 4; i++)
        if (i != strongest && magnitudes[i] > magnitudes[strongest] / 2) return false;
    return true;
}

int strongestOf(const double* magnitudes) {
    int best = 0;
    for (int i = 1; i < 4; i++)
        if (magnitudes[i] > magnitudes[best]) best = i;
    return best;
}

}  // namespace

// fill stays below the window length last used, which is at most MAX_DTMF_FRAME_SIZE. reported
// outlives a change of digit; only a long enough gap clears it.
struct dtmf_detector {
    int fill = 0;    // write position in the window
    int digit = -1;  // current state
    int duration_ms = 0;
    bool reported = false;
    int16_t window[MAX_DTMF_FRAME_SIZE] = {};
};

int dtmf_detect_block(const int16_t* samples, int n, int rate) {
    if (!samples || n <= 0 || rate <= 0) return -1;
    // About 5.01 * 32767, or 164,000. Magnitudes are not divided by n, so the same tone measures
    // higher in a longer window.
    static const double lower = pow(10.0, 0.7) * 32767;
    constexpr double upper = 1000.0 * 32767;
    double magnitudes[kBins];
    goertzelMagnitudes(samples, n, binsFor(n, rate), magnitudes);
    const double* low = magnitudes;
    const double* high = magnitudes + 4;
    const double* harmonics = magnitudes + 8;
    bool anyInRange = false;
    // An early way out that looks at the low group only; the strongest of both groups is checked
    // against the limits further down.
    for (int i = 0; i < 4; i++) anyInRange = anyInRange || inRange(low[i], lower, upper);
    if (!anyInRange) return -1;
    const int lo = strongestOf(low);
    const int hi = strongestOf(high);
    // A zero in the high group would make the logarithm below minus infinity, which cannot be
    // converted to int.
    if (low[lo] <= 0 || high[hi] <= 0) return -1;
    // The cast drops the fraction, so the limit of 4 really lies just under 5: a magnitude ratio
    // of 3 gives 4.77, cut to 4, and passes; 3.2 gives 5.05 and fails.
    const int twist = static_cast<int>(10 * log10(high[hi] / low[lo]));
    if (twist > 4 || twist < -4) return -1;
    if (low[lo] < lower || low[lo] > upper || high[hi] < lower || high[hi] > upper) return -1;
    if (!othersWeak(low, lo) || !othersWeak(high, hi)) return -1;
    // A pure tone has little second harmonic, while voiced speech usually has a strong one, so
    // each tone must exceed twice its own harmonic.
    if (low[lo] <= 2 * harmonics[lo] || high[hi] <= 2 * harmonics[4 + hi]) return -1;
    // Example: 770 Hz and 1336 Hz give lo = 1 and hi = 1, which is digit 5.
    return kDigitCodes[lo][hi];
}

dtmf_detector* dtmf_detector_create() {
    // Zero-filling alone would leave digit at 0, a valid code; the placement new sets it to -1.
    void* block = ipp_calloc(sizeof(dtmf_detector), "ipp dtmf detector");
    return block ? new (block) dtmf_detector : nullptr;
}

void dtmf_detector_destroy(dtmf_detector* detector) {
    if (!detector) return;
    detector->~dtmf_detector();
    ipp_free(detector);
}

namespace {

// Writes a piece (at most the window's size) and analyses the latest n samples.
int analysePiece(dtmf_detector* d, const int16_t* samples, int count, int n, int rate) {
    for (int i = 0; i < count; i++) {
        d->window[d->fill] = samples[i];
        // After a drop in rate, fill may lie beyond the new n. The first write is still inside the
        // array, and this test then wraps it to 0.
        if (++d->fill >= n) d->fill = 0;
    }
    int16_t ordered[MAX_DTMF_FRAME_SIZE];
    // fill now points at the oldest sample, so the tail is copied before the head. With n = 205
    // and 160 samples written from 0, entries 160 to 204 come first, then 0 to 159.
    memcpy(ordered, d->window + d->fill, (n - d->fill) * sizeof(int16_t));
    memcpy(ordered + (n - d->fill), d->window, d->fill * sizeof(int16_t));
    return dtmf_detect_block(ordered, n, rate);
}

// Steps the digit timing by one piece's detection; the digit newly reported or -1.
int stepTiming(dtmf_detector* d, int detection, int ms) {
    // With 20 ms frames, the first detection sets 20 and the second reaches 40, which reports the
    // digit.
    if (detection == d->digit) {
        d->duration_ms += ms;
    } else {
        d->digit = detection;
        d->duration_ms = ms;
    }
    int reported = -1;
    if (d->digit != -1 && d->duration_ms >= kReportMs && !d->reported) {
        d->reported = true;
        reported = d->digit;
    }
    // Dropouts shorter than kReleaseMs leave reported set, so a press with a brief gap is not
    // reported twice. A different digit following without such a gap is not reported either.
    if (d->digit == -1 && d->duration_ms >= kReleaseMs) d->reported = false;
    return reported;
}

}  // namespace

int dtmf_detect(dtmf_detector* d, const audioframe* frame, int* tone) {
    int detection = -1;
    if (tone) *tone = -1;
    if (!d || !frame || frame->sample_type != AS_S16 || frame->num_samples <= 0) return -1;
    const int rate = static_cast<int>(frame->metadata.sample_rate);
    if (rate < 4000) return -1;
    vn_debugout_write("dtmf_detect", static_cast<uint32_t>(frame->num_samples),
                      static_cast<uint32_t>(rate), 0, 0);
    // A concealed frame moves neither window nor timer. It repeats the current digit so that the
    // suppressor carries on through the loss.
    if (frame->metadata.fill == AUDIOFRAME_FILL_CONCEALED) {
        if (tone) *tone = d->digit;
        return -1;
    }
    if ((frame->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET) &&
        frame->metadata.energy < kSilentEnergy) {
        d->fill = 0;
        return stepTiming(d, -1, static_cast<int>(frame->num_samples * 1000LL / rate));
    }
    // Whole multiples of 8000 Hz count: 8000 gives 205 samples, 16000 gives 410, 48000 gives 1230.
    // Rates below 8000 give 0 and are refused.
    const int n = std::min(rate / 8000 * 205, MAX_DTMF_FRAME_SIZE);
    if (n <= 0) return -1;
    const auto* samples = static_cast<const int16_t*>(frame->data);
    int reported = -1;
    // Frames over the window's size (30 ms and more at 48 kHz) go in pieces.
    for (int at = 0; at < frame->num_samples; at += MAX_DTMF_FRAME_SIZE) {
        // 1440 samples at 48 kHz become pieces of 1250 and 190, timed as 26 and 3 ms. The tone
        // output takes the last piece's detection.
        const int count = std::min(MAX_DTMF_FRAME_SIZE, frame->num_samples - at);
        detection = analysePiece(d, samples + at, count, n, rate);
        const int digit = stepTiming(d, detection, static_cast<int>(count * 1000LL / rate));
        if (digit != -1) reported = digit;
    }
    if (reported != -1)
        vn_debugout_write("dtmf detect ok", static_cast<uint32_t>(reported), 0, 0, 0);
    if (tone) *tone = detection;
    return reported;
}

// --- suppressor ---------------------------------------------------------------

bool dtmf_notch_coefficients(double frequency, int rate, float out[6]) {
    if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return false;
    // Sets the notch width to half the frequency, 385 Hz for 770 Hz. With b1 = -2·b0·cos(w) the
    // gain is zero at the frequency itself, and it is 1 at 0 Hz and at half the rate.
    const double t = tan(M_PI * (frequency / 2) / rate);
    const double a2 = (1 - t) / (1 + t);
    const double b0 = (1 + a2) / 2;
    const double b1 = -(1 + a2) * cos(2 * M_PI * frequency / rate);
    const double values[6] = {b0, b1, b0, 1.0, b1, a2};
    for (int i = 0; i < 6; i++) out[i] = static_cast<float>(values[i]);
    return true;
}

namespace {

struct NotchFilter {
    bool exists = false;
    float c[6] = {};
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// The history carries over from frame to frame, so a tone is filtered without a break. It keeps
// the unclipped output; only the stored sample is limited to 16 bits. c[3] is 1 and needs no
// division.
void runNotch(NotchFilter& f, int16_t* samples, int count) {
    for (int i = 0; i < count; i++) {
        const float x = samples[i];
        const float y = f.c[0] * x + f.c[1] * f.x1 + f.c[2] * f.x2 - f.c[4] * f.y1 - f.c[5] * f.y2;
        f.x2 = f.x1;
        f.x1 = x;
        f.y2 = f.y1;
        f.y1 = y;
        samples[i] = static_cast<int16_t>(std::clamp(lrintf(y), -32768L, 32767L));
    }
}

// Median over a centred mask (odd), the frame's edge samples repeated.
void medianFilter(int16_t* samples, int count, int mask) {
    if (mask < 3 || count <= 0) return;
    const int half = mask / 2;
    // Medians must come from unfiltered neighbours, hence the copy. Without memory the samples
    // stay as they are.
    int16_t* copy = static_cast<int16_t*>(ipp_malloc(count * sizeof(int16_t), "ipp dtmf median"));
    if (!copy) return;
    memcpy(copy, samples, count * sizeof(int16_t));
    int16_t window[MAX_DTMF_FRAME_SIZE];
    for (int i = 0; i < count; i++) {
        // At the first sample the mask holds half + 1 copies of it, a majority, so it comes out
        // unchanged; the same goes for the last.
        for (int k = -half; k <= half; k++)
            window[k + half] = copy[std::clamp(i + k, 0, count - 1)];
        std::nth_element(window, window + half, window + mask);
        samples[i] = window[half];
    }
    ipp_free(copy);
}

// About 3 ms, made odd so that there is a middle sample: 8000 Hz gives 24, then 23. Very low rates
// give less than 3, which medianFilter ignores.
int medianMask(int rate) {
    int mask = static_cast<int>(0.003 * rate);
    if (mask % 2 == 0) mask--;
    return std::min(mask, MAX_DTMF_FRAME_SIZE - 1);
}

bool suppressible(const audioframe* frame) {
    return frame && frame->sample_type == AS_S16 && frame->num_samples > 0;
}

}  // namespace

struct dtmf_suppressor {
    NotchFilter filters[2];  // low and high tone
    int filter_digit = -1;
    int last_digit = -1;
    audioframe* previous = nullptr;  // a held reference
};

dtmf_suppressor* dtmf_suppressor_create() {
    void* block = ipp_calloc(sizeof(dtmf_suppressor), "ipp dtmf suppressor");
    return block ? new (block) dtmf_suppressor : nullptr;
}

void dtmf_suppressor_destroy(dtmf_suppressor* suppressor) {
    if (!suppressor) return;
    // The struct's destructor does not release the held frame, so this has to come first.
    audioframe_release_ref(&suppressor->previous);
    suppressor->~dtmf_suppressor();
    ipp_free(suppressor);
}

void dtmf_suppress(dtmf_suppressor* s, audioframe* frame, int tone) {
    if (!s || (tone == -1 && s->last_digit == -1) || !suppressible(frame)) return;
    if (tone < -1 || tone > 15) return;
    const int rate = static_cast<int>(frame->metadata.sample_rate);
    const bool rateChanged =
        !s->previous || s->previous->metadata.sample_rate != frame->metadata.sample_rate;
    // The filters are rebuilt, with cleared history, for a new digit or rate. When the tone ends
    // at an unchanged rate they stay, so the closing frame is still notched.
    if ((tone != -1 && tone != s->filter_digit) || rateChanged) {
        s->filters[0] = NotchFilter();
        s->filters[1] = NotchFilter();
        s->filter_digit = -1;
        if (tone != -1) {
            for (int k = 0; k < 2; k++) {
                NotchFilter& f = s->filters[k];
                // At a rate without coefficients, exists stays false: no notch runs, but the
                // median filter still does.
                f.exists =
                    dtmf_notch_coefficients(kDtmfFrequencies[kDigitPairs[tone][k]], rate, f.c);
            }
            s->filter_digit = tone;
        }
    }
    auto* samples = static_cast<int16_t*>(frame->data);
    for (NotchFilter& f : s->filters)
        if (f.exists) runNotch(f, samples, frame->num_samples);
    const bool starts = s->last_digit == -1;
    const bool ends = tone == -1;
    if (starts || ends) {
        const int mask = medianMask(rate);
        medianFilter(samples, frame->num_samples, mask);
        // The end of a tone also smooths the frame before it, in place, which is why a reference
        // to that frame is held between calls.
        if (ends && suppressible(s->previous))
            medianFilter(static_cast<int16_t*>(s->previous->data), s->previous->num_samples, mask);
    }
    // The old reference is released before the pointer is overwritten, or it would leak.
    audioframe_release_ref(&s->previous);
    s->previous = audioframe_addref(frame);
    s->last_digit = tone;
}

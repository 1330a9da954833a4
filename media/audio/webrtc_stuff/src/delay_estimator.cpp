/*
 * Measures the delay from playout to capture by playing five short tones and listening for them.
 * Starting a test only arms it: the render calls then replace the playout blocks, start each tone
 * at its set block and advance the test's sample position. Capture calls compare each recorded
 * block with the tones and stamp the loudest match with that position. After 120 rendered blocks
 * the render side works out the five delays and keeps their median. Both sides share one lock.
 */
#include "media/audio/webrtc_stuff/delay_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "media/media_common/media_util.h"
#include "platform/annotations/annotated_mutex.h"

namespace {

constexpr int kRate = 32000;
constexpr int kStep = kRate / 100;  // one block
constexpr int kToneSamples = 1280;  // 40 ms
constexpr int kTestBlocks = 120;
constexpr int kToneHz[DELAY_ESTIMATOR_TONES] = {900, 1650, 700, 3000, 430};
// At 320 samples a block a tone lasts four blocks, so each one ends before the next begins. The
// last ends at block 54, which leaves 66 blocks for it to come back.
constexpr int kToneStartBlock[DELAY_ESTIMATOR_TONES] = {10, 15, 20, 30, 50};

struct Tone {
    float magnitude_sum = 0.0f;
    uint32_t magnitude_count = 0;
    int32_t play_position = 0;  // samples of the tone played
    int32_t play_start = 0;     // the test's sample position at its start
    bool listening = false;
    bool playing = false;
    uint32_t history = 0;  // detections, newest in bit 0
    float delay_ms = 0.0f;
    float peak_magnitude = 0.0f;
    uint32_t history_at_peak = 0;
    int32_t position_at_peak = 0;
    int16_t sine[kToneSamples];
    int16_t cosine[kToneSamples];
};

int16_t tableSample(double value) {
    // The factor puts the peaks near half of the 16-bit range.
    return static_cast<int16_t>(std::clamp(static_cast<int>(value * 16000.0), -32768, 32767));
}

// Sum of (a >> 3) x (b >> 3) over count samples, divided by count.
int64_t correlate(const int16_t* a, const int16_t* b, int count) {
    int64_t sum = 0;
    for (int i = 0; i < count; i++) sum += int64_t{a[i] >> 3} * (b[i] >> 3);
    return count > 0 ? sum / count : 0;
}

// The block the tone came back in first: from the loudest block walk back
// over the detections just before it, then take off the device's two blocks.
float toneDelayMs(const Tone& t) {
    int32_t position = t.position_at_peak;
    uint32_t history = t.history_at_peak;
    // With a start at 3200, a peak at 5440 and two detections in the low bits, the position goes
    // back to 4800. Taking off 640 and 3200 leaves 960 samples, or 30 ms. Zeros shift in from the
    // top, so the loop ends after at most 32 steps.
    while (history & 1u) {
        history >>= 1;
        position -= kStep;
    }
    const int32_t samples = position - 2 * kStep - t.play_start;
    return static_cast<float>(samples) / kRate * 1000.0f;
}

}  // namespace

struct delay_estimator {
    VnStdMutex lock;
    uint32_t render_count VN_GUARDED_BY(lock) = 0;
    uint32_t capture_count VN_GUARDED_BY(lock) = 0;
    // Only the render side advances this. Capture reads it to stamp peaks, so delays are measured
    // on the playout timeline.
    int32_t sample_position VN_GUARDED_BY(lock) = 0;
    int32_t block_number VN_GUARDED_BY(lock) = -1;  // -1: idle
    float last_delay VN_GUARDED_BY(lock) = 0.0f;
    float delay_sum VN_GUARDED_BY(lock) = 0.0f;
    float min_delay VN_GUARDED_BY(lock) = 0.0f;
    float max_delay VN_GUARDED_BY(lock) = 0.0f;
    uint32_t tests VN_GUARDED_BY(lock) = 0;
    Tone tones[DELAY_ESTIMATOR_TONES] VN_GUARDED_BY(lock);

    void resetTones() VN_REQUIRES(lock);
    void finishTest() VN_REQUIRES(lock);
};

// Clears what a test gathers but keeps the sine and cosine tables, which are built once at
// creation, and delay_ms, which holds the last result until the next test finishes.
void delay_estimator::resetTones() {
    for (Tone& t : tones) {
        t.magnitude_sum = 0.0f;
        t.magnitude_count = 0;
        t.play_position = 0;
        t.play_start = 0;
        t.listening = true;
        t.playing = false;
        t.history = 0;
        t.peak_magnitude = 0.0f;
        t.history_at_peak = 0;
        t.position_at_peak = 0;
    }
}

void delay_estimator::finishTest() {
    float delays[DELAY_ESTIMATOR_TONES];
    for (int k = 0; k < DELAY_ESTIMATOR_TONES; k++) {
        Tone& t = tones[k];
        t.delay_ms = toneDelayMs(t);
        delays[k] = t.delay_ms;
        printf("delay estimator: tone %d detected; %d %d delay %f ms\n", k, t.position_at_peak,
               t.play_start, static_cast<double>(t.delay_ms));
    }
    sample_position = 0;
    block_number = -1;
    // Sorts a copy, so each tone keeps its own delay. The median of five stays within the range of
    // the other values when one or two tones give stray results.
    std::sort(delays, delays + DELAY_ESTIMATOR_TONES);
    last_delay = delays[DELAY_ESTIMATOR_TONES / 2];
    // The first test sets both limits, since the initial 0 would otherwise remain the minimum for
    // positive delays. The test count therefore goes up only after these checks.
    if (tests == 0 || last_delay < min_delay) min_delay = last_delay;
    if (tests == 0 || last_delay > max_delay) max_delay = last_delay;
    delay_sum += last_delay;
    tests++;
}

delay_estimator* delay_estimator_create() {
    std::unique_ptr<delay_estimator> e(new (std::nothrow) delay_estimator);
    if (!e) return nullptr;
    VnStdLock hold(e->lock);
    for (int k = 0; k < DELAY_ESTIMATOR_TONES; k++) {
        for (int j = 0; j < kToneSamples; j++) {
            const double phase = 2.0 * M_PI * kToneHz[k] * j / kRate;
            e->tones[k].sine[j] = tableSample(std::sin(phase));
            e->tones[k].cosine[j] = tableSample(std::cos(phase));
        }
    }
    return e.release();
}

void delay_estimator_destroy(delay_estimator* estimator) {
    delete estimator;
}

void delay_estimator_start(delay_estimator* estimator) {
    if (!estimator) return;
    VnStdLock hold(estimator->lock);
    // Calling this during a test begins it again. The tones are cleared by the first render call,
    // which finds block 0; earlier results stay in the totals.
    estimator->block_number = 0;
    estimator->sample_position = 0;
}

void delay_estimator_render(delay_estimator* e, int16_t* block, int count) {
    if (!e || !block || count <= 0) return;
    VnStdLock hold(e->lock);
    e->render_count++;
    // When idle, the caller's block passes through unchanged.
    if (e->block_number < 0) return;
    if (e->block_number == 0) e->resetTones();
    for (int k = 0; k < DELAY_ESTIMATOR_TONES; k++) {
        if (e->block_number != kToneStartBlock[k]) continue;
        e->tones[k].playing = true;
        e->tones[k].play_position = 0;
        e->tones[k].play_start = e->sample_position;
    }
    std::fill(block, block + count, int16_t{0});
    for (Tone& t : e->tones) {
        if (!t.playing) continue;
        // Four blocks of 320 use up the 1280 table samples; the fifth would read past the end, so
        // the tone stops there.
        if (t.play_position + count > kToneSamples) {
            t.playing = false;
            continue;
        }
        for (int i = 0; i < count; i++) {
            block[i] = static_cast<int16_t>(
                std::clamp(int32_t{block[i]} + t.sine[t.play_position + i], -32768, 32767));
        }
        t.play_position += count;
    }
    // Advanced after mixing, so play_start above is the position of the tone's first sample: block
    // 10 gives 3200.
    e->sample_position += count;
    e->block_number++;
    if (e->block_number >= kTestBlocks) e->finishTest();
}

void delay_estimator_capture(delay_estimator* e, const int16_t* block, int count) {
    if (!e || !block || count <= 0) return;
    // The tables hold 1280 samples, so a longer block is compared only up to there.
    count = std::min(count, kToneSamples);
    VnStdLock hold(e->lock);
    e->capture_count++;
    for (Tone& t : e->tones) {
        if (!t.listening) continue;
        const double s = static_cast<double>(correlate(block, t.sine, count));
        const double c = static_cast<double>(correlate(block, t.cosine, count));
        // Combining the sine and cosine matches makes the magnitude largely independent of the
        // phase at which the tone arrives.
        const float m = static_cast<float>(std::sqrt(s * s + c * c));
        t.magnitude_count++;
        t.magnitude_sum += m;
        // The average includes the current block, so the first block cannot count as a detection.
        // After four silent blocks a tone of magnitude m is compared with 4m / 5 and is detected.
        const bool detected = m > 4.0f * (t.magnitude_sum / static_cast<float>(t.magnitude_count));
        // Shifted in before the peak is saved, so bit 0 of history_at_peak belongs to the loudest
        // block itself, as toneDelayMs and delay_estimator_get expect.
        t.history = (t.history << 1) | (detected ? 1u : 0u);
        if (m > t.peak_magnitude) {
            t.peak_magnitude = m;
            t.position_at_peak = e->sample_position;
            t.history_at_peak = t.history;
        }
    }
}

int delay_estimator_report(delay_estimator* e, char* text, size_t room) {
    if (!e || !text || room == 0) return 0;
    VnStdLock hold(e->lock);
    int n = media_snprintf(text, room, "DE: tests %d delay %f\n", static_cast<int>(e->tests),
                           static_cast<double>(e->last_delay));
    // Limits and average are printed once a test has finished, which also keeps the division from
    // using a zero count.
    if (e->tests > 0) {
        n += media_snprintf(text + n, room - static_cast<size_t>(n), "DE: min %f max %f avg %f\n",
                            static_cast<double>(e->min_delay), static_cast<double>(e->max_delay),
                            static_cast<double>(e->delay_sum / static_cast<float>(e->tests)));
    }
    return n;
}

delay_estimator_result delay_estimator_get(delay_estimator* e) {
    delay_estimator_result r{};
    if (!e) return r;
    VnStdLock hold(e->lock);
    r.running = e->block_number >= 0;
    r.tests = e->tests;
    r.last_ms = e->last_delay;
    r.min_ms = e->min_delay;
    r.max_ms = e->max_delay;
    r.average_ms = e->tests ? e->delay_sum / static_cast<float>(e->tests) : 0.0f;
    for (int k = 0; k < DELAY_ESTIMATOR_TONES; k++) {
        // A tone counts as heard when its loudest block was also a detection.
        r.heard[k] = (e->tones[k].history_at_peak & 1u) != 0;
        r.delay_ms[k] = e->tones[k].delay_ms;
    }
    return r;
}

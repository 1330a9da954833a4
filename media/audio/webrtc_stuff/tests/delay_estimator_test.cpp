/*
 * Runs the delay estimator against a simulated loudspeaker-to-microphone path with a known delay
 * and checks the delay it reports. In each 10 ms period the render call fills or silences the
 * playout block, the path takes that block in, and the capture call gets what the path gives back.
 * The same loop is run directly on the estimator and through the audio_io callbacks, and other
 * tests cover a silent microphone and null arguments.
 */
#include "media/audio/webrtc_stuff/delay_estimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "media/audio/webrtc_stuff/audio_io.h"

namespace {

constexpr int kToneTestBlock = 320;

// The echo path of a device: the block asked for at render call k plays
// during period k + 1, comes back acoustic_ms later at a third of its level
// over a little noise, and reaches the capture call when the block that
// holds it is complete.
class ToneEchoPath {
public:
    // The line holds the acoustic delay plus two 10 ms blocks: at 32000 Hz and 40 ms that is 32 *
    // 40 + 640 = 1920 samples. It starts full of zeros, so the microphone hears only noise until
    // the first played sample gets through.
    explicit ToneEchoPath(int rate, int acoustic_ms)
        : m_delay(static_cast<size_t>(rate / 1000 * acoustic_ms + 2 * rate / 100)) {
        m_line.assign(m_delay, 0);
    }
    void played(const int16_t* block, int count) {
        m_line.insert(m_line.end(), block, block + count);
    }
    // Call played() with the same count first in each period. The line then keeps its length of
    // m_delay between periods and front() never meets an empty queue.
    std::vector<int16_t> heard(int count) {
        std::vector<int16_t> out(static_cast<size_t>(count));
        for (int i = 0; i < count; i++) {
            // The signed shift keeps the top ten bits, so the noise lies between -512 and 511. The
            // fixed seed makes each run repeat exactly.
            const int noise = static_cast<int>(m_noise = m_noise * 1103515245u + 12345u) >> 22;
            out[static_cast<size_t>(i)] = static_cast<int16_t>(m_line.front() / 3 + noise);
            m_line.pop_front();
        }
        return out;
    }

private:
    size_t m_delay;
    std::deque<int16_t> m_line;
    uint32_t m_noise = 1;
};

// Uses a fresh path but the caller's estimator, so the test count and the min, max and average
// build up over successive calls.
float runToneTest(delay_estimator* e, int acoustic_ms) {
    ToneEchoPath path(32000, acoustic_ms);
    delay_estimator_start(e);
    // 130 periods are 1.3 s, ten more than the 120 after which the silent-microphone test below
    // expects a finished run.
    for (int k = 0; k < 130; k++) {
        std::vector<int16_t> block(kToneTestBlock, 0);
        delay_estimator_render(e, block.data(), kToneTestBlock);
        path.played(block.data(), kToneTestBlock);
        const std::vector<int16_t> mic = path.heard(kToneTestBlock);
        delay_estimator_capture(e, mic.data(), kToneTestBlock);
    }
    return delay_estimator_get(e).last_ms;
}

}  // namespace

TEST(DelayEstimator, FindsAnInjectedEchoWithinTenMilliseconds) {
    delay_estimator* e = delay_estimator_create();
    ASSERT_NE(e, nullptr);
    for (int delay_ms : {40, 120, 250, 345}) {
        // The path delays the sound by 20 ms more than delay_ms, so with a tolerance of 10 ms this
        // passes only if the estimator leaves the block buffering out of its result.
        EXPECT_NEAR(runToneTest(e, delay_ms), delay_ms, 10.0) << delay_ms;
        const delay_estimator_result r = delay_estimator_get(e);
        for (int k = 0; k < DELAY_ESTIMATOR_TONES; k++) {
            EXPECT_TRUE(r.heard[k]) << delay_ms << " tone " << k;
            EXPECT_NEAR(r.delay_ms[k], delay_ms, 10.0) << delay_ms << " tone " << k;
        }
    }
    // These figures cover all four runs: the average is 755 / 4 = 188.75 ms.
    const delay_estimator_result r = delay_estimator_get(e);
    EXPECT_EQ(r.tests, 4u);
    EXPECT_NEAR(r.min_ms, 40.0, 10.0);
    EXPECT_NEAR(r.max_ms, 345.0, 10.0);
    EXPECT_NEAR(r.average_ms, (40 + 120 + 250 + 345) / 4.0, 10.0);
    delay_estimator_destroy(e);
}

TEST(DelayEstimator, SilentMicrophoneStillEndsTheTestAndPlayoutComesBack) {
    delay_estimator* e = delay_estimator_create();
    ASSERT_NE(e, nullptr);
    std::vector<int16_t> block(kToneTestBlock, 777);
    delay_estimator_render(e, block.data(), kToneTestBlock);
    EXPECT_EQ(block, std::vector<int16_t>(kToneTestBlock, 777)) << "idle leaves the block alone";
    delay_estimator_start(e);
    int tone_blocks = 0;
    for (int k = 0; k < 120; k++) {
        std::vector<int16_t> b(kToneTestBlock, 777);
        delay_estimator_render(e, b.data(), kToneTestBlock);
        bool any = false;
        for (int16_t s : b) any = any || s != 0;
        tone_blocks += any ? 1 : 0;
        // Checked in all 120 periods, while running must be false straight after the loop, so
        // together they fix the length of a silent test at exactly 120 periods.
        EXPECT_EQ(b[0] == 777, false) << "the far end is silenced during a test";
        const std::vector<int16_t> silence(kToneTestBlock, 0);
        delay_estimator_capture(e, silence.data(), kToneTestBlock);
    }
    // Of the 120 blocks, 20 carry sound, 200 ms in all; the others must be all zeros.
    EXPECT_EQ(tone_blocks, 5 * 4);
    const delay_estimator_result r = delay_estimator_get(e);
    EXPECT_FALSE(r.running);
    EXPECT_EQ(r.tests, 1u);
    for (bool heard : r.heard) EXPECT_FALSE(heard);
    std::vector<int16_t> after(kToneTestBlock, 777);
    delay_estimator_render(e, after.data(), kToneTestBlock);
    EXPECT_EQ(after, std::vector<int16_t>(kToneTestBlock, 777));
    char text[256];
    const int n = delay_estimator_report(e, text, sizeof(text));
    EXPECT_EQ(n, static_cast<int>(std::string(text).size()));
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(std::string(text).rfind("DE: tests 1 delay ", 0), 0u) << text;
    EXPECT_NE(std::string(text).find("DE: min "), std::string::npos) << text;
    delay_estimator_destroy(e);
}

TEST(DelayEstimator, NullArgumentsAreIgnored) {
    delay_estimator_start(nullptr);
    delay_estimator_render(nullptr, nullptr, kToneTestBlock);
    delay_estimator_capture(nullptr, nullptr, kToneTestBlock);
    EXPECT_EQ(delay_estimator_report(nullptr, nullptr, 0), 0);
    EXPECT_EQ(delay_estimator_get(nullptr).tests, 0u);
    delay_estimator_destroy(nullptr);
}

TEST(DelayEstimator, AudioIoFindsA120MsEchoBetweenItsOwnCallbacks) {
    audio_io* io = audio_io_create(nullptr);
    ASSERT_NE(io, nullptr);
    constexpr uint32_t kRate = 48000, kCount = kRate / 100;
    // At 48000 Hz the line holds 48 * 120 + 960 = 6720 samples, again 20 ms more than the echo to
    // be found.
    ToneEchoPath path(kRate, 120);
    audio_io_start_test(io);
    for (int k = 0; k < 140; k++) {
        std::vector<int16_t> out(kCount, 0);
        uint32_t written = 0;
        ASSERT_EQ(audio_io_need_play_data(io, kCount, 2, 1, kRate, out.data(), &written), 0);
        ASSERT_EQ(written, kCount);
        path.played(out.data(), static_cast<int>(kCount));
        const std::vector<int16_t> mic = path.heard(static_cast<int>(kCount));
        audio_io_capture_block block{mic.data(), kCount, 2, 1, kRate, 40, 0, 100};
        uint32_t level = 0;
        ASSERT_EQ(audio_io_recorded_data(io, &block, &level), 0);
    }
    const delay_estimator_result r = audio_io_test_result(io);
    EXPECT_EQ(r.tests, 1u);
    EXPECT_NEAR(r.last_ms, 120.0, 10.0);
    for (bool heard : r.heard) EXPECT_TRUE(heard);
    audio_io_destroy(io);
}

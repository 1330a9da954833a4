/*
 * Checks the DTMF detector, the notch coefficients and the tone suppressor against synthesised
 * tones with known answers. A fixture owns one detector per test; tones() makes samples, frameOf()
 * wraps them in a frame that carries the sample rate, and feed() passes that frame to the detector
 * and releases it. The detector gives two answers: the return value reports a press once, while
 * the tone output names what is sounding now, with -1 for nothing. The detector keeps state from
 * frame to frame, so frames must go in by time order, and tests that start a new scenario replace
 * it first. Block tests call dtmf_detect_block directly and need no such state.
 */
#include "media/kernels/ipp/ipp_dtmf_detect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/records/audioframe/audioframe.h"

namespace {

class IppDtmf : public ::testing::Test {
protected:
    // Runs once for the suite, before SetUp creates the first detector, so the allocator is in
    // place for everything the tests build.
    static void SetUpTestSuite() {
        ipp_allocator_install(memory_allocator_provider_basic_create(16));
    }
    // A fatal assertion here makes gtest skip the test body, so the tests can use m_detector
    // without checking it again.
    void SetUp() override {
        m_detector = dtmf_detector_create();
        ASSERT_NE(m_detector, nullptr);
    }
    void TearDown() override { dtmf_detector_destroy(m_detector); }

    // The caller owns the returned frame and must release it. The constructor is not given a rate,
    // so the rate is stored in the metadata afterwards; the detector has no other source for it,
    // as dtmf_detect takes only the frame.
    static audioframe* frameOf(const std::vector<int16_t>& samples, int rate) {
        audioframe* f = audioframe_new_from_s16(audioframe_default_context(), samples.data(),
                                                static_cast<int>(samples.size()), 1);
        if (f) f->metadata.sample_rate = static_cast<uint32_t>(rate);
        return f;
    }
    // Two tones of the given peak amplitudes; phase runs on across calls.
    std::vector<int16_t> tones(double f1, double a1, double f2, double a2, int rate, int count) {
        std::vector<int16_t> out(count);
        // m_t advances with every sample and is not reset, so consecutive frames join without a
        // phase jump. A jump at each frame edge would spread energy into other frequencies and
        // disturb the detection under test.
        for (int i = 0; i < count; i++, m_t++) {
            const double t = static_cast<double>(m_t) / rate;
            // The sum of both peaks must stay within 16 bits, since the cast does not clip. Two
            // tones at -10 dBFS reach at most 2 x 10362 = 20724.
            out[i] =
                static_cast<int16_t>(a1 * sin(2 * M_PI * f1 * t) + a2 * sin(2 * M_PI * f2 * t));
        }
        return out;
    }
    // Returns the press report and leaves the sounding digit in tone. The frame lives only for
    // this call.
    int feed(const std::vector<int16_t>& samples, int rate, int* tone) {
        audioframe* f = frameOf(samples, rate);
        const int digit = dtmf_detect(m_detector, f, tone);
        audioframe_release(f);
        return digit;
    }
    // Sends zeros with the energy written into the metadata by hand, -44, together with the flag
    // that marks the field as set; feed() sets neither. The sample clock m_t stands still here, so
    // a tone after the gap resumes at the phase where it stopped.
    int feedSilence(int rate, int count) {
        audioframe* f = frameOf(std::vector<int16_t>(count, 0), rate);
        f->metadata.flags |= AUDIOFRAME_METADATA_ENERGY_SET;
        f->metadata.energy = -44;
        int tone = 0;
        const int digit = dtmf_detect(m_detector, f, &tone);
        audioframe_release(f);
        return digit;
    }

    dtmf_detector* m_detector = nullptr;
    // Sample clock for tones(). It starts at 0 because gtest builds a new fixture object for each
    // test, and it keeps running when a test swaps the detector.
    long m_t = 0;
};

// 32767 x 10^(-10/20) = 32767 x 0.3162, which rounds to 10362.
constexpr double kMinus10dB = 10362;  // peak of a -10 dBFS sine

TEST_F(IppDtmf, SixIsReportedOnceAtFortyMilliseconds) {
    std::vector<int> tonesSeen, reports;
    for (int frame = 0; frame < 10; frame++) {
        // -2 is neither a digit nor the "nothing" value -1, so a call that left tone unwritten
        // would show up in the list.
        int tone = -2;
        reports.push_back(feed(tones(770, kMinus10dB, 1477, kMinus10dB, 8000, 160), 8000, &tone));
        tonesSeen.push_back(tone);
    }
    // The first window holds 160 tone samples after 45 of the new detector's
    // zeros and detects already; 40 ms are reached on the second frame.
    for (int i = 0; i < 10; i++) EXPECT_EQ(tonesSeen[i], 6) << i;
    // One frame is 160 / 8000 = 20 ms, so the report falls on the second frame. The eight frames
    // after it still carry the tone but must not report the same press again.
    EXPECT_EQ(reports, (std::vector<int>{-1, 6, -1, -1, -1, -1, -1, -1, -1, -1}));
}

TEST_F(IppDtmf, TwistComparesMagnitudes) {
    // The ratio is taken between amplitudes and t is 10 log10 of it: 0.5 gives -3, 0.25 gives -6.
    // Taken over powers, 0.5 would already give -6 and fail like the third case.
    struct Case {
        double highScale;
        int digit;
    };
    // Ratio 0.5: t = -3 passes; ratio 0.25: t = -6 fails; 2.0 (t = 3) passes.
    const Case cases[] = {{1.0, 1}, {0.5, 1}, {0.25, -1}, {2.0, 1}};
    for (const Case& c : cases) {
        const auto block = tones(697, 8000, 1209, 8000 * c.highScale, 8000, 205);
        EXPECT_EQ(dtmf_detect_block(block.data(), 205, 8000), c.digit) << c.highScale;
    }
}

TEST_F(IppDtmf, EveryDigitAndRejections) {
    const double low[4] = {697, 770, 852, 941}, high[4] = {1209, 1336, 1477, 1633};
    // Rows follow the low tone and columns the high one: 770 with 1477 Hz is row 1, column 2,
    // digit 6. Codes 10 and 11 are * and #, and 12 to 15 are A to D.
    const int codes[4][4] = {{1, 2, 3, 12}, {4, 5, 6, 13}, {7, 8, 9, 14}, {10, 0, 11, 15}};
    for (int rate : {8000, 16000, 48000}) {
        // Keeps the block at about 25.6 ms for every rate: 205 samples at 8 kHz, 410 at 16 kHz,
        // 1230 at 48 kHz.
        const int n = rate / 8000 * 205;
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                const auto block = tones(low[r], kMinus10dB, high[c], kMinus10dB, rate, n);
                EXPECT_EQ(dtmf_detect_block(block.data(), n, rate), codes[r][c]) << rate;
            }
    }
    // One tone alone, a quiet pair, and a pair with a strong second harmonic.
    auto single = tones(770, kMinus10dB, 1477, 0, 8000, 205);
    EXPECT_EQ(dtmf_detect_block(single.data(), 205, 8000), -1);
    // A peak of 300 is about 31 dB below the pairs accepted above, so the tone pair is right and
    // only its level is too low.
    auto quiet = tones(770, 300, 1477, 300, 8000, 205);
    EXPECT_EQ(dtmf_detect_block(quiet.data(), 205, 8000), -1);
    auto harmonic = tones(770, kMinus10dB, 1540, kMinus10dB, 8000, 205);
    const auto pair = tones(770, 0, 1477, kMinus10dB, 8000, 205);
    // Adds the missing 1477 Hz tone, so the block holds a proper pair for digit 6 plus 1540 Hz,
    // twice 770. All three end up at half amplitude, and the harmonic is what must cause the
    // rejection.
    for (int i = 0; i < 205; i++) harmonic[i] = static_cast<int16_t>(harmonic[i] / 2 + pair[i] / 2);
    EXPECT_EQ(dtmf_detect_block(harmonic.data(), 205, 8000), -1);
}

TEST_F(IppDtmf, GapsOfThirtyMillisecondsSeparatePresses) {
    struct Case {
        int gapFrames;  // 10 ms frames of silence between two presses
        int reports;
    };
    // With 10 ms frames, a 20 ms gap still joins both tones into one press, and 30 ms is the
    // shortest gap here that separates them.
    const Case cases[] = {{2, 1}, {3, 2}};
    for (const Case& c : cases) {
        // Each case needs a detector without memory of the previous one. TearDown destroys the
        // last one created.
        dtmf_detector_destroy(m_detector);
        m_detector = dtmf_detector_create();
        int count = 0;
        for (int press = 0; press < 2; press++) {
            for (int i = 0; i < 8; i++) {
                int tone = 0;
                // 941 with 1336 Hz is digit 0, so the result is compared with 0 explicitly; -1
                // stands for no report. Each press lasts 8 x 10 ms, well beyond the 40 ms a report
                // needs.
                if (feed(tones(941, kMinus10dB, 1336, kMinus10dB, 8000, 80), 8000, &tone) == 0)
                    count++;
            }
            if (press == 0)
                for (int i = 0; i < c.gapFrames; i++) feedSilence(8000, 80);
        }
        EXPECT_EQ(count, c.reports) << c.gapFrames;
    }
}

TEST_F(IppDtmf, ConcealedFramesRepeatTheToneAndNeverReport) {
    // Two 20 ms frames reach the 40 ms limit, so digit 7 is established before the concealed frame
    // arrives.
    for (int i = 0; i < 2; i++) {
        int tone = 0;
        feed(tones(852, kMinus10dB, 1209, kMinus10dB, 8000, 160), 8000, &tone);
    }
    audioframe* f = frameOf(std::vector<int16_t>(160, 0), 8000);
    f->metadata.fill = AUDIOFRAME_FILL_CONCEALED;
    int tone = -5;
    // The samples are zeros, so the 7 expected in tone can only come from what the detector
    // remembers, not from analysing this frame.
    EXPECT_EQ(dtmf_detect(m_detector, f, &tone), -1);
    EXPECT_EQ(tone, 7);
    audioframe_release(f);
}

TEST_F(IppDtmf, LongFramesAndOddRatesRun) {
    // 30 ms at 48 kHz (1440 samples) is analysed in pieces; 44.1 kHz uses N = 1025.
    int reports = 0, tone = 0;
    for (int i = 0; i < 4; i++)
        if (feed(tones(697, kMinus10dB, 1336, kMinus10dB, 48000, 1440), 48000, &tone) == 2)
            reports++;
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(tone, 2);
    // A new detector starts counting afresh at the new rate, so the same digit 2 is due for one
    // more report.
    dtmf_detector_destroy(m_detector);
    m_detector = dtmf_detector_create();
    reports = 0;
    // 882 samples are 20 ms at 44.1 kHz. The window follows from whole multiples of 8 kHz: 44100 /
    // 8000 gives 5, and 5 x 205 = 1025, so one frame alone does not fill it.
    for (int i = 0; i < 5; i++)
        if (feed(tones(697, kMinus10dB, 1336, kMinus10dB, 44100, 882), 44100, &tone) == 2)
            reports++;
    EXPECT_EQ(reports, 1);
    // Not 16-bit mono, no samples, no rate: nothing.
    audioframe* stereo = audioframe_new(audioframe_default_context(), AS_S16_STEREO, 160);
    stereo->metadata.sample_rate = 8000;
    EXPECT_EQ(dtmf_detect(m_detector, stereo, &tone), -1);
    // tone held 2 from the frames before; a refused frame must still overwrite it with -1.
    EXPECT_EQ(tone, -1);
    audioframe_release(stereo);
    EXPECT_EQ(dtmf_detect(m_detector, nullptr, &tone), -1);
}

TEST_F(IppDtmf, NotchCoefficientsOf697At8000) {
    float c[6];
    ASSERT_TRUE(dtmf_notch_coefficients(697, 8000, c));
    // The order is b0, b1, b2, a0, a1, a2 of a notch with a0 = 1. The values hang together: b0 =
    // (1 + 0.757907) / 2 = 0.878954, and b1 = -2 b0 cos(2 pi 697 / 8000) = -1.501022, which is
    // also a1.
    const float expected[6] = {0.878954f, -1.501022f, 0.878954f, 1.0f, -1.501022f, 0.757907f};
    for (int i = 0; i < 6; i++) EXPECT_NEAR(c[i], expected[i], 2e-6) << i;
    // Detection runs at 44.1 kHz, but there are no notch coefficients for that rate, and the
    // caller is told so by false.
    EXPECT_FALSE(dtmf_notch_coefficients(697, 44100, c));
}

// Reads the data as 16-bit samples, one per num_samples, so it suits mono frames only. The frame
// must not be empty, because the sum is divided by the count.
double rmsOf(const audioframe* f) {
    const auto* s = static_cast<const int16_t*>(f->data);
    double sum = 0;
    for (int i = 0; i < f->num_samples; i++) sum += static_cast<double>(s[i]) * s[i];
    return sqrt(sum / f->num_samples);
}

TEST_F(IppDtmf, SuppressorRemovesTheToneAndFiltersBothEnds) {
    dtmf_suppressor* s = dtmf_suppressor_create();
    ASSERT_NE(s, nullptr);
    double last = 0;
    // The filters need time to settle, so only the level of the tenth frame is kept and judged.
    for (int i = 0; i < 10; i++) {
        audioframe* f = frameOf(tones(770, kMinus10dB, 1477, kMinus10dB, 8000, 160), 8000);
        dtmf_suppress(s, f, 6);
        last = rmsOf(f);
        audioframe_release(f);
    }
    // Two sines with peak A have together an RMS of A, so the input lies at 10362. The limit of 5
    // percent is about 518, a reduction of at least 26 dB.
    EXPECT_LT(last, 0.05 * kMinus10dB);  // the notches took out both tones
    // The tone ends: a click in the held frame and in this one is median-filtered away.
    audioframe* held = frameOf(std::vector<int16_t>(160, 0), 8000);
    dtmf_suppress(s, held, 6);
    // The click is written after the call that handled this frame, so only the next call can
    // remove it. The suppressor therefore reaches back into the previous frame, which must still
    // be alive then.
    static_cast<int16_t*>(held->data)[50] = 20000;
    audioframe* end = frameOf(std::vector<int16_t>(160, 0), 8000);
    static_cast<int16_t*>(end->data)[70] = 20000;
    dtmf_suppress(s, end, -1);
    // What is left is the notches' small ringing, not the click.
    EXPECT_LT(abs(static_cast<int16_t*>(held->data)[50]), 200);
    EXPECT_LT(abs(static_cast<int16_t*>(end->data)[70]), 200);
    audioframe_release(held);
    audioframe_release(end);
    dtmf_suppressor_destroy(s);
}

// spandsp's generator at 8 kHz (and doubled to 16 kHz by interpolation)
// into our detector: all 16 digits, once each.
TEST_F(IppDtmf, DetectsSpandspDigits) {
    // A character's position is its digit code, which lets the loop below turn a report back into
    // a character.
    const std::string digits = "0123456789*#ABCD";
    for (int rate : {8000, 16000}) {
        dtmf_detector_destroy(m_detector);
        m_detector = dtmf_detector_create();
        dtmf_tx_state_t* tx = dtmf_tx_init(nullptr);
        ASSERT_NE(tx, nullptr);
        dtmf_tx_set_level(tx, -10, 0);
        // 80 ms on and 80 ms off, comfortably over the 40 ms a report needs and the 30 ms that
        // separate two presses.
        dtmf_tx_set_timing(tx, 80, 80);
        dtmf_tx_put(tx, digits.c_str(), -1);
        std::string heard;
        int16_t block[80];
        int n = 0;
        // The generator returns 0 when its queue has run out. A block may come back short, so
        // everything below works with n and not with 80.
        while ((n = dtmf_tx(tx, block, 80)) > 0) {
            std::vector<int16_t> frame(block, block + n);
            if (rate == 16000) {
                std::vector<int16_t> doubled(2 * n);
                for (int i = 0; i < n; i++) {
                    doubled[2 * i] = block[i];
                    // The sample in between is the mean of its neighbours. The last sample of a
                    // block has no successor at hand and is simply repeated.
                    doubled[2 * i + 1] = static_cast<int16_t>(
                        (block[i] + (i + 1 < n ? block[i + 1] : block[i])) / 2);
                }
                frame = doubled;
            }
            int tone = 0;
            const int digit = feed(frame, rate, &tone);
            // Digit 0 is a valid report, hence >= 0.
            if (digit >= 0) heard += "0123456789*#ABCD"[digit];
        }
        dtmf_tx_free(tx);
        // Comparing the whole string catches missing, doubled and misordered digits alike.
        EXPECT_EQ(heard, digits) << rate;
    }
}

}  // namespace

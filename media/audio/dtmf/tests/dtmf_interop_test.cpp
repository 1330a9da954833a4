// Our generator's tones heard by two independent receivers: spandsp's
// dtmf_rx and our own kit detector, for all sixteen digits.
#include "media/audio/dtmf/dtmf_generate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <spandsp.h>
}

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_dtmf_detect.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "media/records/audioframe/audioframe.h"

namespace {

const std::string kAllDigits = "0123456789*#ABCD";

struct InteropCase {
    int rate;
    int toneMs;
    int gapMs;
};

// The encoder's defaults (150 ms tone, 50 ms gap) and short presses.
const InteropCase kCases[] = {
    {8000, 150, 50},
    {16000, 150, 50},
    {8000, 60, 60},
    {16000, 60, 60},
};

// The whole digit string as the encoder makes it: 20 ms frames, each
// generated at its position, then 200 ms of silence for the receivers to
// finish the last digit.
std::vector<int16_t> encoderTones(const std::string& digits, const InteropCase& c) {
    const int frame = c.rate / 50;
    const int tone = c.rate * c.toneMs / 1000;
    const int gap = c.rate * c.gapMs / 1000;
    std::vector<int16_t> out;
    int64_t position = 0;
    bool done = false;
    while (!done) {
        std::vector<int16_t> samples(frame, 0);
        done = dtmf_generate(digits.data(), static_cast<int>(digits.size()), c.rate, tone, gap,
                             samples.data(), frame, position, 1000);
        position += frame;
        out.insert(out.end(), samples.begin(), samples.end());
    }
    out.resize(out.size() + c.rate / 5, 0);
    return out;
}

// spandsp's receiver runs at 8 kHz: 16 kHz audio is averaged in pairs.
std::vector<int16_t> to8000(const std::vector<int16_t>& samples, int rate) {
    if (rate == 8000) return samples;
    std::vector<int16_t> out(samples.size() / 2);
    for (size_t k = 0; k < out.size(); k++) {
        out[k] = static_cast<int16_t>((samples[2 * k] + samples[2 * k + 1]) / 2);
    }
    return out;
}

TEST(DtmfInterop, SpandspReceiverHearsEveryDigitOnceInOrder) {
    for (const InteropCase& c : kCases) {
        const std::vector<int16_t> audio = to8000(encoderTones(kAllDigits, c), c.rate);
        dtmf_rx_state_t* rx = dtmf_rx_init(nullptr, nullptr, nullptr);
        ASSERT_NE(rx, nullptr);
        for (size_t k = 0; k < audio.size(); k += 160) {
            const int n = static_cast<int>(std::min<size_t>(160, audio.size() - k));
            dtmf_rx(rx, audio.data() + k, n);
        }
        char heard[64] = {};
        const size_t count = dtmf_rx_get(rx, heard, sizeof(heard) - 1);
        dtmf_rx_free(rx);
        EXPECT_EQ(std::string(heard, count), kAllDigits)
            << c.rate << " Hz, " << c.toneMs << "/" << c.gapMs << " ms";
    }
}

class DtmfOwnDetector : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ipp_allocator_install(memory_allocator_provider_basic_create(16));
    }
};

// The detector reports RFC 4733 codes: 0-9, 10 '*', 11 '#', 12-15 A-D.
TEST_F(DtmfOwnDetector, HearsEveryDigitOnceInOrder) {
    const InteropCase cases[] = {
        {8000, 150, 50}, {16000, 150, 50}, {32000, 150, 50}, {48000, 150, 50}, {16000, 60, 60},
    };
    for (const InteropCase& c : cases) {
        const std::vector<int16_t> audio = encoderTones(kAllDigits, c);
        dtmf_detector* detector = dtmf_detector_create();
        ASSERT_NE(detector, nullptr);
        std::string heard;
        const int frame = c.rate / 50;
        for (size_t k = 0; k + frame <= audio.size(); k += frame) {
            audioframe* f =
                audioframe_new_from_s16(audioframe_default_context(), audio.data() + k, frame, 1);
            ASSERT_NE(f, nullptr);
            f->metadata.sample_rate = static_cast<uint32_t>(c.rate);
            int tone = -1;
            const int digit = dtmf_detect(detector, f, &tone);
            audioframe_release(f);
            if (digit >= 0 && digit < 16) heard += kAllDigits[digit];
        }
        dtmf_detector_destroy(detector);
        EXPECT_EQ(heard, kAllDigits) << c.rate << " Hz, " << c.toneMs << "/" << c.gapMs << " ms";
    }
}

}  // namespace

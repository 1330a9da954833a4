/*
 * Checks audio frames through creation, slicing, joining, conversion, gain, mixing, release and
 * SOLA time changes. The fixture gives every test a fresh context, and tear-down counts the frames
 * still in use, so a forgotten release fails the test. Calls with nothing to change hand back an
 * input frame with one more reference, which the test must release too. Damaged frames and double
 * releases are tried in child processes, because they end the program.
 */
#include "media/records/audioframe/audioframe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "media/records/audioframe/audio_sola.h"

namespace {

class AudioFrameTest : public testing::Test {
protected:
    void SetUp() override { m_context = audioframe_context_create(nullptr, "test frames"); }
    void TearDown() override {
        EXPECT_EQ(audioframe_context_in_use(m_context), 0);  // every frame released
        audioframe_context_destroy(m_context);
    }
    audioframe* s16(std::vector<int16_t> samples, uint32_t rate = 8000) {
        // The vector dies when this helper returns, yet the tests read the samples later, so they
        // rely on the frame holding its own copy.
        audioframe* f =
            audioframe_new_from_s16(m_context, samples.data(), static_cast<int>(samples.size()), 1);
        f->metadata.sample_rate = rate;
        return f;
    }
    audioframe_context* m_context = nullptr;
};

TEST_F(AudioFrameTest, ZeroSampleFrameIsValidWithZeroDuration) {
    audioframe* f = audioframe_new_silence(m_context, AS_FLOAT_STEREO, 0, 48000);
    ASSERT_NE(f, nullptr);
    audioframe_validate(f, "test");
    audioframe_compute_metadata(f, AUDIOFRAME_COMPUTE_ENERGY | AUDIOFRAME_COMPUTE_DURATION);
    EXPECT_EQ(f->metadata.duration_ms, 0.0f);
    EXPECT_EQ(f->metadata.energy, -44.0f);
    // With no samples the guard word sits where the first sample would be, so data points straight
    // at it.
    EXPECT_EQ(static_cast<void*>(f->guard), f->data);
    audioframe_release(f);
}

TEST_F(AudioFrameTest, RefusesSizesOutOfRange) {
    EXPECT_EQ(audioframe_new(m_context, AS_FLOAT_3CH, -1), nullptr);
    EXPECT_EQ(audioframe_new(m_context, AS_FLOAT_3CH, AUDIOFRAME_MAX_SAMPLES + 1), nullptr);
    EXPECT_EQ(audioframe_context_in_use(m_context), 0);
}

TEST_F(AudioFrameTest, SliceKeepsItsParentAlive) {
    audioframe* parent = s16({1, 2, 3, 4, 5, 6, 7, 8});
    audioframe_compute_metadata(parent, AUDIOFRAME_COMPUTE_DURATION);
    // Four samples from index 2 are the values 3, 4, 5, 6, and at 8000 Hz they last 0.5 ms.
    audioframe* slice = audioframe_slice(parent, 2, 4);
    ASSERT_NE(slice, nullptr);
    EXPECT_EQ(slice->parent, parent);
    EXPECT_EQ(static_cast<int16_t*>(slice->data)[0], 3);
    EXPECT_FLOAT_EQ(slice->metadata.duration_ms, 0.5f);
    EXPECT_EQ(audioframe_slice(parent, 6, 3), nullptr);
    audioframe_release(parent);
    EXPECT_EQ(audioframe_context_in_use(m_context), 2);  // the slice holds it
    EXPECT_EQ(static_cast<int16_t*>(slice->data)[3], 6);
    audioframe_release(slice);
}

TEST_F(AudioFrameTest, ConcatJoinsEqualRatesOnly) {
    audioframe* a = s16(std::vector<int16_t>(80, 1000));
    audioframe* b = s16(std::vector<int16_t>(80, 0));
    // Only a has the flag, and the two fill values differ. The checks below expect the join to
    // clear the flag, set fill to 0 and take the timestamp of the second frame.
    a->metadata.flags |= AUDIOFRAME_METADATA_ACTIVITY_KNOWN;
    b->metadata.rtp_timestamp = 777;
    b->metadata.fill = AUDIOFRAME_FILL_REAL;
    a->metadata.fill = AUDIOFRAME_FILL_CONCEALED;
    audioframe* joined = audioframe_concat(a, b);
    ASSERT_NE(joined, nullptr);
    EXPECT_EQ(joined->num_samples, 160);
    EXPECT_EQ(joined->metadata.rtp_timestamp, 777u);
    EXPECT_EQ(joined->metadata.fill, 0u);
    EXPECT_EQ(joined->metadata.flags & AUDIOFRAME_METADATA_ACTIVITY_KNOWN, 0u);
    EXPECT_FLOAT_EQ(joined->metadata.duration_ms, 20.0f);
    // b is all zeros and counts as -44; both inputs have 80 samples, so the result is the plain
    // mean.
    EXPECT_FLOAT_EQ(joined->metadata.energy, (a->metadata.energy - 44.0f) / 2);
    audioframe* other = s16({1, 2, 3, 4}, 16000);
    // Rates of 8000 and 16000 do not join: the second frame itself comes back with a further
    // reference.
    audioframe* not_joined = audioframe_concat(a, other);
    EXPECT_EQ(not_joined, other);
    audioframe* only = audioframe_concat(nullptr, a);
    EXPECT_EQ(only, a);
    EXPECT_EQ(audioframe_concat(nullptr, nullptr), nullptr);
    // not_joined is other and only is a, but each pointer stands for its own reference, so all are
    // released.
    for (audioframe* f : {a, b, joined, other, not_joined, only}) audioframe_release(f);
}

TEST_F(AudioFrameTest, ConvertsTypesAndGains) {
    audioframe* f = s16({16384, -16384});
    audioframe* same = audioframe_convert_type(f, AS_S16);
    EXPECT_EQ(same, f);
    EXPECT_EQ(f->reference_count.load(), 2);
    audioframe* fl = audioframe_convert_type(f, AS_FLOAT_STEREO);
    // Stereo data is interleaved, so index 1 is the second channel of sample 0: 16384 / 32768 =
    // 0.5.
    EXPECT_FLOAT_EQ(static_cast<float*>(fl->data)[1], 0.5f);
    // The last two arguments are the start and end of a gain ramp. Over two samples the gain is
    // 1.0 and then 0.5, so index 2, the first channel of sample 1, becomes -8192.
    audioframe* back = audioframe_convert_float_to_s16(fl, AS_S16_STEREO, 1.0f, 0.0f);
    EXPECT_EQ(static_cast<int16_t*>(back->data)[0], 16384);
    EXPECT_EQ(static_cast<int16_t*>(back->data)[2], -16384 / 2);
    audioframe* halved = audioframe_apply_gain(f, 0.5f);
    EXPECT_EQ(static_cast<int16_t*>(halved->data)[0], 8192);
    audioframe* unchanged = audioframe_apply_gain(f, 1.0f);
    EXPECT_EQ(unchanged, f);
    for (audioframe* x : {f, same, fl, back, halved, unchanged}) audioframe_release(x);
}

TEST_F(AudioFrameTest, MixesAndSubtracts) {
    float ones[4] = {0.25f, 0.25f, 0.25f, 0.25f};
    audioframe* mix = audioframe_new_from_float(m_context, ones, 4);
    audioframe* add = audioframe_new_from_float(m_context, ones, 4);
    mix->metadata.sample_rate = add->metadata.sample_rate = 8000;
    mix->metadata.flags |= AUDIOFRAME_METADATA_ENERGY_SET;
    audioframe_mix_into(mix, add);
    EXPECT_FLOAT_EQ(static_cast<float*>(mix->data)[3], 0.5f);
    EXPECT_EQ(mix->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET, 0u);
    audioframe* diff = audioframe_subtract(mix, add);
    EXPECT_FLOAT_EQ(static_cast<float*>(diff->data)[0], 0.25f);
    // A null first frame acts as silence: 0 - 0.25 = -0.25.
    audioframe* negated = audioframe_subtract(nullptr, add);
    EXPECT_FLOAT_EQ(static_cast<float*>(negated->data)[0], -0.25f);
    audioframe* a = s16({-32768, 5});
    audioframe* b = s16({1, 5});
    audioframe* wrapped = audioframe_subtract(a, b);
    // -32768 - 1 = -32769 does not fit 16 bits and wraps to 32767 instead of saturating.
    EXPECT_EQ(static_cast<int16_t*>(wrapped->data)[0], 32767);
    audioframe* short_b = s16({1});
    // Two samples against one: with unequal lengths the first frame comes back unchanged, with
    // another reference.
    audioframe* same = audioframe_subtract(a, short_b);
    EXPECT_EQ(same, a);
    for (audioframe* x : {mix, add, diff, negated, a, b, wrapped, short_b, same}) {
        audioframe_release(x);
    }
}

TEST_F(AudioFrameTest, NextIdsDiffer) {
    EXPECT_NE(audioframe_next_id(), audioframe_next_id());
}

using AudioFrameDeathTest = AudioFrameTest;

// The alias keeps the fixture but gives a suite name ending in DeathTest, which GoogleTest runs
// before other suites.
TEST_F(AudioFrameDeathTest, BrokenGuardIsFatal) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    audioframe* f = s16({1, 2, 3});
    // The write happens only in the child process; here f stays intact and is still owed the
    // release at the end.
    EXPECT_DEATH(
        {
            static_cast<int16_t*>(f->data)[3] = 0;  // one past the end: the guard
            audioframe_validate(f, "damaged");
        },
        "audioframe validate failed damaged; 3 3 8000 0 0 t=0 ref=1 diff=3");
    EXPECT_DEATH(
        {
            audioframe_release(f);
            audioframe_release(f);
        },
        "audioframe validate failed release");
    audioframe_release(f);
}

// Release builds read the guard word only when the frame is freed; debug
// and sanitizer builds on every use. Either way the damaged frame's last
// release stops the program.
TEST_F(AudioFrameDeathTest, BrokenGuardStopsTheLastReleaseInEveryBuild) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
        {
            audioframe* f = s16({1, 2, 3});
            static_cast<int16_t*>(f->data)[3] = 0;
            audioframe_release(f);
        },
        "audioframe validate failed (release|free)");
    // f is written after its own release, which works because the view still holds the parent.
    // Index 3 counts from the parent's data, so it hits the guard behind the three samples.
    EXPECT_DEATH(
        {
            audioframe* f = s16({1, 2, 3});
            audioframe* view = audioframe_slice(f, 1, 2);
            audioframe_release(f);
            static_cast<int16_t*>(f->data)[3] = 0;
            audioframe_release(view);  // the parent goes with its last view
        },
        "audioframe validate failed (release|free)");
}

// The block stays with the context's allocator, so its header can be read
// after the release: the optimiser must not have dropped the marking.
TEST_F(AudioFrameTest, AReleasedFrameCarriesTheFreedMarker) {
    audioframe* f = s16({1, 2, 3});
    audioframe_release(f);
    EXPECT_EQ(*static_cast<volatile uint32_t*>(&f->marker), AUDIOFRAME_MARKER_FREED);
    EXPECT_EQ(*static_cast<volatile int32_t*>(&f->num_samples), -1234);
}

// --- SOLA on frames ---------------------------------------------------------------

audioframe* toneFrame(audioframe_context* context, int type, int n, uint32_t rate) {
    std::vector<int16_t> mono(n);
    for (int i = 0; i < n; ++i) mono[i] = static_cast<int16_t>(6000 * std::sin(i * 0.3));
    audioframe* m = audioframe_new_from_s16(context, mono.data(), n, 1);
    m->metadata.sample_rate = rate;
    audioframe* f = audioframe_convert_type(m, type);
    // For AS_S16 the conversion returns m itself with a second reference. Either way the caller
    // ends up owning exactly one reference.
    audioframe_release(m);
    return f;
}

TEST_F(AudioFrameTest, SolaTable) {
    const struct {
        bool shrink;
        // The count removed or added is rate * ms / 1000: 3 ms at 16000 Hz is 48, so 400 shrinks
        // to 352; 10 ms is 160, so 480 stretches to 640.
        int type, n, ms, out;  // out -1: no frame
    } rows[] = {
        {true, AS_S16, 320, 10, 160},          // 16 kHz: 160 removed
        {true, AS_S16, 320, 25, -1},           // longer than the frame
        {true, AS_S16, 300, 10, 140},          // shorter than 2r: plain cut
        {true, AS_FLOAT_STEREO, 400, 3, 352},  // r = 48 even, two channels
        {false, AS_S16, 480, 10, 640},
        {false, AS_S16, 200, 10, 360},   // shorter than 2a: the start repeats
        {false, AS_FLOAT, 100, 10, -1},  // more than the frame
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.shrink << " " << r.type << " " << r.n << " " << r.ms);
        audioframe* in = toneFrame(m_context, r.type, r.n, 16000);
        audioframe* out = r.shrink ? audio_sola_shrink(in, r.ms) : audio_sola_stretch(in, r.ms);
        if (r.out < 0) {
            EXPECT_EQ(out, nullptr);
        } else {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(out->num_samples, r.out);
            EXPECT_EQ(out->sample_type, r.type);
            EXPECT_EQ(out->metadata.sample_rate, 16000u);
            EXPECT_EQ(out->metadata.fill, r.shrink ? 2u : 1u);
            EXPECT_FLOAT_EQ(out->metadata.duration_ms, r.out / 16.0f);
            EXPECT_NE(out->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET, 0u);
        }
        EXPECT_EQ(in->num_samples, r.n);
        // out is null in the rows that expect no frame, so release has to accept null.
        audioframe_release(out);
        audioframe_release(in);
    }
}

TEST_F(AudioFrameTest, SolaOddRemovalTakesOneLess) {
    audioframe* in = toneFrame(m_context, AS_S16, 100, 1000);  // 1 sample per ms
    // 7 ms is 7 samples here; the odd count drops to 6, which leaves 100 - 6 = 94.
    audioframe* out = audio_sola_shrink(in, 7);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->num_samples, 94);
    audioframe_release(out);
    audioframe_release(in);
}

}  // namespace

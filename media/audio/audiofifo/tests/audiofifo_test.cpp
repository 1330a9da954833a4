/*
 * Checks the fifo through its public functions and its input connection, using Google Test. A
 * hand-moved clock makes the ages exact, and small helpers build frames of constant value, so that
 * single samples show which frame they came from. The shared fixture holds 100 ms of 16-bit audio
 * without the ramp; tests of the ramp and the leveller create their own. The last test runs a
 * producer thread against a consumer.
 */
#include "media/audio/audiofifo/audiofifo.h"

#include "media/records/audio_util/audio_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Microseconds, while the fifo reports milliseconds: adding 250000 moves its clock by 250 ms.
// Nothing advances it but the tests.
uint64_t g_now_us = 0;
uint64_t testNowUs(void*) {
    return g_now_us;
}
uint64_t testNtp(void*) {
    return 0;
}
const audio_clock TEST_CLOCK = {testNowUs, testNtp, nullptr};

// A frame of ms milliseconds at rate holding value (fill: content kind).
audioframe* frameOf(int ms, uint32_t rate, int16_t value, uint32_t fill = 0, int type = AS_S16) {
    // Whole samples per millisecond come first, so 20 ms at 8000 is 160 samples; the rate should
    // be a multiple of 1000.
    int n = static_cast<int>(rate / 1000 * ms);
    std::vector<int16_t> v(n, value);
    audioframe* mono = audioframe_new_from_s16(nullptr, v.data(), n, 1);
    mono->metadata.sample_rate = rate;
    mono->metadata.fill = fill;
    audioframe* f = audioframe_convert_type(mono, type);
    audioframe_release(mono);
    return f;
}

// Gives up its own reference whether or not the put succeeded, since the fifo holds a separate one
// for what it queued.
bool put(audiofifo* fifo, int ms, uint32_t rate = 8000, int16_t value = 1000, uint32_t fill = 0) {
    audioframe* f = frameOf(ms, rate, value, fill);
    bool ok = audiofifo_put_frame(fifo, f);
    audioframe_release(f);
    return ok;
}

class AudioFifoTest : public testing::Test {
protected:
    void SetUp() override {
        g_now_us = 5000000;
        m_fifo = audiofifo_create(nullptr, nullptr, 100, AS_S16, false);
        // audiofifo_create stamped the input times with the media clock, so the test clock has to
        // be set before any age is read.
        audiofifo_set_clock(m_fifo, &TEST_CLOCK);
    }
    void TearDown() override { audiofifo_destroy(m_fifo); }
    audiofifo* m_fifo = nullptr;
};

TEST_F(AudioFifoTest, HoldsItsSizePlus20Ms) {
    // Six frames of 20 ms fill the 100 ms size plus the 20 ms margin exactly.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(put(m_fifo, 20)) << i;
    EXPECT_FALSE(put(m_fifo, 20));
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 120.0f);
    audiofifo_stats stats = audiofifo_get_stats(m_fifo);
    EXPECT_EQ(stats.input_samples, 960u);
    EXPECT_EQ(stats.overflow_samples, 160u);
    // The refused seventh frame counts as received, though its 160 samples are booked as overflow.
    EXPECT_EQ(stats.frames_received, 7u);
}

TEST_F(AudioFifoTest, JoinsAndSplitsToTheAskedSize) {
    for (int i = 0; i < 3; ++i) put(m_fifo, 10, 8000, static_cast<int16_t>(100 * (i + 1)));
    // Two 80-sample frames are joined into 160 and split into 120 and 40. Sample 79 is the last of
    // the first frame and 80 the first of the second. The 40 left over are 5 ms, which with the
    // third frame makes 15.
    audioframe* got = audiofifo_get_frame(m_fifo, AS_S16, 8000, 120);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->num_samples, 120);
    EXPECT_EQ(static_cast<int16_t*>(got->data)[79], 100);
    EXPECT_EQ(static_cast<int16_t*>(got->data)[80], 200);
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 15.0f);
    // Exactly the leftover piece, so it needs neither join nor split, only the conversion to
    // float.
    audioframe* rest = audiofifo_get_frame(m_fifo, AS_FLOAT, 8000, 40);
    ASSERT_NE(rest, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float*>(rest->data)[0], 200 / 32768.0f);
    EXPECT_EQ(audiofifo_get_frame(m_fifo, AS_S16, 8000, 120), nullptr);  // 10 ms left
    audiofifo_stats stats = audiofifo_get_stats(m_fifo);
    EXPECT_EQ(stats.joins, 1u);
    EXPECT_EQ(stats.splits, 1u);
    EXPECT_EQ(stats.output_samples, 160u);
    EXPECT_EQ(stats.underflow_samples, 120u);
    audioframe_release(got);
    audioframe_release(rest);
}

TEST_F(AudioFifoTest, ARateOrTypeChangeEmptiesIt) {
    put(m_fifo, 20);
    put(m_fifo, 20);
    // The new rate discards the 40 ms already queued, leaving just this frame.
    put(m_fifo, 20, 16000);
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 20.0f);
    // Same rate but another sample type, which empties the queue as well.
    audioframe* stereo = frameOf(10, 16000, 5, 0, AS_S16_STEREO);
    EXPECT_TRUE(audiofifo_put_frame(m_fifo, stereo));
    audioframe_release(stereo);
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 10.0f);
    // A get at another rate drops the oldest frame.
    EXPECT_EQ(audiofifo_get_frame(m_fifo, AS_S16, 8000, 40), nullptr);
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 0.0f);
}

TEST_F(AudioFifoTest, RefusesFramesWithoutRateAndZeroSampleFramesPass) {
    audioframe* no_rate = audioframe_new_silence(nullptr, AS_S16, 80, 0);
    EXPECT_FALSE(audiofifo_put_frame(m_fifo, no_rate));
    EXPECT_FALSE(audiofifo_put_frame(m_fifo, nullptr));
    audioframe* empty = audioframe_new_silence(nullptr, AS_S16, 0, 8000);
    EXPECT_TRUE(audiofifo_put_frame(m_fifo, empty));
    // A request for zero samples is refused even though a zero-sample frame is queued.
    EXPECT_EQ(audiofifo_get_frame(m_fifo, AS_S16, 8000, 0), nullptr);
    audioframe_release(no_rate);
    audioframe_release(empty);
}

TEST_F(AudioFifoTest, ShrinksAndStretches) {
    for (int i = 0; i < 4; ++i) put(m_fifo, 10);
    // Takes the two oldest frames (20 ms) and puts back 10 ms marked as non-real, so 40 ms become
    // 30.
    EXPECT_TRUE(audiofifo_shrink(m_fifo, 10, true));
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 30.0f);
    EXPECT_FALSE(audiofifo_next_is_real(m_fifo));      // the shrunk audio is oldest
    EXPECT_FALSE(audiofifo_shrink(m_fifo, 20, true));  // needs 40 ms
    // Works on the two newest frames this time: 20 ms become 30, and the fill goes from 30 to 40.
    EXPECT_TRUE(audiofifo_stretch(m_fifo, 10, false));
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 40.0f);
    // Beyond the content: silence is appended.
    EXPECT_TRUE(audiofifo_stretch(m_fifo, 50, true));
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 90.0f);
    audiofifo_stats stats = audiofifo_get_stats(m_fifo);
    EXPECT_EQ(stats.shrinks, 1u);
    EXPECT_EQ(stats.stretches, 1u);
    // One each for the shrunk frame, the stretched frame and the appended silence.
    EXPECT_EQ(stats.nonreal_frames_received, 3u);  // the appended silence too
    audiofifo* unused = audiofifo_create(nullptr, nullptr, 100, AS_S16, false);
    EXPECT_FALSE(audiofifo_stretch(unused, 10, true));  // no rate yet
    audiofifo_destroy(unused);
}

TEST_F(AudioFifoTest, KeepsSixteenLateNotifications) {
    audio_input_connection* input = audiofifo_get_input(m_fifo);
    // One more than fits: notification 16 is dropped and 0 to 15 stay.
    for (uint32_t i = 0; i < 17; ++i) {
        input->ops.message(input->context, audio_message{AUDIO_MESSAGE_TIMING, 0, {i, 20}, {}});
    }
    // Messages of another kind must not be stored as late notifications.
    input->ops.message(input->context, audio_message{AUDIO_MESSAGE_FORMAT, 0, {1, 1}, {}});
    audiofifo_late_notification notes[20];
    EXPECT_EQ(audiofifo_take_late_notifications(m_fifo, notes, 10), 10);
    EXPECT_EQ(audiofifo_take_late_notifications(m_fifo, notes, 20), 6);
    // The second take returned 10 to 15, so index 5 is number 15.
    EXPECT_EQ(notes[5].late_ms, 15);
    EXPECT_EQ(notes[5].span_ms, 20);
    EXPECT_EQ(audiofifo_take_late_notifications(m_fifo, notes, 20), 0);
}

TEST_F(AudioFifoTest, LevellerGainGrowsFromThe101stQuietGet) {
    audiofifo* fifo = audiofifo_create(nullptr, nullptr, 2000, AS_FLOAT, false);
    audiofifo_set_leveller(fifo, true, 0.5f);
    std::vector<float> loud(80, 0.9f), quiet(80, 0.1f);
    auto putFloat = [&](std::vector<float>& v) {
        audioframe* f = audioframe_new_from_float(nullptr, v.data(), 80);
        f->metadata.sample_rate = 8000;
        EXPECT_TRUE(audiofifo_put_frame(fifo, f));
        audioframe_release(f);
    };
    auto getPeak = [&]() {
        audioframe* f = audiofifo_get_frame(fifo, AS_S16, 8000, 80);
        // The last sample is read because the gain moves across the frame and has reached its new
        // value there.
        int16_t last = static_cast<int16_t*>(f->data)[79];
        audioframe_release(f);
        return last;
    };
    putFloat(loud);
    getPeak();  // gain drops to 0.5 * 0.8 / 0.9
    const float lowered = 0.5f * 0.8f / 0.9f;
    int16_t steady = 0;
    // A quiet peak of 0.1 at gain 0.444 is far below 85 % of the limit, so each of these gets adds
    // to the quiet count. The 101st raises the stored gain, but that one is only used by the get
    // after the loop.
    for (int i = 1; i <= 101; ++i) {
        putFloat(quiet);
        int16_t value = getPeak();
        if (i == 1) steady = value;
        EXPECT_EQ(value, steady) << i;  // the gain holds for 101 quiet gets
    }
    putFloat(quiet);
    EXPECT_EQ(getPeak(), audio_float_to_s16(0.1f * lowered * 1.0002f));
    audiofifo_destroy(fifo);
}

TEST_F(AudioFifoTest, RampsNonRealAudioDownAndRealAudioUp) {
    audiofifo* fifo = audiofifo_create(nullptr, nullptr, 2000, AS_S16, true);
    // Starts at -30 dB; real frames hold one frame, then rise by 2 dB each.
    const struct {
        uint32_t fill;
        float end_db;
    } steps[] = {{0, -30}, {0, -28}, {0, -26}, {3, -26}, {3, -26}, {3, -28}, {3, -30}, {3, -30}};
    // The ramp is applied when a frame is put, so all frames can be queued first and examined
    // afterwards.
    for (const auto& s : steps) put(fifo, 10, 8000, 10000, s.fill);
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        audioframe* f = audiofifo_get_frame(fifo, AS_S16, 8000, 80);
        ASSERT_NE(f, nullptr);
        float last = static_cast<int16_t*>(f->data)[79] / 10000.0f;
        EXPECT_NEAR(20 * std::log10(last), steps[i].end_db, 0.3) << i;
        audioframe_release(f);
    }
    audiofifo_destroy(fifo);
}

TEST_F(AudioFifoTest, TracksNoiseFloorAndInputTimes) {
    EXPECT_EQ(audiofifo_get_next_energy(m_fifo), -44.0f);
    put(m_fifo, 20, 8000, 3000);
    // The first accepted energy becomes the noise floor unsmoothed.
    EXPECT_NEAR(audiofifo_get_noise_floor(m_fifo), audiofifo_get_next_energy(m_fifo), 1e-4);
    g_now_us += 250000;
    put(m_fifo, 20, 8000, 3000, AUDIOFRAME_FILL_CONCEALED);
    g_now_us += 100000;
    EXPECT_EQ(audiofifo_ms_since_input(m_fifo), 100);
    // The concealed frame renews the time of any input but not of real input, so the age is 250 +
    // 100.
    EXPECT_EQ(audiofifo_ms_since_real_input(m_fifo), 350);
    audiofifo_reset(m_fifo);
    EXPECT_EQ(audiofifo_get_noise_floor(m_fifo), -34.0f);
    EXPECT_EQ(audiofifo_get_fill_ms(m_fifo), 0.0f);
}

// The silence a stretch appends bridges a producer's gap; it is not input
// from the producer.
TEST_F(AudioFifoTest, StretchedSilenceIsNotRealInput) {
    put(m_fifo, 20);
    g_now_us += 500000;
    // Takes all 20 ms, so the stretch that follows finds too little audio and has to append
    // silence.
    audioframe* taken = audiofifo_get_frame(m_fifo, AS_S16, 8000, 160);
    ASSERT_NE(taken, nullptr);
    audioframe_release(taken);
    ASSERT_TRUE(audiofifo_stretch(m_fifo, 10, true));
    EXPECT_EQ(audiofifo_ms_since_real_input(m_fifo), 500);
    EXPECT_FALSE(audiofifo_next_is_real(m_fifo));
    taken = audiofifo_get_frame(m_fifo, AS_S16, 8000, 80);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->metadata.fill, static_cast<uint32_t>(AUDIOFRAME_FILL_STRETCHED));
    audioframe_release(taken);
}

TEST_F(AudioFifoTest, ViewAgreesWithTheSingleGetters) {
    audiofifo_view empty = audiofifo_get_view(m_fifo);
    EXPECT_EQ(empty.fill_ms, 0.0f);
    EXPECT_EQ(empty.next_energy, -44.0f);
    EXPECT_FALSE(empty.next_is_real);
    put(m_fifo, 20, 8000, 3000, AUDIOFRAME_FILL_CONCEALED);
    put(m_fifo, 20, 8000, 2000);
    g_now_us += 70000;
    // The clock stands still between the calls below, so the ages in the view and in the getters
    // can be compared exactly.
    audiofifo_view view = audiofifo_get_view(m_fifo);
    EXPECT_EQ(view.fill_ms, audiofifo_get_fill_ms(m_fifo));
    EXPECT_EQ(view.noise_floor, audiofifo_get_noise_floor(m_fifo));
    EXPECT_EQ(view.next_energy, audiofifo_get_next_energy(m_fifo));
    EXPECT_EQ(view.next_is_real, audiofifo_next_is_real(m_fifo));
    EXPECT_EQ(view.ms_since_real_input, audiofifo_ms_since_real_input(m_fifo));
    EXPECT_EQ(view.ms_since_real_input, 70);
    EXPECT_EQ(view.nonreal_fraction, audiofifo_get_nonreal_fraction(m_fifo));
}

TEST_F(AudioFifoTest, AGetAnswersTheViewItLeft) {
    put(m_fifo, 20, 8000, 3000);
    put(m_fifo, 20, 8000, 500, AUDIOFRAME_FILL_CONCEALED);
    audio_message late = {};
    late.kind = AUDIO_MESSAGE_TIMING;
    late.value[0] = 40;
    late.value[1] = 20;
    // The fifo itself is the context its input operations expect.
    audiofifo_get_input(m_fifo)->ops.message(m_fifo, late);
    audiofifo_view before = audiofifo_get_view(m_fifo);
    audiofifo_view after = {};
    audioframe* taken = audiofifo_get_frame_view(m_fifo, AS_S16, 8000, 160, &after);
    ASSERT_NE(taken, nullptr);
    audioframe_release(taken);
    audiofifo_view now = audiofifo_get_view(m_fifo);
    EXPECT_EQ(after.fill_ms, 20.0f);
    EXPECT_EQ(after.next_energy, now.next_energy);
    // The view describes what is left after the get, so its next frame is the one with value 500,
    // not 3000.
    EXPECT_LT(after.next_energy, before.next_energy);  // the quieter second frame
    EXPECT_FALSE(after.next_is_real);
    EXPECT_EQ(after.late_notifications, 1);
    audiofifo_late_notification notes[4];
    EXPECT_EQ(audiofifo_take_late_notifications(m_fifo, notes, 4), 1);
    // Too little buffered: no frame, the view all the same.
    EXPECT_EQ(audiofifo_get_frame_view(m_fifo, AS_S16, 8000, 320, &after), nullptr);
    EXPECT_EQ(after.fill_ms, 20.0f);
    EXPECT_EQ(after.late_notifications, 0);
}

// A frame its producer still holds comes out as that very object (shared
// encoding knows a frame by it), or, with own headers, as a view of the same
// samples whose metadata the consumer may write.
TEST_F(AudioFifoTest, AHeldFrameKeepsItsIdentityUnlessOwnHeadersAreAsked) {
    for (bool own : {false, true}) {
        audiofifo_set_own_headers(m_fifo, own);
        audioframe* held = frameOf(20, 8000, 1234);
        ASSERT_TRUE(audiofifo_put_frame(m_fifo, held));
        audioframe* taken = audiofifo_get_frame(m_fifo, AS_S16, 8000, 160);
        ASSERT_NE(taken, nullptr);
        // Without own headers the very object that was put comes back; with them a different one
        // comes back.
        EXPECT_EQ(taken == held, !own) << own;
        // In both cases the samples are shared and not copied.
        EXPECT_EQ(taken->data, held->data) << own;
        if (own) {
            taken->metadata.time_offset = 99;
            EXPECT_NE(held->metadata.time_offset, 99) << own;
        }
        audioframe_release(taken);
        audioframe_release(held);
    }
}

TEST_F(AudioFifoTest, ProducerAndConsumerThreadsShareIt) {
    audio_output_connection output;
    audio_output_connection_init(&output);
    audio_connect(&output, audiofifo_get_input(m_fifo));
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        while (!stop) {
            audioframe* f = frameOf(10, 8000, 7);
            // Space is counted without the margin, so waiting for more than 10 ms keeps this
            // producer from overfilling the queue.
            if (audio_output_space_ms(&output) > 10) audio_output_put_frame(&output, f);
            audioframe_release(f);
        }
    });
    int got = 0;
    while (got < 200) {
        // Asks for 20 ms while the producer delivers 10, so each successful get also joins frames
        // while the other thread is putting.
        audioframe* f = audiofifo_get_frame(m_fifo, AS_S16, 8000, 160);
        if (f) got++;
        audioframe_release(f);
        if (!f) std::this_thread::yield();
    }
    stop = true;
    // The producer must have ended before its output is disconnected, and the input must be
    // disconnected before TearDown destroys the fifo.
    producer.join();
    audio_disconnect(&output);
    audio_output_connection_destroy(&output);
    EXPECT_LE(audiofifo_get_fill_ms(m_fifo), 120.0f);
}

}  // namespace

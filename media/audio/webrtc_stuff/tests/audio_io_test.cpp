/*
 * Drives the audio object by hand, in the role of the device callbacks: capture blocks go in and
 * playout blocks are asked for, while a manual clock stands in for real time. Processed microphone
 * frames leave through the object's output into a recording consumer, and tests that need a
 * connected playout input attach a producer to it. Results are read from those frames, the
 * notification count, the object's counters and its logs. Connections are taken apart before the
 * object is destroyed, and the clock and the consumer outlive it.
 */
#include "media/audio/webrtc_stuff/audio_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/audio/webrtc_stuff/audio_io_error.h"
#include "media/audio/webrtc_stuff/src/audio_io_internal.h"
#include "media/media_common/media_debug.h"

namespace {

// Time moves only when a test advances it. The callbacks get this object's address as their
// argument, so it must not be copied or moved once the clock is in use.
struct ManualClock {
    uint64_t now_us = 1000000;
    // The second callback returns the same instant shifted left by 12 bits, the form in which
    // capture times are compared below.
    audio_clock clock{[](void* u) { return static_cast<ManualClock*>(u)->now_us; },
                      [](void* u) { return static_cast<ManualClock*>(u)->now_us << 12; }, this};
    void advanceMs(uint64_t ms) { now_us += ms * 1000; }
};

struct Captured {
    // A copy of the samples, so that checks made later do not depend on how long the frame itself
    // lives.
    std::vector<int16_t> samples;
    audioframe_metadata metadata;
};

// A consumer on the object's output that keeps what it is given.
struct Consumer {
    audio_input_connection input;
    std::vector<Captured> frames;
    std::vector<audio_message> messages;
    bool accept = true;

    Consumer() {
        // The connection hands this pointer back to the callbacks below, which is how they find
        // the vectors; the consumer has to stay at one address.
        audio_input_connection_init(&input, this);
        input.ops.put_frame = [](void* c, audioframe* frame) {
            auto* self = static_cast<Consumer*>(c);
            // A refusal records nothing, and the object counts the frame's samples as dropped.
            if (!self->accept) return false;
            const int16_t* s = static_cast<const int16_t*>(frame->data);
            self->frames.push_back(
                {std::vector<int16_t>(s, s + frame->num_samples), frame->metadata});
            return true;
        };
        input.ops.message = [](void* c, audio_message m) {
            static_cast<Consumer*>(c)->messages.push_back(m);
        };
    }
    ~Consumer() { audio_input_connection_destroy(&input); }
};

class AudioIo : public ::testing::Test {
protected:
    void SetUp() override {
        audio_io_config config;
        // The object works with the fixture's own clock and counter, so both must outlive it;
        // TearDown destroys the object before the fixture's members go.
        config.clock = &clock.clock;
        config.notify = [](void* arg) { ++*static_cast<int*>(arg); };
        config.notify_arg = &notified;
        io = audio_io_create(&config);
        ASSERT_NE(io, nullptr);
    }
    void TearDown() override {
        // Many tests never connect the consumer, hence the check. Disconnecting here comes before
        // the consumer's destructor destroys its end of the connection.
        if (audio_output_is_connected(audio_io_get_output(io)))
            audio_disconnect(audio_io_get_output(io));
        audio_io_destroy(io);
    }
    void connectConsumer() { audio_connect(audio_io_get_output(io), &consumer.input); }

    // One capture block of a tone at rate with channels.
    uint32_t capture(uint32_t rate, uint8_t channels, uint32_t mic_level = 100) {
        // Samples per channel in 10 ms: 480 at 48000 Hz, 441 at 44100 Hz.
        const uint32_t count = rate / 100;
        std::vector<int16_t> s(count * channels);
        for (uint32_t i = 0; i < count; i++) {
            for (uint8_t c = 0; c < channels; c++)
                s[i * channels + c] =
                    static_cast<int16_t>(8000 * std::sin(2 * M_PI * 500 * (phase + i) / rate));
        }
        // The phase counts samples and carries over, so the tone runs on without a jump between
        // blocks of the same rate.
        phase += count;
        // The byte size covers one sample of all channels together: 2 for mono, 4 for stereo.
        audio_io_capture_block block{
            s.data(), count, static_cast<uint8_t>(2 * channels), channels, rate, 40, 0, mic_level};
        uint32_t new_level = 12345;
        EXPECT_EQ(audio_io_recorded_data(io, &block, &new_level), 0);
        // Time moves on after the block is handed in, so a test that checks the capture time has
        // to subtract these 10 ms.
        clock.advanceMs(10);
        return new_level;
    }

    std::vector<int16_t> play(uint32_t rate, uint8_t channels, uint32_t* out_count) {
        // The filler is not zero, so silence written by the object can be told from samples it
        // left alone. Unlike capture(), this helper leaves the clock where it is.
        std::vector<int16_t> out(rate / 100 * channels, 0x5555);
        EXPECT_EQ(audio_io_need_play_data(io, rate / 100, static_cast<uint8_t>(2 * channels),
                                          channels, rate, out.data(), out_count),
                  0);
        return out;
    }

    static std::string logText(audio_io_log_kind kind) {
        std::vector<char> text(8192);
        microlog_print(text.data(), text.size(), audio_io_log(kind));
        return text.data();
    }

    ManualClock clock;
    int notified = 0;
    audio_io* io = nullptr;
    Consumer consumer;
    uint64_t phase = 0;
};

}  // namespace

TEST_F(AudioIo, CaptureSkipsBadParametersWithoutAFrame) {
    connectConsumer();
    int16_t samples[2 * 960] = {};
    // Except for the zero-rate case, which leaves the block length at 480, each entry departs from
    // a good mono block in one respect. 960 samples at 48000 Hz are 20 ms, while 1920 at 192000 Hz
    // are a proper 10 ms and fail by the rate.
    struct Case {
        const char* name;
        audio_io_capture_block block;
    } cases[] = {
        {"zero rate", {samples, 480, 2, 1, 0, 0, 0, 0}},
        {"zero bytes", {samples, 480, 0, 1, 48000, 0, 0, 0}},
        {"no channels", {samples, 480, 2, 0, 48000, 0, 0, 0}},
        {"three channels", {samples, 480, 6, 3, 48000, 0, 0, 0}},
        {"bytes not two per channel", {samples, 480, 4, 1, 48000, 0, 0, 0}},
        {"not a 10 ms block", {samples, 960, 2, 1, 48000, 0, 0, 0}},
        {"rate above the largest", {samples, 1920, 2, 1, 192000, 0, 0, 0}},
        {"no samples", {nullptr, 480, 2, 1, 48000, 0, 0, 0}},
    };
    uint32_t bad = 0;
    for (const Case& c : cases) {
        uint32_t level = 7;
        // A bad block still returns 0; the refusal shows in the counter, which grows by one per
        // case, and in the microphone level, which stays at 7.
        EXPECT_EQ(audio_io_recorded_data(io, &c.block, &level), 0) << c.name;
        EXPECT_EQ(audio_io_get_counters(io).bad_capture_blocks, ++bad) << c.name;
        EXPECT_EQ(level, 7u) << c.name;
    }
    EXPECT_EQ(audio_io_recorded_data(io, nullptr, nullptr), 0);
    EXPECT_TRUE(consumer.frames.empty());
    EXPECT_EQ(notified, 0);
    // The log gives rate, bytes and channels, here those of the zero-rate case: 0, 2 and 1.
    EXPECT_NE(logText(AUDIO_IO_LOG_MIC).find("RecordedDataIsAvailable error 0 2 1"),
              std::string::npos);
    EXPECT_EQ(audio_io_recorded_data(nullptr, &cases[0].block, nullptr), 0);
}

TEST_F(AudioIo, CaptureDeliversTenMillisecondFramesAt32k) {
    connectConsumer();
    for (uint32_t rate : {48000u, 44100u, 16000u, 32000u}) {
        // Four rates times two channel counts make eight blocks, and each must come out as a
        // single 320-sample frame at 32000 Hz, whatever went in.
        for (uint8_t channels : {uint8_t(1), uint8_t(2)}) {
            const size_t before = consumer.frames.size();
            capture(rate, channels);
            ASSERT_EQ(consumer.frames.size(), before + 1) << rate;
            const Captured& f = consumer.frames.back();
            EXPECT_EQ(f.samples.size(), 320u);
            EXPECT_EQ(f.metadata.sample_rate, 32000u);
            // All the bits of the mask must be set; other flags may be set as well.
            EXPECT_EQ(f.metadata.flags & 0x10Bu, 0x10Bu);
            EXPECT_FLOAT_EQ(f.metadata.duration_ms, 10.0f);
            // The frame is stamped with the time at which its block arrived, before capture()
            // moved the clock on by 10000 microseconds.
            EXPECT_EQ(f.metadata.capture_time, (clock.now_us - 10000) << 12);
        }
    }
    EXPECT_EQ(notified, 8);
    ASSERT_FALSE(consumer.messages.empty());
    EXPECT_EQ(consumer.messages.back().kind, AUDIO_MESSAGE_FORMAT);
    EXPECT_EQ(consumer.messages.back().value[0], 32000u);
    EXPECT_EQ(consumer.messages.back().value[1], 1u);
    audio_io_counters c = audio_io_get_counters(io);
    // These two agree with the last block of the loops, 32000 Hz stereo, so reordering the rates
    // or channel counts can change what is expected here.
    EXPECT_EQ(c.recording_sample_rate, 32000u);
    EXPECT_EQ(c.recording_channels, 2u);
}

// With the effects off the microphone's way out is the resampler, the band
// filters and the fixed gain of 0.3162 on the samples (-5 dB on the object's
// 10·log10 scale): a tone leaves 10 dB under its level at the device.
TEST_F(AudioIo, WithTheEffectsOffATonesLevelFallsByTheFixedGainAlone) {
    audio_io_set_effects(io, false, false, false);
    connectConsumer();
    // The effective level of a sine with peak 8000, about 5657.
    const double input_rms = 8000 / std::sqrt(2.0);
    for (uint32_t rate : {48000u, 16000u}) {
        consumer.frames.clear();
        for (int block = 0; block < 60; block++) capture(rate, 1);
        ASSERT_EQ(consumer.frames.size(), 60u) << rate;
        double power = 0;
        size_t count = 0;
        // Leaving out 20 of the 60 frames keeps 40 × 320 = 12800 samples for the average.
        for (size_t f = 20; f < consumer.frames.size(); f++) {  // past the filters' start
            for (int16_t v : consumer.frames[f].samples) power += double(v) * v;
            count += consumer.frames[f].samples.size();
        }
        // About 5657 going in should come out near 1789, a fall of 10 dB; the tolerance is half a
        // decibel either way.
        const double fall_db = 20 * std::log10(std::sqrt(power / double(count)) / input_rms);
        EXPECT_NEAR(fall_db, 20 * std::log10(0.31622776), 0.5) << rate;
    }
}

TEST_F(AudioIo, MutedFrameIsSilentAndStillDelivered) {
    connectConsumer();
    // Muting changes the content and not the flow: the consumer still gets its frame and the owner
    // is still notified, but all 320 samples are zero and the frame is flagged silent.
    audio_io_set_mic_muted(io, true);
    capture(48000, 1);
    ASSERT_EQ(consumer.frames.size(), 1u);
    const Captured& f = consumer.frames[0];
    EXPECT_EQ(f.samples, std::vector<int16_t>(320, 0));
    EXPECT_FLOAT_EQ(f.metadata.energy, -44.0f);
    EXPECT_EQ(f.metadata.flags & AUDIOFRAME_METADATA_SILENT, AUDIOFRAME_METADATA_SILENT);
    EXPECT_EQ(notified, 1);
}

TEST_F(AudioIo, RefusedFramesCountAsDroppedSamples) {
    capture(48000, 1);  // no consumer: nothing made, nothing dropped
    EXPECT_EQ(audio_io_get_counters(io).output_samples_dropped, 0);
    connectConsumer();
    consumer.accept = false;
    capture(48000, 1);
    capture(48000, 1);
    // Two refused frames of 320 samples each. The first block is not in the sum, since it came
    // before a consumer was connected, and refused frames raise no notification.
    EXPECT_EQ(audio_io_get_counters(io).output_samples_dropped, 640);
    EXPECT_EQ(notified, 0);
}

TEST_F(AudioIo, CaptureRateChangeRebuildsProcessingOnThatBlock) {
    capture(44100, 1);
    audio_io_counters c = audio_io_get_counters(io);
    // The first block sets up the processing for its own rate and leaves no reinit flag pending.
    EXPECT_EQ(c.setups, 1u);
    EXPECT_EQ(c.aec_device_rate, 44100u);
    EXPECT_EQ(c.reinit_flags, 0u);
    capture(44100, 1);
    // A second block in the same format must reuse that setup.
    EXPECT_EQ(audio_io_get_counters(io).setups, 1u);
    capture(48000, 2);
    c = audio_io_get_counters(io);
    // The new format is taken up within the block that brings it: the count, the rate and the
    // cleared flags are all visible as soon as the call returns.
    EXPECT_EQ(c.setups, 2u);
    EXPECT_EQ(c.aec_device_rate, 48000u);
    EXPECT_EQ(c.reinit_flags, 0u);
    EXPECT_NE(logText(AUDIO_IO_LOG_AUDIO).find("webrtc_io_wrapper_init_audio_processing succeeded"),
              std::string::npos);
}

TEST_F(AudioIo, EchoCancellationSwitchesDecideRebuilds) {
    capture(48000, 1);
    ASSERT_EQ(audio_io_get_counters(io).setups, 1u);
    audio_io_set_effects(io, false, true, true);
    capture(16000, 1);  // a rate change with the canceller off: no rebuild
    EXPECT_EQ(audio_io_get_counters(io).setups, 1u);
    audio_io_set_effects(io, true, true, true);
    // Switching the canceller on leaves a flag pending; the capture block that follows takes the
    // setup count from 1 to 2.
    EXPECT_NE(audio_io_get_counters(io).reinit_flags & AUDIO_IO_REINIT_AEC_SWITCHED_ON, 0u);
    capture(16000, 1);
    EXPECT_EQ(audio_io_get_counters(io).setups, 2u);
}

TEST_F(AudioIo, PlayoutSkipsBadParametersWithoutTouchingTheBuffer) {
    // The last two cases test the block length and the rate: 100 samples are too few for 10 ms at
    // 48000 Hz, and 48001 Hz is refused although 48001 / 100 also rounds down to 480.
    struct Case {
        const char* name;
        uint32_t count;
        uint8_t bytes, channels;
        uint32_t rate;
    } cases[] = {{"zero rate", 480, 2, 1, 0},       {"zero bytes", 480, 0, 1, 48000},
                 {"no channels", 480, 2, 0, 48000}, {"three channels", 480, 6, 3, 48000},
                 {"short block", 100, 2, 1, 48000}, {"odd rate", 480, 2, 1, 48001}};
    uint32_t bad = 0;
    for (const Case& c : cases) {
        // Room for the largest request in the table, 480 samples times 3 channels, so an unwanted
        // write would be caught by the comparison.
        std::vector<int16_t> out(2000, 0x5555);
        uint32_t written = 99;
        EXPECT_EQ(
            audio_io_need_play_data(io, c.count, c.bytes, c.channels, c.rate, out.data(), &written),
            0)
            << c.name;
        // The written count is set to 0 even though the buffer is left alone, so a caller can tell
        // from it that nothing was played.
        EXPECT_EQ(written, 0u) << c.name;
        EXPECT_EQ(out, std::vector<int16_t>(2000, 0x5555)) << c.name;
        EXPECT_EQ(audio_io_get_counters(io).bad_playout_blocks, ++bad) << c.name;
    }
    // Rate, bytes and channels of the three-channel case.
    EXPECT_NE(logText(AUDIO_IO_LOG_MIC).find("NeedMorePlayData bad parameters 48000 6 3"),
              std::string::npos);
}

TEST_F(AudioIo, NoInputPlaysSilence) {
    for (uint8_t channels : {uint8_t(1), uint8_t(2)}) {
        for (uint32_t rate : {48000u, 44100u, 16000u}) {
            uint32_t written = 0;
            std::vector<int16_t> out = play(rate, channels, &written);
            // The count is per channel: stereo at 48000 Hz reports 480, though 960 values were
            // written.
            EXPECT_EQ(written, rate / 100);
            EXPECT_EQ(out, std::vector<int16_t>(rate / 100 * channels, 0)) << rate;
            clock.advanceMs(10);
        }
    }
    EXPECT_EQ(audio_io_get_counters(io).playback_channels, 2u);
}

TEST_F(AudioIo, LatePlayoutCatchesUpOrRestartsTheClock) {
    audio_output_connection producer;
    audio_output_connection_init(&producer);
    // The producer is connected but sends no frames; this test is about the timing of the playout
    // calls and not about sound.
    audio_connect(&producer, audio_io_get_input(io, 0));
    struct Case {
        // Lateness is measured against the due time of each block. The third block in a row that
        // is 30 ms late skips 30 ms, and a fourth still 30 ms late skips 30 more, which makes 60.
        const char* name;
        std::vector<int> late_ms;  // lateness of each block after the first eleven
        uint32_t discarded_ms;
        uint32_t restarts;
    } cases[] = {
        {"on time", {0, 0, 0}, 0, 0},
        {"two late blocks", {30, 30, 0}, 0, 0},
        {"three late blocks", {30, 30, 30}, 30, 0},
        {"late blocks keep catching up", {30, 30, 30, 30}, 60, 0},
        {"20 ms is not late", {20, 20, 20}, 0, 0},
        {"500 ms late restarts", {500}, 0, 1},
    };
    uint32_t written = 0;
    for (int i = 0; i < 12; i++) {  // past the settling blocks
        play(48000, 1, &written);
        clock.advanceMs(10);
    }
    for (const Case& c : cases) {
        audio_io_counters before = audio_io_get_counters(io);
        // A second's pause restarts the clock; then eleven blocks on time.
        clock.advanceMs(1000);
        // The pause makes this call restart the playout clock, so no case inherits lateness from
        // the one before.
        play(48000, 1, &written);
        uint64_t start_ms = 0;
        for (int i = 0; i < 11; i++) {
            // Ends up as the time of the eleventh on-time block, from which the due times below
            // are counted.
            start_ms = clock.now_us / 1000;
            play(48000, 1, &written);
            clock.advanceMs(10);
        }
        uint64_t blocks = 11;  // counted by the playout clock since start_ms
        for (int late : c.late_ms) {
            // With blocks at 11 the next one is due 10 ms after start_ms, so a lateness of 30 puts
            // the call at start_ms + 40.
            clock.now_us = (start_ms + 10 * (blocks - 10) + late) * 1000;
            const uint32_t discarded = audio_io_get_counters(io).late_discarded_ms;
            play(48000, 1, &written);
            // After a third late block that skips 30 ms, the count goes from 13 to 17: one for the
            // block played and three for those skipped. Without the skipped ones the next due time
            // would be too early.
            blocks++;
            // A catch-up moves the clock on by the blocks it skipped.
            blocks += (audio_io_get_counters(io).late_discarded_ms - discarded) / 10;
        }
        audio_io_counters after = audio_io_get_counters(io);
        EXPECT_EQ(after.late_discarded_ms - before.late_discarded_ms, c.discarded_ms) << c.name;
        // The extra one is the restart caused by the one-second pause at the start of the case.
        EXPECT_EQ(after.playout_clock_restarts - before.playout_clock_restarts, c.restarts + 1)
            << c.name;
    }
    // The producer is a local, so it has to be detached here, before it goes out of scope and
    // before TearDown destroys the object.
    audio_disconnect(&producer);
    audio_output_connection_destroy(&producer);
}

TEST_F(AudioIo, InputIndexOutsideTheTwoIsRefused) {
    EXPECT_NE(audio_io_get_input(io, 0), nullptr);
    EXPECT_NE(audio_io_get_input(io, 1), nullptr);
    EXPECT_EQ(audio_io_get_input(io, 2), nullptr);
    EXPECT_EQ(audio_io_get_input(io, -1), nullptr);
    EXPECT_EQ(audio_io_get_input(nullptr, 0), nullptr);
    float average = 0, peak = 0, floor = 0;
    EXPECT_TRUE(audio_io_get_report_counters(io, &average, &peak, &floor));
    // The average that a new object reports before any sound has passed through it.
    EXPECT_FLOAT_EQ(average, -20.0f);
    EXPECT_FALSE(audio_io_get_report_counters(nullptr, &average, &peak, &floor));
    audio_io_destroy(nullptr);
}

TEST_F(AudioIo, EchoOfThePlayoutIsCancelled) {
    connectConsumer();
    audio_io_set_effects(io, true, false, true);  // the canceller alone, no suppressor
    audio_output_connection producer;
    audio_output_connection_init(&producer);
    audio_connect(&producer, audio_io_get_input(io, 0));
    // A fixed seed gives the same noise on each run, so the measured suppression can be compared
    // between runs.
    uint32_t seed = 12345;
    int farBlocks = 0;
    // Noise in bursts of changing loudness, so that only the canceller, not
    // a stationary-noise suppressor, could remove it.
    auto farBlock = [&] {
        std::vector<int16_t> s(320);
        // The loudness moves between 0.2 and 1.0 of full level and repeats about every 24 blocks,
        // roughly a quarter of a second.
        const double envelope = 0.2 + 0.8 * std::fabs(std::sin(farBlocks++ * 0.13));
        for (int16_t& v : s) {
            seed = seed * 1103515245u + 12345u;
            // Thirteen bits less 4096 give values from -4096 to 4095 before the loudness is
            // applied.
            v = static_cast<int16_t>(envelope * (static_cast<int>((seed >> 16) & 0x1fff) - 4096));
        }
        return s;
    };
    auto push = [&] {
        std::vector<int16_t> s = farBlock();
        audioframe* f = audioframe_new_from_s16(nullptr, s.data(), 320, 1);
        ASSERT_NE(f, nullptr);
        f->metadata.sample_rate = 32000;
        audio_output_put_frame(&producer, f);
        audioframe_release(f);
    };
    // A lead of 120 ms in the input; after that the loop pushes one block for each block it plays.
    for (int i = 0; i < 12; i++) push();
    const int kDelayBlocks = 4;  // a 40 ms echo path at half the level
    std::vector<std::vector<int16_t>> played;
    double echoEnergy = 0, outEnergy = 0;
    for (int b = 0; b < 1000; b++) {
        push();
        uint32_t written = 0;
        // The echo is built from what the object really played, not from what was pushed, so any
        // change made on the playout path is in it too.
        played.push_back(play(32000, 1, &written));
        std::vector<int16_t> mic(320, 0);
        // For the first four blocks the echo has not come back yet and the microphone hears
        // silence.
        if (b >= kDelayBlocks) {
            for (int i = 0; i < 320; i++)
                mic[i] = static_cast<int16_t>(played[b - kDelayBlocks][i] / 2);
        }
        const size_t before = consumer.frames.size();
        // Built by hand because the helper can only capture its tone. Playing before capturing
        // lets the object see the playout before its echo arrives.
        audio_io_capture_block block{mic.data(), 320, 2, 1, 32000, 40, 0, 100};
        uint32_t level = 0;
        audio_io_recorded_data(io, &block, &level);
        clock.advanceMs(10);
        // The first 800 blocks, 8 s, are left for the canceller to adapt. Counting just the blocks
        // that gave one frame keeps both sums over the same stretch of sound.
        if (b >= 800 && consumer.frames.size() == before + 1) {
            for (int16_t v : mic) echoEnergy += double(v) * v;
            for (int16_t v : consumer.frames.back().samples) outEnergy += double(v) * v;
        }
    }
    audio_disconnect(&producer);
    audio_output_connection_destroy(&producer);
    ASSERT_GT(echoEnergy, 0.0);
    // The lower bound of 1 avoids a division by zero if the output is silent. 15 dB means that the
    // output holds about a thirtieth of the echo's energy.
    const double suppressionDb = 10 * std::log10(echoEnergy / std::max(outEnergy, 1.0));
    RecordProperty("suppression_db", std::to_string(suppressionDb));
    EXPECT_GE(suppressionDb, 15.0) << "echo " << echoEnergy << " out " << outEnergy;
    // Shows that the played blocks were also handed on as the far end: over 900 for the 1000
    // played.
    EXPECT_GT(audio_io_get_counters(io).farend_blocks, 900u);
}

TEST_F(AudioIo, EchoDelayAdjustIsKept) {
    // Negative values must be kept as they are, and the closing 0 must replace the -25 before it.
    for (int32_t ms : {40, -25, 0}) {
        audio_io_set_ecan_delay_adjust(io, ms);
        EXPECT_EQ(audio_io_get_counters(io).aec_delay_adjust_ms, ms);
    }
    audio_io_set_ecan_delay_adjust(nullptr, 5);
}

// test0 is the playout gain, test1 a flag that is only kept; an object
// starts with the gain on and the flag off.
TEST_F(AudioIo, TestFlagsSetThePlayoutGainAndTheKeptFlag) {
    EXPECT_TRUE(audio_io_get_counters(io).playback_agc_enabled);
    EXPECT_FALSE(audio_io_get_counters(io).test_flag);
    struct {
        bool test0, test1;
    } cases[] = {{false, true}, {true, false}, {false, false}, {true, true}};
    // All four combinations, beginning with the opposite of both starting values, so a call that
    // changed nothing would fail at once.
    for (auto& c : cases) {
        audio_io_set_test_flags(io, c.test0, c.test1);
        EXPECT_EQ(audio_io_get_counters(io).playback_agc_enabled, c.test0) << c.test0 << c.test1;
        EXPECT_EQ(audio_io_get_counters(io).test_flag, c.test1) << c.test0 << c.test1;
    }
    audio_io_set_test_flags(nullptr, true, true);
}

TEST(AudioIoErrors, CodesLieInTheirRowWithTextsOfTheirOwn) {
    const int codes[] = {AUDIO_IO_E_INVALID, AUDIO_IO_E_NO_MEMORY, AUDIO_IO_E_PROCESSING,
                         AUDIO_IO_E_NOT_READY};
    // The check returns 0 when it finds nothing wrong with the listed codes and their texts; a
    // code that is not in the list is not covered.
    EXPECT_EQ(vn_error_codes_check("audio io", codes, std::size(codes), audio_io_error_text), 0);
}

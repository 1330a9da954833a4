#include "media/audio/audio_resync_fifo/audio_resync_fifo.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "media/audio/audio_resync_fifo/tests/audio_resync_fifo_support.h"

namespace {

// The injected clock: tests move it by hand.
std::atomic<uint64_t> g_now_us{0};
uint64_t testNowUs(void*) {
    return g_now_us.load();
}
uint64_t testNtp(void*) {
    return (uint64_t{3900000000} << 32) + (g_now_us.load() << 32) / 1000000;
}
const audio_clock TEST_CLOCK = {testNowUs, testNtp, nullptr};

const uint32_t RATE = 8000;
const int BLOCK = 160;  // 20 ms
const int16_t LEVEL = 8000;

// A producer connected to the resync FIFO's input, counting its requests.
struct Producer {
    audio_output_connection output;
    std::atomic<uint32_t> requests[8] = {};
};

void countRequest(void* producer, uint32_t flags) {
    static_cast<Producer*>(producer)->requests[flags & 7]++;
}

class ResyncFifoTest : public testing::Test {
protected:
    void SetUp() override {
        g_now_us = 10000000;
        m_fifo = audio_resync_fifo_create(nullptr, nullptr, RATE, "test");
        audio_resync_fifo_set_clock(m_fifo, &TEST_CLOCK);
        audio_output_connection_init(&m_producer.output);
        m_producer.output.producer_context = &m_producer;
        m_producer.output.request = countRequest;
        audio_connect(&m_producer.output, audio_resync_fifo_get_input(m_fifo));
        get();  // takes the reset a new producer asks for
    }
    void TearDown() override {
        audio_disconnect(&m_producer.output);
        audio_output_connection_destroy(&m_producer.output);
        audio_resync_fifo_destroy(m_fifo);
    }
    // Pushes ms of a constant signal (tags: metadata to set on the frame).
    bool push(int ms, uint32_t flags = 0, uint64_t capture_time = 0, int16_t level = LEVEL) {
        std::vector<int16_t> v(RATE / 1000 * ms, level);
        audioframe* f = audioframe_new_from_s16(nullptr, v.data(), static_cast<int>(v.size()), 1);
        f->metadata.sample_rate = RATE;
        f->metadata.rtp_clock_rate = RATE;
        f->metadata.rtp_timestamp = f->metadata.reference_rtp_timestamp = 1000;
        f->metadata.flags = flags;
        f->metadata.capture_time = capture_time;
        bool ok = audio_output_put_frame(&m_producer.output, f);
        audioframe_release(f);
        return ok;
    }
    // Pushes ms of a steady 440 Hz tone, its phase running on across calls.
    void pushTone(int ms) {
        std::vector<int16_t> v(RATE / 1000 * static_cast<uint32_t>(ms));
        for (int16_t& sample : v) {
            sample = static_cast<int16_t>(LEVEL * sin(2 * M_PI * 440 * m_toneSamples++ / RATE));
        }
        audioframe* f = audioframe_new_from_s16(nullptr, v.data(), static_cast<int>(v.size()), 1);
        f->metadata.sample_rate = RATE;
        EXPECT_TRUE(audio_output_put_frame(&m_producer.output, f));
        audioframe_release(f);
    }
    // One get after interval_ms; answers the last sample (-1 for no frame).
    int get(int interval_ms = 20, bool passive = false, int samples = BLOCK) {
        g_now_us += static_cast<uint64_t>(interval_ms) * 1000;
        audioframe* f = audio_resync_fifo_get(m_fifo, AS_S16, samples, passive);
        if (!f) return -1;
        EXPECT_EQ(f->num_samples, samples);
        int last = static_cast<int16_t*>(f->data)[samples - 1];
        audioframe_release(f);
        return last;
    }
    // Warm-up done and the fade over: 80 ms in, then steady 20 ms per get.
    void settle(int gets = 40) {
        push(80);
        for (int i = 0; i < gets; ++i) {
            push(20);
            get();
        }
    }
    audio_resync_fifo_state state() { return audio_resync_fifo_get_state(m_fifo); }
    audio_resync_fifo* m_fifo = nullptr;
    Producer m_producer;
    uint64_t m_toneSamples = 0;
};

TEST_F(ResyncFifoTest, SilenceUntil80MsThenAFadeOver19Gets) {
    push(60);
    EXPECT_EQ(get(), 0);
    EXPECT_EQ(state().count, 0u);
    push(20);
    std::vector<int> lasts;
    for (int i = 0; i < 25; ++i) {
        lasts.push_back(get());
        push(20);
    }
    for (int i = 0; i < 19; ++i) {
        EXPECT_GT(lasts[i], 0) << i;
        EXPECT_LT(lasts[i], LEVEL) << i;
    }
    for (int i = 19; i < 25; ++i) EXPECT_EQ(lasts[i], LEVEL) << i;
}

TEST_F(ResyncFifoTest, GetsLeaveTheProducersFrameAsItWas) {
    // The producer hands the same frame in again and again (as a mixer's
    // shared output does); what the gets return is their own.
    std::vector<int16_t> ramp(BLOCK);
    for (int i = 0; i < BLOCK; ++i) ramp[static_cast<size_t>(i)] = static_cast<int16_t>(i * 100);
    audioframe* held = audioframe_new_from_s16(nullptr, ramp.data(), BLOCK, 1);
    held->metadata.sample_rate = RATE;
    audioframe_compute_metadata(held, AUDIOFRAME_COMPUTE_ENERGY | AUDIOFRAME_COMPUTE_DURATION);
    const audioframe_metadata before = held->metadata;
    int stamped = 0;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(audio_output_put_frame(&m_producer.output, held));
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(audio_output_put_frame(&m_producer.output, held));
        g_now_us += 20000;
        audioframe* got = audio_resync_fifo_get(m_fifo, AS_S16, BLOCK, false);
        ASSERT_NE(got, nullptr);
        EXPECT_NE(got, held);
        if (got->metadata.flags & AUDIOFRAME_METADATA_TIME_OFFSET) ++stamped;
        audioframe_release(got);
    }
    EXPECT_GT(stamped, 30);
    EXPECT_EQ(held->metadata.flags, before.flags);
    EXPECT_EQ(held->metadata.time_offset, before.time_offset);
    for (int i = 0; i < BLOCK; ++i)
        EXPECT_EQ(static_cast<int16_t*>(held->data)[i], ramp[static_cast<size_t>(i)]) << i;
    audioframe_release(held);
}

TEST_F(ResyncFifoTest, TargetFollowsTheCallInterval) {
    const struct {
        int interval_ms;
        float target;
    } rows[] = {{20, 20.0f}, {50, 40.0f}};
    for (const auto& r : rows) {
        audio_resync_fifo_reset(m_fifo);
        push(80);
        for (int i = 0; i < 150; ++i) {
            push(20);
            get(r.interval_ms);
        }
        EXPECT_NEAR(state().target_ms, r.target, 0.01f) << r.interval_ms;
    }
}

TEST_F(ResyncFifoTest, ABurstAbove500MsIsShrunkUrgently) {
    settle();
    ASSERT_TRUE(push(300));
    ASSERT_TRUE(push(300));
    // Above 500 ms only the urgent request exists; each evaluation sets it
    // and the chance of the same get carries it out.
    float before = audio_resync_fifo_get_fill_ms(m_fifo);
    for (int i = 0; i < 64; ++i) {
        push(20);
        get();
    }
    EXPECT_GE(state().shrinks, 2u);
    EXPECT_LE(audio_resync_fifo_get_fill_ms(m_fifo), before - 20.0f);
}

TEST_F(ResyncFifoTest, EmergencyStretchBiasIsTakenBack) {
    settle();
    push(10);
    // The input stops; 10 ms gets run the FIFO down below 20 ms.
    for (int i = 0; i < 12 && state().emergency_stretches == 0; ++i) get(10, false, BLOCK / 2);
    EXPECT_GT(state().emergency_stretches, 0u);
    EXPECT_GE(state().bias_ms, 10.0f);
    for (int i = 0; i < 400 && state().bias_ms >= 10.0f; ++i) {
        push(20);
        get();
    }
    EXPECT_LT(state().bias_ms, 10.0f);
}

TEST_F(ResyncFifoTest, LipSyncErrorSetsAnUrgentStretchAndTheMapping) {
    const uint32_t flags = AUDIOFRAME_METADATA_CAPTURE_TIME | AUDIOFRAME_METADATA_DECODER_A |
                           AUDIOFRAME_METADATA_DECODER_B;
    // The frame plays at the first get after the warm-up, 20 ms from now;
    // with equal RTP times and a capture time 20 ms after that, the error
    // is +20 ms.
    uint64_t plays_at = testNtp(nullptr) + (uint64_t{20} << 32) / 1000;
    push(20, flags, plays_at + (uint64_t{20} << 32) / 1000);
    push(60);
    EXPECT_GT(get(), 0);
    EXPECT_NEAR(state().lipsync_error_ms, 20.0f, 0.01f);
    EXPECT_EQ(state().stretch_request, 2);
    audio_playout_timing timing{};
    EXPECT_TRUE(audio_output_get_timing(&m_producer.output, &timing));
    EXPECT_EQ(timing.rtp_clock_rate, RATE);
    EXPECT_EQ(timing.rtp_timestamp, 1000u);
    // Left edge 0 before any evaluation: the mapping is the time of play.
    EXPECT_LE(std::llabs(static_cast<long long>(timing.ntp_time - plays_at)), 1);
}

TEST_F(ResyncFifoTest, UpDownTestAlternatesEvery100Gets) {
    audio_resync_fifo_set_updown_interval(m_fifo, 100);
    push(80);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 200; ++i) {
        push(20);
        get();
    }
    std::string out = testing::internal::GetCapturedStdout();
    size_t up = out.find("updown test: adjust up\n");
    size_t down = out.find("updown test: adjust down\n");
    ASSERT_NE(up, std::string::npos);
    ASSERT_NE(down, std::string::npos);
    EXPECT_LT(up, down);
}

TEST_F(ResyncFifoTest, PassiveGetsNeverAdjust) {
    push(80);
    for (int i = 0; i < 60; ++i) {
        if (i % 2) push(20);
        get(20, true);
    }
    audio_resync_fifo_state s = state();
    EXPECT_EQ(s.stretches + s.shrinks + s.emergency_stretches, 0u);
    EXPECT_EQ(s.shrink_request + s.stretch_request, 0);
    while (audio_resync_fifo_get_fill_ms(m_fifo) > 20.0f) get(20, true);
    uint32_t passive_requests = m_producer.requests[5];
    EXPECT_EQ(get(20, true), -1);  // at 20 ms or less: none
    EXPECT_EQ(m_producer.requests[5], passive_requests + 1);
}

TEST_F(ResyncFifoTest, FourSecondsWithoutInputRestartTheWarmUp) {
    settle();
    uint32_t resets = state().resets;
    g_now_us += 4001000;
    EXPECT_EQ(get(), 0);
    EXPECT_EQ(state().count, 0u);
    EXPECT_EQ(state().resets, resets + 1);
    EXPECT_EQ(audio_resync_fifo_get_fill_ms(m_fifo), 0.0f);
}

// A producer that stalls while the consumer goes on pulling: the silence
// the FIFO stretches in to bridge the gap is not input, so after 4 s
// without real audio the FIFO restarts its warm-up and stops asking its
// producer to conceal the gap.
TEST_F(ResyncFifoTest, AProducerStalledFourSecondsRestartsTheWarmUp) {
    settle();
    const uint32_t resets = state().resets;
    const uint32_t emergencies = state().emergency_stretches;
    // 10 ms gets: each one empties the FIFO, whose emergency stretch then
    // appends 10 ms of silence for the next.
    for (int i = 0; i < 390; ++i) get(10, false, BLOCK / 2);  // the stall's first 3.9 s
    EXPECT_EQ(state().resets, resets);
    EXPECT_GT(state().emergency_stretches, emergencies + 200);
    for (int i = 0; i < 20 && state().resets == resets; ++i) get(10, false, BLOCK / 2);
    EXPECT_EQ(state().resets, resets + 1);
    const uint32_t conceal = m_producer.requests[3];
    for (int i = 0; i < 50; ++i) EXPECT_EQ(get(10, false, BLOCK / 2), 0) << i;
    EXPECT_EQ(m_producer.requests[3], conceal);
    EXPECT_EQ(audio_resync_fifo_get_fill_ms(m_fifo), 0.0f);
}

// At its target or below, the FIFO asks its producer to conceal what it
// lacks. Once the producer reports a late packet (the concealment took the
// place of a packet that was on its way), the FIFO asks only for audio the
// producer has for the next 5 s, and then for concealment again.
TEST_F(ResyncFifoTest, AfterALatePacketNoConcealmentIsAskedForFiveSeconds) {
    settle();
    // Each get finds 20 ms, at the target: a short FIFO.
    auto shortGets = [&](int gets) {
        const uint32_t conceal = m_producer.requests[3];
        const uint32_t soon = m_producer.requests[1];
        for (int i = 0; i < gets; ++i) {
            const int fill = static_cast<int>(audio_resync_fifo_get_fill_ms(m_fifo));
            if (fill < 20) push(20 - fill);
            get();
        }
        return std::make_pair(m_producer.requests[3] - conceal, m_producer.requests[1] - soon);
    };
    while (audio_resync_fifo_get_fill_ms(m_fifo) > 20.0f) get();
    EXPECT_GT(shortGets(10).first, 0u);
    audio_message late = {};
    late.kind = AUDIO_MESSAGE_TIMING;
    late.value[0] = 20;
    late.value[1] = 20;
    audio_output_message(&m_producer.output, late);
    const auto held = shortGets(245);  // 4.9 s
    EXPECT_EQ(held.first, 0u);
    EXPECT_GT(held.second, 0u);
    EXPECT_GT(shortGets(10).first, 0u);
}

TEST_F(ResyncFifoTest, DrainsAbove100MsInItsFirstGets) {
    push(300);
    get();
    EXPECT_LE(audio_resync_fifo_get_fill_ms(m_fifo), 100.0f);
    EXPECT_GT(state().drained_samples, 0u);
}

TEST_F(ResyncFifoTest, StatusLineReportsTheCounters) {
    settle();
    char line[1024];
    int n = audio_resync_fifo_status(m_fifo, line, sizeof line);
    std::string text(line, static_cast<size_t>(n));
    EXPECT_EQ(text.rfind("RFifo B=0 ", 0), 0u) << text;
    EXPECT_NE(text.find(" i/o 7040:6400 ov 0 un 0 "), std::string::npos) << text;  // 880 ms in
    EXPECT_NE(text.find("E 2000->-2000 "), std::string::npos) << text;
    EXPECT_EQ(audio_resync_fifo_status(nullptr, line, sizeof line), 0);
}

// The input rate of the status line counts from the last line, also across
// a restart, which counts the FIFO's input from 0 again (a count taken from
// before it came out as a rate of 4e12 samples a second, out of int's range).
TEST_F(ResyncFifoTest, StatusRateAfterARestartCountsOnlyTheNewInput) {
    settle();
    char line[1024];
    audio_resync_fifo_status(m_fifo, line, sizeof line);
    g_now_us += 4001000;
    EXPECT_EQ(get(), 0);
    ASSERT_EQ(state().count, 0u);
    push(100);
    g_now_us += 979000;  // 5 s since the last line, with the get's 20 ms
    const int n = audio_resync_fifo_status(m_fifo, line, sizeof line);
    const std::string text(line, static_cast<size_t>(n));
    const size_t at = text.find(" r ");
    ASSERT_NE(at, std::string::npos) << text;
    int rate = -1;
    std::sscanf(text.c_str() + at, " r %d", &rate);
    EXPECT_NEAR(rate, 160, 1) << text;  // 100 ms of 8 kHz in 5 s
}

TEST_F(ResyncFifoTest, AConnectionRestartsItAndRatesConvert) {
    settle(20);
    audio_disconnect(&m_producer.output);
    audio_connect(&m_producer.output, audio_resync_fifo_get_input(m_fifo));
    get();
    EXPECT_EQ(state().count, 0u);  // reset on the first get after connecting
    // A producer at 16 kHz is converted to the output rate.
    std::vector<int16_t> v(320 * 5, 100);
    audioframe* f = audioframe_new_from_s16(nullptr, v.data(), static_cast<int>(v.size()), 1);
    f->metadata.sample_rate = 16000;
    EXPECT_TRUE(audio_output_put_frame(&m_producer.output, f));
    audioframe_release(f);
    EXPECT_NEAR(audio_resync_fifo_get_fill_ms(m_fifo), 100.0f, 5.0f);
}

// The levels (and the non-real fraction) a consumer reads right after its
// get are those of the FIFO as it stands: through warm-up, steady gets, a
// burst that is shrunk, and gets that find the FIFO empty.
TEST_F(ResyncFifoTest, LastLevelsAreTheLevelsTheGetLeft) {
    auto expectLastLevelsCurrent = [&](int step) {
        float last_energy, last_floor, energy, floor;
        audio_resync_fifo_last_levels(m_fifo, &last_energy, &last_floor);
        audio_resync_fifo_get_levels(m_fifo, &energy, &floor);
        EXPECT_EQ(last_energy, energy) << step;
        EXPECT_EQ(last_floor, floor) << step;
        EXPECT_EQ(audio_resync_fifo_last_nonreal_fraction(m_fifo),
                  audio_resync_fifo_get_nonreal_fraction(m_fifo))
            << step;
    };
    expectLastLevelsCurrent(-1);
    for (int i = 0; i < 200; ++i) {
        int16_t level = static_cast<int16_t>(500 * (1 + i % 7));
        push(10, 0, 0, level);
        push(i % 50 == 25 ? 300 : 10, 0, 0, static_cast<int16_t>(level / 2));
        get();
        expectLastLevelsCurrent(i);
    }
    for (int i = 0; i < 40; ++i) {
        get();
        expectLastLevelsCurrent(1000 + i);
    }
    EXPECT_GT(state().shrinks, 0u);
}

TEST_F(ResyncFifoTest, WritesATraceLinePerGetWhenConfigured) {
    const std::string config = ResyncFifoSupport::dataFolder() + "Tavrinconfig.txt";
    {
        std::ofstream out(config);
        out << "resync_fifo_trace.txt = true\n";
    }
    testing::internal::CaptureStdout();
    settle(70);  // the file is asked for every 64th get
    std::string printed = testing::internal::GetCapturedStdout();
    remove(config.c_str());
    std::string trace;
    DIR* dir = opendir(ResyncFifoSupport::dataFolder().c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.size() > 21 && name.compare(name.size() - 21, 21, "resync_fifo_trace.txt") == 0) {
            std::ifstream in(ResyncFifoSupport::dataFolder() + name);
            trace.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    closedir(dir);
    // Gets 64 to 70 of settle's 70 after the warm-up's first.
    EXPECT_NE(trace.find("  0 64 ful "), std::string::npos) << trace;  // the first line
    EXPECT_NE(trace.find(" 20 70 ful "), std::string::npos) << trace;
    EXPECT_EQ(trace.find(" 63 ful "), std::string::npos) << trace;
    EXPECT_NE(printed.find(" 20 70 ful "), std::string::npos);
}

TEST(ResyncFifoThreads, ProducerThreadAndConsumerShareIt) {
    audio_resync_fifo* fifo = audio_resync_fifo_create(nullptr, nullptr, RATE, "threads");
    audio_output_connection output;
    audio_output_connection_init(&output);
    audio_connect(&output, audio_resync_fifo_get_input(fifo));
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        std::vector<int16_t> v(BLOCK, 500);
        while (!stop) {
            audioframe* f = audioframe_new_from_s16(nullptr, v.data(), BLOCK, 1);
            f->metadata.sample_rate = RATE;
            if (audio_output_space_ms(&output) > 200) audio_output_put_frame(&output, f);
            audio_playout_timing timing{};
            // Unanswered while the consumer is away: only the call beside the
            // producer matters here.
            (void)audio_output_get_timing(&output, &timing);
            audioframe_release(f);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 300; ++i) {
        audioframe_release(audio_resync_fifo_get(fifo, AS_S16, BLOCK, false));
    }
    stop = true;
    producer.join();
    audio_disconnect(&output);
    audio_output_connection_destroy(&output);
    EXPECT_LE(audio_resync_fifo_get_fill_ms(fifo), 1120.0f);
    audio_resync_fifo_destroy(fifo);
}

}  // namespace

// A sender that stalls and then delivers its backlog at once leaves the
// FIFO as far behind as it stalled. A steady tone has no quiet moment for
// the steering's shrinks, so the delay is shrunk away on the tone itself:
// within 5 s of the resumed input the FIFO is back within 100 ms of the
// delay it held before the stall, stays there, and plays the tone all the
// while (past the ramp-in after the stall).
TEST_F(ResyncFifoTest, AfterAStallASteadyToneIsBackNearItsDelayWithin5s) {
    const struct {
        int stall_ms;
        int get_ms;
    } rows[] = {{300, 20}, {500, 20}, {700, 20}, {500, 10}};
    for (const auto& row : rows) {
        audio_resync_fifo_reset(m_fifo);
        const int samples = static_cast<int>(RATE) / 1000 * row.get_ms;
        // One get of the tone; false when it came back silent.
        auto toneGet = [&]() {
            pushTone(row.get_ms);
            g_now_us += static_cast<uint64_t>(row.get_ms) * 1000;
            audioframe* f = audio_resync_fifo_get(m_fifo, AS_S16, samples, false);
            bool sound = false;
            for (int i = 0; f && i < f->num_samples; ++i)
                sound = sound || std::abs(static_cast<int16_t*>(f->data)[i]) > LEVEL / 2;
            audioframe_release(f);
            return sound;
        };
        pushTone(80);
        for (int ms = 0; ms < 12000; ms += row.get_ms) toneGet();  // the histogram settles
        const float before = audio_resync_fifo_get_fill_ms(m_fifo);
        for (int ms = 0; ms < row.stall_ms; ms += row.get_ms) get(row.get_ms, false, samples);
        // The backlog, packet by packet; the FIFO's ramp after the silence
        // it stretched in brings the first of it in quietly.
        for (int ms = 0; ms < row.stall_ms; ms += row.get_ms) pushTone(row.get_ms);
        int ms = 0;
        for (; ms < 5000 && audio_resync_fifo_get_fill_ms(m_fifo) > before + 100.0f;
             ms += row.get_ms) {
            const bool sound = toneGet();
            EXPECT_TRUE(sound || ms < 300) << row.stall_ms << " ms stall, at " << ms << " ms";
        }
        EXPECT_LT(ms, 5000) << row.stall_ms << " ms stall, " << row.get_ms << " ms gets";
        for (int held = 0; held < 5000; held += row.get_ms) {
            EXPECT_TRUE(toneGet()) << row.stall_ms << " ms stall, at " << ms + held << " ms";
            const float fill = audio_resync_fifo_get_fill_ms(m_fifo);
            ASSERT_LE(fill, before + 100.0f) << row.stall_ms << " ms stall, at " << ms + held;
            ASSERT_GE(fill, static_cast<float>(row.get_ms)) << row.stall_ms << " ms stall";
        }
    }
}

/*
 * Drives a mixer end to end through audio connections and checks what each party hears, instead of
 * calling the mixer's steps directly. Talkers push 20 ms of sound into mixer inputs, a hand-moved
 * clock advances by 20 ms, the mixer runs once, and listeners keep the last frame they were given.
 * Tests then measure single tones in that frame or read an entry's status. The clock stands still
 * between steps, so switch times can be checked to the run. Clock and mix settings outlast a
 * single test, which is why the fixture sets them anew.
 */
#include "media/audio/mixer/mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

std::atomic<uint64_t> g_now_us{0};
uint64_t testNowUs(void*) {
    return g_now_us.load();
}
// NTP layout: whole seconds in the upper 32 bits, the fraction in the lower. At 50000000 us the
// second term is exactly 50 << 32. The shift has room for clock values below 2^32 us, about 71
// minutes.
uint64_t testNtp(void*) {
    return (uint64_t{3900000000} << 32) + (g_now_us.load() << 32) / 1000000;
}
// At namespace scope because the mixer keeps a pointer to its clock, which must outlive it.
const audio_clock TEST_CLOCK = {testNowUs, testNtp, nullptr};

const double PI = 3.14159265358979323846;

// A participant's microphone: a tone (or silence) pushed 20 ms at a time
// into the mixer input, with a running phase.
struct Talker {
    audio_output_connection output;
    uint32_t rate = 16000;
    double frequency = 0;
    double amplitude = 0;
    // Carried from one push to the next, so the tone runs on without a jump at frame borders; a
    // jump would spread energy into the other tones being measured.
    double phase = 0;
    Talker() { audio_output_connection_init(&output); }
    // Disconnecting reaches into the mixer's side of the connection, so a connected talker must go
    // before its mixer does.
    ~Talker() {
        if (audio_output_is_connected(&output)) audio_disconnect(&output);
        audio_output_connection_destroy(&output);
    }
    void push20ms() {
        // One fiftieth of a second: 320 samples at 16000, 441 at 22050.
        int n = static_cast<int>(rate / 50);
        std::vector<int16_t> v(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // Amplitude is a fraction of full scale and must stay within 1 to fit 16 bits; 0.2
            // peaks at 6553.
            v[static_cast<size_t>(i)] = static_cast<int16_t>(amplitude * 32767 * std::sin(phase));
            phase += 2 * PI * frequency / rate;
        }
        audioframe* f = audioframe_new_from_s16(nullptr, v.data(), n, 1);
        // The call above takes no rate, so it is set here before the frame is pushed.
        f->metadata.sample_rate = rate;
        audio_output_put_frame(&output, f);
        audioframe_release(f);
    }
};

// A participant's loudspeaker: keeps the last frame and the announced rate.
struct Listener {
    audio_input_connection input;
    // 0 states no wish; the mixer then takes the entry's input rate, or 16000 without one.
    int preferred = 0;
    // Set by format messages, which the mixer sends when the rate differs from the last one
    // announced, not with each frame.
    uint32_t announced_rate = 0;
    audioframe* last = nullptr;
    Listener() {
        audio_input_connection_init(&input, this);
        input.ops.put_frame = [](void* self, audioframe* frame) {
            Listener* l = static_cast<Listener*>(self);
            audioframe_release(l->last);
            // Takes a reference of its own, since the mixer releases its one right after the put.
            // Holding the object also lets a test compare frame pointers between listeners.
            l->last = audioframe_addref(frame);
            return true;
        };
        input.ops.message = [](void* self, audio_message message) {
            if (message.kind == AUDIO_MESSAGE_FORMAT)
                static_cast<Listener*>(self)->announced_rate = message.value[0];
        };
        input.ops.preferred_rate = [](void* self) {
            return static_cast<Listener*>(self)->preferred;
        };
    }
    ~Listener() {
        audioframe_release(last);
        audio_input_connection_destroy(&input);
    }
    // Amplitude (full scale 1.0) of frequency in the last frame (Goertzel).
    double amplitudeOf(double frequency) const {
        if (!last || last->num_samples == 0) return -1;
        const int16_t* s = static_cast<const int16_t*>(last->data);
        int n = last->num_samples;
        // Radians per sample. A 20 ms frame holds a whole number of cycles of any multiple of 50
        // Hz (500 Hz makes 10), so the tones measured here do not leak into each other.
        double w = 2 * PI * frequency / last->metadata.sample_rate;
        double re = 0, im = 0;
        for (int i = 0; i < n; ++i) {
            re += s[i] / 32768.0 * std::cos(w * i);
            im += s[i] / 32768.0 * std::sin(w * i);
        }
        // Over whole cycles a sine of amplitude A correlates to A * n / 2, whatever its phase.
        // With 0.2 and 960 samples that is 96, and 2 * 96 / 960 gives 0.2 back.
        return 2 * std::sqrt(re * re + im * im) / n;
    }
};

class MixerTest : public testing::Test {
protected:
    void SetUp() override {
        g_now_us = 50000000;
        m_mixer = mixer_create(nullptr, nullptr, "test");
        ASSERT_NE(m_mixer, nullptr);
        mixer_set_clock(m_mixer, &TEST_CLOCK);
    }
    // Both kinds of connection are cut while the mixer still exists: listeners through the mixer's
    // outputs, talkers by their destructors. The listeners themselves can go last, as they are no
    // longer connected.
    void TearDown() override {
        for (auto& l : m_listeners) audio_disconnect(mixer_get_output(m_mixer, l.first));
        m_talkers.clear();
        mixer_destroy(m_mixer);
        m_listeners.clear();
        // These settings take no mixer, so a value changed by one test would reach the next.
        mixer_settings_set_min_min(4);
        mixer_settings_set_max_min(8);
        mixer_settings_set_subtract_self(true);
    }
    // The talker lives behind a unique_ptr, so its connection keeps its address when the map
    // grows, and the returned reference stays good until the entry is erased or replaced.
    Talker& talk(int index, uint32_t rate, double frequency, double amplitude) {
        auto t = std::make_unique<Talker>();
        t->rate = rate;
        t->frequency = frequency;
        t->amplitude = amplitude;
        audio_connect(&t->output, mixer_get_input(m_mixer, index));
        Talker& ref = *t;
        m_talkers[index] = std::move(t);
        for (int i = 0; i < 4; ++i) ref.push20ms();  // past the FIFO's warm-up
        return ref;
    }
    Listener& listen(int index, int preferred = 0) {
        auto l = std::make_unique<Listener>();
        l->preferred = preferred;
        audio_connect(mixer_get_output(m_mixer, index), &l->input);
        Listener& ref = *l;
        m_listeners[index] = std::move(l);
        return ref;
    }
    // Each period puts 20 ms into every talker's FIFO before the run takes 20 ms out, so the fill
    // left by talk() stays level.
    void run(int periods = 1) {
        for (int p = 0; p < periods; ++p) {
            for (auto& t : m_talkers) t.second->push20ms();
            g_now_us += 20000;
            audio_mixer_run(m_mixer);
        }
    }
    // A missing entry fails the test but still returns a zeroed status, so the caller can go on.
    mixer_entry_status status(int index) {
        mixer_entry_status s = {};
        EXPECT_TRUE(mixer_get_entry_status(m_mixer, index, &s));
        return s;
    }
    audio_mixer* m_mixer = nullptr;
    std::map<int, std::unique_ptr<Talker>> m_talkers;
    std::map<int, std::unique_ptr<Listener>> m_listeners;
};

TEST_F(MixerTest, ThreeTalkersEachHearTheOtherTwoAndListenersShareTheWholeMix) {
    const double tones[3] = {500, 1000, 1500};
    for (int i = 0; i < 3; ++i) {
        talk(i, 48000, tones[i], 0.2);
        listen(i);
    }
    // With no input and no preference these two get 16000, so they hear the 48000 mix through a
    // resampler between rate indices.
    Listener& quiet_a = listen(10);
    Listener& quiet_b = listen(11);
    run(60);
    for (int i = 0; i < 3; ++i) {
        const Listener& l = *m_listeners[i];
        ASSERT_NE(l.last, nullptr);
        EXPECT_EQ(l.last->metadata.sample_rate, 48000u);
        EXPECT_EQ(l.last->num_samples, 960);
        EXPECT_EQ(l.last->metadata.flags & AUDIOFRAME_METADATA_SHAREABLE, 0u) << i;
        // The final mix counts 3 inputs, less the talker's own.
        EXPECT_EQ(status(i).mixed_inputs, 2) << i;
        for (int j = 0; j < 3; ++j) {
            if (j == i) {
                EXPECT_LT(l.amplitudeOf(tones[j]), 0.001) << i << " hears itself";
            } else {
                EXPECT_NEAR(l.amplitudeOf(tones[j]), 0.2, 0.02) << i << " hears " << j;
            }
        }
    }
    ASSERT_NE(quiet_a.last, nullptr);
    EXPECT_EQ(quiet_a.last, quiet_b.last);  // one frame object for both
    EXPECT_NE(quiet_a.last->metadata.flags & AUDIOFRAME_METADATA_SHAREABLE, 0u);
    EXPECT_NE(quiet_a.last->metadata.source_id, 0u);
    EXPECT_EQ(status(10).mixed_inputs, 3);
    for (double tone : tones) EXPECT_NEAR(quiet_a.amplitudeOf(tone), 0.2, 0.02);
}

// With subtraction off the mixer gives a talker a copy of the final mix, so its own tone stays at
// full strength.
TEST_F(MixerTest, WithoutSubtractionTalkersHearTheWholeMix) {
    mixer_settings_set_subtract_self(false);
    talk(0, 16000, 500, 0.2);
    Listener& l = listen(0);
    talk(1, 16000, 1000, 0.2);
    run(40);
    EXPECT_NEAR(l.amplitudeOf(500), 0.2, 0.02);
    EXPECT_NEAR(l.amplitudeOf(1000), 0.2, 0.02);
}

TEST_F(MixerTest, FifthTalkerFarBehindIsDroppedAfter26Runs) {
    const double tones[4] = {400, 700, 1100, 1300};
    for (int i = 0; i < 4; ++i) talk(i, 16000, tones[i], 0.3);
    Listener& l = listen(9);
    run(40);
    // By the mixer's scale about -21.5 against -6.7 for the others, a gap of nearly 15. In fifth
    // place it is outside the four that are mixed regardless, so the count of runs behind decides.
    talk(4, 16000, 1900, 0.01);  // more than 12 levels below the others
    // Without a known rate the entry is not yet listed, so this run does not add to its count of
    // runs behind.
    run();                       // the first run learns its rate
    std::vector<bool> mixed;
    std::vector<double> heard;
    for (int r = 0; r < 30; ++r) {
        run();
        // The list has room for 8, so the quiet talker stays listed throughout; being mixed is a
        // separate decision.
        ASSERT_TRUE(status(4).listed);
        mixed.push_back(status(4).mixed);
        heard.push_back(l.amplitudeOf(1900));
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(status(i).mixed) << i << " run " << r + 1;
    }
    // The count is 1 on the first listed run and the talker stays in up to 25; run 26, at index
    // 25, is the first without it.
    for (int r = 0; r < 25; ++r) EXPECT_TRUE(mixed[static_cast<size_t>(r)]) << "run " << r + 1;
    for (int r = 25; r < 30; ++r) EXPECT_FALSE(mixed[static_cast<size_t>(r)]) << "run " << r + 1;
    EXPECT_GT(heard[24], 0.005);
    EXPECT_LT(heard[26], 0.001);
}

TEST_F(MixerTest, TheFourLoudestAreAlwaysMixed) {
    talk(0, 16000, 500, 0.3);
    // Silence sits at the floor of -44, below the -41 that counts as behind. After more than 25
    // such runs the two silent talkers past fourth place drop out, while three stay in by rank
    // alone.
    for (int i = 1; i < 6; ++i) talk(i, 16000, 0, 0);
    run(40);
    int mixed = 0;
    for (int i = 0; i < 6; ++i) mixed += status(i).mixed ? 1 : 0;
    EXPECT_TRUE(status(0).mixed);
    EXPECT_EQ(mixed, 4);
}

TEST_F(MixerTest, LoudestListLengthFollowsTheSettings) {
    mixer_settings_set_max_min(2);
    // Lowering the maximum pulls the minimum down with it; further down, raising the minimum lifts
    // the maximum. Both stop at 16, the size of the mixer's loudest array.
    EXPECT_EQ(mixer_settings_min_min(), 2);
    for (int i = 0; i < 4; ++i) talk(i, 16000, 300 + 200 * i, 0.05 * (i + 1));
    run(30);
    EXPECT_FALSE(status(0).listed);
    EXPECT_FALSE(status(1).listed);
    EXPECT_TRUE(status(2).listed);
    EXPECT_TRUE(status(3).listed);
    mixer_settings_set_min_min(20);
    EXPECT_EQ(mixer_settings_min_min(), 16);
    EXPECT_EQ(mixer_settings_max_min(), 16);
}

struct Switch {
    int index;
    uint64_t time_us;
};

// The mixer reports when either category changes. Without peers both follow the same candidates,
// so one change gives one record.
void recordSwitch(void* user, int all_index, float, int, float) {
    static_cast<std::vector<Switch>*>(user)->push_back({all_index, g_now_us.load()});
}

TEST_F(MixerTest, ANewLoudestSpeakerNeedsTheMarginAndTheSwitchTime) {
    std::vector<Switch> switches;
    mixer_set_report_callback(m_mixer, &switches, recordSwitch);
    // Sensitivity counts in half levels: 5 makes a margin of 2.5.
    mixer_set_voice_switching(m_mixer, 500, 5);
    talk(0, 16000, 500, 0.05);  // level about -14.5
    Talker& b = talk(1, 16000, 900, 0);
    for (int r = 0; r < 200 && (switches.empty() || switches.back().index != 0); ++r) run();
    ASSERT_FALSE(switches.empty());
    ASSERT_EQ(switches.back().index, 0);
    // 1.2 seconds, well past the 500 ms wait, so that from here the margin alone holds a switch
    // back.
    run(60);
    size_t before = switches.size();

    b.amplitude = 0.08;  // about -12.5: louder, but by less than 2.5
    run(100);
    EXPECT_EQ(switches.size(), before);

    b.amplitude = 0.1;  // about -11.5: 3 above
    for (int r = 0; r < 100 && switches.size() == before; ++r) run();
    ASSERT_EQ(switches.size(), before + 1);
    EXPECT_EQ(switches.back().index, 1);

    // Back at once: the first talker must wait out 500 ms after that switch.
    uint64_t switched_at = switches.back().time_us;
    b.amplitude = 0;
    // Now about -8.5. The held level falls by just 2.5 a second from about -11.5, so the margin is
    // soon met and the wait is what delays the switch.
    m_talkers[0]->amplitude = 0.2;
    for (int r = 0; r < 100 && switches.back().index != 0; ++r) run();
    EXPECT_EQ(switches.back().index, 0);
    // The wait must be exceeded, not just reached: 25 runs make exactly 500 ms, so the 26th, at
    // 520 ms, is the first that can switch.
    EXPECT_GT(switches.back().time_us - switched_at, 500000u);
    EXPECT_LT(switches.back().time_us - switched_at, 600000u);
}

struct Teardown {
    audio_mixer* mixer;
    audio_output_connection* talker;
    int reports = 0;
};

// Outside the fixture, whose TearDown would use the mixer again. A silent talker is enough,
// because the first candidate is taken without a margin, wait or minimum level.
TEST(MixerLifetime, TheReportCallbackMayDestroyTheMixer) {
    g_now_us = 50000000;
    Teardown t{mixer_create(nullptr, nullptr, "gone"), nullptr};
    mixer_set_clock(t.mixer, &TEST_CLOCK);
    Talker talker;
    audio_connect(&talker.output, mixer_get_input(t.mixer, 0));
    t.talker = &talker.output;
    mixer_set_report_callback(t.mixer, &t, [](void* user, int, float, int, float) {
        Teardown* t = static_cast<Teardown*>(user);
        ++t->reports;
        // Disconnects first, while the mixer's end of the connection still exists. The null set
        // below ends the loop before another run.
        audio_disconnect(t->talker);
        mixer_destroy(t->mixer);
        t->mixer = nullptr;
    });
    for (int i = 0; i < 10 && t.mixer; ++i) {
        talker.push20ms();
        g_now_us += 20000;
        audio_mixer_run(t.mixer);
    }
    EXPECT_EQ(t.mixer, nullptr);
    EXPECT_EQ(t.reports, 1);
}

// Covers rounding up (22050 to 32000, 44100 to 48000), the 16000 default, following the input, and
// a preference that wins over the input's rate.
TEST_F(MixerTest, OutputRatesFollowPreferenceInputOrDefault) {
    const struct {
        int preferred;
        uint32_t input_rate;  // 0: no input
        uint32_t expected;
    } rows[] = {{22050, 0, 32000}, {0, 0, 16000},     {0, 8000, 8000},
                {44100, 0, 48000}, {0, 48000, 48000}, {8000, 48000, 8000}};
    int index = 0;
    for (const auto& row : rows) {
        if (row.input_rate) talk(index, row.input_rate, 700, 0.1);
        listen(index, row.preferred);
        ++index;
    }
    // More than one run, because an input's rate is learned in one run and followed in the next;
    // an output that follows its input may change rate in between.
    run(3);
    for (int i = 0; i < index; ++i) {
        const Listener& l = *m_listeners[i];
        uint32_t expected = rows[i].expected;
        ASSERT_NE(l.last, nullptr) << i;
        EXPECT_EQ(l.announced_rate, expected) << i;
        EXPECT_EQ(l.last->metadata.sample_rate, expected) << i;
        EXPECT_EQ(l.last->num_samples, static_cast<int>(expected / 50)) << i;
        EXPECT_EQ(l.last->sample_type, AS_S16) << i;
    }
}

TEST_F(MixerTest, TalkersAtDifferentRatesHearEachOther) {
    // Every tone lies well below 4000 Hz, half the lowest rate, so each can survive in the 8000
    // mix.
    talk(0, 8000, 400, 0.2);
    Listener& narrow = listen(0);
    talk(1, 48000, 1000, 0.2);
    Listener& wide = listen(1);
    talk(2, 22050, 600, 0.2);  // a rate without an index of its own
    Listener& all = listen(3, 16000);
    run(60);
    EXPECT_LT(narrow.amplitudeOf(400), 0.002);
    EXPECT_NEAR(narrow.amplitudeOf(1000), 0.2, 0.03);
    EXPECT_NEAR(narrow.amplitudeOf(600), 0.2, 0.03);
    EXPECT_LT(wide.amplitudeOf(1000), 0.002);
    EXPECT_NEAR(wide.amplitudeOf(400), 0.2, 0.03);
    for (double tone : {400.0, 1000.0, 600.0})
        EXPECT_NEAR(all.amplitudeOf(tone), 0.2, 0.03) << tone;
    EXPECT_EQ(status(2).input_rate, 22050u);
    // 22050 stays the reported input rate while the frames are converted to the rate of their
    // index; zero skipped means each converted frame was a whole period.
    EXPECT_EQ(status(2).skipped_frames, 0u);
}

TEST_F(MixerTest, PeerListenersHearOnlyNonPeerTalkers) {
    // The first flag picks the input side (true) or the output side (false) of the index. No run
    // comes between this hint and the connection, so the entry is still there to keep it.
    mixer_set_usage_hint(m_mixer, true, 0, false, true, false);
    talk(0, 16000, 500, 0.2);  // a peer party
    talk(1, 16000, 900, 0.2);
    mixer_set_usage_hint(m_mixer, false, 5, false, true, false);
    Listener& peer = listen(5);
    Listener& local = listen(6);
    run(40);
    EXPECT_LT(peer.amplitudeOf(500), 0.002);
    EXPECT_NEAR(peer.amplitudeOf(900), 0.2, 0.03);
    EXPECT_EQ(peer.last->metadata.sample_rate, 16000u);
    EXPECT_NEAR(local.amplitudeOf(500), 0.2, 0.03);
    EXPECT_NEAR(local.amplitudeOf(900), 0.2, 0.03);
}

// A hint is kept by its index's entry: one given before anything connects
// goes with the entry the next run drops as dead, one given once the talker
// is connected holds (the bridge's share sound relies on that order).
TEST_F(MixerTest, AHintGivenBeforeTheConnectionGoesWithTheDeadEntry) {
    mixer_set_usage_hint(m_mixer, true, 0, false, true, false);
    // Entry 0 has neither side connected here, so this run deletes it, and talk(0) below starts
    // with a fresh entry that is not a peer.
    run();
    talk(0, 16000, 500, 0.2);
    talk(1, 16000, 900, 0.2);
    mixer_set_usage_hint(m_mixer, true, 1, false, true, false);
    mixer_set_usage_hint(m_mixer, false, 5, false, true, false);
    Listener& peer = listen(5);
    run(40);
    EXPECT_NEAR(peer.amplitudeOf(500), 0.2, 0.03) << "the early hint was kept";
    EXPECT_LT(peer.amplitudeOf(900), 0.002) << "the hint after the connection was lost";
}

TEST_F(MixerTest, MutedSidesAndDeadEntries) {
    talk(0, 16000, 500, 0.2);
    talk(1, 16000, 900, 0.2);
    Listener& l = listen(2);
    Listener& deaf = listen(3);
    mixer_set_input_muted(m_mixer, 0, true);
    mixer_set_output_muted(m_mixer, 3, true);
    run(40);
    EXPECT_LT(l.amplitudeOf(500), 0.002);
    EXPECT_NEAR(l.amplitudeOf(900), 0.2, 0.03);
    EXPECT_TRUE(status(0).is_muted);
    EXPECT_LT(deaf.amplitudeOf(900), 0.002);
    // A muted output still gets silent frames, but marked as real fill; an unmuted output with
    // nothing to hear gets the mixer-silence mark.
    EXPECT_EQ(deaf.last->metadata.fill, static_cast<uint32_t>(AUDIOFRAME_FILL_REAL));

    EXPECT_EQ(mixer_entry_count(m_mixer), 4);
    // Disconnects the talker. Entry 1 has no listener either, so the next run removes it, while
    // muted entry 0 stays because its input is still connected.
    m_talkers.erase(1);
    run();
    EXPECT_EQ(mixer_entry_count(m_mixer), 3);
}

TEST_F(MixerTest, ReportsPrintEachConnectedInput) {
    talk(0, 16000, 500, 0.2);
    listen(0);
    listen(1);
    run(30);
    char buffer[2048];
    int iterator = 0;
    std::vector<std::string> lines;
    int n;
    // A negative result ends the walk; zero means an entry with nothing to print, which is passed
    // over.
    while ((n = mixer_print_inputs(m_mixer, &iterator, buffer, sizeof buffer)) >= 0) {
        if (n > 0) lines.emplace_back(buffer, static_cast<size_t>(n));
    }
    ASSERT_EQ(lines.size(), 1u);  // entry 1 has no input
    EXPECT_EQ(lines[0].rfind("Index 0\n", 0), 0u);
    // 9600 is 30 runs of 320 samples accepted by the listener at 16000; sw 1/0 is one switch into
    // the mix and none out.
    EXPECT_NE(lines[0].find(" Mix 9600/0/0 0 OR=16000 sw 1/0 NF 0\n"), std::string::npos)
        << lines[0];
    iterator = 0;
    lines.clear();
    while ((n = mixer_print_input_status(m_mixer, &iterator, buffer, sizeof buffer)) >= 0) {
        if (n > 0) lines.emplace_back(buffer, static_cast<size_t>(n));
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Index 0\nIsMixed \n");  // a steady tone is not speech
    EXPECT_EQ(status(0).speaking_score, 0);
    char tiny[4];
    iterator = 0;
    // At most 3 characters fit in 4 bytes beside the terminator.
    EXPECT_LE(mixer_print_inputs(m_mixer, &iterator, tiny, sizeof tiny), 3);
    // Each run sets the bypass mode back to 0 after mixing.
    EXPECT_EQ(mixer_bypass_mode(m_mixer), 0);
}

}  // namespace

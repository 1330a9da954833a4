/*
 * Drives one FIFO through adds and gets at chosen output times and checks which surface comes out,
 * whether it counts as new and how many stay queued. The media clock runs on a hand-set counter,
 * so age limits pass only when a test moves it. Trace lines are gathered as text, and tests search
 * them for the reason of a reset. The fixture keeps the creating reference of each surface; after
 * destroying the FIFO it expects that one reference to be left, which shows that the FIFO gave
 * back what it took.
 */
#include "media/video/surface_retiming_fifo/surface_retiming_fifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_time.h"
#include "media/records/videosurface/videosurface.h"

namespace {

// Shared by the whole suite and not set back between tests, so a test may rely on differences of
// this counter but not on its value.
std::atomic<uint64_t> g_now{1000000};
uint64_t testCounter() {
    return g_now.load();
}

class RetimingFifo : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        videosurface_ensure_init();
        media_time_set_counter(testCounter, 90000);
    }
    static void TearDownTestSuite() { media_time_set_counter(nullptr, 0); }

    void SetUp() override {
        // Made once, by the first SetUp, and shared by the later tests; the fixture does not
        // destroy it, so it outlives each FIFO built on it.
        static media_block_allocator* a = media_block_allocator_create(
            memory_allocator_provider_basic_create(16), "retiming test", 4, 0);
        m_fifo = surface_retiming_fifo_create(a, "pane");
        ASSERT_NE(m_fifo, nullptr);
        // The record is a local, which is enough because the FIFO copies it. The user pointer is
        // the fixture itself and must stay valid until TearDown has destroyed the FIFO.
        media_event_trace trace{&RetimingFifo::traceLine, this, 7};
        surface_retiming_fifo_set_trace(m_fifo, &trace);
    }
    void TearDown() override {
        // Must come before the count check: the FIFO may still hold references to queued surfaces
        // and to the last one shown. Once it is gone, a count above 1 means a reference was not
        // given back.
        surface_retiming_fifo_destroy(m_fifo);
        for (videosurface* s : m_made) {
            EXPECT_EQ(videosurface_strong_count(s), 1);
            videosurface_destroy(s);
        }
    }

    // Runs under the FIFO's lock, so it stores the text and calls no FIFO function. Lines over 255
    // characters are cut.
    static void traceLine(void* user, uint64_t, const char* format, ...) {
        char line[256];
        va_list args;
        va_start(args, format);
        vsnprintf(line, sizeof line, format, args);
        va_end(args);
        static_cast<RetimingFifo*>(user)->m_trace.push_back(line);
    }

    // The pointer returned is borrowed: m_made owns the reference until TearDown. With the default
    // source the stream source stays the same, so no reset comes from it.
    videosurface* add(int64_t sample, uint32_t source = 0) {
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, 0);
        s->timestamp = static_cast<uint64_t>(sample);
        s->source_id = source;
        m_made.push_back(s);
        surface_retiming_fifo_add(m_fifo, s);
        return s;
    }

    // The surface shown at t (reference given back at once) and the flag.
    videosurface* get(int64_t t, int* isNew, bool immediate = false) {
        // The pointer can still be compared after the reference is given back, because m_made
        // keeps the surface alive. It is null when nothing is shown.
        videosurface* s = surface_retiming_fifo_get(m_fifo, t, isNew, immediate ? 1 : 0);
        videosurface_destroy(s);
        return s;
    }

    bool traced(const std::string& text) const {
        for (const std::string& line : m_trace)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    surface_retiming_fifo* m_fifo = nullptr;
    std::vector<videosurface*> m_made;
    std::vector<std::string> m_trace;
};

// The first get performs the timing reset and shows the surface while it stays queued. It falls
// due two frames later, 2 x 3003 = 6006 ticks, and is reported as new a second time when it is
// taken out.
TEST_F(RetimingFifo, OneSurfaceIsShownOnEveryGetAndNewTwice) {
    const int64_t s0 = 500000, t0 = 2000000;
    videosurface* a = add(s0);
    int isNew = -1;
    EXPECT_EQ(get(t0, &isNew), a);
    EXPECT_EQ(isNew, 1);  // the timing reset
    EXPECT_TRUE(traced("pane surf_retiming_fifo timing reset"));
    EXPECT_EQ(get(t0 + 6005, &isNew), a);
    EXPECT_EQ(isNew, 0);
    EXPECT_EQ(get(t0 + 6006, &isNew), a);  // falls due and leaves the queue
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(surface_retiming_fifo_count(m_fifo), 0);
    EXPECT_EQ(get(t0 + 9009, &isNew), a);
    EXPECT_EQ(isNew, 0);
}

// After the reset at t0 a surface is due at t0 + 6006 plus its sample distance from the first: b
// at t0 + 9009, c at t0 + 12012, the fourth at t0 + 15015.
TEST_F(RetimingFifo, LaterSurfacesAreDueTwoFramesAfterTheReset) {
    const int64_t s0 = 90000, t0 = 4000000;
    add(s0);
    videosurface* b = add(s0 + 3003);
    videosurface* c = add(s0 + 6006);
    int isNew = 0;
    get(t0, &isNew);
    get(t0 + 6006, &isNew);  // the first
    // One tick before b is due both calls still give the first surface, so the order in which the
    // two arguments are evaluated does not matter.
    EXPECT_EQ(get(t0 + 9008, &isNew), get(t0 + 6006, nullptr));
    EXPECT_EQ(get(t0 + 9009, &isNew), b);
    EXPECT_EQ(isNew, 1);
    // Both later ones due at once: the newest is shown, the other given up.
    add(s0 + 9009);
    EXPECT_EQ(get(t0 + 15015, &isNew), m_made.back());
    EXPECT_NE(m_made.back(), c);
    EXPECT_EQ(surface_retiming_fifo_count(m_fifo), 0);
}

TEST_F(RetimingFifo, RegularStreamsEstimateTheirInterval) {
    // 33 frames 3003 apart: the first window closes at the 32nd interval.
    for (int i = 0; i < 33; ++i) {
        // Taking surfaces out after each add keeps the queue short. Without it the 33rd add would
        // find 32 queued and be refused, and the 32nd interval would not be measured.
        add(100000 + 3003 * i);
        get(i, nullptr, true);
    }
    EXPECT_EQ(surface_retiming_fifo_frame_interval(m_fifo), 3003);
    EXPECT_EQ(surface_retiming_fifo_slack(m_fifo), 750);
    EXPECT_FALSE(traced("irreg"));
}

TEST_F(RetimingFifo, AlternatingIntervalsStayRegular) {
    int64_t t = 100000;
    for (int i = 0; i < 70; ++i) {
        add(t);
        get(i, nullptr, true);
        // Even i adds 3000 and odd i 3006, so 70 frames give 35 short and 34 long intervals. The
        // estimate expected below is the short one, not the mean of 3003.
        t += (i & 1) ? 3006 : 3000;
    }
    EXPECT_EQ(surface_retiming_fifo_frame_interval(m_fifo), 3000);
    EXPECT_FALSE(traced("irreg"));
}

TEST_F(RetimingFifo, SampleTimeJumpsResetTheQueue) {
    // Both edges of the accepted range: 360000 ticks (4 s) forward and a repeated time pass, one
    // tick further or one tick back resets. A reset leaves the newly added surface as the only one
    // queued.
    struct Case {
        int64_t step;
        bool resets;
    } cases[] = {{360000 + 1, true}, {360000, false}, {-1, true}, {0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        m_trace.clear();
        // The flush must also forget the last sample time: the first case ends at 1360001, and
        // going back to 1000000 would otherwise trace a reset in the second case, which expects
        // none.
        surface_retiming_fifo_flush(m_fifo);
        add(1000000);
        add(1000000 + c.step);
        EXPECT_EQ(traced("pane surf_retiming_fifo reset [added sample time discontinuity]"),
                  c.resets);
        EXPECT_EQ(surface_retiming_fifo_count(m_fifo), c.resets ? 1 : 2);
        // A new stream source resets as well.
    }
    m_trace.clear();
    // The last case ended at 1000000, so this is an ordinary step of 3003 and only the change of
    // source from 0 to 42 can cause the reset.
    add(1003003, 42);
    EXPECT_TRUE(traced("reset [SSRC change]"));
}

TEST_F(RetimingFifo, ImmediateModeTakesAllButTheNewest) {
    // With five queued, the first immediate get gives up the three oldest, shows the fourth and
    // leaves the newest for the next call; after that the newest is repeated and not new.
    for (int i = 0; i < 5; ++i) add(200000 + 3003 * i);
    int isNew = 0;
    // The first get performs the timing reset; immediate mode ignores times.
    EXPECT_EQ(get(1, &isNew, true), m_made[3]);
    EXPECT_EQ(isNew, 1);
    EXPECT_EQ(surface_retiming_fifo_count(m_fifo), 1);
    EXPECT_EQ(get(2, &isNew, true), m_made[4]);
    EXPECT_EQ(get(3, &isNew, true), m_made[4]);
    EXPECT_EQ(isNew, 0);
}

TEST_F(RetimingFifo, OverflowRefusesAndResetsAfter128) {
    for (int i = 0; i < RETIMING_FIFO_MAX_SURF; ++i) add(100000 + 3003 * i);
    EXPECT_EQ(surface_retiming_fifo_count(m_fifo), RETIMING_FIFO_MAX_SURF);
    // Refused surfaces update no sample time: a flood at the last one.
    const int64_t last = 100000 + 3003 * (RETIMING_FIFO_MAX_SURF - 1);
    // A step of 0 is no discontinuity, so no other reset clears the queue first. 128 refusals
    // leave it full; the 129th empties it, and the surface that triggers this is not queued
    // either.
    for (int i = 0; i < 128; ++i) add(last);
    EXPECT_EQ(surface_retiming_fifo_count(m_fifo), RETIMING_FIFO_MAX_SURF);
    EXPECT_FALSE(traced("overflow count"));
    add(last);
    EXPECT_TRUE(traced("pane surf_retiming_fifo reset [overflow count]"));
    EXPECT_EQ(surface_retiming_fifo_count(m_fifo), 0);
}

TEST_F(RetimingFifo, HeldSurfaceAgesOutWithoutNewInput) {
    videosurface* a = add(100000);
    int isNew = 0;
    EXPECT_EQ(get(10, &isNew), a);
    surface_retiming_fifo_flush(m_fifo);
    EXPECT_EQ(get(20, &isNew), a);  // kept across the flush
    // Half a second at 90 kHz plus one tick. Output time moves by only 10 ticks, so it is the
    // media clock that ages the held surface.
    g_now += 45001;
    EXPECT_EQ(get(30, &isNew), nullptr);
}

TEST_F(RetimingFifo, ControllerResetMakesTheNextSurfaceDueAfterItsSize) {
    surface_retiming_fifo_set_max_delay(m_fifo, 900);  // 10 ms: a 66 ms fill is too deep
    const int64_t s0 = 300000, t0 = 5000000;
    for (int i = 0; i < 3; ++i) add(s0 + 3003 * i);
    int isNew = 0;
    get(t0, &isNew);
    EXPECT_TRUE(traced("pane surf_retiming_fifo reset JB; size 10.000000"));
    // After an ordinary timing reset this surface would be due at t0 + 6006 + 9009 = t0 + 15015;
    // the controller reset brings it forward to t0 + 900.
    videosurface* next = add(s0 + 9009);  // due 10 ms after the last get
    EXPECT_NE(get(t0 + 899, &isNew), next);
    EXPECT_EQ(get(t0 + 900, &isNew), next);
}

TEST_F(RetimingFifo, LipsyncErrorOfMappedSurfaces) {
    // Built by hand because flag and ntp_time must be set before the add. ntp_time counts in units
    // of 2^-32 s, so 2^32 / 10 is a tenth of a second.
    videosurface* a = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, 0);
    a->timestamp = 100000;
    a->mflags |= 0x400;
    a->ntp_time = media_ntp_time_now() - (uint64_t{1} << 32) / 10;  // captured 100 ms ago
    m_made.push_back(a);
    surface_retiming_fifo_add(m_fifo, a);
    videosurface* shown = surface_retiming_fifo_get(m_fifo, 10, nullptr, 1);
    ASSERT_EQ(shown, a);
    EXPECT_TRUE(shown->mflags & 0x800);
    // Immediate mode: the whole error stays uncompensated. The wall clock
    // moves on meanwhile, so only its side is certain.
    const int64_t error = shown->lipsync_error;
    // Captured 100 ms ago and shown now gives -100 or less; the lower bound leaves a minute for a
    // slow run.
    EXPECT_LE(error, -100);
    EXPECT_GT(error, -100 - 60000);
    videosurface_destroy(shown);
    char text[256];
    surface_retiming_fifo_write_stats(m_fifo, text, sizeof text);
    const std::string e = std::to_string(error);
    // rfind with position 0 can match only at the start, so this checks a prefix. After a single
    // measurement both ends of the ERR range equal it.
    EXPECT_EQ(std::string(text).rfind("BMF: CNT 1 LS 0 (ERR " + e + "->" + e + ") UNCOMP " + e, 0),
              0u)
        << text;
}

TEST_F(RetimingFifo, StatsAfterTheFirstAdd) {
    char text[256];
    EXPECT_EQ(surface_retiming_fifo_write_stats(m_fifo, text, sizeof text), 0);
    add(100000);
    const int n = surface_retiming_fifo_write_stats(m_fifo, text, sizeof text);
    EXPECT_GT(n, 0);
    // With no error measured yet the ERR range prints with its low end above its high end.
    EXPECT_EQ(std::string(text).rfind("BMF: CNT 1 LS 0 (ERR 2000->-2000) UNCOMP 0\nVJB: ", 0), 0u)
        << text;
}

}  // namespace

// A pane's input buffering as the bridge sets it, through the retiming FIFO
// every composer pane has, on a media clock the test moves: after a start-up
// burst (the first pictures of a participant reaching the bridge together,
// late, as behind a slow first key picture) a picture waits in the pane at
// most until the composer's next output time, for the rest of the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/media_common/media_block_allocator.h"
#include "media/media_common/media_time.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/surface_retiming_fifo/surface_retiming_fifo.h"
#include "tools/local-service/bridge_sim/media/video_layout.h"

namespace {

constexpr int64_t kPeriod = 3003;        // 29.97 pictures a second, both clocks
constexpr int64_t kStart = 9000000;      // the media clock when the call starts
constexpr int64_t kTransit = 1800;       // a steady picture reaches the pane 20 ms after capture
constexpr int64_t kSampleBase = 123456;  // the sender's clock: its own origin
constexpr int kPictures = 8 * 30;        // eight seconds of camera
constexpr int64_t kSettled = 3 * 90000;  // pictures arriving after 3 s are judged

std::atomic<uint64_t> g_now{kStart};
uint64_t testCounter() {
    return g_now.load();
}

struct Stream {
    int burst = 0;          // the first pictures arrive together with this one
    int64_t tickPhase = 0;  // the composer's output times, after the call's start
    int64_t jitter = 0;     // every third picture arrives this much later
};

struct Figures {
    int judged = 0;  // pictures arriving after kSettled
    int shown = 0;   // of them, the ones the pane gave out
    int64_t longestWait = 0;
};

class PaneBuffering : public ::testing::TestWithParam<Stream> {
protected:
    static void SetUpTestSuite() {
        videosurface_ensure_init();
        media_time_set_counter(testCounter, 90000);
    }
    static void TearDownTestSuite() { media_time_set_counter(nullptr, 0); }

    // Plays the stream into a FIFO with the bridge's pane buffering: each
    // picture is added when it arrives, and the composer takes one at each
    // output time; a picture's wait runs from its arrival to the output time
    // at which the pane first gave it out.
    static Figures play(const Stream& stream) {
        static media_block_allocator* allocator = media_block_allocator_create(
            memory_allocator_provider_basic_create(16), "pane buffering test", 4, 0);
        surface_retiming_fifo* fifo = surface_retiming_fifo_create(allocator, "pane");
        EXPECT_NE(fifo, nullptr);
        if (!fifo) return {};
        surface_retiming_fifo_set_min_delay(fifo, BridgeSim::Media::kPaneMinDelayMs * 90);
        surface_retiming_fifo_set_max_delay(fifo, BridgeSim::Media::kPaneMaxDelayMs * 90);
        std::vector<videosurface*> pictures;
        std::vector<int64_t> arrivals;
        for (int k = 0; k < kPictures; ++k) {
            videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, 0);
            s->timestamp = static_cast<uint64_t>(kSampleBase + k * kPeriod);
            s->source_id = 77;
            pictures.push_back(s);
            const int64_t late = k % 3 == 2 ? stream.jitter : 0;
            arrivals.push_back(kStart + std::max(k, stream.burst) * kPeriod + kTransit + late);
        }
        std::map<const videosurface*, int64_t> firstShown;
        size_t next = 0;
        const int64_t end = kStart + (kPictures + 10) * kPeriod;
        for (int64_t tick = kStart + stream.tickPhase; tick < end; tick += kPeriod) {
            while (next < pictures.size() && arrivals[next] <= tick) {
                g_now = static_cast<uint64_t>(arrivals[next]);
                surface_retiming_fifo_add(fifo, pictures[next++]);
            }
            g_now = static_cast<uint64_t>(tick);
            int isNew = 0;
            videosurface* shown = surface_retiming_fifo_get(fifo, tick, &isNew, 0);
            if (shown) firstShown.emplace(shown, tick);
            videosurface_destroy(shown);
        }
        surface_retiming_fifo_destroy(fifo);
        Figures f;
        for (size_t k = 0; k < pictures.size(); ++k) {
            if (arrivals[k] < kStart + kSettled) continue;
            ++f.judged;
            auto found = firstShown.find(pictures[k]);
            if (found == firstShown.end()) continue;
            ++f.shown;
            f.longestWait = std::max(f.longestWait, found->second - arrivals[k]);
        }
        for (videosurface* s : pictures) videosurface_destroy(s);
        return f;
    }
};

TEST_P(PaneBuffering, APictureWaitsAtMostUntilTheNextOutputTime) {
    const Figures f = play(GetParam());
    ASSERT_GT(f.judged, 100);
    // Pictures arrive at the output rate: most are shown (a jittered one
    // that arrives after the next one's output time is passed over).
    EXPECT_GE(f.shown * 10, f.judged * 6) << f.shown << " of " << f.judged;
    EXPECT_LE(f.longestWait, kPeriod) << "ticks";
}

std::string streamName(const ::testing::TestParamInfo<Stream>& info) {
    return "Burst" + std::to_string(info.param.burst) + "Phase" +
           std::to_string(info.param.tickPhase) + "Jitter" + std::to_string(info.param.jitter);
}

// Bursts of the first 1, 8 and 20 pictures (with a ceiling of 0 the pane
// kept them waiting 80, 360 and 750 ms for the whole call), output times at
// several phases against the arrivals, and every third picture 15 ms late.
INSTANTIATE_TEST_SUITE_P(StartUp, PaneBuffering,
                         ::testing::Values(Stream{0, 0, 0}, Stream{8, 1000, 0}, Stream{20, 2900, 0},
                                           Stream{8, 1500, 1350}, Stream{20, 100, 1350}),
                         streamName);

}  // namespace

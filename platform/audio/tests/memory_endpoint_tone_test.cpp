// The in-memory capture endpoint's tone: its peak follows setToneLevel in a
// running stream, and a level for an id no endpoint has makes none.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/memory_endpoint_platform.h"
#include "tools/test_support/wait_for.h"

namespace {

using VnAudio::Direction;

// The largest sample magnitude of the stream's next count packets made
// after the time since (the platform's clock; the packets queued before it
// are taken and left out, however many a loaded machine let pile up); waits
// up to 10 s for them; -1 when they never came.
int nextPeak(VnAudio::EndpointStream& stream, int count, uint64_t since) {
    int peak = 0, taken = 0;
    const bool came = TestSupport::waitFor(
        [&] {
            uint8_t* data = nullptr;
            uint32_t frames = 0, flags = 0;
            uint64_t position = 0, time = 0;
            while (taken < count &&
                   stream.captureBuffer(&data, &frames, &flags, &position, &time) == 0 &&
                   frames > 0) {
                if (time > since) {
                    const auto* samples = reinterpret_cast<const int16_t*>(data);
                    for (uint32_t i = 0; i < frames * 2; ++i)
                        peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
                    ++taken;
                }
                stream.releaseCaptureBuffer(frames);
            }
            return taken >= count;
        },
        std::chrono::seconds(10));
    return came ? peak : -1;
}

TEST(MemoryEndpointTone, APeakSetWhileCapturingReachesTheNextPackets) {
    VnAudio::MemoryEndpointPlatform platform;
    VnAudio::MemoryEndpointSpec mic;
    mic.direction = Direction::Capture;
    mic.id = "mic0";
    mic.name = "Microphone";
    mic.toneHz = 1000;  // a whole period every 48 samples: each packet holds its peak
    platform.addEndpoint(mic);
    std::vector<std::shared_ptr<VnAudio::Endpoint>> endpoints;
    ASSERT_EQ(platform.activeEndpoints(Direction::Capture, &endpoints), 0);
    ASSERT_EQ(endpoints.size(), 1u);
    std::unique_ptr<VnAudio::EndpointStream> stream;
    ASSERT_EQ(endpoints[0]->activate(&stream), 0);
    ASSERT_EQ(stream->initialize({48000, 2}, 0, nullptr, nullptr), 0);
    ASSERT_EQ(stream->start(), 0);

    struct Step {
        int16_t level;
        int expected;
    };
    // Before any setting: the spec's default peak.
    const std::vector<Step> steps = {{-1, 8000}, {16000, 16000}, {2000, 2000}, {0, 0}};
    for (const Step& step : steps) {
        if (step.level >= 0) platform.setToneLevel("mic0", step.level);
        // A packet stamped after the setting returned was made after it.
        const int peak = nextPeak(*stream, 4, platform.clockNowTicks());
        ASSERT_GE(peak, 0) << "level " << step.level << ": no packets";
        EXPECT_NEAR(peak, step.expected, step.expected / 50 + 1) << "level " << step.level;
    }
    stream->stop();

    platform.setToneLevel("nothing", 1000);
    endpoints.clear();
    ASSERT_EQ(platform.activeEndpoints(Direction::Capture, &endpoints), 0);
    EXPECT_EQ(endpoints.size(), 1u) << "a level makes no endpoint";
}

}  // namespace

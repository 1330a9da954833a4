// The in-memory render endpoint's record of what it played: read whole or
// from any sample on, across the pieces it is kept in, with the count of
// samples handed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/memory_endpoint_platform.h"
#include "tools/test_support/wait_for.h"

namespace {

using VnAudio::Direction;

// Plays 96000 numbered samples to the end, then checks three ways of reading the record against
// the same tail of the queued vector: the whole copy, the copy from a given sample, and the
// callback read that hands over pieces.
TEST(MemoryEndpointPlayed, ReadsFromAnySampleOnWhatWasPlayedInOrder) {
    VnAudio::MemoryEndpointPlatform platform;
    VnAudio::MemoryEndpointSpec speaker;
    speaker.direction = Direction::Render;
    speaker.id = "spk0";
    speaker.name = "Speakers";
    platform.addEndpoint(speaker);
    std::vector<std::shared_ptr<VnAudio::Endpoint>> endpoints;
    ASSERT_EQ(platform.activeEndpoints(Direction::Render, &endpoints), 0);
    ASSERT_EQ(endpoints.size(), 1u);
    std::unique_ptr<VnAudio::EndpointStream> stream;
    ASSERT_EQ(endpoints[0]->activate(&stream), 0);
    // A second of stereo frames queued at once (a one-second buffer),
    // numbered so that each sample tells its place.
    constexpr uint32_t kFrames = 48000;
    ASSERT_EQ(stream->initialize({48000, 2}, 10000000, nullptr, nullptr), 0);
    uint8_t* data = nullptr;
    ASSERT_EQ(stream->renderBuffer(kFrames, &data), 0);
    std::vector<int16_t> queued(2 * kFrames);
    // The remainder stays below 32767, so the cast keeps it; sample 50001 holds 50001 - 30011 =
    // 19990. A read misplaced by 16384 samples would show other values.
    for (size_t i = 0; i < queued.size(); ++i) queued[i] = static_cast<int16_t>(i % 30011);
    std::memcpy(data, queued.data(), queued.size() * sizeof(int16_t));
    ASSERT_EQ(stream->releaseRenderBuffer(kFrames, false), 0);
    ASSERT_EQ(stream->start(), 0);
    // Every queued sample must be counted before stop, because the comparisons below expect all of
    // them.
    ASSERT_TRUE(TestSupport::waitFor([&] { return platform.playedCount("spk0") == queued.size(); },
                                     std::chrono::seconds(30)))
        << platform.playedCount("spk0") << " played";
    stream->stop();

    EXPECT_EQ(platform.playedSamples("spk0"), queued);
    // The starts lie around 16384, at the last sample (95999), at the end (96000) and past it.
    const size_t kFroms[] = {0, 1, 16383, 16384, 16385, 50001, 95999, 96000, 96001, 500000};
    for (size_t from : kFroms) {
        // The clamp turns 500000 into 96000, so the expected tail is empty; unclamped, the
        // iterator would run past the end.
        const std::vector<int16_t> expected(
            queued.begin() + static_cast<std::ptrdiff_t>(std::min(from, queued.size())),
            queued.end());
        EXPECT_EQ(platform.playedSamples("spk0", from), expected) << "from " << from;
        std::vector<int16_t> read;
        const size_t handed =
            platform.readPlayed("spk0", from, [&](const int16_t* samples, size_t count) {
                // The pieces are appended in call order, and a start at or past the end must not
                // produce an empty piece.
                EXPECT_GT(count, 0u) << "from " << from;
                read.insert(read.end(), samples, samples + count);
            });
        EXPECT_EQ(handed, expected.size()) << "from " << from;
        EXPECT_EQ(read, expected) << "from " << from;
    }
    // An id that was never added reads as nothing played.
    EXPECT_EQ(platform.playedCount("mic9"), 0u);
    EXPECT_TRUE(platform.playedSamples("mic9").empty());
}

}  // namespace

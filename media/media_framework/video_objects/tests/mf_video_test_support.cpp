/*
 * Hands the test client a hook that registers the types the video object tests need, and lets
 * tests look into running objects. One lookup answers the output record of a source the test
 * drives by hand, the other reads a condition's level back out of the printed media diagnostics.
 */
#include "media/media_framework/video_objects/tests/mf_video_test_support.h"

#include <cstdio>
#include <sstream>

#include "media/media_common/media_diagnostics.h"
#include "media/media_framework/testing/mf_test_video_producer.h"
#include "media/media_framework/video_objects/mf_video_objects.h"
#include "media/records/videosurface/videosurface.h"

namespace VideoObjectsTest {

namespace {

void registerTypes() {
    mf_video_objects_register();
    MfTestClient::registerVideoProducer();
    videosurface_ensure_init();
}

// Exists only for its initialiser, which runs before main, so the hook is in place before a test
// asks for the framework.
[[maybe_unused]] const bool configured = MfTestClient::configure("video objects", registerTypes);

}  // namespace

mf_video_output_connection* handSourceOutput(mf_object_handle_t source) {
    MfTestClient::VideoProducer* producer = MfTestClient::videoProducerOf(source);
    return producer ? &producer->output : nullptr;
}

// Only lines that begin with four numbers count, so headings are passed over. When several lines
// match owner and kind, the last one wins.
int conditionLevel(mf_object_handle_t owner, uint32_t kind) {
    static char text[16384];
    media_diagnostics_print(text, sizeof text, false);
    std::istringstream lines(text);
    std::string line;
    int level = -1;
    while (std::getline(lines, line)) {
        unsigned long long who = 0;
        unsigned since = 0, found_kind = 0, found_level = 0;
        if (std::sscanf(line.c_str(), "%llu %u %u %u", &who, &since, &found_kind, &found_level) ==
                4 &&
            who == owner && found_kind == kind)
            level = static_cast<int>(found_level);
    }
    return level;
}

}  // namespace VideoObjectsTest

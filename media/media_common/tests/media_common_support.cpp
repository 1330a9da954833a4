// Shared set-up of the media_common tests: a private media data folder (so
// configuration and trace files never touch the user's) and a test counter.
#include "media/media_common/tests/media_common_support.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "media/media_common/media_config.h"
#include "tools/test_support/scratch_folder.h"

namespace MediaCommonTest {

namespace {

std::atomic<uint64_t> g_ticks{0};

uint64_t fake_counter() {
    return g_ticks.load();
}

// Removed when the program ends.
const TestSupport::ScratchFolder g_scratch("media_common_test");

std::string make_folder() {
    std::string folder = g_scratch.made() ? g_scratch.path() : "/tmp";
    folder += "/";
    media_set_app_folder(folder.c_str());
    media_set_brand("Tavrin");
    return folder;
}

// Fixed before any test reads the configuration.
const bool g_folder_ready = !make_folder().empty();

}  // namespace

const std::string& data_folder() {
    static const std::string folder = [] {
        char path[512];
        media_app_folder_path(path, sizeof(path), "");
        return std::string(path);
    }();
    (void)g_folder_ready;
    return folder;
}

FakeClock::FakeClock() {
    g_ticks.store(0);
    media_time_set_counter(fake_counter, FREQUENCY);
}

FakeClock::~FakeClock() {
    media_time_set_counter(nullptr, 0);
}

void FakeClock::advanceMs(uint64_t ms) {
    g_ticks.fetch_add(ms * (FREQUENCY / 1000));
}

void FakeClock::setMs(uint64_t ms) {
    g_ticks.store(ms * (FREQUENCY / 1000));
}

}  // namespace MediaCommonTest

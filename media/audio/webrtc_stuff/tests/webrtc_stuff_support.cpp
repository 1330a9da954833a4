// Every test of this program reads the media configuration from a folder of
// its own, fixed before the first read, so that no user's file leaks in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "media/audio/webrtc_stuff/tests/webrtc_stuff_support.h"
#include "media/media_common/media_config.h"
#include "media/media_common/media_diagnostics.h"
#include "tools/test_support/scratch_folder.h"

namespace {

class ConfigFolder : public ::testing::Environment {
public:
    void SetUp() override {
        m_scratch = std::make_unique<TestSupport::ScratchFolder>("vn-audio-io");
        ASSERT_TRUE(m_scratch->made());
        media_set_app_folder(m_scratch->path().c_str());
    }
    void TearDown() override { m_scratch.reset(); }

private:
    std::unique_ptr<TestSupport::ScratchFolder> m_scratch;
};

::testing::Environment* const kConfigFolder = ::testing::AddGlobalTestEnvironment(new ConfigFolder);

}  // namespace

int diagnosticLevel(uint64_t owner, uint32_t kind) {
    static char text[65536];
    media_diagnostics_print(text, sizeof(text), false);
    std::istringstream lines(text);
    std::string line;
    int level = -1;
    while (std::getline(lines, line)) {
        unsigned long long o = 0;
        unsigned ms = 0, k = 0, l = 0;
        if (std::sscanf(line.c_str(), "%llu %u %u %u", &o, &ms, &k, &l) == 4 && o == owner &&
            k == kind)
            level = static_cast<int>(l);
    }
    return level;
}

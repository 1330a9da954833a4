// The process-wide audio side behind the media layer's hooks and the
// shell's entry points (no framework runs in this program's process-wide
// helper, so its texts go nowhere).
#include <gtest/gtest.h>

#include "client_core/media/audio/audio_side.h"
#include "client_core/media/media.h"

namespace {

using namespace ClientCore::Media;

TEST(AudioSideProcess, EntryPointsReachTheSideOnceItHasStarted) {
    installAudioSide();
    if (!audioSide()) {
        // Before the start-up every entry point does nothing.
        EXPECT_EQ(0u, enumerateCaptureDevices(nullptr));
        EXPECT_EQ(0u, enumeratePlaybackDevices(nullptr));
        setMicrophoneMuted(true);
        startAudioLevelMonitor();
        EXPECT_FALSE(isMicrophoneMuted());
    }
    AudioSide& side = startedAudioSide();
    EXPECT_EQ(&side, audioSide());
    EXPECT_EQ(&side, &startedAudioSide());
    EXPECT_EQ(1u, enumerateCaptureDevices(nullptr));
    EXPECT_EQ(1u, enumeratePlaybackDevices(nullptr));
    setMicrophoneMuted(true);
    EXPECT_TRUE(isMicrophoneMuted());  // through the media layer's hook
    setMicrophoneMuted(false);
    EXPECT_FALSE(isMicrophoneMuted());
    startAudioLevelMonitor();
    EXPECT_EQ(1u, side.levelMonitorCount());
    stopAudioLevelMonitor();
    EXPECT_EQ(0u, side.levelMonitorCount());
}

}  // namespace

// The start-up rule of the composition switch-off and the helper grab, and
// this desktop's answer.
#include "client_core/qt_ui/display_environment.h"

#include <gtest/gtest.h>

#include <string>

#include "client_core/qt_ui/process_window_monitor.h"

namespace {

using ClientCore::QtUi::DisplayEnvironment;
using ClientCore::QtUi::displayEnvironmentFor;

// Table test: each row gives a version and composition state with the three answers expected, and
// the label built from the row names the failing case.
TEST(DisplayEnvironment, FlagsFollowTheVersionAndComposition) {
    struct Case {
        uint32_t major, minor;
        bool composition;
        bool supported, disable, newGrab;
    };
    // Composition matters from 6.0 on: 6.1 composited expects both the switch-off and the new
    // grab, while 6.1 plain keeps the switch-off but loses the grab. From 6.2 on no row expects
    // the switch-off.
    const Case cases[] = {
        {4, 10, true, false, false, false}, {5, 0, true, false, false, false},
        {5, 1, true, true, false, false},   {5, 2, true, true, false, false},
        {6, 0, true, true, true, false},    {6, 1, true, true, true, true},
        {6, 1, false, true, true, false},   {6, 2, true, true, false, true},
        {6, 3, false, true, false, false},  {7, 0, true, true, false, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a call that leaves the out-parameter
        // unwritten fails the row.
        bool supported = !c.supported;
        const DisplayEnvironment flags =
            displayEnvironmentFor(c.major, c.minor, c.composition, &supported);
        const std::string what = std::to_string(c.major) + "." + std::to_string(c.minor) +
                                 (c.composition ? " composited" : " plain");
        EXPECT_EQ(c.supported, supported) << what;
        EXPECT_EQ(c.disable, flags.disableAero) << what;
        EXPECT_EQ(c.newGrab, flags.newScreenGrab) << what;
    }
}

TEST(DisplayEnvironment, ThisDesktopNeverSwitchesCompositionOff) {
    testing::internal::CaptureStdout();
    ClientCore::QtUi::checkWindowsVersion();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ClientCore::QtUi::shouldDisableAero());
    std::string expected = "Should disable Aero: false; Try new screen grab true\n";
    // The second line depends on the helper lying beside the test binary, so the test holds on
    // machines with and without it.
    if (!ClientCore::QtUi::useNewScreenGrab())
        expected += "However, not using new screen grab because DWM is not enabled\n";
    EXPECT_EQ(expected, out);
}

}  // namespace

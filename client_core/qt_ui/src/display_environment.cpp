/*
 * Derives two start-up flags from a fixed version pair and one fact found at run time, the
 * helper's presence, and keeps them in atomics that other threads read. The start-up check
 * evaluates the rule twice, logs the first result and stores the second. Until it has run, both
 * flags read false.
 */
#include "client_core/qt_ui/display_environment.h"

#include <atomic>
#include <cstdio>

#include "client_core/qt_ui/process_window_monitor.h"

namespace ClientCore {
namespace QtUi {

namespace {

// This desktop's place in the rule: after the versions that switched
// composition off.
constexpr uint32_t kDesktopMajor = 6;
constexpr uint32_t kDesktopMinor = 2;

std::atomic<bool> g_disableAero{false};
std::atomic<bool> g_newScreenGrab{false};

const char* yesNo(bool value) {
    return value ? "true" : "false";
}

}  // namespace

DisplayEnvironment displayEnvironmentFor(uint32_t major, uint32_t minor, bool composition,
                                         bool* supported) {
    const bool known = major > 5 || (major == 5 && minor >= 1);
    if (supported) *supported = known;
    if (!known) return DisplayEnvironment{false, false};
    // 6.0 gives only the switch-off, 6.1 gives both flags, and 6.2 gives only the grab, each with
    // composition on.
    const bool newGrab = (major == 6 && minor >= 1) || major >= 7;
    return DisplayEnvironment{major == 6 && minor < 2, newGrab && composition};
}

void checkWindowsVersion() {
    // Composition, for the new grab, is its helper program being there.
    const bool helper = useNewScreenGrab();
    // Passing composition as true shows what the version alone allows; comparing that with the
    // helper-based result below decides whether the second message is printed.
    const DisplayEnvironment before = displayEnvironmentFor(kDesktopMajor, kDesktopMinor, true,
                                                            nullptr);
    std::printf("Should disable Aero: %s; Try new screen grab %s\n",
                yesNo(before.disableAero), yesNo(before.newScreenGrab));
    const DisplayEnvironment flags =
        displayEnvironmentFor(kDesktopMajor, kDesktopMinor, helper, nullptr);
    if (before.newScreenGrab && !flags.newScreenGrab)
        std::printf("However, not using new screen grab because DWM is not enabled\n");
    g_disableAero.store(flags.disableAero);
    g_newScreenGrab.store(flags.newScreenGrab);
}

bool shouldDisableAero() {
    return g_disableAero.load() && !g_newScreenGrab.load();
}

}  // namespace QtUi
}  // namespace ClientCore

// The start-up check of the desktop the client runs on: whether desktop
// composition must be switched off while the user shares, and whether the
// helper-program screen grab may be used.
//
// The flags follow one rule of the platform's version and its compositing
// (displayEnvironmentFor). This desktop counts as a version after the last
// that needed composition switched off, so the switch-off flag is never set
// here; the helper grab is used when its program is installed beside ours
// (useNewScreenGrab, process_window_monitor.h).
//
// Threads: checkWindowsVersion once at start-up, before other threads
// read the flags; then any thread.
#pragma once

#include <cstdint>

namespace ClientCore {
namespace QtUi {

struct DisplayEnvironment {
    bool disableAero;  // switch composition off while sharing
    bool newScreenGrab;       // the helper-program screen grab
};

// The rule: versions below 5.1 are not supported (supported false, both
// flags false); the new grab needs 6.1 or later and composition on;
// composition is switched off on 6.0 and 6.1.
DisplayEnvironment displayEnvironmentFor(uint32_t major, uint32_t minor, bool composition,
                                         bool* supported);

// Sets the flags for this desktop and logs "Should disable Aero: %s; Try
// new screen grab %s\n" and, without the helper program, "However, not
// using new screen grab because DWM is not enabled\n".
void checkWindowsVersion();

// True when composition must be switched off while sharing: the switch-off
// flag without the new grab. False before the check.
bool shouldDisableAero();

}  // namespace QtUi
}  // namespace ClientCore

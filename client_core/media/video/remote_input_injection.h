// Where the far end's accepted pointer and key events go on the sharer: one
// platform input for the shared window (or the whole desktop) injected on
// the shared display. The transmit half has already mapped a pointer into
// the shared source's pixels.
//
// Owner: the process (the default, opened on first use) or the test.
// Threads: the media receive thread of the session, one at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "client_core/media/rtp_session_media/remote_input.h"

namespace ClientCore {
namespace Media {

class RemoteInputInjection {
public:
    virtual ~RemoteInputInjection() = default;
    // window: the shared window, 0 for the whole desktop. False when nothing
    // was injected.
    virtual bool inject(const RemoteControl::RemoteInputEvent& event, uint32_t window) = 0;
};

// Injects through XTest on $DISPLAY (the display being shared).
RemoteInputInjection& desktopInputInjection();
// The same on a named X display (null: $DISPLAY), opened on first use.
std::unique_ptr<RemoteInputInjection> openDisplayInputInjection(const char* displayName);

}  // namespace Media
}  // namespace ClientCore

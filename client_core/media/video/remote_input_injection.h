// Where the far end's accepted pointer and key events go on the sharer: one
// platform input at a time for the shared window (or the whole desktop),
// injected on the shared display. The transmit half has already mapped a
// pointer into the shared source's pixels. What the injection lets through
// is confined to what was shared:
// - a pointer or wheel event lands inside the window's rectangle as it is
//   now (a wheel turns with the pointer moved there), or is dropped; only a
//   button the channel pressed is released, outside the rectangle where the
//   pointer is;
// - a key goes to the shared window, which is given the keyboard focus when
//   it has not got it (a key is dropped while the window cannot have it),
//   and combinations that act on the desktop rather than the window are
//   never pressed (remoteKeyActsOnDesktop); a key is released only when the
//   channel pressed it;
// - what the channel holds pressed is released by releaseAll, and before a
//   first event for another window.
//
// Owner: the transmit half (one each: the presses it tracks are its own) or
// the test. Threads: inject on the media receive thread, releaseAll on the
// session layer's; the object serialises them.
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
    // Releases every key and button the injected events hold down (control
    // revoked, sharing or the call over).
    virtual void releaseAll() = 0;
};

// Injects through XTest on the named X display (null: $DISPLAY, the display
// being shared), opened on the first event.
std::unique_ptr<RemoteInputInjection> openDisplayInputInjection(const char* displayName);

}  // namespace Media
}  // namespace ClientCore

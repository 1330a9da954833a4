// Internals of the OS layer that tests drive without a network stack. Not for
// other modules.
#pragma once

#include <atomic>
#include <cstdint>

#include "client_core/os/os.h"

namespace ClientCore {
namespace Os {
namespace Internal {

// What the address-change loop needs of the platform.
struct AddressWatchOps {
    // A handle to wait on, or -1.
    int (*open)(void* context);
    // Blocks until the address table changes: 1 changed, -1 failed.
    int (*wait)(void* context, int handle);
    void (*close)(void* context, int handle);
    void (*sleepMs)(void* context, uint32_t milliseconds);
    // False ends the loop (tests); the real loop runs forever.
    bool (*keepGoing)(void* context);
    void* context;
};

// Waits and calls interfacesChanged on every change. A failed open or wait
// closes the handle and sleeps before trying again, longer each time (1 s up
// to 60 s), so a missing network stack never makes it spin.
void runAddressWatch(const AddressWatchOps& ops,
                     const std::atomic<InterfaceEventHandler*>* handler);

}  // namespace Internal
}  // namespace Os
}  // namespace ClientCore

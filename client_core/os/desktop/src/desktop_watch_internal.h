// Internals of the desktop watch that tests drive without a display. Not for
// other modules.
#pragma once

#include <cstdint>

#include "client_core/os/os.h"

namespace ClientCore {
namespace Os {
namespace Internal {

constexpr int kMaxMonitors = 8;

struct MonitorTable {
    MonitorRecord entries[kMaxMonitors];
    int count = 0;
};

// Compares one poll with the previous one and reports added, changed and
// then removed monitors.
void compareMonitors(const MonitorTable& previous, const MonitorTable& current,
                     MonitorEventHandler* handler);

// Monitor listings the poll thread has made so far, counting the first one
// (which reports nothing: it is what later ones are compared with). A change
// made after the count reaches 1 is reported.
uint64_t monitorListings();

// Whether a window watch runs (it ends when its server goes away).
bool windowWatchRunning();

}  // namespace Internal
}  // namespace Os
}  // namespace ClientCore

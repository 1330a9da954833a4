// The client core's layer over the desktop: telling the application when the
// machine's IPv4 addresses change and building the paths of the
// application's folders; also the records and handler interfaces of the
// window and monitor watch (client_core/os/desktop, the part that needs a
// display).
//
// Free functions; process-wide state is only the address handler and the two
// names. Address changes come on the address-change thread; the handler does
// its own locking and hand-off. The thread runs until the process ends. Set
// the names at start-up, before other threads build paths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace ClientCore {
namespace Os {

struct WindowRecord {
    char title[256];  // UTF-8, NUL-terminated
    uintptr_t window;
    int32_t left, top, right, bottom;  // enumeration only; zero in events
};

struct MonitorRecord {
    uintptr_t monitor;
    int32_t left, right, top, bottom;
};

class InterfaceEventHandler {
public:
    virtual ~InterfaceEventHandler() = default;
    virtual void interfacesChanged() = 0;
};

class MonitorEventHandler {
public:
    virtual ~MonitorEventHandler() = default;
    virtual void monitorAdded(const MonitorRecord& monitor) = 0;
    virtual void monitorRemoved(const MonitorRecord& monitor) = 0;
    virtual void monitorChanged(const MonitorRecord& monitor) = 0;
};

// In windowGone only the handle is meaningful. Notifications may repeat.
class WindowEventHandler {
public:
    virtual ~WindowEventHandler() = default;
    virtual void windowShown(const WindowRecord& window) = 0;
    virtual void windowGone(const WindowRecord& window) = 0;
    virtual void windowRenamed(const WindowRecord& window) = 0;
};

class MonitorVisitor {
public:
    virtual ~MonitorVisitor() = default;
    virtual void visit(const MonitorRecord& monitor) = 0;
};

class WindowVisitor {
public:
    virtual ~WindowVisitor() = default;
    virtual void visit(const WindowRecord& window) = 0;
};

// Starts the address-change thread once and stores handler (a later call
// replaces it). The window and monitor watch: client_core/os/desktop.
void startInterfaceMonitoring(InterfaceEventHandler* handler);

// Longest name isPlainName accepts.
constexpr size_t kMaxPlainNameLength = 127;

// True when name can stand as one folder or file name of its own: 1 to
// kMaxPlainNameLength characters from letters, digits, '-', '_' and '.',
// and neither "." nor "..". The brand and the application name become
// folders: nothing else may reach a path.
bool isPlainName(const char* name);

// Stores both names and creates <temp>/<organisation>,
// <data>/<organisation> and <data>/<organisation>/<application>, ignoring
// failures (they may exist). A name that is not plain (isPlainName) is
// refused with one log line: nothing is stored or created, and false is
// answered.
bool createApplicationDirectories(const char* organisation, const char* application);

// Opens (creating when missing, mode 0600) a log or dump file of ours for
// writing: truncated, or appended to with append. Never through a symbolic
// link, and only a regular file the user owns; the mode of an existing file
// becomes 0600. Null (errno set) on failure.
FILE* openPrivateFile(const char* path, bool append);

enum Location { LOCATION_TEMPORARY = 0, LOCATION_APPLICATION_DATA = 1, LOCATION_DOCUMENTS = 2 };

// The path of a file in one of the locations: 0 <temp>/<organisation>/name,
// 1 <data>/<organisation>/<application>/name, 2 <documents>/name; cut to size
// and always terminated. False (out untouched) for any other location, when
// the folder cannot be found, or for 0 when <temp>/<organisation> is not a
// folder of the user's own (it is made when missing).
bool getApplicationPath(char* out, size_t size, const char* name, int nameLength, int location);
bool getApplicationFilePath(char* out, size_t size, const char* name, int location);

}  // namespace Os
}  // namespace ClientCore

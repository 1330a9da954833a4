/*
 * Checks how two monitor tables are compared, with no display or poll thread involved. Each case
 * builds a previous and a current table, runs compareMonitors on them once, and matches the lines
 * a recording handler collected against the expected ones, order included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/os/desktop/src/desktop_watch_internal.h"

namespace {

using ClientCore::Os::MonitorRecord;
using ClientCore::Os::Internal::MonitorTable;

class Recorder : public ClientCore::Os::MonitorEventHandler {
public:
    std::vector<std::string> events;
    void monitorAdded(const MonitorRecord& m) override { add("added", m); }
    void monitorRemoved(const MonitorRecord& m) override { add("removed", m); }
    void monitorChanged(const MonitorRecord& m) override { add("changed", m); }

private:
    // The rectangle is written left, right, top, bottom, the order of the record's initialisers:
    // {2, 1920, 3200, 0, 1024} reported as new gives "added 2 1920,3200,0,1024".
    void add(const char* what, const MonitorRecord& m) {
        events.push_back(std::string(what) + " " + std::to_string(m.monitor) + " " +
                         std::to_string(m.left) + "," + std::to_string(m.right) + "," +
                         std::to_string(m.top) + "," + std::to_string(m.bottom));
    }
};

// Takes at most kMaxMonitors (8) records, the size of entries; the loop does not check.
MonitorTable table(std::vector<MonitorRecord> records) {
    MonitorTable t;
    for (const MonitorRecord& r : records) t.entries[t.count++] = r;
    return t;
}

// Monitors are matched by handle alone, so the same rectangle under handle 3 instead of 1 gives an
// added and then a removed event, not a change.
TEST(OsMonitorCompare, ReportsAddedChangedThenRemoved) {
    struct Case {
        const char* name;
        MonitorTable previous, current;
        std::vector<std::string> expected;
    } const cases[] = {
        {"nothing changed", table({{1, 0, 1920, 0, 1080}}), table({{1, 0, 1920, 0, 1080}}), {}},
        {"second plugged in",
         table({{1, 0, 1920, 0, 1080}}),
         table({{1, 0, 1920, 0, 1080}, {2, 1920, 3200, 0, 1024}}),
         {"added 2 1920,3200,0,1024"}},
        {"resolution changed",
         table({{1, 0, 1920, 0, 1080}, {2, 1920, 3200, 0, 1024}}),
         table({{1, 0, 1920, 0, 1080}, {2, 1920, 3840, 0, 1200}}),
         {"changed 2 1920,3840,0,1200"}},
        {"unplugged keeps its last rectangle",
         table({{1, 0, 1920, 0, 1080}, {2, 1920, 3840, 0, 1200}}),
         table({{1, 0, 1920, 0, 1080}}),
         {"removed 2 1920,3840,0,1200"}},
        {"swap of handles",
         table({{1, 0, 10, 0, 10}}),
         table({{3, 0, 10, 0, 10}}),
         {"added 3 0,10,0,10", "removed 1 0,10,0,10"}},
        {"only the top changed",
         table({{1, 0, 10, 0, 10}}),
         table({{1, 0, 10, 5, 10}}),
         {"changed 1 0,10,5,10"}},
    };
    for (const Case& c : cases) {
        // A new recorder for each case, so that no events carry over.
        Recorder recorder;
        ClientCore::Os::Internal::compareMonitors(c.previous, c.current, &recorder);
        EXPECT_EQ(c.expected, recorder.events) << c.name;
    }
}

// The one monitor is gone from the second table, so the removal branch is reached with no handler
// to call.
TEST(OsMonitorCompare, NullHandlerIsFine) {
    ClientCore::Os::Internal::compareMonitors(table({{1, 0, 1, 0, 1}}), table({}), nullptr);
}

}  // namespace

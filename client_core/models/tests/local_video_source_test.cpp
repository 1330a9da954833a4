// Local video sources and their list: monitors and windows through an
// in-memory desktop (the real one: clients/pc/models/tests/desktop_sources_test.cpp).
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client_core/models/local_video_source.h"
#include "client_core/models/tests/models_test_support.h"
#include "common/vn_environment/vn_mutex.h"
#include "tools/test_support/wait_for.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with gtest.

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// The desktop the list sees: monitors and windows set by the test, and the
// handlers the list registered.
struct FakeDesktop {
    std::vector<Os::MonitorRecord> monitors;
    std::vector<Os::WindowRecord> windows;
    std::shared_ptr<Os::WindowEventHandler> windowHandler;
    std::shared_ptr<Os::MonitorEventHandler> monitorHandler;
    int windowStops = 0;
    int monitorStops = 0;
};
FakeDesktop* g_fake = nullptr;

const LocalVideoSourceDesktop kFakeDesktop = {
    [](Os::MonitorVisitor* v) {
        for (const Os::MonitorRecord& m : g_fake->monitors) v->visit(m);
        return true;
    },
    [](Os::WindowVisitor* v) {
        for (const Os::WindowRecord& w : g_fake->windows) v->visit(w);
        return true;
    },
    [](std::shared_ptr<Os::WindowEventHandler> h) { g_fake->windowHandler = std::move(h); },
    [](const Os::WindowEventHandler* h) {
        if (g_fake->windowHandler.get() == h) g_fake->windowHandler.reset();
        ++g_fake->windowStops;
    },
    [](std::shared_ptr<Os::MonitorEventHandler> h) { g_fake->monitorHandler = std::move(h); },
    [](const Os::MonitorEventHandler* h) {
        if (g_fake->monitorHandler.get() == h) g_fake->monitorHandler.reset();
        ++g_fake->monitorStops;
    },
};

Os::MonitorRecord monitor(uintptr_t handle, int32_t left, int32_t width = 1920) {
    return Os::MonitorRecord{handle, left, left + width, 0, 1080};
}

Os::WindowRecord window(uintptr_t handle, const char* title) {
    Os::WindowRecord w = {};
    std::snprintf(w.title, sizeof w.title, "%s", title);
    w.window = handle;
    w.right = 100;
    w.bottom = 100;
    return w;
}

// The active call's presentation as the list sees it.
class Presentation : public LocalSourcePresentation {
public:
    LocalVideoSource* activeCallPresentedSource() override { return presented; }
    void stopActiveCallPresentation() override {
        presented = nullptr;
        ++stops;
    }
    LocalVideoSource* presented = nullptr;
    std::atomic<int> stops{0};
};

class LocalVideoSourceTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        g_fake = &fake;
        setLocalVideoSourceDesktop(&kFakeDesktop);
        ASSERT_NE(make(), nullptr);
        list = user->getLocalVideoSourceList();
        ASSERT_NE(list, nullptr);
        TreeLock tree(*user);
        list->setPresentation(&presentation);
    }
    void TearDown() override {
        ModelsTest::TearDown();
        for (const TwinHub::Error& e : hub().takeErrors())
            ADD_FAILURE() << "broken invariant " << e.file << ":" << e.line << " " << e.text;
        setLocalVideoSourceDesktop(nullptr);
        g_fake = nullptr;
    }
    // "title:position" for monitors, "title" for windows, in list order.
    std::vector<std::string> listed() {
        std::vector<std::string> out;
        TreeLock tree(*user);
        for (uint32_t i = 0; i < list->sourceCount(); ++i) {
            LocalVideoSource* s = list->sourceAt(i);
            out.push_back(std::string(s->getName()) +
                          (s->isMonitor() ? ":" + std::to_string(s->getMonitorPosition()) : ""));
        }
        return out;
    }
    LocalVideoSource* find(uintptr_t handle, bool monitorSource) {
        TreeLock tree(*user);
        LocalVideoSource* found = nullptr;
        for (uint32_t i = 0; i < list->sourceCount(); ++i) {
            LocalVideoSource* s = list->sourceAt(i);
            if (s->isMonitor() == monitorSource &&
                (monitorSource ? s->getMonitor() : s->getWindow()) == handle)
                found = s;
        }
        return found;
    }
    size_t sourceEvents() {
        size_t n = 0;
        for (uint32_t i = 0; i < list->sourceCount(); ++i)
            while (list->sourceAt(i)->nextEvent()) ++n;
        return n;
    }

    FakeDesktop fake;
    Presentation presentation;
    LocalVideoSourceList* list = nullptr;
};

TEST_F(LocalVideoSourceTest, MonitorsAreOrderedLeftToRightAndNamedByPlace) {
    struct Row {
        std::vector<int32_t> lefts;
        std::vector<std::string> expected;
    } rows[] = {
        {{0}, {"Desktop:0"}},
        {{0, 1920}, {"Left monitor:1", "Right monitor:3"}},
        {{0, -1920, 1920}, {"Left monitor:1", "Centre monitor:2", "Right monitor:3"}},
        // Equal left edges keep the order found.
        {{0, 0, 100, -5},
         {"Left monitor:1", "Centre monitor:2", "Centre monitor:2", "Right monitor:3"}},
    };
    uintptr_t next = 1;
    for (const Row& row : rows) {
        fake.monitors.clear();
        std::vector<uintptr_t> handles;
        for (int32_t left : row.lefts) {
            fake.monitors.push_back(monitor(next, left));
            handles.push_back(next++);
        }
        list->refresh();
        list->refresh();  // the first still counts the monitors it drops
        EXPECT_EQ(row.expected, listed());
        // Ordered by left edge.
        TreeLock tree(*user);
        for (uint32_t i = 1; i < list->sourceCount(); ++i)
            EXPECT_LE(list->sourceAt(i - 1)->getLeft(), list->sourceAt(i)->getLeft());
        tree.unlock();
        hub().processAll();
    }
}

TEST_F(LocalVideoSourceTest, RefreshFindsNewSourcesDropsGoneOnesAndQueuesNothing) {
    fake.monitors = {monitor(10, 0)};
    fake.windows = {window(101, "editor"), window(102, "browser")};
    list->refresh();
    EXPECT_EQ((std::vector<std::string>{"Desktop:0", "editor", "browser"}), listed());
    EXPECT_EQ(0u, list->pendingEventCount());
    EXPECT_EQ(0u, sourceEvents());
    EXPECT_EQ(nullptr, list->nextEvent());

    // Closed between two refreshes: gone after the second; a renamed one keeps
    // its old title; a new one goes to the end.
    LocalVideoSource* closed = find(101, false);
    ASSERT_NE(nullptr, closed);
    fake.windows = {window(102, "browser - new tab"), window(103, "terminal")};
    list->refresh();
    EXPECT_TRUE(closed->isDestroySignalled());
    EXPECT_EQ((std::vector<std::string>{"Desktop:0", "browser", "terminal"}), listed());
    hub().processAll();  // the closed window's source is deleted

    // The same window handle again is a new source.
    fake.windows = {window(101, "editor again")};
    list->refresh();
    EXPECT_EQ((std::vector<std::string>{"Desktop:0", "editor again"}), listed());
}

TEST_F(LocalVideoSourceTest, AnUnpluggedMonitorStillCountsInTheRefreshThatDropsIt) {
    fake.monitors = {monitor(1, 0), monitor(2, 1920)};
    list->refresh();
    LocalVideoSource* left = find(1, true);
    LocalVideoSource* right = find(2, true);
    ASSERT_TRUE(left && right);
    fake.monitors = {monitor(2, 1920)};
    list->refresh();
    EXPECT_TRUE(left->isDestroySignalled());
    EXPECT_EQ(std::vector<std::string>{"Right monitor:3"}, listed());
    list->refresh();
    EXPECT_EQ(std::vector<std::string>{"Desktop:0"}, listed());
    EXPECT_EQ(right, find(2, true));
}

TEST_F(LocalVideoSourceTest, AddedSourcesAreInsertedWhenPoppedAndNameTheMonitors) {
    fake.monitors = {monitor(1, 0)};
    list->refresh();
    LocalVideoSource* only = find(1, true);
    ASSERT_NE(nullptr, only);

    TreeLock tree(*user);
    LocalVideoSourceCreation creation;
    creation.kind = LOCAL_VIDEO_SOURCE_MONITOR;
    creation.monitor = 2;
    creation.left = -1280;
    creation.right = 0;
    auto* added = new Twin<LocalVideoSource>(user, creation);
    list->addSource(added, false);
    list->addSource(added, false);  // already queued: nothing
    LocalVideoSourceCreation dummy;
    dummy.name = "dummySource";
    auto* window = new Twin<LocalVideoSource>(user, dummy);
    list->addSource(window, true);
    EXPECT_EQ(1u, list->pendingEventCount());
    tree.unlock();
    EXPECT_EQ((std::vector<std::string>{"Desktop:0", "dummySource"}), listed());

    std::unique_ptr<LocalVideoSourceList::Event> event = list->nextEvent();
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(LocalVideoSourceList::EVENT_ADDED, event->getKind());
    EXPECT_EQ(added, event->getSource());
    EXPECT_EQ(nullptr, list->nextEvent());
    EXPECT_EQ((std::vector<std::string>{"Left monitor:1", "Right monitor:3", "dummySource"}),
              listed());
    // Named not quietly: every monitor gets one title-changed event.
    for (LocalVideoSource* monitorSource : {static_cast<LocalVideoSource*>(added), only}) {
        std::unique_ptr<LocalVideoSource::Event> e = monitorSource->nextEvent();
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(LocalVideoSource::EVENT_TITLE_CHANGED, e->getKind());
        EXPECT_EQ(nullptr, monitorSource->nextEvent());
    }
    EXPECT_EQ(nullptr, window->nextEvent());
}

TEST_F(LocalVideoSourceTest, AWindowGoneStopsTheActiveCallPresentingIt) {
    fake.windows = {window(201, "slides"), window(202, "notes")};
    list->refresh();
    LocalVideoSource* slides = find(201, false);
    LocalVideoSource* notes = find(202, false);
    ASSERT_TRUE(slides && notes);
    ASSERT_NE(nullptr, fake.windowHandler);

    struct Row {
        LocalVideoSource* presented;
        uintptr_t gone;
        int stops;
    } rows[] = {
        {slides, 202, 0},   // another window went
        {slides, 0, 0},     // a record without a handle
        {nullptr, 201, 0},  // nothing presented
        {slides, 999, 0},   // an unknown window
        {slides, 201, 1},
    };
    // As in the program, the debug mutex reports what it sees: the desktop's
    // callback takes the tree lock once.
    const bool debugging = vn_mutex_get_debugging();
    vn_mutex_set_debugging(true);
    testing::internal::CaptureStderr();
    for (const Row& row : rows) {
        presentation.presented = row.presented;
        presentation.stops = 0;
        Os::WindowRecord record = {};
        record.window = row.gone;
        fake.windowHandler->windowGone(record);  // as the desktop's thread does
        EXPECT_EQ(row.stops, presentation.stops.load()) << row.gone;
    }
    const std::string reports = testing::internal::GetCapturedStderr();
    vn_mutex_set_debugging(debugging);
    EXPECT_EQ(std::string::npos, reports.find("recursive mutex lock")) << reports;
    EXPECT_TRUE(hub().takeErrors().empty());
    // The source stays until the next refresh.
    EXPECT_EQ(slides, find(201, false));
    EXPECT_FALSE(slides->isDestroySignalled());
}

TEST_F(LocalVideoSourceTest, WindowEventsQueueAddsRemovalsAndRenames) {
    fake.windows = {window(401, "editor")};
    list->refresh();
    LocalVideoSource* editor = find(401, false);
    ASSERT_TRUE(editor && fake.windowHandler);
    Os::WindowEventHandler* desktop = fake.windowHandler.get();

    // Shown anew: queued, listed when popped, with the last title it had.
    desktop->windowShown(window(402, "viewer"));
    desktop->windowShown(window(402, "viewer"));  // repeats change nothing
    desktop->windowRenamed(window(402, "viewer - page 2"));
    EXPECT_EQ(1u, list->pendingEventCount());
    EXPECT_EQ(std::vector<std::string>{"editor"}, listed());
    std::unique_ptr<LocalVideoSourceList::Event> event = list->nextEvent();
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(LocalVideoSourceList::EVENT_ADDED, event->getKind());
    EXPECT_EQ((std::vector<std::string>{"editor", "viewer - page 2"}), listed());

    // A listed window's rename reaches its title when its event is popped.
    desktop->windowRenamed(window(401, "editor - saved"));
    desktop->windowShown(window(401, "editor - saved"));  // the same rename once more
    EXPECT_STREQ("editor", editor->getName());
    std::unique_ptr<LocalVideoSource::Event> renamed = editor->nextEvent();
    ASSERT_NE(nullptr, renamed);
    EXPECT_EQ(LocalVideoSource::EVENT_TITLE_CHANGED, renamed->getKind());
    EXPECT_STREQ("editor - saved", editor->getName());
    while (editor->nextEvent()) {
    }
    desktop->windowRenamed(window(401, "editor - saved"));  // unchanged: no event
    EXPECT_EQ(nullptr, editor->nextEvent());

    // Gone: queued once; shown again before the pop keeps the source.
    desktop->windowGone(window(401, ""));
    desktop->windowGone(window(401, ""));
    EXPECT_EQ(1u, list->pendingEventCount());
    desktop->windowShown(window(401, "editor - saved"));
    EXPECT_EQ(0u, list->pendingEventCount());
    desktop->windowGone(window(401, ""));
    EXPECT_EQ(editor, find(401, false));
    event = list->nextEvent();
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(LocalVideoSourceList::EVENT_REMOVED, event->getKind());
    EXPECT_EQ(editor, event->getSource());
    EXPECT_TRUE(editor->isDestroySignalled());
    EXPECT_EQ(std::vector<std::string>{"viewer - page 2"}, listed());

    // A refresh that finds a window whose added event waits makes no second
    // source for it.
    desktop->windowShown(window(404, "player"));
    fake.windows = {window(402, "viewer - page 2"), window(404, "player")};
    list->refresh();
    EXPECT_EQ(std::vector<std::string>{"viewer - page 2"}, listed());
    ASSERT_NE(nullptr, list->nextEvent());
    EXPECT_EQ(nullptr, list->nextEvent());
    EXPECT_EQ((std::vector<std::string>{"viewer - page 2", "player"}), listed());
    fake.windows.clear();
    list->refresh();
    hub().processAll();

    // Shown and gone before the interface heard of it: never listed.
    desktop->windowShown(window(403, "flash"));
    desktop->windowGone(window(403, ""));
    EXPECT_EQ(0u, list->pendingEventCount());
    EXPECT_EQ(nullptr, list->nextEvent());
    desktop->windowGone(window(0, ""));  // no handle: nothing
    EXPECT_EQ(0u, list->pendingEventCount());
    EXPECT_TRUE(hub().takeErrors().empty());
}

TEST_F(LocalVideoSourceTest, TitlesAreCutBetweenCharacters) {
    // 2-byte characters after two bytes: both the desktop's 255-byte record
    // and a byte cut of it would end inside one.
    std::string title = "xy";
    while (title.size() < 300) title += "\xc3\xa9";
    fake.windows = {window(501, "")};
    std::snprintf(fake.windows[0].title, sizeof fake.windows[0].title, "%s", title.c_str());
    list->refresh();
    LocalVideoSource* source = find(501, false);
    ASSERT_NE(nullptr, source);
    const std::string kept = source->getName();
    EXPECT_LE(kept.size(), 255u);
    EXPECT_EQ(title.substr(0, kept.size()), kept);
    EXPECT_NE(0xc3, static_cast<unsigned char>(kept.back()));
    char small[5];
    EXPECT_EQ(4u, source->getTitle(small, sizeof small));  // "xy" and one whole character
}

TEST_F(LocalVideoSourceTest, TheDesktopsCallbacksStopWhenTheListIsGivenUp) {
    fake.windows = {window(301, "shared")};
    list->refresh();
    LocalVideoSource* shared = find(301, false);
    std::shared_ptr<Os::WindowEventHandler> held = fake.windowHandler;  // a callback in flight
    ASSERT_NE(nullptr, held);
    ASSERT_NE(nullptr, fake.monitorHandler);
    presentation.presented = shared;

    user->shutDown();
    for (int round = 0; round < 100 && hub().userModels(); ++round) hub().processAll();
    EXPECT_EQ(nullptr, fake.windowHandler);
    EXPECT_EQ(nullptr, fake.monitorHandler);
    EXPECT_GE(fake.windowStops, 1);
    EXPECT_GE(fake.monitorStops, 1);
    if (hub().userModels()) {
        // The tree is still there: a late callback finds no list.
        Os::WindowRecord record = {};
        record.window = 301;
        held->windowGone(record);
        EXPECT_EQ(0, presentation.stops.load());
    }
}

TEST_F(LocalVideoSourceTest, SourcesDumpTheirTitleAndPlace) {
    fake.monitors = {monitor(1, -1920)};
    fake.windows = {window(77, "viewer")};
    list->refresh();
    StringWriter m, w;
    TreeLock tree(*user);
    find(1, true)->dump(&m);
    find(77, false)->dump(&w);
    tree.unlock();
    EXPECT_EQ("  Desktop\n  monitor position x:-1920-0 y:0-1080\n", m.text);
    EXPECT_EQ("  viewer\n  window id: 77\n  styles 0\n  exstyles 0\n", w.text);
    char title[4];
    EXPECT_EQ(3u, find(77, false)->getTitle(title, sizeof title));
    EXPECT_STREQ("vie", title);
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore

// The local video source adapter: its icons, the icon loader thread's order
// and misses, and title changes from any thread.
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QThread>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/pc/models/local_video_source.h"
#include "clients/pc/models/tests/gui_app_support.h"
#include "platform/annotations/annotated_mutex.h"

namespace Desko {
namespace Models {
namespace {

using ClientCore::Models::LocalVideoSourceCreation;

// The window stand-in: window n has an icon of colour (n, 0, 0) unless it is
// one of the silent windows (100 to 199), which give none. Window 200 answers
// only once g_slowWindowMayAnswer is set.
constexpr uint32_t kSlowWindow = 200;
VnStdMutex g_fetchedMutex;
std::condition_variable g_fetchedChanged;
std::vector<uint32_t> g_fetched;     // g_fetchedMutex
bool g_slowWindowMayAnswer = false;  // g_fetchedMutex

QIcon fakeWindowIcon(uint32_t window) {
    {
        VnStdUniqueLock hold(g_fetchedMutex);
        if (window == kSlowWindow)
            g_fetchedChanged.wait(
                hold.native(), []() VN_REQUIRES(g_fetchedMutex) { return g_slowWindowMayAnswer; });
        g_fetched.push_back(window);
    }
    if (window >= 100 && window < kSlowWindow) return QIcon();
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(QColor(static_cast<int>(window), 0, 0));
    return QIcon(QPixmap::fromImage(image));
}

std::vector<uint32_t> fetched() {
    VnStdLock hold(g_fetchedMutex);
    return g_fetched;
}

int iconRed(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage().pixelColor(8, 8).red();
}

class LocalVideoSourceTest : public UserModelsTest {
protected:
    void SetUp() override {
        UserModelsTest::SetUp();
        setWindowIconFetcher(&fakeWindowIcon);
        VnStdLock hold(g_fetchedMutex);
        g_fetched.clear();
        g_slowWindowMayAnswer = false;
    }
    void TearDown() override {
        ClientCore::Models::TreeLock tree(*user);
        for (LocalVideoSource* source : made) source->signalDestroy();
        tree.unlock();
        UserModelsTest::TearDown();
    }
    LocalVideoSource* make(uint32_t kind, uint32_t window) {
        LocalVideoSourceCreation creation;
        creation.kind = kind;
        creation.name = kind == 1 ? "Desktop" : "Editor";
        ClientCore::Models::TreeLock tree(*user);
        auto* source = new LocalVideoSource(user, creation, window);
        tree.unlock();
        made.push_back(source);
        return source;
    }
    std::vector<LocalVideoSource*> made;
};

TEST_F(LocalVideoSourceTest, AScreenShowsTheDesktopIconsAtOnce) {
    LocalVideoSource* screen = make(1, 0);
    const QImage list = QImage(QStringLiteral(":/devices-list-desktop.png"));
    const QImage presented = QImage(QStringLiteral(":/devices-desktop-normal.png"));
    ASSERT_FALSE(list.isNull());
    ASSERT_FALSE(presented.isNull());
    EXPECT_EQ(screen->icon().pixmap(list.size()).toImage().convertToFormat(list.format()), list);
    EXPECT_EQ(
        screen->activeIcon().pixmap(presented.size()).toImage().convertToFormat(presented.format()),
        presented);
    EXPECT_NE(list, presented);
}

TEST_F(LocalVideoSourceTest, WindowIconsArriveInCreationOrderOnTheGuiThread) {
    std::vector<uint32_t> updated;
    bool offThread = false;
    // Made on a worker thread, as the source list does.
    std::vector<LocalVideoSource*> windows;
    std::thread finder([&] {
        for (uint32_t window : {11u, 100u, 12u}) windows.push_back(make(0, window));
    });
    finder.join();
    for (size_t i = 0; i < windows.size(); ++i) {
        LocalVideoSource* source = windows[i];
        EXPECT_TRUE(source->icon().isNull());  // shown at once, empty
        EXPECT_TRUE(source->activeIcon().isNull());
        EXPECT_EQ(source->thread(), testApplication()->thread());
        QObject::connect(source, &LocalVideoSource::signalTitleChanged, context.get(), [&, i] {
            offThread |= QThread::currentThread() != testApplication()->thread();
            updated.push_back(static_cast<uint32_t>(i));
        });
    }
    ASSERT_TRUE(runUntil([&] { return updated.size() == 2 && fetched().size() == 3; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(fetched(), (std::vector<uint32_t>{11, 100, 12}));
    // The silent window keeps its empty icon and does not hold up the next.
    EXPECT_EQ(updated, (std::vector<uint32_t>{0, 2}));
    EXPECT_FALSE(offThread);
    EXPECT_EQ(iconRed(windows[0]->icon()), 11);
    EXPECT_TRUE(windows[1]->icon().isNull());
    EXPECT_EQ(iconRed(windows[2]->icon()), 12);
    EXPECT_TRUE(windows[2]->activeIcon().isNull());
}

// A source that goes while its window is still being asked gets nothing:
// the icon that comes later is dropped, not posted to the freed source.
TEST_F(LocalVideoSourceTest, AnIconLoadedAfterItsSourceWentIsDropped) {
    LocalVideoSourceCreation creation;
    creation.kind = 0;
    creation.name = "Slow";
    ClientCore::Models::TreeLock tree(*user);
    QPointer<LocalVideoSource> source = new LocalVideoSource(user, creation, kSlowWindow);
    source->signalDestroy();
    tree.unlock();
    ASSERT_TRUE(runUntil([&] { return source.isNull(); }));
    {
        VnStdLock hold(g_fetchedMutex);
        g_slowWindowMayAnswer = true;
    }
    g_fetchedChanged.notify_all();
    ASSERT_TRUE(runUntil([&] { return fetched().size() == 1; }));
    // A later source still gets its icon, after anything the loader posted.
    LocalVideoSource* next = make(0, 13);
    ASSERT_TRUE(runUntil([&] { return !next->icon().isNull(); }));
    EXPECT_EQ(iconRed(next->icon()), 13);
}

// Shutting the loader down waits for the request under way (the thread is
// joined, not left running) and drops those still waiting; sources made
// while it is down keep their empty icons, and it can be started again.
TEST_F(LocalVideoSourceTest, ShuttingTheLoaderDownJoinsItAndDropsWaitingRequests) {
    make(0, kSlowWindow);
    make(0, 13);
    std::thread stopper([] { shutDownIconLoader(); });
    {
        VnStdLock hold(g_fetchedMutex);
        g_slowWindowMayAnswer = true;
    }
    g_fetchedChanged.notify_all();
    stopper.join();
    // The slow window was being asked (or was dropped before it was): either
    // way nothing is asked once the shutdown has returned.
    const std::vector<uint32_t> atShutDown = fetched();
    EXPECT_LE(atShutDown.size(), 2u);
    LocalVideoSource* whileDown = make(0, 14);
    ASSERT_TRUE(initialiseIconLoader());
    LocalVideoSource* afterRestart = make(0, 15);
    ASSERT_TRUE(runUntil([&] { return !afterRestart->icon().isNull(); }));
    EXPECT_EQ(iconRed(afterRestart->icon()), 15);
    const std::vector<uint32_t> all = fetched();
    ASSERT_EQ(all.size(), atShutDown.size() + 1);
    EXPECT_EQ(all.back(), 15u);
    EXPECT_TRUE(whileDown->icon().isNull());
}

TEST_F(LocalVideoSourceTest, TitleChangesFromAnyThreadGiveOneSignalEach) {
    LocalVideoSource* screen = make(1, 0);
    int changes = 0;
    bool offThread = false;
    QObject::connect(screen, &LocalVideoSource::signalTitleChanged, context.get(), [&] {
        offThread |= QThread::currentThread() != testApplication()->thread();
        ++changes;
    });
    std::thread other([&] { screen->titleChanged(); });
    other.join();
    screen->titleChanged();
    ASSERT_TRUE(runUntil([&] { return changes == 2; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(offThread);
}

}  // namespace
}  // namespace Models
}  // namespace Desko

// The list of shareable windows and monitors over the real desktop (X11
// under Xvfb), as the program puts it in: the model tree links no display
// library, registerFactories gives it the desktop.
#include <X11/Xlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "client_core/models/local_video_source.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/tests/gui_app_support.h"
#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/missing_peer.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

namespace Desko {
namespace Models {
namespace {

// The active call's presentation as the list sees it.
class DesktopPresentation : public ClientCore::Models::LocalSourcePresentation {
public:
    ClientCore::Models::LocalVideoSource* activeCallPresentedSource() override { return presented; }
    void stopActiveCallPresentation() override {
        presented = nullptr;
        ++stops;
    }
    ClientCore::Models::LocalVideoSource* presented = nullptr;
    std::atomic<int> stops{0};
};

// Stopped when the process ends, after the desktop layer's threads (made
// later, so ended first): stopping it sooner could cut a display out from
// under a poll in progress, and the write to it would end the process.
TestSupport::Xvfb g_desktopXvfb;

class DesktopSourcesTest : public UserModelsTest {
protected:
    static void SetUpTestSuite() {
        UserModelsTest::SetUpTestSuite();
        if (!TestSupport::haveProgram("Xvfb")) return;
        if (g_desktopXvfb.start("800x600x24")) {
            display = g_desktopXvfb.display();
            setenv("DISPLAY", display.c_str(), 1);
        }
    }
    void SetUp() override {
        VN_REQUIRE_PEER(TestSupport::haveProgram("Xvfb"), "Xvfb is not installed");
        ASSERT_FALSE(display.empty()) << "Xvfb did not start";
        UserModelsTest::SetUp();  // the list starts the desktop's window events
        x = vn_x11_open_display(display.c_str());
        ASSERT_NE(nullptr, x);
    }
    void TearDown() override {
        UserModelsTest::TearDown();
        vn_x11_close_display(x);
    }
    static std::string display;
    Display* x = nullptr;
};
std::string DesktopSourcesTest::display;

TEST_F(DesktopSourcesTest, AClosedSharedWindowStopsBeingPresented) {
    ClientCore::Models::LocalVideoSourceList* list = user->getLocalVideoSourceList();
    ASSERT_NE(nullptr, list);
    DesktopPresentation presentation;
    ClientCore::Models::TreeLock tree(*user);
    list->setPresentation(&presentation);
    tree.unlock();

    const Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), 10, 10, 320, 240, 0, 0, 0);
    XStoreName(x, w, "shared slides");
    XMapWindow(x, w);
    XSync(x, False);
    ClientCore::Models::LocalVideoSource* source = nullptr;
    ASSERT_TRUE(TestSupport::waitFor([&] {
        list->refresh();
        ClientCore::Models::TreeLock tree(*user);
        for (uint32_t i = 0; i < list->sourceCount(); ++i)
            if (list->sourceAt(i)->getWindow() == w) source = list->sourceAt(i);
        tree.unlock();
        return source != nullptr;
    }));
    EXPECT_STREQ("shared slides", source->getName());
    // The screen is the one monitor.
    tree.lock();
    ClientCore::Models::LocalVideoSource* first =
        list->sourceCount() > 1 ? list->sourceAt(0) : nullptr;
    presentation.presented = source;
    tree.unlock();
    ASSERT_NE(nullptr, first);
    EXPECT_TRUE(first->isMonitor());
    EXPECT_STREQ("Desktop", first->getName());
    EXPECT_EQ(800, first->getRight());

    XDestroyWindow(x, w);
    XSync(x, False);
    EXPECT_TRUE(TestSupport::waitFor([&] { return presentation.stops.load() == 1; }));
    list->refresh();
    EXPECT_TRUE(source->isDestroySignalled());
    tree.lock();
    list->setPresentation(nullptr);
}

}  // namespace
}  // namespace Models
}  // namespace Desko

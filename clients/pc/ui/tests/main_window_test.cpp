#include <gtest/gtest.h>

#include <QSignalSpy>
#include <string>
#include <vector>

#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/ui/ui_events.h"
#include "tools/test_support/wait_for.h"

using namespace Desko::Ui;

TEST(MainWindow, TakesTheLaunchQueryAndAHandOffFromAnotherStart) {
    DeskoTest::application();
    std::vector<std::string> start = {"desko", "?url=first", "-platform", "offscreen"};
    std::vector<char*> argv;
    for (auto& s : start) argv.push_back(s.data());
    MainWindow window(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(window.launchQuery(), "?url=first");
    window.hide();

    QSignalSpy relaunched(&window, &MainWindow::relaunched);
    std::string second[] = {"desko", "", "?url=room&pin=1"};
    char* texts[] = {second[0].data(), second[1].data(), second[2].data()};
    // Posted from the hand-off thread; copies are taken at once.
    QCoreApplication::postEvent(&window, new EventProcessRestarted(3, texts));
    second[2] = "changed";
    ASSERT_TRUE(TestSupport::waitFor([&] {
        QCoreApplication::processEvents();
        return relaunched.count() == 1;
    }));
    EXPECT_EQ(relaunched.at(0).at(0).toStringList(), (QStringList{"desko", "", "?url=room&pin=1"}));
    EXPECT_EQ(window.launchQuery(), "?url=room&pin=1");
    EXPECT_TRUE(window.isVisible());

    // A count below zero hands on nothing but still raises the window.
    window.hide();
    QCoreApplication::postEvent(&window, new EventProcessRestarted(-2, nullptr));
    ASSERT_TRUE(TestSupport::waitFor([&] {
        QCoreApplication::processEvents();
        return relaunched.count() == 2;
    }));
    EXPECT_TRUE(relaunched.at(1).at(0).toStringList().isEmpty());
    EXPECT_TRUE(window.isVisible());
}

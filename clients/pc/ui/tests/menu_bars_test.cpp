// The debug menu of both bars: present only with the debug switch, its
// entries in order, each reported by its signal.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QStringList>

#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/menu_bars.h"
#include "clients/pc/ui/tests/ui_test_support.h"

using namespace Desko::Ui;

namespace {

QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

TEST(MenuBars, DebugMenuOnlyWithTheDebugSwitchAndInOrder) {
    DeskoTest::application();
    setDebug(false);
    {
        HomeScreenMenuBar home;
        InCallMenuBar inCall;
        EXPECT_EQ(home.debugMenu(), nullptr);
        EXPECT_EQ(inCall.debugMenu(), nullptr);
    }
    setDebug(true);
    HomeScreenMenuBar home;
    InCallMenuBar inCall;
    for (MenuBar* bar : {static_cast<MenuBar*>(&home), static_cast<MenuBar*>(&inCall)}) {
        QMenu* menu = bar->debugMenu();
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        for (QAction* a : menu->actions()) texts << a->text();
        EXPECT_EQ(texts, (QStringList{"&Network debug", "&Media sessions", "&Jingle sessions",
                                      "Models", "&Dump diagnostic information", "Low &Traffic",
                                      "Send display size hint", "Media state", "Drop Network",
                                      "Send MF Debug", "Display &Debug"}));
        QSignalSpy network(bar, &MenuBar::networkDebugSelected);
        QSignalSpy sessions(bar, &MenuBar::mediaSessionsSelected);
        QSignalSpy mediaDebug(bar, &MenuBar::mediaDebugSelected);
        QSignalSpy diagnostics(bar, &MenuBar::dumpDiagnosticsSelected);
        QSignalSpy low(bar, &MenuBar::lowTrafficToggled);
        QSignalSpy state(bar, &MenuBar::mediaStateChosen);
        action(menu, "&Network debug")->trigger();
        action(menu, "&Media sessions")->trigger();
        action(menu, "Send MF Debug")->trigger();
        action(menu, "&Dump diagnostic information")->trigger();
        action(menu, "Low &Traffic")->trigger();
        action(action(menu, "Media state")->menu(), "Idle")->trigger();
        EXPECT_EQ(network.count(), 1);
        EXPECT_EQ(sessions.count(), 1);
        EXPECT_EQ(mediaDebug.count(), 1);
        EXPECT_EQ(diagnostics.count(), 1);
        ASSERT_EQ(low.count(), 1);
        EXPECT_TRUE(low[0][0].toBool());
        ASSERT_EQ(state.count(), 1);
        EXPECT_EQ(state[0][0].toInt(), 1);
    }
    setDebug(false);
}

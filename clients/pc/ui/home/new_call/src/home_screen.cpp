#include "clients/pc/ui/home/new_call/home_screen.h"

#include <QStackedLayout>

#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/home/member_list/uri_lookup.h"
#include "clients/pc/ui/home/new_call/new_call_screen.h"
#include "clients/pc/ui/main_window.h"
#include "clients/pc/ui/menu_bars.h"

namespace Desko {
namespace Ui {

HomeScreen::HomeScreen(MainWindow* mainWindow, QWidget* parent)
    : QWidget(parent ? parent : mainWindow),
      m_mainWindow(mainWindow),
      m_layout(new QStackedLayout(this)) {
    setObjectName(QStringLiteral("homeScreen"));
    m_newCallScreen = new NewCallScreen(mainWindow, this);
    m_layout->addWidget(m_newCallScreen);
    // The conversations, contacts and groups tabs.
    for (int tab = HOME_TAB_CALLS; tab <= HOME_TAB_HUDDLETS; ++tab)
        m_layout->addWidget(new SolidBackgroundWidget(this));
    connect(m_newCallScreen, &NewCallScreen::newCallDiscarded, this,
            &HomeScreen::chooseActivityOrNewCall);
    if (HomeScreenMenuBar* bar = mainWindow ? mainWindow->homeBar() : nullptr)
        connect(bar, &HomeScreenMenuBar::homeScreenTabChosen, this, &HomeScreen::screenChosen);
}

void HomeScreen::registerEventTypes() {
    // The address-hint answer of the group editor comes first once it is
    // built; the meeting lookup's answer of the member lists.
    EventUriLookupReturned::eventType();
}

int HomeScreen::currentTab() const {
    return m_layout->currentIndex();
}

void HomeScreen::screenChosen(int tab) {
    m_layout->setCurrentIndex(tab);
}

void HomeScreen::chooseActivityOrNewCall() {
    // No conversations are listed until the conversations tab is built.
    HomeScreenMenuBar* bar = m_mainWindow ? m_mainWindow->homeBar() : nullptr;
    if (bar) {
        bar->chooseTab(HOME_TAB_NEW_CALL);
    } else {
        screenChosen(HOME_TAB_NEW_CALL);
    }
}

QWidget* makeHomeScreen(MainWindow* window, QWidget* parent) {
    return new HomeScreen(window, parent);
}

}  // namespace Ui
}  // namespace Desko

// The home screen: the page of the main window outside a call, four tabs
// of which one shows at a time (new call, conversations, contacts, groups),
// chosen by the home bar's tab buttons. The new-call tab is built; the
// other three are plain panels until theirs are. GUI thread only.
#pragma once

#include <QWidget>

class QStackedLayout;

namespace Desko {
namespace Ui {

class MainWindow;
class NewCallScreen;

class HomeScreen : public QWidget {
    Q_OBJECT

public:
    // mainWindow is also the parent unless one is given.
    explicit HomeScreen(MainWindow* mainWindow, QWidget* parent = nullptr);

    // Takes the numbers of the events home-screen widgets post to
    // themselves from network threads, once, before any such widget exists.
    static void registerEventTypes();

    NewCallScreen* newCallScreen() const { return m_newCallScreen; }
    int currentTab() const;

signals:
    void activityBadgeChanged(int value);

public slots:
    void screenChosen(int tab);
    // After a start or a dropped editor: the conversations tab when it
    // lists any conversation, else the new-call tab again.
    void chooseActivityOrNewCall();

private:
    MainWindow* m_mainWindow;  // outlives the home screen
    QStackedLayout* m_layout;
    NewCallScreen* m_newCallScreen;
};

// The main window's factory for it (setHomeScreenFactory).
QWidget* makeHomeScreen(MainWindow* window, QWidget* parent);

}  // namespace Ui
}  // namespace Desko

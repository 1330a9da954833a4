// The bars above the main window's content: the home bar (new call and the
// three tabs on the left and middle, connect-device and settings toggles on
// the right) and the in-call bar (back, full screen, and the exclusive side
// panel toggles). They only report the user's choices as signals.
// GUI thread only.
#pragma once

#include <QPushButton>

#include "clients/pc/ui/common_widgets.h"

class QHBoxLayout;
class QMenu;

namespace Desko {
namespace Ui {

// TOOLBAR_BUTTON: what a toolbar button stands for.
enum TOOLBAR_BUTTON {
    TOOLBAR_BUTTON_PLAIN = 0,
    TOOLBAR_BUTTON_HOME_TAB = 1,
    TOOLBAR_BUTTON_BACK = 2,
    TOOLBAR_BUTTON_PARTICIPANTS = 3,
    TOOLBAR_BUTTON_CHAT = 4,
    TOOLBAR_BUTTON_CONNECT_DEVICE = 5,
    TOOLBAR_BUTTON_USER_MENU = 6,
    TOOLBAR_BUTTON_CONTROL_CENTRE = 7,
};

enum HOME_SCREEN_TAB {
    HOME_TAB_NEW_CALL = 0,
    HOME_TAB_CALLS = 1,
    HOME_TAB_CONTACTS = 2,
    HOME_TAB_HUDDLETS = 3
};

class MenuBar : public SolidBackgroundWidget {
    Q_OBJECT

public:
    explicit MenuBar(bool middleWithoutSpacing, QWidget* parent = nullptr);
    // The debug menu (only with the debug switch), else null.
    QMenu* debugMenu() const { return m_debugMenu; }

signals:
    // The debug menu's choices (fixed English texts).
    void networkDebugSelected();
    void mediaSessionsSelected();
    void jingleSessionsSelected();
    void modelsSelected();
    void dumpDiagnosticsSelected();
    void dumpObjectTreeSelected();
    void lowTrafficToggled(bool checked);
    void displayDebugToggled(bool checked);
    void resizeDisplaySelected();
    // 0 running, 1 idle, 2 sleep.
    void mediaStateChosen(int state);
    void mediaDebugSelected();
    void dropNetworkSelected();

protected:
    // With the debug switch: the "&Debug " button after the left group's
    // last widget.
    void addDebugButton();

    // A checkable text or icon button of the given kind, its clicks reported
    // through toolbarButtonPressed.
    QPushButton* makeButton(const QString& text, const QString& toolTip, int kind);
    virtual void toolbarButtonPressed(int kind, bool checked) = 0;

    QHBoxLayout* m_left;
    QHBoxLayout* m_middle;
    QHBoxLayout* m_right;
    QMenu* m_debugMenu = nullptr;
};

class HomeScreenMenuBar : public MenuBar {
    Q_OBJECT

public:
    explicit HomeScreenMenuBar(QWidget* parent = nullptr);
    // New call chosen, tabs cleared, settings closed.
    void reset();
    QPushButton* tab(int tab) const { return m_tabs[tab]; }
    QPushButton* connectDeviceButton() const { return m_connectDevice; }
    QPushButton* settingsButton() const { return m_settings; }

signals:
    void homeScreenTabChosen(int tab);
    void connectDevicePressed(bool checked);
    void userMenuPressed(bool checked);

public slots:
    void chooseTab(int tab);
    void activityBadgeValueChanged(int value);

protected:
    void toolbarButtonPressed(int kind, bool checked) override;

private:
    QPushButton* m_tabs[4];
    QPushButton* m_connectDevice;
    QPushButton* m_settings;
};

class InCallMenuBar : public MenuBar {
    Q_OBJECT

public:
    explicit InCallMenuBar(QWidget* parent = nullptr);
    void setFullscreen(bool on);
    void setButtonsDisabled(bool disabled);
    // The toggles in the order participants, chat, connect device, settings,
    // more (kinds 3 to 7).
    QPushButton* toggle(int kind) const { return m_toggles[kind - TOOLBAR_BUTTON_PARTICIPANTS]; }
    QPushButton* fullscreenButton() const { return m_fullscreen; }
    QPushButton* backButton() const { return m_back; }
    bool isMenuOpen() const { return false; }

signals:
    void backPressed();
    void fullscreenPressed();
    void participantsButtonPressed(bool checked);
    void messageBoardButtonPressed(bool checked);
    void connectDevicePressed(bool checked);
    void userMenuPressed(bool checked);
    void controlCentrePressed(bool checked);

protected:
    void toolbarButtonPressed(int kind, bool checked) override;

private:
    QPushButton* m_back;
    QPushButton* m_fullscreen;
    QPushButton* m_toggles[5];
};

}  // namespace Ui
}  // namespace Desko

// The bars above the main window's content: the home bar (new call and the
// three tabs on the left and middle, connect-device and settings toggles on
// the right), the in-call bar (back, microphone mute, full screen, share,
// leave, and the exclusive side panel toggles) and the minimised bar of the
// mini window (mute, stop sharing, layout). They report the user's choices
// as signals and change only the microphone mute and the call they leave.
// GUI thread only.
#pragma once

#include <QPointer>

#include "client_core/models/client_core_models.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/toolbar_button.h"

class QHBoxLayout;
class QMenu;

namespace ClientCore {
namespace Models {
class ServerObject;
}
}  // namespace ClientCore

namespace Desko {
namespace Models {
class Call;
class MessageBoard;
}  // namespace Models
namespace Ui {

enum HOME_SCREEN_TAB {
    HOME_TAB_NEW_CALL = 0,
    HOME_TAB_CALLS = 1,
    HOME_TAB_CONTACTS = 2,
    HOME_TAB_HUDDLETS = 3
};

class CallViewInterface;
class SlightlyDroopyMenu;
class MagicMenu;
class MainWindow;
class ActiveCallIndicator;
class InCallMenuBar;

// The leave control of the in-call bar: a main button that leaves by the
// simplest way out, and an arrow that opens the leave options (the call
// view's leave dialog) when there is more than one.
class CallLeaveButton : public ToolbarButton {
    Q_OBJECT

public:
    explicit CallLeaveButton(InCallMenuBar* bar);
    ToolbarButton* mainButton() const { return m_main; }
    ToolbarButton* arrowButton() const { return m_arrow; }
    MagicMenu* menu() const { return m_menu; }
    // The leave options are open (the main window keeps its bars then).
    bool isMenuVisible() const;
    // What the two buttons inside need.
    QSize sizeHint() const override;
    // The main button turns from cancelling to leaving: in call (state 5)
    // and either a huddlet's call or connected (outgoing state 3).
    static bool readsLeave(uint32_t callState, uint32_t outgoingState, bool huddletCall);
    // The main window this button is in (the program's one when not placed).
    MainWindow* mainWindow() const;

signals:
    void endCallClicked(bool clicked);

public slots:
    // The main window's call view or its leave options changed.
    void callChanged();
    // The call's state or outgoing state changed.
    void updateLeaveButtonText();

private:
    ToolbarButton* m_main;
    ToolbarButton* m_arrow;
    MagicMenu* m_menu;
};

class MenuBar : public SolidBackgroundWidget {
    Q_OBJECT

public:
    explicit MenuBar(bool middleWithoutSpacing, QWidget* parent = nullptr);
    // The debug menu (only with the debug switch), else null.
    QMenu* debugMenu() const { return m_debugMenu; }
    ToolbarButton* muteButton() const { return m_mute; }
    // Whether the models can set the microphone mute; without that operation
    // the mute button shows the state but stays disabled.
    static bool canSetAudioMute();
    // The mute button's badge and tool tip for the conference's receive
    // mute of call (null: no call view; nothing changes).
    void showRemoteMute(Models::Call* call);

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

public slots:
    // 1 not muted, 2 muted; other states change nothing.
    void audioMuteChanged(ClientCore::Models::MUTE_STATE muted);
    // The main window's call view's receive mute.
    void remoteMuteChanged();
    // mode: PARTICIPATION_MODE of this computer in the call.
    virtual void participationModeChanged(int mode, bool mainVideo, bool mainAudio);
    void muteAudioClicked(bool checked);

protected:
    // With the debug switch: the "&Debug " button after the left group's
    // last widget.
    void addDebugButton();

    // A checkable toggle of kind 3 to 7 (icon only, image base), its clicks
    // reported through toolbarButtonPressed.
    ToolbarButton* makeToggle(const QString& imageBase, const QString& toolTip,
                              TOOLBAR_BUTTON kind);
    virtual void toolbarButtonPressed(int kind, bool checked) = 0;
    // The connect-device image for the active endpoint (null: this computer,
    // presenting or not).
    void showEndpoint(ToolbarButton* button, ClientCore::Models::ServerObject* endpoint);

    QHBoxLayout* m_left;
    QHBoxLayout* m_middle;
    QHBoxLayout* m_right;
    QMenu* m_debugMenu = nullptr;
    ToolbarButton* m_mute;
    bool m_presenting = false;  // the last participation mode was 1
};

class HomeScreenMenuBar : public MenuBar {
    Q_OBJECT

public:
    explicit HomeScreenMenuBar(QWidget* parent = nullptr);
    // New call chosen, tabs cleared, settings closed.
    void reset();
    ToolbarButton* tab(int tab) const { return m_tabs[tab]; }
    ToolbarButton* connectDeviceButton() const { return m_connectDevice; }
    ToolbarButton* settingsButton() const { return m_settings; }
    ActiveCallIndicator* activeCallIndicator() const { return m_activeCall; }
    // Enables the new-call button while the stream is up.
    void setXmppConnected(bool connected);
    // The first button starts a new call, or only joins one.
    void setCanCreateCall(bool canCreate);
    // The connect-device menu has something to offer.
    void connectDeviceAnyOptionsAvailable(bool optionsAvailable);

signals:
    void homeScreenTabChosen(int tab);
    void connectDevicePressed(bool checked);
    void userMenuPressed(bool checked);

public slots:
    void chooseTab(int tab);
    void activityBadgeValueChanged(int value);
    // New call or join call, as the user profile allows.
    void userProfileReceived();
    void activeEndpointChanged(ClientCore::Models::ServerObject* endpoint, bool setLocally);
    void activeCallChanged(ClientCore::Models::ServerObject* call, bool setLocally);

protected:
    void toolbarButtonPressed(int kind, bool checked) override;

private:
    ToolbarButton* m_tabs[4];
    ToolbarButton* m_connectDevice;
    ToolbarButton* m_settings;
    ActiveCallIndicator* m_activeCall;
};

class InCallMenuBar : public MenuBar {
    Q_OBJECT

public:
    explicit InCallMenuBar(QWidget* parent = nullptr);
    void setFullscreen(bool on);
    void setButtonsDisabled(bool disabled);
    // The toggles in the order participants, chat, connect device, settings,
    // more (kinds 3 to 7).
    ToolbarButton* toggle(int kind) const { return m_toggles[kind - TOOLBAR_BUTTON_PARTICIPANTS]; }
    ToolbarButton* fullscreenButton() const { return m_fullscreen; }
    BackButton* backButton() const { return m_back; }
    ToolbarButton* shareButton() const { return m_share; }
    // The share drop-down: the shown call view's share panel, if any.
    MagicMenu* shareMenu() const { return m_shareMenu; }
    CallLeaveButton* leaveButton() const { return m_leave; }
    // An interrupted call stays in view without a call: Leave still closes it.
    void setCallInterrupted(bool interrupted);
    // The leave options are open.
    bool isMenuOpen() const;
    // Checks the more toggle and reports the control centre open.
    void openControlCentre();
    // Unseen messages of the call's message board (null: none). The chat
    // toggle shows while the board has a wall.
    void setMessageBoard(Models::MessageBoard* board);
    Models::MessageBoard* messageBoard() const { return m_board.data(); }
    void setUnreadCount(int count);
    int unreadCount() const { return m_unreadCount; }

signals:
    void backPressed();
    // The user leaves the call (sent before the call is left).
    void leavePressed();
    void fullscreenPressed();
    void participantsButtonPressed(bool checked);
    void messageBoardButtonPressed(bool checked);
    void connectDevicePressed(bool checked);
    void userMenuPressed(bool checked);
    void controlCentrePressed(bool checked);
    // Relayed to the leave button: the call view's leave options, and the
    // call's state or outgoing state, changed.
    void leaveOptionsChanged();
    void updateLeaveButtonText();

public slots:
    // Unread activity across all conversations.
    void activityBadgeValueChanged(int value);
    void participantsNumberChanged(int count);
    // Leaves the main window's call, then goes back.
    void endCallClicked();
    void activeCallChanged(ClientCore::Models::ServerObject* call, bool setLocally);
    void activeEndpointChanged(ClientCore::Models::ServerObject* endpoint, bool setLocally);
    // A message on the board: an unseen one counts unless the chat is open.
    void messageReceived(bool seen);
    // The more toggle: when checked, the other side panels close.
    void controlCentreClicked(bool checked);
    void messagesDeleted();
    // Recounts the board's unseen messages.
    void lastReadChanged();
    void refreshMessageBoardAvailable();
    // The shown call view changed: its share panel goes in the drop-down.
    void refreshSharePanel();

protected:
    void toolbarButtonPressed(int kind, bool checked) override;
    // The share drop-down closes with the bar.
    void hideEvent(QHideEvent* event) override;

private:
    void refreshBadges();
    void refreshLeave();

    QPointer<Models::Call> m_call;
    QPointer<Models::MessageBoard> m_board;

    BackButton* m_back;
    ToolbarButton* m_fullscreen;
    ToolbarButton* m_share;
    MagicMenu* m_shareMenu;
    QPointer<QObject> m_shareView;  // the call view that made the share panel
    bool m_buttonsDisabled = false;
    CallLeaveButton* m_leave;
    ToolbarButton* m_toggles[5];
    int m_activityBadgeValue = 0;
    int m_unreadCount = 0;
    int m_participantCount = 0;
    bool m_hasCall = false;
    bool m_callInterrupted = false;
};

// The bar of the small window shown while sharing or minimised.
class MinimisedMenuBar : public MenuBar {
    Q_OBJECT

public:
    // The main window's call view (when it has one) gives the layout menu.
    explicit MinimisedMenuBar(QWidget* parent = nullptr);
    // view: the call view whose layouts the menu offers, or null for none.
    MinimisedMenuBar(CallViewInterface* view, QWidget* parent);
    ToolbarButton* shareStopButton() const { return m_shareStop; }
    // Null when no call view existed at construction.
    ToolbarButton* layoutButton() const { return m_layout; }
    bool isMenuVisible() const;

signals:
    void sharePressed();
    void menuHidden();

public slots:
    void participationModeChanged(int mode, bool mainVideo, bool mainAudio) override;
    void activeEndpointChanged(ClientCore::Models::ServerObject* endpoint, bool setLocally);

protected:
    void toolbarButtonPressed(int, bool) override {}

private:
    ToolbarButton* m_shareStop;
    ToolbarButton* m_layout = nullptr;
    SlightlyDroopyMenu* m_layoutMenu = nullptr;
    int m_mode = 0;
    bool m_viewGone = false;  // the call view the layout button served went
};

}  // namespace Ui
}  // namespace Desko

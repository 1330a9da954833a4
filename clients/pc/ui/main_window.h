// The program's one top-level window. It is made by run() but not shown: the
// sign-in window stands in for it until a call bridge is found for the new
// connection, then it shows itself. It follows the XMPP session (connected,
// disconnected, bad certificate), arranges its screens (1 home, 2 starting
// call, 3 in call) under the two bars, and owns the tray icon, full screen,
// the saved geometry and the close/quit road. GUI thread only.
//
// The home screen, the starting-call window and the video display are
// placeholder screens until their own widgets exist; the layout and the
// session flow treat them as the real ones.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <cstdint>
#include <functional>
#include <memory>

#include "client_core/models/call_recovery.h"
#include "clients/pc/ui/launch_links.h"
#include "clients/pc/ui/login_widget.h"
#include "clients/pc/ui/quality_warnings_interface.h"
#include "clients/pc/ui/resource/resource_view.h"
#include "clients/pc/ui/sender_names.h"
#include "clients/pc/ui/starting_call_interface.h"
#include "clients/pc/ui/tray_notifications.h"
#include "common/vn_ssl/vn_ssl.h"
#include "protocols/xmpp/xmpp_network.h"

class QAction;
class QDialog;
class QLabel;
class QTimer;

namespace ClientCore {
namespace Models {
class LocalVideoSource;
class ServerObject;
}  // namespace Models
}  // namespace ClientCore

namespace Desko {
namespace Models {
class Call;
class CallParticipation;
class MessageBoard;
}  // namespace Models
}  // namespace Desko

namespace Desko {
namespace Ui {

class CallDisplayInterface;
class CallInvites;
class CallViewInterface;
class VideoCallDisplay;
class DebugWindow;
class DiagnosticsWindow;
class HomeScreenMenuBar;
class InCallMenuBar;
class MediaDebugWindow;
class MediaSettingsObject;
class MenuBar;
class SidePanelInterface;

// The connect-device panel of the side panels (built above this library; the
// program installs its maker): chosen takes the user's choice, available
// whether the panel offers anything. Without a maker the panels stay empty.
using ConnectDevicePanelFactory =
    QWidget* (*)(QWidget* parent, std::function<void(const Models::CallParameters&)> chosen,
                 std::function<void(bool)> available);
void setConnectDevicePanelFactory(ConnectDevicePanelFactory factory);
// The message board pane of the in-call side panel (built above this
// library; the program installs its maker), made for board. Without a
// maker the chat button's panel stays empty.
using MessageBoardPanelFactory = QWidget* (*)(QWidget* parent, Models::MessageBoard* board);
void setMessageBoardPanelFactory(MessageBoardPanelFactory factory);
// The control centre of the in-call side panel (built above this library;
// the program installs its maker), made for view. Without a maker the
// control-centre button's panel stays empty.
using ControlCentreFactory = QWidget* (*)(CallViewInterface* view, QWidget* parent);
void setControlCentreFactory(ControlCentreFactory factory);

// The home screen (built above this library; the program installs its
// maker): made with the window, a child of parent. Without a maker a plain
// panel with the sign-in line stands in.
class MainWindow;
using HomeScreenFactory = QWidget* (*)(MainWindow* window, QWidget* parent);
void setHomeScreenFactory(HomeScreenFactory factory);

class MainWindow : public QMainWindow, public TrayNotifierHost {
    Q_OBJECT

public:
    enum Screen { ScreenNone = 0, ScreenHome = 1, ScreenStartingCall = 2, ScreenInCall = 3 };

    MainWindow(int argc, char** argv, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The launch query ("?url=...") among the arguments, or empty.
    QString launchQuery() const { return m_launchQuery; }
    // Set when the platform session ends: the next close really closes.
    void allowClose() { m_allowClose = true; }

    void setScreen(int screen);
    int screen() const { return m_screen; }
    void bringToFront();
    bool isFullScreenMode() const { return m_fullScreenMode; }
    bool toolbarsHidden() const { return m_toolbarsHidden; }
    bool isQuitting() const { return m_quitting; }
    bool serverLost() const { return m_serverLost; }
    bool connectionLost() const { return m_connectionLost; }
    // The call-quality warnings (null when the program installed none: the
    // bars are then plain banners) and the reconnecting object that lives
    // while a lost connection is tried again (null otherwise).
    QualityWarningsInterface* qualityWarnings() const { return m_qualityWarnings; }
    ReconnectInterface* connectionLostObject() const { return m_connectionLostObject.data(); }
    // A guest signs in for a link and has not been connected yet.
    bool guestSignInPending() const { return m_guestSignInPending; }
    LoginWidget* loginWidget() const { return m_loginWidget; }

    // The parts the layout arranges (for the bars' owners and the tests).
    HomeScreenMenuBar* homeBar() const { return m_homeBar; }
    InCallMenuBar* inCallBar() const { return m_inCallBar; }
    QWidget* homeScreen() const { return m_homeScreen; }
    QWidget* startingCallWindow() const { return m_startingCall; }
    // The starting-call screen every start and join passes through (null
    // when the program installed none: a link's join then goes straight on).
    StartingCallInterface* startingCallScreen() const { return m_startingCallScreen; }
    QWidget* videoDisplay() const { return m_videoDisplay; }
    QWidget* homeQualityBar() const { return m_homeQualityBar; }
    QWidget* inCallQualityBar() const { return m_inCallQualityBar; }
    QWidget* homeSidePanel() const { return m_homeSidePanel; }
    QWidget* inCallSidePanel() const { return m_inCallSidePanel; }
    // True only on the in-call screen while the in-call side panel shows its
    // message board page and board is the message board of the call view's
    // call (the home screen's lists do not count its messages as unread).
    bool isMessageBoardVisible(Models::MessageBoard* board) const;
    // The side panel's control centre, the maker's widget (null when none
    // was made).
    QWidget* controlCentre() const;
    // The side panel's message board pane (null when none was made).
    QWidget* messageBoardPanel() const { return m_boardPanel.data(); }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QAction* restoreAction() const { return m_restoreAction; }
    QAction* signOutAction() const { return m_signOutAction; }
    LaunchLinks* launchLinks() const { return m_links; }
    // The incoming calls: their watchers and the alert box.
    CallInvites* callInvites() const { return m_callInvites; }
    TrayNotifier* trayNotifier() const { return m_trayNotifier; }
    // The debug windows once opened (null before).
    DebugWindow* networkDebugWindow() const { return m_networkDebug; }
    DebugWindow* mediaSessionsWindow() const { return m_mediaSessions; }
    DebugWindow* jingleSessionsWindow() const { return m_jingleSessions; }
    DebugWindow* modelsWindow() const { return m_modelsWindow; }
    MediaDebugWindow* mediaDebugWindow() const { return m_mediaDebug; }
    DiagnosticsWindow* diagnosticsWindow() const;
    // What a link asked to share with the call it joined.
    bool shareRequested() const { return m_shareRequested; }
    // The active call the in-call screen belongs to (null when none).
    Models::Call* callView() const;
    // The in-call controller of that call (null when none or none could be
    // made: see setCallViewFactory).
    CallViewInterface* inCallView() const;
    // The display the in-call screen shows the call's video in (null until
    // one is installed; not owned, outlives the window's use of it).
    CallDisplayInterface* callDisplay() const { return m_callDisplay; }
    void setCallDisplay(CallDisplayInterface* display);
    // Shown while this computer's screen is presented, the window hidden.
    QWidget* miniBar() const { return m_miniBar.data(); }
    // Holds the video display while the call's stream is shown and this
    // computer presents; null otherwise.
    QWidget* tinyVideoWindow() const { return m_tinyVideo.data(); }
    // The resource shown outside a call (null when none).
    ResourceView* resourceView() const { return m_resource.data(); }
    // The desktop session was locked: the call view's local media stop
    // (localMediaStopRequested). Unlocking changes nothing.
    void sessionLocked();
    void sessionUnlocked() {}

    // Call start: each shows the starting-call screen with the call (a call
    // other than call that the in-call view shows is given up first).
    void startCall(Models::Call* call, const Models::CallParameters& parameters);
    void startCallWithInvitees(Models::Call* call, const Models::CallParameters& parameters,
                               Models::CallParticipation* const* invitees, uint32_t count);
    void joinCallByUri(const StartingCallInterface::LookupRecord& record, const QString& uri,
                       const QString& passcode, const Models::CallParameters& parameters);
    void joinCallByCallId(const StartingCallInterface::LookupRecord& record, const QString& callId,
                          const QString& passcode, const Models::CallParameters& parameters);
    void joinCallByGuid(const vn_guid& conference, const Models::CallParameters& parameters);
    // The starting-call screen started the call: it becomes the active call
    // with this computer presenting only (share) or taking full part.
    void enterCall(Models::Call* call, bool share);

    // TrayNotifierHost.
    void showBalloon(const QString& title, const QString& body, const QIcon& icon,
                     int durationMs) override;
    void playMessageSound() override;
    bool homeScreenOnTop() override;
    bool homeScreenShowsContactMessage(void* contact, const QString& body) override;
    void offerHuddletMessageToHomeScreen(void* board, const QString& body) override;
    bool miniBarOrGuest() override;
    void openContactConversation(void* contact) override;
    void openBoard(void* board) override;

signals:
    void relaunched(const QStringList& arguments);
    void participantListStatus(bool shown);
    void backButtonPressed();
    void interfacesChanged();
    // A link named no conference: its address is to be dialled (the home
    // screen's dialler takes it).
    void dialAddressRequested(const QByteArray& address, bool share);
    // A conversation or board a balloon leads to (the home screen and the
    // in-call control centre open it).
    void conversationRequested(void* contact);
    void boardRequested(void* board);
    // The session was locked during a call: the call view switches this
    // computer's microphone and camera off.
    void localMediaStopRequested();

public slots:
    void xmppConnected();
    void xmppDisconnected(::Xmpp::DISCONNECT_REASON reason);
    void xmppCertificateFailure(Ssl::hostnameValidationResult validationResult,
                                Ssl::certificateStatus certificateStatus);
    void managementServerDiscovered();
    void managementServerDown(uint32_t reason);
    void resizeStuff();
    void fullscreenPressed();
    void exitFullscreen();
    void hideToolbars();
    void backPressed();
    void homeScreenConnectDeviceButtonPressed(bool checked);
    void homeScreenUserMenuButtonPressed(bool checked);
    void callViewConnectDeviceButtonPressed(bool checked);
    void callViewUserMenuButtonPressed(bool checked);
    // The side panel's connect-device choice: this computer takes part in
    // the call view's call again, presenting only or fully.
    void connectDeviceOptionPressed(Models::CallParameters parameters);
    void participantsButtonPressed(bool checked);
    void messageBoardButtonPressed(bool checked);
    // The in-call bar's control-centre button: the side panel shows the
    // call view's control centre (made for the call view shown now).
    void controlCentrePressed(bool checked);
    void systemTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void systemTrayRestoreSelected();
    void systemTraySignOutSelected();
    void systemTrayQuitSelected();
    void modelsSelected();
    void lowTrafficToggled(bool checked);
    void dropNetworkChosen();
    void networkDebugSelected();
    void mediaSessionsSelected();
    void jingleSessionsSelected();
    void dumpDiagnosticsSelected();
    void dumpObjectTreeSelected();
    void mediaDebugSelected();
    void mediaStateChosen(int state);
    void displayDebugToggled(bool checked);
    void resizeDisplaySelected();
    // Shows resource (an endpoint or desktop) outside a call on the in-call
    // screen through a ResourceView; null drops the viewed one.
    void showResource(Desko::Models::Resource* resource);
    void stopViewingResource(Desko::Models::Resource* resource);
    void resourceDestroyed();
    void activeCallChanged(ClientCore::Models::ServerObject* call, bool setLocally);
    void callStateChanged(uint32_t state, uint32_t oldState);
    void callDestroyed();
    void callInfoChanged();
    // The call bridge stopped answering, or answered a hello again.
    void callBridgeLost();
    void callBridgeBack();
    // The user leaves the call view's call.
    void leavePressed();
    void localSourcePresented(ClientCore::Models::LocalVideoSource* source);
    // The call view has (video) or lacks a received stream: the display
    // follows, and the tiny video window is shown only with video.
    void callVideoAvailable(bool video);
    // The call view's participation: the machine is kept awake while this
    // computer takes part (mode not 0).
    void participationModeChanged(uint32_t mode, bool mainVideo, bool mainAudio);
    void annotatePressed();
    void popOutPressed();
    // A short notice that an invitation or link was copied.
    void showInviteCopiedNotification(QString title, QString content);

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    QMenu* createPopupMenu() override { return nullptr; }

private:
    class LinkServices;
    friend class LinkServices;
    class StartingCallServices;
    friend class StartingCallServices;

    void takeArguments(const QStringList& arguments);
    // The tray's restore toggle: shown, not minimised and not covered by
    // another program's window.
    bool uncovered();
    static bool onXDesktop();
    void connectDebugMenu(MenuBar* bar);
    void showDebugWindow(QWidget* window);
    void connectMessageEvents();
    // A link's join was sent (joined: the call, null when nothing was
    // sent); name is what the link called the conference.
    void joinedByLink(Models::Call* joined, const QString& name, bool share);
    // A link's join goes through the starting-call screen (not while the
    // recovery joins an interrupted call again).
    bool linkJoinsThroughScreen() const;
    // The call about to be joined is a link's, named name.
    void expectLinkCall(const QString& name, bool share);
    // Screen 2, giving up the call the starting-call screen was starting.
    void showStartingCallScreen();
    // A guest's sign-in for a link: its progress and its failure on the
    // starting-call screen (unless the sign-in window is up, which tells
    // them itself), and the user's answer to a failure.
    void guestSignInStarted();
    void guestSignInFailed(uint32_t reason);
    void retryGuestSignIn();
    void giveUpGuestSignIn();
    // The stored link as the starting-call screen names it.
    QString linkAddress() const;
    // What a link leads to, told in a message over this window.
    void showLinkMessage(const QString& text);
    // The shown window dialogs open over (see dialogParent).
    QWidget* dialogOwner();
    void leaveActiveCall();
    uint64_t previousBoardTime(void* board, int64_t time);
    // Follows call (null: none) with the title, the in-call state and the
    // call's own signals; the in-call views are placeholders until built.
    void setCallView(Models::Call* call);
    void refreshDisplay();
    // The video display shows nothing (when it is a display window).
    void clearVideoDisplay();
    // The call view's call left the in-call states or went without the
    // user leaving it.
    void callDropped();
    // Does what the call's recovery asks of the window.
    void followRecovery(ClientCore::Models::CallRecovery::ACTION action);
    // The rejoin's call, as joinedByLink gives it: false when the join
    // cannot go on (no call, or one that will not join).
    bool watchRejoin(Models::Call* joined);
    void showCallEnded();
    // The in-call controller for call (the old one goes), with the
    // participation mode the call's join asked for.
    void makeInCallView(Models::Call* call);
    void applyPendingParticipation();
    // The display follows the controller: its stream, else the lobby.
    void showCallVideo();
    // While presenting with a stream shown: the video display moves into a
    // tiny video window (made once).
    void showTinyVideo();
    // The display comes back from the tiny video window, which goes.
    void releaseTinyVideo();
    void showSessionFailed();
    // The call view's name for the user: its own, else the one its link
    // named, else a word for a call; never empty while there is a call.
    QString callName() const;
    QString callTitle() const;
    // The window title and the in-call screen's line from the call view.
    void showCallTitle();
    void makeLoginWidget(bool autoConnect);
    void showScreenWidgets(int screen);
    void setSidePanelShown(QWidget* panel, bool shown);
    // The in-call side panel, made on first use (connect device, control
    // centre) when the program installed no maker of real ones.
    void makeInCallSidePanel();
    // The in-call side panel the program's maker made for the call view
    // (null when none): it goes with its call view and is replaced at once.
    SidePanelInterface* inCallSidebar() const;
    void replaceInCallSidebar();
    // The in-call bar and the board pane follow the call view's board (the
    // huddlet's while the call is in one); a pane of another board goes.
    void followCallBoard();
    void hideBoardPanel();
    // The side panel's connect-device panel (made when first asked for)
    // shown or hidden; null without a maker.
    QWidget* showConnectDevicePanel(QWidget* sidePanel, bool shown);
    // The warnings and their bars, or plain banners without a maker.
    void makeQualityBars(QWidget* central);
    // The window's answer to the warnings' questions about the call.
    CallConditions callConditions();
    // The lost connection is tried again until the bridge is back.
    void startReconnecting();
    void stopReconnecting();
    // The in-call screen: the video display, or a plain panel without OpenGL.
    void makeVideoDisplay(QWidget* central);
    bool bannerShown() const;

    QPointer<LoginWidget> m_loginWidget;
    int m_screen = ScreenNone;
    HomeScreenMenuBar* m_homeBar;
    InCallMenuBar* m_inCallBar;
    QWidget* m_homeScreen;
    QWidget* m_startingCall;
    StartingCallServices* m_startingCallServices;           // owned
    StartingCallInterface* m_startingCallScreen = nullptr;  // a child: m_startingCall
    QWidget* m_videoDisplay;
    QWidget* m_homeQualityBar;
    QWidget* m_inCallQualityBar;
    QWidget* m_homeSidePanel;
    QWidget* m_inCallSidePanel = nullptr;
    QLabel* m_status = nullptr;  // the stand-in home screen's line (null with the real one)
    QLabel* m_callLabel;         // the in-call screen's line, a child of m_videoDisplay
    QTimer* m_hideTimer;
    class QualityHost;
    QualityHost* m_qualityHost = nullptr;                     // owned
    QualityWarningsInterface* m_qualityWarnings = nullptr;    // a child
    QPointer<ReconnectInterface> m_connectionLostObject;      // owned
    bool m_toolbarsHidden = false;
    bool m_wasMaximised = false;
    bool m_fullScreenMode = false;
    QSystemTrayIcon* m_tray;
    ResponsiveGate* m_balloonGate;  // balloons wait for a responsive event loop
    QAction* m_restoreAction;
    QAction* m_signOutAction;
    QAction* m_quitAction;
    bool m_quitting = false;
    bool m_allowClose = false;
    bool m_serverLost = true;
    int m_serverLostReason = -1;  // the last call-bridge failure, -1 none
    bool m_connectionLost = false;
    bool m_guestSignInPending = false;
    QString m_launchQuery;
    LinkServices* m_linkServices;  // owned
    LaunchLinks* m_links;
    CallInvites* m_callInvites;  // a child
    TrayNotifier* m_trayNotifier;
    SenderNames* m_senderNames;                      // owned (a child)
    MediaSettingsObject* m_mediaSettings = nullptr;  // owned when made here
    bool m_shareRequested = false;
    // The call the last link joined and the name its lookup gave (or the
    // link's text); compared only, never dereferenced.
    const void* m_linkCall = nullptr;
    QString m_linkCallName;
    bool m_linkCallExpected = false;  // the next call entered is the link's
    bool m_displayDebug = false;
    // Without parent, so that an open one never keeps the program running.
    DebugWindow* m_networkDebug = nullptr;
    DebugWindow* m_mediaSessions = nullptr;
    DebugWindow* m_jingleSessions = nullptr;
    DebugWindow* m_modelsWindow = nullptr;
    MediaDebugWindow* m_mediaDebug = nullptr;
    QPointer<QWidget> m_diagnostics;           // a DiagnosticsWindow; deletes itself on close
    QPointer<QObject> m_callView;              // a Models::Call
    QPointer<CallViewInterface> m_inCallView;  // owned
    CallDisplayInterface* m_callDisplay = nullptr;
    std::unique_ptr<VideoCallDisplay> m_ownCallDisplay;  // over m_videoDisplay
    QPointer<QDialog> m_sessionFailed;                   // the session-failure dialog (a child)
    bool m_inCallStateSeen = false;
    // The call through a loss of its bridge; the way to join the link's
    // call again (empty when the call did not come from a link) and the
    // name the interrupted call is shown with.
    ClientCore::Models::CallRecovery m_recovery;
    std::function<void()> m_rejoin;
    QString m_interruptedName;
    QPointer<QWidget> m_miniBar;              // a MiniBar; deletes itself on close
    QPointer<QWidget> m_tinyVideo;            // a TinyVideoWindow; deleted later when released
    QPointer<ResourceView> m_resource;        // owned; deleted later when replaced
    QHash<void*, uint64_t> m_lastBoardTimes;  // last message time per board
    QPointer<QWidget> m_boardPanel;           // in the in-call side panel
    QPointer<CallViewInterface> m_controlCentreView;  // the view the centre was made for
    QPointer<QObject> m_boardPanelBoard;      // a Models::MessageBoard: the pane's
};

}  // namespace Ui
}  // namespace Desko

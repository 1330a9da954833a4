#include "clients/pc/ui/main_window.h"

#include <algorithm>

#include <unistd.h>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMetaMethod>
#include <QOpenGLContext>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "client_core/branding/branding.h"
#include "client_core/models/call.h"
#include "client_core/models/message_board.h"
#include "client_core/models/participant_list.h"
#include "client_core/models/user_models.h"
#include "client_core/qt_ui/post_event.h"
#include "client_core/qt_ui/process_window_monitor.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/shell/media_layer.h"
#include "clients/pc/ui/call_invite_watcher.h"
#include "clients/pc/ui/call_view_interface.h"
#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/contact_search.h"
#include "clients/pc/ui/debug_windows.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/diagnostics_window.h"
#include "clients/pc/ui/dialogs.h"
#include "clients/pc/ui/login_widget.h"
#include "clients/pc/ui/media_settings.h"
#include "clients/pc/ui/menu_bars.h"
#include "clients/pc/ui/mini_bar.h"
#include "clients/pc/ui/side_panel_interface.h"
#include "clients/pc/ui/sounds.h"
#include "clients/pc/ui/ui_events.h"
#include "clients/pc/ui/user_menu.h"
#include "clients/pc/ui/video_call_display.h"
#include "clients/pc/ui/video_display/display_call_view.h"
#include "clients/pc/ui/video_display/tiny_video_window.h"
#include "clients/pc/ui/video_display/video_display_window.h"
#include "clients/pc/xmpp/desko_xmpp.h"

namespace Desko {
namespace Ui {

namespace {

constexpr int kBarHeight = 44;
constexpr int kBannerHeight = 35;
constexpr int kSidePanelWidth = 270;
ConnectDevicePanelFactory g_connectDevicePanelFactory = nullptr;  // GUI thread
MessageBoardPanelFactory g_messageBoardPanelFactory = nullptr;    // GUI thread
ControlCentreFactory g_controlCentreFactory = nullptr;            // GUI thread
HomeScreenFactory g_homeScreenFactory = nullptr;                  // GUI thread
constexpr int kHideToolbarsMs = 3000;
constexpr int kBarGap = 4;  // the in-call quality bar's distance from the top or the bar

// The contact's XMPP address when it has no name of its own or from the
// directory (its name is then the address); empty otherwise.
QString unnamedAddress(const ClientCore::Models::Contact* contact) {
    if (!contact->getDisplayName().empty() || !contact->getFirstName().empty() ||
        !contact->getLastName().empty())
        return {};
    struct FirstXmpp : ClientCore::Models::ContactMethodEnumerator {
        void visit(const ClientCore::Models::ContactMethod& method) override {
            if (address.empty() && method.type == ClientCore::Models::CONTACT_METHOD_TYPE_XMPP)
                address = method.address;
        }
        std::string address;
    } first;
    contact->enumerateMethods(&first);
    return QString::fromStdString(first.address);
}

// Stands in for a screen whose own widget comes later: a solid area with a
// line of text for the user (empty for none). The object name is for the
// style sheet and the tests only; it is never shown.
// The video display draws with OpenGL; without a context (no OpenGL on
// this display) the in-call screen stays a plain panel.
bool openGlAvailable() {
    QOpenGLContext context;
    return context.create();
}

QWidget* placeholderScreen(const QString& name, const QString& text, QWidget* parent) {
    auto* screen = new SolidBackgroundWidget(parent);
    screen->setObjectName(name);
    auto* layout = new QVBoxLayout(screen);
    auto* label = new QLabel(text, screen);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    return screen;
}

// The one tray icon of the process shows whether the account is signed in
// to a call bridge (the brand's icon) or not (its disabled form), and says
// so in its tooltip with the account's address.
void showTrayState(QSystemTrayIcon* tray, bool serverKnown) {
    const QString title =
        QCoreApplication::translate("Desko::Ui::MainWindow", "lan_main_window_title");
    tray->setIcon(QIcon(serverKnown ? QStringLiteral(":/brand/icon.png")
                                    : QStringLiteral(":/brand/icon_disabled.png")));
    if (!serverKnown) {
        tray->setToolTip(title);
        return;
    }
    char jid[512];
    Xmpp::getBareJid(jid, sizeof jid);
    tray->setToolTip(
        title + QStringLiteral("\n") +
        QCoreApplication::translate("Desko::Ui::MainWindow", "lan_main_window_signed_in") +
        QStringLiteral(" ") + QString::fromUtf8(jid));
}

}  // namespace

// What a link needs of this window: the XMPP glue, lookups and dialogs come
// from the program's services; joins go to the user models and show the
// starting-call screen.
class MainWindow::LinkServices : public ProgramLaunchLinkServices {
public:
    explicit LinkServices(MainWindow* window) : m_window(window) {}

    void joinCallByUri(const VnManagementClientMessages::ConferenceUriLookupResultRequest& r,
                       const QString& text, const QString& passcode, bool share) override {
        if (m_window->linkJoinsThroughScreen()) {
            m_window->m_rejoin = [this, r, text, passcode] {
                joinCallByUri(r, text, passcode, false);
            };
            m_window->expectLinkCall(lookedUpName(r, text), share);
            m_window->joinCallByUri(r, text, passcode, parameters(share));
            return;
        }
        ClientCore::Models::UserModels* models = Models::getUserModels();
        Models::Call* joined = nullptr;
        if (models) {
            joined = asAdapter(models->joinConferenceByUri(
                r.configuredGuid, text.toUtf8().constData(), passcode.toUtf8().constData()));
        }
        m_window->m_rejoin = [this, r, text, passcode] { joinCallByUri(r, text, passcode, false); };
        m_window->joinedByLink(joined, lookedUpName(r, text), share);
    }
    void joinCallByCallId(const VnManagementClientMessages::ConferenceUriLookupResultRequest& r,
                          const QString& text, const QString& passcode, bool share) override {
        if (m_window->linkJoinsThroughScreen()) {
            m_window->m_rejoin = [this, r, text, passcode] {
                joinCallByCallId(r, text, passcode, false);
            };
            m_window->expectLinkCall(
                lookedUpName(r, MainWindow::tr("lan_main_window_meeting_id").arg(text)), share);
            m_window->joinCallByCallId(r, text, passcode, parameters(share));
            return;
        }
        ClientCore::Models::UserModels* models = Models::getUserModels();
        Models::Call* joined = nullptr;
        if (models) {
            joined = asAdapter(models->joinConferenceByNumericId(
                r.configuredGuid, text.toUtf8().constData(), passcode.toUtf8().constData()));
        }
        m_window->m_rejoin = [this, r, text, passcode] {
            joinCallByCallId(r, text, passcode, false);
        };
        m_window->joinedByLink(
            joined, lookedUpName(r, MainWindow::tr("lan_main_window_meeting_id").arg(text)), share);
    }
    void joinCallByGuid(const vn_guid& guid, bool share) override {
        if (m_window->linkJoinsThroughScreen()) {
            m_window->m_rejoin = [this, guid] { joinCallByGuid(guid, false); };
            m_window->expectLinkCall(QString(), share);
            m_window->joinCallByGuid(guid, parameters(share));
            return;
        }
        ClientCore::Models::UserModels* models = Models::getUserModels();
        Models::Call* joined =
            models ? asAdapter(models->joinConferenceByUri(guid, nullptr, nullptr)) : nullptr;
        m_window->m_rejoin = [this, guid] { joinCallByGuid(guid, false); };
        m_window->joinedByLink(joined, QString(), share);
    }
    void callAddress(const QByteArray& address, bool share) override {
        // A guest waiting for the link's call learns that it leads nowhere.
        if (m_window->m_startingCallScreen && m_window->m_screen == ScreenStartingCall)
            m_window->m_startingCallScreen->linkLookupFailed();
        // The home screen's dialler takes the address once it exists; until
        // then the user learns that the link leads nowhere.
        if (m_window->isSignalConnected(
                QMetaMethod::fromSignal(&MainWindow::dialAddressRequested))) {
            emit m_window->dialAddressRequested(address, share);
            return;
        }
        m_window->showLinkMessage(
            MainWindow::tr("lan_link_not_found_body").arg(QString::fromLatin1(address)));
    }
    void bringToFront() override { m_window->bringToFront(); }
    void hideBackButton() override { m_window->m_inCallBar->backButton()->hide(); }
    void signInAsGuest(const char* jid, const char* password) override {
        ProgramLaunchLinkServices::signInAsGuest(jid, password);
        m_window->guestSignInStarted();
    }

private:
    static Models::Call* asAdapter(ClientCore::Models::Call* call) {
        return Models::callAdapter(call);
    }
    // A link's call is taken part in through the active endpoint, if any.
    static Models::CallParameters parameters(bool share) {
        Models::CallParameters p;
        p.endpoint = Models::resourceAdapter(Models::getActiveEndpoint());
        p.shareScreen = share;
        return p;
    }
    // The conference's name from the lookup, else the given fallback.
    static QString lookedUpName(
        const VnManagementClientMessages::ConferenceUriLookupResultRequest& r,
        const QString& fallback) {
        const QString name =
            QString::fromUtf8(r.name, static_cast<int>(qstrnlen(r.name, sizeof r.name))).trimmed();
        return name.isEmpty() ? fallback : name;
    }

    MainWindow* m_window;  // owns this
};

// What the starting-call screen asks of this window.
class MainWindow::StartingCallServices : public StartingCallHost {
public:
    explicit StartingCallServices(MainWindow* window) : m_window(window) {}

    void enterCall(Models::Call* call, bool share) override { m_window->enterCall(call, share); }
    void showInCallScreen() override {
        m_window->setScreen(ScreenInCall);
        m_window->bringToFront();
    }
    void showHomeScreen() override { m_window->setScreen(ScreenHome); }
    void presentLocalSource(Models::LocalVideoSource* source) override {
        Models::presentLocalSource(source);
    }
    void leaveShownCallOtherThan(Models::Call* call) override {
        auto* shown = dynamic_cast<ClientCore::Models::Call*>(m_window->callView());
        if (!shown || m_window->callView() == call) return;
        m_window->m_recovery.userLeft();
        shown->leave();
    }
    QMetaObject::Connection connectBackButton(QObject* context,
                                              std::function<void()> action) override {
        return QObject::connect(m_window, &MainWindow::backButtonPressed, context,
                                std::move(action));
    }
    void retrySignIn() override { m_window->retryGuestSignIn(); }
    void giveUpSignIn() override { m_window->giveUpGuestSignIn(); }

private:
    MainWindow* m_window;  // owns this
};

// What the call-quality warnings read of the shown call.
class MainWindow::QualityHost : public QualityWarningsHost {
public:
    explicit QualityHost(MainWindow* window) : m_window(window) {}
    CallConditions callConditions() override { return m_window->callConditions(); }

private:
    MainWindow* m_window;  // owns this
};

MainWindow::MainWindow(int argc, char** argv, QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("mainWindow"));
    m_linkServices = new LinkServices(this);
    m_startingCallServices = new StartingCallServices(this);
    m_links = new LaunchLinks(m_linkServices, this);
    m_trayNotifier = new TrayNotifier(this, {}, this);
    // A directory record of a sender known only by address gives the
    // contact its names.
    m_senderNames = new SenderNames(
        nullptr,
        [](const VnManagementClientMessages::DirectoryServiceRecord& record) {
            if (ClientCore::Models::UserModels* user = Models::getUserModels())
                user->findContactForEntry(record);
        },
        SenderNames::kWaitMs, this);
    m_balloonGate = new ResponsiveGate({}, this);
    if (!MediaSettingsObject::instance()) m_mediaSettings = new MediaSettingsObject;
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    takeArguments(arguments);
    m_links->takeStartArguments(arguments);

    auto* central = new QWidget(this);
    setCentralWidget(central);

    m_homeBar = new HomeScreenMenuBar(central);
    m_homeBar->setMaximumHeight(kBarHeight);
    connectDebugMenu(m_homeBar);
    connect(m_homeBar, &HomeScreenMenuBar::connectDevicePressed, this,
            &MainWindow::homeScreenConnectDeviceButtonPressed);
    connect(m_homeBar, &HomeScreenMenuBar::userMenuPressed, this,
            &MainWindow::homeScreenUserMenuButtonPressed);
    // Its panels fill it edge to edge: each is as wide as the side panel, and
    // a margin here pushed the settings' scroll bar out of the window.
    m_homeSidePanel = new SolidBackgroundWidget(central);
    m_homeSidePanel->setObjectName(QStringLiteral("homeSidePanel"));
    auto* sideLayout = new QVBoxLayout(m_homeSidePanel);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->setSpacing(0);
    m_homeSidePanel->setProperty("shown", false);
    m_homeSidePanel->hide();
    // Made at once: whether it offers anything enables the home bar's button.
    showConnectDevicePanel(m_homeSidePanel, false);

    m_inCallBar = new InCallMenuBar(central);
    m_inCallBar->setMaximumHeight(kBarHeight);
    connect(m_inCallBar, &InCallMenuBar::backPressed, this, &MainWindow::backPressed);
    connect(m_inCallBar, &InCallMenuBar::leavePressed, this, &MainWindow::leavePressed);
    connect(m_inCallBar, &InCallMenuBar::fullscreenPressed, this, &MainWindow::fullscreenPressed);
    connect(m_inCallBar, &InCallMenuBar::participantsButtonPressed, this,
            &MainWindow::participantsButtonPressed);
    connect(m_inCallBar, &InCallMenuBar::messageBoardButtonPressed, this,
            &MainWindow::messageBoardButtonPressed);
    connect(m_inCallBar, &InCallMenuBar::connectDevicePressed, this,
            &MainWindow::callViewConnectDeviceButtonPressed);
    connect(m_inCallBar, &InCallMenuBar::controlCentrePressed, this,
            &MainWindow::controlCentrePressed);
    connect(m_inCallBar, &InCallMenuBar::userMenuPressed, this,
            &MainWindow::callViewUserMenuButtonPressed);
    connectDebugMenu(m_inCallBar);

    m_hideTimer = new QTimer(this);
    m_hideTimer->setSingleShot(true);
    connect(m_hideTimer, &QTimer::timeout, this, &MainWindow::hideToolbars);

    m_homeScreen = g_homeScreenFactory ? g_homeScreenFactory(this, central) : nullptr;
    if (!m_homeScreen) {
        m_homeScreen = placeholderScreen(QStringLiteral("homeScreen"), QString(), central);
        m_status = m_homeScreen->findChild<QLabel*>();
        m_status->setWordWrap(true);
    }
    makeVideoDisplay(central);
    m_startingCallScreen = createStartingCallScreen(m_startingCallServices, central);
    m_startingCall = m_startingCallScreen
                         ? m_startingCallScreen->widget()
                         : placeholderScreen(QStringLiteral("startingCallWindow"),
                                             tr("lan_main_window_joining_call"), central);
    m_callInvites = new CallInvites(this);
    makeQualityBars(central);
    for (QWidget* widget :
         {static_cast<QWidget*>(m_homeBar), static_cast<QWidget*>(m_inCallBar), m_homeScreen,
          m_videoDisplay, m_startingCall, m_homeQualityBar, m_inCallQualityBar}) {
        widget->hide();
    }

    Models::ModelEventHandler* models = Models::getModelEventHandler();
    connect(models, &Models::ModelEventHandler::signalManagementServerDiscovered, this,
            &MainWindow::managementServerDiscovered);
    connect(models, &Models::ModelEventHandler::signalNoManagementServer, this,
            &MainWindow::managementServerDown);
    // The call bridge's loss interrupts the call it carries; its return
    // joins that call again.
    connect(models, &Models::ModelEventHandler::signalManagementServerTimedOut, this,
            &MainWindow::callBridgeLost);
    connect(models, &Models::ModelEventHandler::signalNoManagementServer, this,
            &MainWindow::callBridgeLost);
    connect(models, &Models::ModelEventHandler::signalServerStatus, this, [this](bool up) {
        if (!up) callBridgeLost();
    });
    connect(models, &Models::ModelEventHandler::signalManagementServerDiscovered, this,
            &MainWindow::callBridgeBack);
    if (UiEventCannon* cannon = UiEventCannon::instance()) {
        connect(cannon, &UiEventCannon::xmppConnected, this, &MainWindow::xmppConnected);
        connect(cannon, &UiEventCannon::xmppDisconnected, this, &MainWindow::xmppDisconnected);
        connect(cannon, &UiEventCannon::xmppCertificateFailure, this,
                &MainWindow::xmppCertificateFailure);
    }

    // Made once with the window, which lives as long as the process: the
    // sessions that follow change its icon and tooltip, never add one.
    m_tray = new QSystemTrayIcon(this);
    showTrayState(m_tray, false);
    m_tray->setVisible(true);
    connect(m_tray, &QSystemTrayIcon::activated, this, &MainWindow::systemTrayActivated);
    connect(m_tray, &QSystemTrayIcon::messageClicked, m_trayNotifier,
            &TrayNotifier::systemTrayMessageClicked);
    connectMessageEvents();
    QApplication::instance()->installEventFilter(this);
    auto* trayMenu = new QMenu(this);
    m_restoreAction = trayMenu->addAction(QStringLiteral("&Restore"));
    m_restoreAction->setVisible(false);
    connect(m_restoreAction, &QAction::triggered, this, &MainWindow::systemTrayRestoreSelected);
    m_signOutAction = trayMenu->addAction(QStringLiteral("&Sign out"));
    m_signOutAction->setVisible(false);
    connect(m_signOutAction, &QAction::triggered, this, &MainWindow::systemTraySignOutSelected);
    m_quitAction = trayMenu->addAction(QStringLiteral("&Quit"));
    connect(m_quitAction, &QAction::triggered, this, &MainWindow::systemTrayQuitSelected);
    m_tray->setContextMenu(trayMenu);
    setWindowTitle(tr("lan_main_window_title"));
    setStyleSheet(QStringLiteral("a"));

    if (brandingOptions().federalWarning) {
        // Nothing is shown yet: the warning opens in the middle of the screen.
        LoginWarning warning(dialogOwner());
        if (warning.exec() != QDialog::Accepted) exit(0);
    }
    // A guest link at the start signs the guest in at once: no login
    // widget, the window comes with the guest's session.
    if (m_links->query().hasGuestCredentials()) {
        m_links->handleUriOpen();
    } else {
        makeLoginWidget(true);
    }
    if (!screenshotPrefix().isEmpty()) {
        QTimer::singleShot(1500, this, [this] {
            if (m_loginWidget && m_loginWidget->isVisible())
                saveScreenshot(m_loginWidget, "signin");
        });
    }
}

MainWindow::~MainWindow() {
    QApplication::instance()->removeEventFilter(this);
    delete m_callInvites;  // its alerts answer through this window
    delete m_loginWidget;
    delete m_networkDebug;
    delete m_mediaSessions;
    delete m_jingleSessions;
    delete m_modelsWindow;
    delete m_mediaDebug;
    delete m_diagnostics.data();
    delete m_mediaSettings;
    delete m_miniBar.data();
    if (QWidget* tiny = m_tinyVideo.data()) {
        releaseTinyVideo();
        delete tiny;
    }
    delete m_inCallView.data();
    delete m_connectionLostObject.data();
    delete m_links;  // before the services it uses
    delete m_linkServices;
    if (m_startingCallScreen) delete m_startingCallScreen->widget();  // before its services
    delete m_startingCallServices;
    // The warnings (children, gone with the window) take no more snapshots.
    if (m_qualityWarnings) delete m_qualityWarnings;
    delete m_qualityHost;
}

DiagnosticsWindow* MainWindow::diagnosticsWindow() const {
    return static_cast<DiagnosticsWindow*>(m_diagnostics.data());
}

void MainWindow::takeArguments(const QStringList& arguments) {
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).startsWith(QLatin1Char('?'))) m_launchQuery = arguments.at(i);
    }
}

void MainWindow::makeLoginWidget(bool autoConnect) {
    m_loginWidget = new LoginWidget(autoConnect);
    connect(m_loginWidget, &LoginWidget::modelsSelected, this, &MainWindow::modelsSelected);
}

// ------------------------------------------------------------ session

void MainWindow::xmppConnected() {
    m_connectionLost = false;
    char jid[512];
    Xmpp::getBareJid(jid, sizeof jid);
    if (m_status) {
        m_status->setText(tr("lan_main_window_signed_in") + QStringLiteral("\n") +
                          QString::fromUtf8(jid));
    }
    m_guestSignInPending = false;
    // A guest waits in the starting-call window for the link's call, which
    // shows the link's progress from here on, the lookup included.
    setScreen(m_links->guestSession() ? ScreenStartingCall : ScreenHome);
    if (m_links->guestSession() && m_startingCallScreen && m_links->query().hasLink())
        m_startingCallScreen->showLinkLookup(linkAddress());
    resizeStuff();
    // A guest link given while another account signs in is weighed now.
    if (m_links->query().hasGuestCredentials()) m_links->handleUriOpen();
}

void MainWindow::xmppDisconnected(::Xmpp::DISCONNECT_REASON reason) {
    if (reason == ::Xmpp::DISCONNECT_ORDERLY) {
        // The end of a guest session ends the program.
        if (m_links->guestSession() && !m_links->guestAfterAccount() && !m_quitting) {
            systemTrayQuitSelected();
            return;
        }
        m_connectionLost = false;
        stopReconnecting();
        m_recovery.userLeft();
        m_homeBar->reset();
        setSidePanelShown(m_homeSidePanel, false);
        if (m_quitting) {
            close();
            QCoreApplication::quit();
            return;
        }
        if (!m_loginWidget) {
            hide();
            m_restoreAction->setVisible(false);
            m_signOutAction->setVisible(false);
            showTrayState(m_tray, false);
            setCallView(nullptr);
            makeLoginWidget(false);
            // A sign-out after a server failure reports that failure.
            if (m_serverLost && m_serverLostReason >= 0) {
                m_loginWidget->showNoManagementServer(static_cast<uint32_t>(m_serverLostReason));
            }
            m_serverLostReason = -1;
        }
        // The account was signed out for a guest link: the guest signs in.
        if (m_links->guestAfterAccount() && m_links->query().hasGuestCredentials())
            QTimer::singleShot(0, m_links, &LaunchLinks::handleUriOpen);
    } else if (m_guestSignInPending && !m_loginWidget && !m_quitting) {
        guestSignInFailed(reason);
    } else if (!m_loginWidget && !m_connectionLost) {
        if (m_quitting) {
            close();
            return;
        }
        // The call bridge is reached through the stream: its call waits
        // for the bridge as after the bridge's own loss.
        callBridgeLost();
        m_connectionLost = true;
        startReconnecting();
    }
    resizeStuff();
}

// A lost connection is tried again with a growing delay (the reconnecting
// object follows the failed attempts itself) until the bridge is found
// again or the user signs out; the warnings tell the user meanwhile.
void MainWindow::startReconnecting() {
    const QualityWarningsMakers& makers = qualityWarningsMakers();
    if (!m_connectionLostObject && makers.connectionLost) {
        m_connectionLostObject = makers.connectionLost();
        connect(this, &MainWindow::interfacesChanged, m_connectionLostObject.data(),
                &ReconnectInterface::interfacesChanged);
    }
    if (m_qualityWarnings) m_qualityWarnings->setConnectionMessage(true);
}

void MainWindow::stopReconnecting() {
    delete m_connectionLostObject.data();
    if (m_qualityWarnings) m_qualityWarnings->setConnectionMessage(false);
}

void MainWindow::makeQualityBars(QWidget* central) {
    const QualityWarningsMakers& makers = qualityWarningsMakers();
    if (makers.warnings) {
        m_qualityHost = new QualityHost(this);
        const QualityWarnings made = makers.warnings(m_qualityHost, this, central);
        m_qualityWarnings = made.list;
        m_inCallQualityBar = made.inCallBar;
        m_homeQualityBar = made.homeBar;
        for (QualityBarWidget* bar : {made.inCallBar, made.homeBar}) {
            connect(bar, &QualityBarWidget::messageStatusChanged, this, &MainWindow::resizeStuff);
            if (auto* display = qobject_cast<VideoDisplayWindow*>(m_videoDisplay))
                connect(display, &VideoDisplayWindow::displayBroken, bar,
                        &QualityBarWidget::signalDisplayBroken);
        }
        return;
    }
    m_homeQualityBar = placeholderScreen(QStringLiteral("homeQualityBar"),
                                         tr("lan_main_window_connection_lost"), central);
    m_inCallQualityBar = placeholderScreen(QStringLiteral("inCallQualityBar"),
                                           tr("lan_main_window_connection_lost"), central);
}

CallConditions MainWindow::callConditions() {
    CallConditions conditions;
    CallViewInterface* view = m_inCallView.data();
    if (!view) return conditions;
    conditions.callView = true;
    if (auto* call = dynamic_cast<ClientCore::Models::Call*>(view->call())) {
        if (ClientCore::Models::ParticipantList* list = call->getParticipantList())
            conditions.severalParticipants = list->enumerateActiveParticipants() > 1;
    }
    conditions.displayShowsStream = m_callDisplay && m_callDisplay->hasStream();
    conditions.localAudio = view->localAudio();
    conditions.receivingVideo = view->hasVideoStreams();
    return conditions;
}

QString MainWindow::linkAddress() const {
    const LaunchQuery& link = m_links->query();
    return !link.url.isEmpty() || link.numericId.isEmpty()
               ? link.url
               : tr("lan_main_window_meeting_id").arg(link.numericId);
}

// A guest signs in for a link: the window shows at once what it waits for
// (unless the sign-in window is up: it tells the attempt's fate itself).
void MainWindow::guestSignInStarted() {
    m_guestSignInPending = true;
    m_connectionLost = false;
    stopReconnecting();
    if (m_loginWidget || !m_startingCallScreen) return;
    setScreen(ScreenStartingCall);
    m_startingCallScreen->showLinkLookup(linkAddress());
    bringToFront();
}

// The guest's sign-in failed before it ever connected: said in words, and
// the user tries again or gives the link up (no silent retries behind a
// window nobody sees). Credentials the service refused are not offered
// again.
void MainWindow::guestSignInFailed(uint32_t reason) {
    constexpr uint32_t kAuthenticationFailed = 7;
    printf("Guest sign-in failed (reason %u)\n", reason);
    if (!m_startingCallScreen) return;
    setScreen(ScreenStartingCall);
    m_startingCallScreen->showSignInFailure(linkAddress(), reason == kAuthenticationFailed);
    bringToFront();
}

void MainWindow::retryGuestSignIn() {
    if (!m_guestSignInPending || Xmpp::isConnected()) return;
    if (m_startingCallScreen) m_startingCallScreen->showLinkLookup(linkAddress());
    Xmpp::connect(true);
}

// Without an account to return to, giving the link up ends the program, as
// the end of a guest session does; an account that gave way to the link
// signs in again.
void MainWindow::giveUpGuestSignIn() {
    if (!m_guestSignInPending) return;
    m_guestSignInPending = false;
    if (!m_links->guestAfterAccount()) {
        systemTrayQuitSelected();
        return;
    }
    m_links->endGuestSession();
    m_inCallBar->backButton()->show();
    hide();
    setScreen(ScreenNone);
    if (!m_loginWidget) makeLoginWidget(true);
}

void MainWindow::xmppCertificateFailure(Ssl::hostnameValidationResult validationResult,
                                        Ssl::certificateStatus certificateStatus) {
    if (m_loginWidget) m_loginWidget->show();
    if (QSettings().value(QStringLiteral("xmpp/ignoreBadCertificate"), false).toBool()) {
        Xmpp::certificateDecision(true);
        return;
    }
    BadCertificateDialog dialog(validationResult, certificateStatus, dialogOwner());
    Xmpp::certificateDecision(dialog.exec() == QDialog::Accepted);
}

void MainWindow::managementServerDiscovered() {
    m_serverLost = false;
    showTrayState(m_tray, true);
    m_restoreAction->setVisible(true);
    m_signOutAction->setVisible(true);
    if (m_loginWidget) {
        playSound(SOUND_LOGIN);
        m_loginWidget = nullptr;  // it closes itself
    }
    if (m_connectionLost || m_connectionLostObject) {
        m_connectionLost = false;
        stopReconnecting();
        if (isVisible() && !isMinimized()) playSound(SOUND_LOGIN);
    }
    show();
    resizeStuff();
    // A link from the start or a relaunch waited for the management server.
    m_links->lookupLaunchLink();
    if (!screenshotPrefix().isEmpty()) {
        QTimer::singleShot(2000, this, [this] { saveScreenshot(this, "main"); });
    }
}

void MainWindow::managementServerDown(uint32_t reason) {
    m_serverLost = true;
    m_serverLostReason = static_cast<int>(reason);
    if (!m_loginWidget) Xmpp::disconnect();
}

// ------------------------------------------------------------ screens

void MainWindow::setScreen(int screen) {
    if (screen == m_screen) return;
    // The starting call is forgotten (not ended) as its screen goes.
    if (m_screen == ScreenStartingCall && m_startingCallScreen) m_startingCallScreen->reset();
    m_screen = screen;
    showScreenWidgets(screen);
    if (screen == ScreenHome && isFullScreen()) {
        fullscreenPressed();
        m_inCallBar->setFullscreen(false);
    }
    if (screen == ScreenInCall && isFullScreen()) m_hideTimer->start(kHideToolbarsMs);
    resizeStuff();
}

void MainWindow::showScreenWidgets(int screen) {
    m_homeScreen->setVisible(screen == ScreenHome);
    m_startingCall->setVisible(screen == ScreenStartingCall);
    m_homeBar->setVisible(screen == ScreenHome);
    m_inCallBar->setVisible(screen == ScreenStartingCall || screen == ScreenInCall);
    m_inCallBar->setButtonsDisabled(screen == ScreenStartingCall);
    if (!m_tinyVideo) m_videoDisplay->setVisible(screen == ScreenInCall);
    m_homeQualityBar->hide();
    m_inCallQualityBar->setVisible(screen == ScreenInCall && bannerShown());
    m_homeSidePanel->setVisible(screen == ScreenHome &&
                                m_homeSidePanel->property("shown").toBool());
    if (m_inCallSidePanel) {
        m_inCallSidePanel->setVisible(screen == ScreenInCall &&
                                      m_inCallSidePanel->property("shown").toBool());
    }
}

// The lost connection, or an urgent warning while this computer takes part
// in the shown call.
bool MainWindow::bannerShown() const {
    if (m_connectionLost || m_connectionLostObject) return true;
    CallViewInterface* view = m_inCallView.data();
    return m_qualityWarnings && m_qualityWarnings->hasUrgentMessage() && view &&
           view->participationMode() != 0;
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    resizeStuff();
}

void MainWindow::resizeStuff() {
    const int w = width();
    const int h = height();
    const bool banner = bannerShown();
    switch (m_screen) {
        case ScreenHome: {
            setMinimumSize(800, 600);
            const int width = std::max(w, 800);
            const int height = std::max(h, 600);
            const int b = banner ? kBannerHeight : 0;
            m_homeBar->setGeometry(0, 0, width, kBarHeight);
            m_homeQualityBar->setGeometry(0, kBarHeight, width, kBannerHeight);
            m_homeQualityBar->setVisible(banner);
            m_inCallQualityBar->hide();
            if (m_homeSidePanel->isVisible()) {
                m_homeSidePanel->setGeometry(width - kSidePanelWidth, kBarHeight + b,
                                             kSidePanelWidth, height - b - kBarHeight);
                m_homeSidePanel->raise();
            }
            m_homeScreen->setGeometry(0, kBarHeight + b, width, height - b - kBarHeight);
            break;
        }
        case ScreenStartingCall:
            m_inCallBar->setGeometry(0, 0, w, kBarHeight);
            m_startingCall->setGeometry(0, kBarHeight, w, h - kBarHeight);
            break;
        case ScreenInCall: {
            m_inCallBar->setGeometry(0, 0, w, kBarHeight);
            m_inCallBar->raise();
            int displayWidth = w;
            int displayHeight = h;
            if (m_inCallSidePanel && m_inCallSidePanel->isVisible()) {
                setMinimumHeight(600);
                m_inCallSidePanel->setGeometry(w - kSidePanelWidth, 0, kSidePanelWidth,
                                               std::max(h, 600));
                displayWidth = w - kSidePanelWidth;
                displayHeight = std::max(h, 600);
            } else {
                setMinimumHeight(400);
            }
            setMinimumWidth(650);
            if (m_tinyVideo) {
                // The display is in the tiny video window meanwhile.
            } else if (m_fullScreenMode) {
                m_videoDisplay->setGeometry(0, 0, displayWidth, displayHeight);
                m_videoDisplay->setContentsMargins(0, m_toolbarsHidden ? 0 : kBarHeight, 0, 0);
            } else {
                m_videoDisplay->setGeometry(0, kBarHeight, displayWidth,
                                            displayHeight - kBarHeight);
                m_videoDisplay->setContentsMargins(0, 0, 0, 0);
            }
            if (banner) {
                // Its own size, centred over the display and never past it.
                const QSize hint = m_inCallQualityBar->sizeHint();
                int x = (w - hint.width()) / 2;
                if (w - hint.width() < 0 && (w - hint.width()) % 2) --x;  // towards minus infinity
                if (x + hint.width() > displayWidth) x = displayWidth - hint.width();
                const int y = m_toolbarsHidden ? kBarGap : kBarHeight + kBarGap;
                m_inCallQualityBar->setGeometry(x, y, hint.width(), hint.height());
                m_inCallQualityBar->show();
                m_inCallQualityBar->raise();
            } else {
                m_inCallQualityBar->hide();
            }
            break;
        }
        default:
            break;
    }
}

void MainWindow::setSidePanelShown(QWidget* panel, bool shown) {
    if (!panel) return;
    panel->setProperty("shown", shown);
    if (auto* sidebar = qobject_cast<SidePanelInterface*>(panel)) sidebar->setShown(shown);
    panel->setVisible(shown);
    resizeStuff();
}

void setHomeScreenFactory(HomeScreenFactory factory) {
    g_homeScreenFactory = factory;
}

void setConnectDevicePanelFactory(ConnectDevicePanelFactory factory) {
    g_connectDevicePanelFactory = factory;
}

void setMessageBoardPanelFactory(MessageBoardPanelFactory factory) {
    g_messageBoardPanelFactory = factory;
}

void setControlCentreFactory(ControlCentreFactory factory) {
    g_controlCentreFactory = factory;
}

QWidget* MainWindow::showConnectDevicePanel(QWidget* sidePanel, bool shown) {
    if (!sidePanel) return nullptr;
    static const QString kName = QStringLiteral("connectDevicePanel");
    auto* panel = sidePanel->findChild<QWidget*>(kName, Qt::FindDirectChildrenOnly);
    if (!panel && g_connectDevicePanelFactory) {
        QPointer<MainWindow> self(this);
        panel = g_connectDevicePanelFactory(
            sidePanel,
            [self](const Models::CallParameters& parameters) {
                if (self) self->connectDeviceOptionPressed(parameters);
            },
            [self](bool available) {
                if (self) self->m_homeBar->connectDeviceAnyOptionsAvailable(available);
            });
        if (panel) {
            panel->setObjectName(kName);
            static_cast<QVBoxLayout*>(sidePanel->layout())->addWidget(panel, 1);
        }
    }
    if (panel) panel->setVisible(shown);
    return panel;
}

void MainWindow::homeScreenConnectDeviceButtonPressed(bool checked) {
    // The two panels share the side panel: the user menu gives way.
    if (auto* menu = m_homeSidePanel->findChild<UserMenu*>(QString(), Qt::FindDirectChildrenOnly))
        menu->hide();
    showConnectDevicePanel(m_homeSidePanel, checked);
    setSidePanelShown(m_homeSidePanel, checked);
}
void MainWindow::makeInCallSidePanel() {
    if (m_inCallSidePanel) return;
    m_inCallSidePanel =
        placeholderScreen(QStringLiteral("inCallSidePanel"), QString(), centralWidget());
    m_inCallSidePanel->findChild<QLabel*>()->hide();
    // The panel starts under the in-call bar it is laid over.
    m_inCallSidePanel->layout()->setContentsMargins(0, kBarHeight, 0, 0);
}

SidePanelInterface* MainWindow::inCallSidebar() const {
    return qobject_cast<SidePanelInterface*>(m_inCallSidePanel);
}

void MainWindow::replaceInCallSidebar() {
    if (SidePanelInterface* old = inCallSidebar()) {
        // Its pages hold the old call view: the panel goes with it (later,
        // as the view does; a page may be what asked for the change).
        disconnect(old, nullptr, this, nullptr);
        disconnect(old, nullptr, m_inCallBar, nullptr);
        old->hide();
        old->deleteLater();
        m_inCallSidePanel = nullptr;
    }
    SidePanelInterface* panel = createInCallSidePanel(m_inCallView.data(), centralWidget());
    m_inCallBar->participantsNumberChanged(panel ? panel->participantsNumber() : 0);
    if (!panel) return;
    // A simple panel made before any call view had a real one gives way.
    if (m_inCallSidePanel) m_inCallSidePanel->deleteLater();
    m_inCallSidePanel = panel;
    panel->setProperty("shown", false);
    panel->setShown(false);
    panel->hide();
    connect(panel, &SidePanelInterface::participantsNumberChanged, m_inCallBar,
            &InCallMenuBar::participantsNumberChanged);
    connect(panel, &SidePanelInterface::connectDeviceOptionPressed, this,
            &MainWindow::connectDeviceOptionPressed);
}

bool MainWindow::isMessageBoardVisible(Models::MessageBoard* board) const {
    if (m_screen != ScreenInCall || !board || !m_inCallSidePanel) return false;
    auto* call = dynamic_cast<ClientCore::Models::Call*>(callView());
    if (!call || Models::messageBoardAdapter(call->getMessageBoard()) != board) return false;
    if (SidePanelInterface* sidebar = inCallSidebar()) return sidebar->isMessageBoardShown();
    return m_inCallSidePanel->property("shown").toBool() && m_boardPanel &&
           m_boardPanelBoard.data() == board && !m_boardPanel->isHidden();
}

void MainWindow::callViewUserMenuButtonPressed(bool checked) {
    // Only the real side panel has a user menu page.
    if (SidePanelInterface* sidebar = inCallSidebar()) {
        sidebar->userMenuButtonPressed(checked);
        setSidePanelShown(sidebar, checked);
    }
}

void MainWindow::callViewConnectDeviceButtonPressed(bool checked) {
    if (SidePanelInterface* sidebar = inCallSidebar()) {
        sidebar->connectDeviceButtonPressed(checked);
        setSidePanelShown(sidebar, checked);
        return;
    }
    if (checked) hideBoardPanel();
    if (checked && controlCentre()) controlCentre()->hide();
    if (checked) makeInCallSidePanel();
    showConnectDevicePanel(m_inCallSidePanel, checked);
    setSidePanelShown(m_inCallSidePanel, checked);
}

void MainWindow::connectDeviceOptionPressed(Models::CallParameters parameters) {
    // Only this computer's own part in the call view's call changes here; a
    // device is taken up through the active endpoint.
    Models::Call* call = callView();
    CallViewInterface* view = m_inCallView.data();
    if (!call || !view || parameters.endpoint) return;
    if (parameters.shareScreen != m_shareRequested) {
        const Models::PARTICIPATION_MODE mode = parameters.shareScreen
                                                    ? Models::PARTICIPATION_MODE_SCREEN
                                                    : Models::PARTICIPATION_MODE_MICROPHONE;
        call->setParticipationMode(mode);
        view->setParticipationMode(mode);
        view->updateLocalParticipation();
        m_shareRequested = parameters.shareScreen;
    }
    startCall(call, parameters);
}
void MainWindow::homeScreenUserMenuButtonPressed(bool checked) {
    // The user menu (call devices and settings) fills the side panel; it is
    // made the first time it is asked for.
    if (checked) showConnectDevicePanel(m_homeSidePanel, false);
    auto* menu = m_homeSidePanel->findChild<UserMenu*>(QString(), Qt::FindDirectChildrenOnly);
    if (checked && !menu) {
        menu = new UserMenu(false, m_homeSidePanel);
        static_cast<QVBoxLayout*>(m_homeSidePanel->layout())->addWidget(menu, 1);
    }
    if (menu) menu->setVisible(checked);
    setSidePanelShown(m_homeSidePanel, checked);
}
void MainWindow::participantsButtonPressed(bool checked) {
    if (SidePanelInterface* sidebar = inCallSidebar()) {
        sidebar->participantsButtonPressed(checked);
        setSidePanelShown(sidebar, checked);
        return;
    }
    if (checked) hideBoardPanel();
    if (checked) showConnectDevicePanel(m_inCallSidePanel, false);
    if (checked && controlCentre()) controlCentre()->hide();
    setSidePanelShown(m_inCallSidePanel, checked);
}
void MainWindow::messageBoardButtonPressed(bool checked) {
    if (SidePanelInterface* sidebar = inCallSidebar()) {
        followCallBoard();
        sidebar->messageBoardButtonPressed(checked);
        setSidePanelShown(sidebar, checked);
        return;
    }
    if (checked) makeInCallSidePanel();
    if (checked) showConnectDevicePanel(m_inCallSidePanel, false);
    if (checked && controlCentre()) controlCentre()->hide();
    followCallBoard();
    auto* call = dynamic_cast<ClientCore::Models::Call*>(callView());
    Models::MessageBoard* board =
        call ? Models::messageBoardAdapter(call->getMessageBoard()) : nullptr;
    if (checked && !m_boardPanel && board && g_messageBoardPanelFactory) {
        m_boardPanel = g_messageBoardPanelFactory(m_inCallSidePanel, board);
        m_boardPanelBoard = board;
        if (m_boardPanel)
            static_cast<QVBoxLayout*>(m_inCallSidePanel->layout())->addWidget(m_boardPanel, 1);
    }
    if (m_boardPanel) m_boardPanel->setVisible(checked);
    setSidePanelShown(m_inCallSidePanel, checked);
}

void MainWindow::hideBoardPanel() {
    if (m_boardPanel) m_boardPanel->hide();
}

void MainWindow::followCallBoard() {
    auto* call = dynamic_cast<ClientCore::Models::Call*>(callView());
    Models::MessageBoard* board =
        call ? Models::messageBoardAdapter(call->getMessageBoard()) : nullptr;
    if (m_boardPanel && m_boardPanelBoard.data() != board) {
        delete m_boardPanel.data();
        m_boardPanelBoard = nullptr;
    }
    if (m_inCallBar->messageBoard() != board) m_inCallBar->setMessageBoard(board);
}

QWidget* MainWindow::controlCentre() const {
    static const QString kName = QStringLiteral("menus");
    return m_inCallSidePanel
               ? m_inCallSidePanel->findChild<QWidget*>(kName, Qt::FindDirectChildrenOnly)
               : nullptr;
}

void MainWindow::controlCentrePressed(bool checked) {
    if (SidePanelInterface* sidebar = inCallSidebar()) {
        sidebar->controlCentreButtonPressed(checked);
        setSidePanelShown(sidebar, checked);
        return;
    }
    if (checked) makeInCallSidePanel();
    if (checked) hideBoardPanel();
    if (!m_inCallSidePanel) return;
    QWidget* centre = controlCentre();
    // A centre of an earlier call view goes; one is made for this call view.
    if (centre && m_controlCentreView.data() != m_inCallView.data()) {
        delete centre;
        centre = nullptr;
    }
    if (checked && !centre && m_inCallView && g_controlCentreFactory) {
        centre = g_controlCentreFactory(m_inCallView.data(), m_inCallSidePanel);
        m_controlCentreView = m_inCallView.data();
        if (centre) {
            centre->setObjectName(QStringLiteral("menus"));
            static_cast<QVBoxLayout*>(m_inCallSidePanel->layout())->addWidget(centre, 1);
        }
    }
    if (checked) showConnectDevicePanel(m_inCallSidePanel, false);
    if (centre) centre->setVisible(checked);
    setSidePanelShown(m_inCallSidePanel, checked && centre);
}

// ------------------------------------------------------------ full screen

void MainWindow::fullscreenPressed() {
    if (isFullScreen()) {
        if (m_wasMaximised) {
            showMaximized();
        } else {
            showNormal();
        }
        if (m_fullScreenMode) {
            m_fullScreenMode = false;
            if (m_toolbarsHidden) {
                m_hideTimer->stop();
                m_toolbarsHidden = false;
                QApplication::restoreOverrideCursor();
            }
            m_inCallBar->setFullscreen(false);
            if (m_screen == ScreenStartingCall || m_screen == ScreenInCall) m_inCallBar->show();
        }
    } else {
        m_wasMaximised = isMaximized();
        showFullScreen();
        if (!m_fullScreenMode) {
            m_fullScreenMode = true;
            if (m_toolbarsHidden) {
                m_toolbarsHidden = false;
                QApplication::restoreOverrideCursor();
            }
            m_inCallBar->setFullscreen(true);
            if (m_screen == ScreenInCall) m_hideTimer->start(kHideToolbarsMs);
        }
    }
    resizeStuff();
}

void MainWindow::exitFullscreen() {
    if (isFullScreen()) fullscreenPressed();
}

void MainWindow::hideToolbars() {
    if (!isFullScreen() || m_screen != ScreenInCall || m_inCallBar->isMenuOpen()) return;
    if (!m_toolbarsHidden) QApplication::setOverrideCursor(Qt::BlankCursor);
    m_toolbarsHidden = true;
    m_inCallBar->hide();
    resizeStuff();
}

void MainWindow::backPressed() {
    if (isFullScreen()) fullscreenPressed();
    emit backButtonPressed();
    setScreen(ScreenHome);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Installed on the application: it sees events posted from other
    // threads before their receivers do.
    ClientCore::QtUi::receivedPostedEvent(event);
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape && isFullScreen()) {
            exitFullscreen();
            return false;
        }
        if (key != Qt::Key_Tab) return false;
    } else if (event->type() != QEvent::MouseMove) {
        return false;
    }
    if (isFullScreen() && m_screen == ScreenInCall && m_toolbarsHidden) {
        QApplication::restoreOverrideCursor();
        m_toolbarsHidden = false;
        m_inCallBar->show();
        m_inCallBar->raise();
        m_hideTimer->start(kHideToolbarsMs);
        resizeStuff();
        m_inCallBar->update();
    }
    (void)watched;
    return false;
}

bool MainWindow::onXDesktop() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

void MainWindow::bringToFront() {
    show();
    if (isMinimized()) {
        if (m_wasMaximised) {
            showMaximized();
        } else {
            showNormal();
        }
    } else if (m_fullScreenMode || isFullScreen()) {
        showFullScreen();
    } else if (!isMaximized()) {
        showNormal();
    }
    activateWindow();
    raise();
    // In front of other programs' windows too, on an X desktop.
    if (onXDesktop()) ClientCore::QtUi::bringWindowAboveOthers(static_cast<uint32_t>(winId()));
}

// ------------------------------------------------------------ geometry, close

void MainWindow::showEvent(QShowEvent* event) {
    QSettings settings;
    const QByteArray saved = settings.value(QStringLiteral("mainWindowGeometry")).toByteArray();
    if (!saved.isEmpty() && restoreGeometry(saved)) {
        if (isFullScreen()) showNormal();
    } else if (QScreen* screen = windowHandle() && windowHandle()->screen()
                                     ? windowHandle()->screen()
                                     : QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        resize(std::min(area.width(), 800), std::min(area.height(), 600));
        move((area.width() - width()) / 2 + area.left(),
             (area.height() - height()) / 2 + area.top());
    }
    m_restoreAction->setText(QStringLiteral("Minimise"));
    QMainWindow::showEvent(event);
}

void MainWindow::hideEvent(QHideEvent* event) {
    QSettings().setValue(QStringLiteral("mainWindowGeometry"), saveGeometry());
    m_restoreAction->setText(QStringLiteral("Restore"));
    QMainWindow::hideEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_allowClose) {
        QMainWindow::closeEvent(event);
        return;
    }
    if (!m_quitting) {
        event->ignore();
        if (QSettings().value(QStringLiteral("general/stayInTaskbar"), true).toBool()) {
            showMinimized();
        } else {
            hide();
        }
        return;
    }
    QSettings().setValue(QStringLiteral("mainWindowGeometry"), saveGeometry());
    m_tray->hide();
    if (Xmpp::isConnected()) {
        event->ignore();  // closed again when the disconnect arrives
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::systemTrayActivated(QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) systemTrayRestoreSelected();
}

// Shown, not minimised, and no other program's window over it (only an X
// desktop has other programs' windows to ask about).
bool MainWindow::uncovered() {
    if (!isVisible() || isMinimized()) return false;
    return !onXDesktop() || !ClientCore::QtUi::isWindowCoveredByOthers(
                                static_cast<uint32_t>(winId()), static_cast<uint32_t>(getpid()));
}

void MainWindow::systemTrayRestoreSelected() {
    if (Models::getPresentedLocalSource() || m_loginWidget) return;
    if (uncovered() && !isFullScreen()) {
        showMinimized();
    } else {
        bringToFront();
    }
}

// Sign-out and quit end a call in progress before the session goes.
void MainWindow::systemTraySignOutSelected() {
    leaveActiveCall();
    Xmpp::disconnect();
}

void MainWindow::systemTrayQuitSelected() {
    m_quitting = true;
    leaveActiveCall();
    Xmpp::disconnect();
    if (m_loginWidget) m_loginWidget->close();
    QApplication::closeAllWindows();
    // Not signed in: no disconnect will come to finish the road.
    if (!Xmpp::isConnected()) {
        close();
        QCoreApplication::quit();
    }
}

void MainWindow::connectDebugMenu(MenuBar* bar) {
    connect(bar, &MenuBar::networkDebugSelected, this, &MainWindow::networkDebugSelected);
    connect(bar, &MenuBar::mediaSessionsSelected, this, &MainWindow::mediaSessionsSelected);
    connect(bar, &MenuBar::jingleSessionsSelected, this, &MainWindow::jingleSessionsSelected);
    connect(bar, &MenuBar::modelsSelected, this, &MainWindow::modelsSelected);
    connect(bar, &MenuBar::dumpDiagnosticsSelected, this, &MainWindow::dumpDiagnosticsSelected);
    connect(bar, &MenuBar::dumpObjectTreeSelected, this, &MainWindow::dumpObjectTreeSelected);
    connect(bar, &MenuBar::lowTrafficToggled, this, &MainWindow::lowTrafficToggled);
    connect(bar, &MenuBar::displayDebugToggled, this, &MainWindow::displayDebugToggled);
    connect(bar, &MenuBar::resizeDisplaySelected, this, &MainWindow::resizeDisplaySelected);
    connect(bar, &MenuBar::mediaStateChosen, this, &MainWindow::mediaStateChosen);
    connect(bar, &MenuBar::mediaDebugSelected, this, &MainWindow::mediaDebugSelected);
    connect(bar, &MenuBar::dropNetworkSelected, this, &MainWindow::dropNetworkChosen);
}

void MainWindow::showDebugWindow(QWidget* window) {
    window->show();
    window->raise();
    window->activateWindow();
}

void MainWindow::networkDebugSelected() {
    if (!m_networkDebug) m_networkDebug = new NetworkDebugWindow;
    showDebugWindow(m_networkDebug);
}

void MainWindow::mediaSessionsSelected() {
    if (!m_mediaSessions) {
        m_mediaSessions = new MediaSessionsWindow(
            [](TextWriter* writer) { programDiagnosticsServices()->dumpMediaSessions(writer); });
    }
    showDebugWindow(m_mediaSessions);
}

void MainWindow::jingleSessionsSelected() {
    if (!m_jingleSessions) {
        m_jingleSessions = new JingleSessionsWindow(
            [](TextWriter* writer) { writer->printf("No jingle sessions\n"); });
    }
    showDebugWindow(m_jingleSessions);
}

void MainWindow::modelsSelected() {
    if (!m_modelsWindow) m_modelsWindow = new ModelsWindow;
    showDebugWindow(m_modelsWindow);
}

void MainWindow::mediaDebugSelected() {
    if (!m_mediaDebug) {
        m_mediaDebug = new MediaDebugWindow([](const QByteArray& message) {
            if (!ClientCore::Media::mediaLayer()->sendGlobalMessage(message.constData()))
                printf("No media framework; message not sent\n");
        });
    }
    showDebugWindow(m_mediaDebug);
}

void MainWindow::dumpDiagnosticsSelected() {
    // One window at a time; its answer handler outlives it when closed early.
    if (!m_diagnostics) {
        auto* window = new DiagnosticsWindow(false);
        window->setAttribute(Qt::WA_DeleteOnClose);
        m_diagnostics = window;
    }
    showDebugWindow(m_diagnostics);
}

void MainWindow::dumpObjectTreeSelected() {
    dumpObjectTree();
}

void MainWindow::mediaStateChosen(int state) {
    static const char* const kStates[] = {"running", "idle", "sleep"};
    if (state < 0 || state > 2) return;
    printf("Media state %s requested\n", kStates[state]);
    ClientCore::Media::mediaLayer()->setActivity(state);
}

void MainWindow::makeVideoDisplay(QWidget* central) {
    if (!openGlAvailable()) {
        printf("No OpenGL: calls are shown without video\n");
        m_videoDisplay = placeholderScreen(QStringLiteral("videoDisplay"), QString(), central);
        m_callLabel = m_videoDisplay->findChild<QLabel*>();
        m_callLabel->setWordWrap(true);
        return;
    }
    auto* display = new VideoDisplayWindow(false, central);
    display->setObjectName(QStringLiteral("videoDisplay"));
    m_videoDisplay = display;
    // The call's line sits at the display's foot, clear of the video.
    auto* layout = new QVBoxLayout(display);
    layout->addStretch();
    m_callLabel = new QLabel(display);
    m_callLabel->setObjectName(QStringLiteral("callLine"));
    m_callLabel->setAlignment(Qt::AlignCenter);
    m_callLabel->setTextFormat(Qt::PlainText);
    m_callLabel->setWordWrap(true);
    // Light on the display's dark ground, or it cannot be read.
    m_callLabel->setStyleSheet(QStringLiteral(
        "QLabel#callLine { color: #e6e9ed; font-size: 14px; background: transparent; }"));
    layout->addWidget(m_callLabel);
    m_ownCallDisplay = std::make_unique<VideoCallDisplay>(display);
    m_callDisplay = m_ownCallDisplay.get();
}

void MainWindow::displayDebugToggled(bool checked) {
    m_displayDebug = checked;
    m_videoDisplay->setProperty("displayDebug", checked);
    VideoDisplayWindow::setDisplayDebugForAll(checked);
    if (m_callDisplay) m_callDisplay->setDisplayDebug(checked);
}

namespace {

// One whole number of the debug size entry, asked over parent without a
// nested loop: entered goes to chosen; a cancel asks nothing more. Sizes are
// never negative.
void askSize(QWidget* parent, const QString& label, std::function<void(int)> chosen) {
    auto* dialog = new QInputDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Enter desired size"));
    dialog->setLabelText(label);
    dialog->setInputMode(QInputDialog::IntInput);
    dialog->setIntRange(0, INT_MAX);
    dialog->setIntStep(1);
    dialog->setIntValue(0);
    QObject::connect(dialog, &QInputDialog::intValueSelected, parent, std::move(chosen));
    dialog->open();
}

}  // namespace

void MainWindow::resizeDisplaySelected() {
    // A debug aid: the size the shown stream is asked for, width then height.
    askSize(this, QStringLiteral("Width"), [this](int width) {
        askSize(this, QStringLiteral("Height"), [this, width](int height) {
            printf("User entered size %ux%u\n", static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
            if (auto* display = qobject_cast<VideoDisplayWindow*>(m_videoDisplay))
                display->setRequestedStreamSize(static_cast<uint32_t>(width),
                                                static_cast<uint32_t>(height));
        });
    });
}

// ------------------------------------------------------------ links, calls

void MainWindow::joinedByLink(Models::Call* joined, const QString& name, bool share) {
    // A link's call (and its rejoin) is joined with this computer's
    // microphone and camera; the mode applies when it is the active call.
    if (joined) joined->setParticipationMode(Models::PARTICIPATION_MODE_MICROPHONE);
    if (m_recovery.state() == ClientCore::Models::CallRecovery::STATE_REJOINING) {
        if (!watchRejoin(joined)) {
            followRecovery(m_recovery.rejoinFailed());
            return;
        }
        if (!name.isEmpty()) m_linkCallName = name;
        return;
    }
    if (!joined) {
        printf("Link join not sent\n");
        showLinkMessage(tr("lan_link_join_failed_body"));
        return;
    }
    m_linkCall = dynamic_cast<ClientCore::Models::Call*>(joined);
    m_linkCallName = name;
    // Another call in progress is given up for the link's call.
    if (auto* other = dynamic_cast<ClientCore::Models::Call*>(callView())) {
        if (other != m_linkCall) {
            printf("Leaving the current call for the link's call\n");
            m_recovery.userLeft();
            other->leave();
        }
    }
    applyPendingParticipation();
    m_shareRequested = share;
    setScreen(ScreenStartingCall);
    showCallTitle();
}

bool MainWindow::linkJoinsThroughScreen() const {
    return m_startingCallScreen &&
           m_recovery.state() != ClientCore::Models::CallRecovery::STATE_REJOINING;
}

void MainWindow::expectLinkCall(const QString& name, bool share) {
    m_linkCall = nullptr;
    m_linkCallName = name;
    m_linkCallExpected = true;
    m_shareRequested = share;
}

void MainWindow::showStartingCallScreen() {
    if (m_startingCallScreen && m_screen == ScreenStartingCall && Models::getActiveCall())
        m_startingCallScreen->cancel();
    setScreen(ScreenStartingCall);
}

void MainWindow::startCall(Models::Call* call, const Models::CallParameters& parameters) {
    if (!m_startingCallScreen || !call) return;
    if (Models::Call* shown = callView(); shown && shown != call) {
        if (m_screen == ScreenStartingCall) {
            m_startingCallScreen->cancel();
        } else if (auto* core = dynamic_cast<ClientCore::Models::Call*>(shown)) {
            m_recovery.userLeft();
            core->leave();
        }
    }
    setScreen(ScreenStartingCall);
    m_startingCallScreen->startCall(call, parameters);
}

void MainWindow::startCallWithInvitees(Models::Call* call, const Models::CallParameters& parameters,
                                       Models::CallParticipation* const* invitees, uint32_t count) {
    if (!m_startingCallScreen || !call) return;
    setScreen(ScreenStartingCall);
    m_startingCallScreen->startCallWithInvitees(call, parameters, invitees, count);
}

void MainWindow::joinCallByUri(const StartingCallInterface::LookupRecord& record,
                               const QString& uri, const QString& passcode,
                               const Models::CallParameters& parameters) {
    if (!m_startingCallScreen) return;
    showStartingCallScreen();
    m_startingCallScreen->joinByUri(record, uri, passcode, parameters);
}

void MainWindow::joinCallByCallId(const StartingCallInterface::LookupRecord& record,
                                  const QString& callId, const QString& passcode,
                                  const Models::CallParameters& parameters) {
    if (!m_startingCallScreen) return;
    showStartingCallScreen();
    m_startingCallScreen->joinByCallId(record, callId, passcode, parameters);
}

void MainWindow::joinCallByGuid(const vn_guid& conference,
                                const Models::CallParameters& parameters) {
    if (!m_startingCallScreen) return;
    showStartingCallScreen();
    m_startingCallScreen->joinByGuid(conference, parameters);
}

void MainWindow::enterCall(Models::Call* call, bool share) {
    auto* core = dynamic_cast<ClientCore::Models::Call*>(call);
    if (!core) return;
    if (m_resource) showResource(nullptr);
    // A session kept on hold for an earlier participation is not carried
    // into this one.
    core->releaseKeptMedia();
    if (m_linkCallExpected) {
        m_linkCall = core;
        m_linkCallExpected = false;
    }
    const Models::PARTICIPATION_MODE mode =
        share ? Models::PARTICIPATION_MODE_SCREEN : Models::PARTICIPATION_MODE_MICROPHONE;
    if (callView() != call) {
        if (isFullScreen()) fullscreenPressed();
        // Another call in progress is given up for this one.
        if (auto* other = dynamic_cast<ClientCore::Models::Call*>(callView())) {
            printf("Leaving the current call for the one started\n");
            m_recovery.userLeft();
            other->leave();
        }
        call->setParticipationMode(mode);
        Models::setActiveCall(core);
    } else if (CallViewInterface* view = m_inCallView.data()) {
        if (view->participationMode() == 0 || share != m_shareRequested) {
            if (isFullScreen()) fullscreenPressed();
            view->setParticipationMode(mode);
            view->updateLocalParticipation();
        }
    }
    m_shareRequested = share;
    showCallTitle();
}

void MainWindow::showLinkMessage(const QString& text) {
    bringToFront();
    auto* box = new TavrinDialogBox(tr("lan_link_message_title"), text, QString(),
                                    tr("lan_dialog_ok"), 1, dialogOwner());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("linkMessage"));
    printf("Link message: %s\n", text.toUtf8().constData());
    box->open();
}

QWidget* MainWindow::dialogOwner() {
    if (m_loginWidget && m_loginWidget->isVisible()) return m_loginWidget;
    if (isVisible() && !isMinimized()) return this;
    return dialogParent();
}

// The models' sign-out clean-up leaves the account's active call when this
// client alone takes part in it, and stops the desktops' media; a call the
// view shows that is not the active call is left here.
void MainWindow::leaveActiveCall() {
    auto* shown = dynamic_cast<ClientCore::Models::Call*>(callView());
    const bool active = shown && Models::getActiveCall() == shown;
    m_recovery.userLeft();
    Models::signOutCleanup();
    if (shown && !active) shown->leave();
}

void MainWindow::connectMessageEvents() {
    Models::ModelEventHandler* models = Models::getModelEventHandler();
    connect(models, &Models::ModelEventHandler::signalActiveCallChanged, this,
            &MainWindow::activeCallChanged);
    connect(models, &Models::ModelEventHandler::signalLocalSourcePresented, this,
            &MainWindow::localSourcePresented);
    connect(models, &Models::ModelEventHandler::signalContactMessage, this,
            [this](Models::Contact* contact, time_t time, const QString& body) {
                PreviousMessageFinder finder(static_cast<uint64_t>(time));
                contact->enumerateMessagesNewestFirst(&finder);
                // The balloon names the sender as the directory does: a
                // sender known only by address waits for its lookup.
                const QPointer<Models::Contact> sender(contact);
                const uint64_t previous = finder.previousTime();
                m_senderNames->whenLookedUp(
                    unnamedAddress(contact), [this, sender, time, previous, body] {
                        if (!sender) return;
                        m_trayNotifier->contactMessage(sender.data(),
                                                       QString::fromStdString(sender->getName()),
                                                       static_cast<uint64_t>(time), previous, body);
                    });
            });
    connect(models,
            QOverload<Models::MessageBoard*, int64_t, bool, Models::Contact*, QString>::of(
                &Models::ModelEventHandler::signalCallMessage),
            this,
            [this](Models::MessageBoard* board, int64_t time, bool seen, Models::Contact* from,
                   const QString&) {
                m_trayNotifier->callMessage(from && from->isLocalContact(), seen,
                                            static_cast<uint64_t>(time),
                                            previousBoardTime(board, time));
            });
    connect(models,
            QOverload<Models::MessageBoard*, int64_t, bool, QString, QString>::of(
                &Models::ModelEventHandler::signalCallMessage),
            this,
            [this](Models::MessageBoard* board, int64_t time, bool seen, const QString&,
                   const QString&) {
                m_trayNotifier->callMessage(false, seen, static_cast<uint64_t>(time),
                                            previousBoardTime(board, time));
            });
    connect(models,
            QOverload<Models::MessageBoard*, int64_t, bool, Models::Contact*, QString>::of(
                &Models::ModelEventHandler::signalHuddletMessage),
            this,
            [this](Models::MessageBoard* board, int64_t time, bool seen, Models::Contact* from,
                   const QString& body) {
                const bool self = from && from->isLocalContact();
                m_trayNotifier->huddletMessage(
                    board, self, seen, from ? QString::fromStdString(from->getName()) : QString(),
                    static_cast<uint64_t>(time), previousBoardTime(board, time), body);
            });
    connect(models,
            QOverload<Models::MessageBoard*, int64_t, bool, QString, QString>::of(
                &Models::ModelEventHandler::signalHuddletMessage),
            this,
            [this](Models::MessageBoard* board, int64_t time, bool seen, const QString& from,
                   const QString& body) {
                m_trayNotifier->huddletMessage(board, false, seen, from,
                                               static_cast<uint64_t>(time),
                                               previousBoardTime(board, time), body);
            });
}

// The board's previous message time (0 for its first), then time is kept.
uint64_t MainWindow::previousBoardTime(void* board, int64_t time) {
    const uint64_t previous = m_lastBoardTimes.value(board, 0);
    m_lastBoardTimes.insert(board, static_cast<uint64_t>(time));
    return previous;
}

// ------------------------------------------------------------ call view

Models::Call* MainWindow::callView() const {
    return static_cast<Models::Call*>(m_callView.data());
}

void MainWindow::activeCallChanged(ClientCore::Models::ServerObject* object, bool setLocally) {
    (void)setLocally;
    auto* call = dynamic_cast<Models::Call*>(object);
    // The active call going without the user leaving it is a drop.
    const bool dropped = !call && callView() && m_inCallStateSeen;
    setCallView(call);
    if (dropped) callDropped();
    if (auto* core = dynamic_cast<ClientCore::Models::Call*>(call)) {
        if (core->getState() == ClientCore::Models::CALL_STATE_IN_CALL ||
            core->getState() == ClientCore::Models::CALL_STATE_ON_HOLD) {
            m_inCallStateSeen = true;
            followRecovery(m_recovery.callInCall());
        }
    }
    // A call this window started (a link's join) is entered once it is the
    // active call; one started elsewhere leaves the screen alone. The
    // starting-call screen hands over by itself once the call is connected.
    if (call && m_screen == ScreenStartingCall && !m_startingCallScreen) setScreen(ScreenInCall);
    refreshDisplay();
    // Busy while in a call, available otherwise.
    Xmpp::setPresence(call ? 3 : 4, tr("lan_user_menu_presence_online").toUtf8().constData());
}

void MainWindow::setCallView(Models::Call* call) {
    if (callView() == call) return;
    m_inCallStateSeen = false;
    if (QObject* old = m_callView.data()) {
        disconnect(old, nullptr, this, nullptr);
        disconnect(old, nullptr, m_inCallBar, nullptr);
    }
    m_callView = call;
    makeInCallView(call);
    replaceInCallSidebar();
    if (call) {
        connect(call, &Models::Call::signalReleased, this, &MainWindow::callDestroyed);
        connect(call, &Models::Call::signalStateChanged, this, &MainWindow::callStateChanged);
        connect(call, &Models::Call::signalInfoChanged, this, &MainWindow::callInfoChanged);
        connect(call, &Models::Call::signalStateChanged, m_inCallBar,
                &InCallMenuBar::updateLeaveButtonText);
        connect(call, &Models::Call::signalOutgoingStateChanged, m_inCallBar,
                &InCallMenuBar::updateLeaveButtonText);
    } else {
        m_shareRequested = false;
    }
    // The leave button follows the new call from where it stands (a call
    // already in call, or none: the cancel text again).
    emit m_inCallBar->leaveOptionsChanged();
    emit m_inCallBar->updateLeaveButtonText();
    followCallBoard();
    showCallTitle();
    // Awake while this computer takes part in the shown call.
    setKeepAwake(m_inCallView && m_inCallView->participationMode() != 0);
}

CallViewInterface* MainWindow::inCallView() const {
    return m_inCallView.data();
}

void MainWindow::setCallDisplay(CallDisplayInterface* display) {
    m_callDisplay = display;
    showCallVideo();
}

void MainWindow::makeInCallView(Models::Call* call) {
    if (CallViewInterface* old = m_inCallView.data()) {
        // The tiny window shows this call: it goes with it.
        releaseTinyVideo();
        if (m_callDisplay) m_callDisplay->clearDisplay();
        if (DisplayCallView::mainCallView() == displayCallView(old))
            DisplayCallView::setMainCallView(nullptr);
        disconnect(old, nullptr, this, nullptr);
        disconnect(old, nullptr, m_inCallBar, nullptr);
        if (m_qualityWarnings) disconnect(old, nullptr, m_qualityWarnings, nullptr);
        m_inCallView = nullptr;
        old->deleteLater();
    }
    if (!call) return;
    m_inCallView = createCallView(call);
    if (!m_inCallView) return;
    // Windows the main window does not own (the popped-out presentation)
    // reach the shown call's view through the registration.
    DisplayCallView::setMainCallView(displayCallView(m_inCallView));
    // Leaving or ending through the leave options is the user's own
    // leaving: the call's going afterwards is no drop to report.
    connect(m_inCallView, &CallViewInterface::callLeaveDialogOptionClicked, this, [this] {
        m_recovery.userLeft();
        backButtonPressed();
    });
    connect(m_inCallView, &CallViewInterface::leaveOptionsChanged, m_inCallBar,
            &InCallMenuBar::leaveOptionsChanged);
    connect(m_inCallView, &CallViewInterface::videoAvailable, this,
            &MainWindow::callVideoAvailable);
    connect(m_inCallView, &CallViewInterface::showSessionFailedDialog, this,
            &MainWindow::showSessionFailed);
    connect(m_inCallView, &CallViewInterface::localParticipationChanged, this,
            &MainWindow::participationModeChanged);
    // Remote blocks of this computer's microphone and camera are told in
    // the quality bars.
    if (m_qualityWarnings) {
        connect(m_inCallView, &CallViewInterface::audioBlockStatusChanged, m_qualityWarnings,
                &QualityWarningsInterface::setAudioBlocked);
        connect(m_inCallView, &CallViewInterface::videoBlockStatusChanged, m_qualityWarnings,
                &QualityWarningsInterface::setVideoBlocked);
    }
    applyPendingParticipation();
}

void MainWindow::participationModeChanged(uint32_t mode, bool, bool) {
    setKeepAwake(mode != 0);
    resizeStuff();  // an urgent warning shows only while this computer takes part
}

// The mode the call's join asked for goes to the controller once the call
// is the active call; the request is then spent.
void MainWindow::applyPendingParticipation() {
    Models::Call* call = callView();
    CallViewInterface* view = m_inCallView.data();
    if (!call || !view || !call->hasPendingParticipation()) return;
    if (Models::getActiveCall() != dynamic_cast<ClientCore::Models::Call*>(call)) return;
    view->setParticipationMode(call->participationMode());
    view->updateLocalParticipation();
    call->setParticipationMode(Models::PARTICIPATION_MODE_NONE);
}

void MainWindow::showCallVideo() {
    CallViewInterface* view = m_inCallView.data();
    if (!view || !m_callDisplay) return;
    if (Models::VideoStream* stream = view->mainVideoStream()) {
        m_callDisplay->showStream(stream, view);
        showTinyVideo();
    } else {
        m_callDisplay->showLobby(view);
    }
}

void MainWindow::callVideoAvailable(bool video) {
    showCallVideo();
    if (m_tinyVideo) m_tinyVideo->setVisible(video);
}

void MainWindow::showTinyVideo() {
    if (m_tinyVideo || !m_miniBar || !m_callDisplay || !m_callDisplay->hasStream()) return;
    m_tinyVideo = new TinyVideoWindow(m_videoDisplay);
    m_tinyVideo->show();
}

void MainWindow::releaseTinyVideo() {
    if (!m_tinyVideo) return;
    if (m_videoDisplay->parentWidget() == m_tinyVideo) {
        m_videoDisplay->setParent(centralWidget());
        m_videoDisplay->stackUnder(m_inCallBar);
    }
    m_tinyVideo->hide();
    m_tinyVideo->deleteLater();
    m_tinyVideo = nullptr;
    m_videoDisplay->setVisible(m_screen == ScreenInCall);
    resizeStuff();
}

void MainWindow::showSessionFailed() {
    if (!m_sessionFailed) m_sessionFailed = new DiagnosticsWindow(true, this);
    // Window-modal without a nested loop: the call view that asked may go
    // while the dialog is up.
    m_sessionFailed->open();
}

void MainWindow::sessionLocked() {
    if (!callView()) return;
    printf("Session locked during a call: local media off\n");
    if (CallViewInterface* view = m_inCallView.data()) {
        if (view->localAudio()) {
            view->suspendLocalMedia();
        } else if (view->localVideo()) {
            view->setLocalVideo(false);
        }
    }
    emit localMediaStopRequested();
}

QString MainWindow::callName() const {
    auto* core = dynamic_cast<ClientCore::Models::Call*>(callView());
    if (!core) return QString();
    const QString name = QString::fromStdString(core->getName()).trimmed();
    if (!name.isEmpty()) return name;
    // A call joined by a link has no name of its own until the conference
    // tells it; the link's lookup named it, or at least the link did.
    if (core == m_linkCall && !m_linkCallName.isEmpty()) return m_linkCallName;
    return tr("lan_main_window_unnamed_call");
}

QString MainWindow::callTitle() const {
    if (m_recovery.keepsCallInView() && !callView())
        return tr("lan_main_window_title_in_call").arg(m_interruptedName);
    if (!callView()) return tr("lan_main_window_title");
    return tr("lan_main_window_title_in_call").arg(callName());
}

void MainWindow::showCallTitle() {
    // The name an interrupted or ended call is shown with.
    if (callView()) m_interruptedName = callName();
    m_inCallBar->setCallInterrupted(m_recovery.keepsCallInView());
    setWindowTitle(callTitle());
    if (m_recovery.keepsCallInView()) {
        m_callLabel->setText(tr("lan_main_window_call_interrupted").arg(m_interruptedName));
        return;
    }
    m_callLabel->setText(callView() ? tr("lan_main_window_in_call").arg(callName()) : QString());
}

void MainWindow::callStateChanged(uint32_t state, uint32_t oldState) {
    (void)oldState;
    if (state == ClientCore::Models::CALL_STATE_IN_CALL ||
        state == ClientCore::Models::CALL_STATE_ON_HOLD) {
        m_inCallStateSeen = true;
        followRecovery(m_recovery.callInCall());
        return;
    }
    if (m_inCallStateSeen) {
        setCallView(nullptr);
        callDropped();
    }
    m_inCallStateSeen = false;
}

void MainWindow::callDestroyed() {
    const bool dropped = m_inCallStateSeen;
    setCallView(nullptr);
    if (dropped) {
        callDropped();
    } else {
        refreshDisplay();
    }
}

void MainWindow::callInfoChanged() {
    showCallTitle();
    followCallBoard();
}

void MainWindow::refreshDisplay() {
    if (m_screen != ScreenInCall) return;
    if (m_inCallView) showCallVideo();
    // The in-call view shows the call; without one there is nothing to
    // show, so the home screen comes back, unless a resource is viewed (it
    // offers no stream: the display is cleared).
    if (!callView() && m_resource) {
        clearVideoDisplay();
        return;
    }
    if (!callView() && !m_recovery.keepsCallInView()) setScreen(ScreenHome);
}

// ------------------------------------------------------------ resources

void MainWindow::clearVideoDisplay() {
    if (auto* display = qobject_cast<VideoDisplayWindow*>(m_videoDisplay)) display->clearDisplay();
}

void MainWindow::showResource(Models::Resource* resource) {
    if (!m_resource || m_resource->resource() != resource) {
        if (m_resource) {
            clearVideoDisplay();
            ResourceView* old = m_resource.data();
            disconnect(old, nullptr, this, nullptr);
            m_resource = nullptr;
            old->deleteLater();
        }
        if (!resource) {
            refreshDisplay();
            return;
        }
        m_resource = new ResourceView(resource);
        clearVideoDisplay();
        connect(m_resource.data(), &QObject::destroyed, this, &MainWindow::resourceDestroyed);
        connect(m_resource.data(), &ResourceView::resourceWentOffline, this,
                &MainWindow::resourceDestroyed);
    }
    if (m_screen == ScreenInCall) return;
    setScreen(ScreenInCall);
    bringToFront();
}

void MainWindow::stopViewingResource(Models::Resource* resource) {
    if (m_resource && m_resource->resource() == resource) showResource(nullptr);
}

void MainWindow::resourceDestroyed() {
    showResource(nullptr);
}

// ------------------------------------------------------------ bridge loss

void MainWindow::callBridgeLost() {
    followRecovery(m_recovery.bridgeLost());
}

void MainWindow::callBridgeBack() {
    followRecovery(m_recovery.bridgeBack());
}

void MainWindow::leavePressed() {
    // A guest still signing in for its link gives the link up.
    if (m_guestSignInPending && !callView()) {
        giveUpGuestSignIn();
        return;
    }
    m_recovery.userLeft();
    // An interrupted call has no call to leave: the view closes here.
    if (!callView()) {
        showCallTitle();
        refreshDisplay();
    }
}

void MainWindow::callDropped() {
    followRecovery(m_recovery.callDropped());
    // With nothing to do the view still lost its call.
    showCallTitle();
    refreshDisplay();
}

void MainWindow::followRecovery(ClientCore::Models::CallRecovery::ACTION action) {
    using R = ClientCore::Models::CallRecovery;
    switch (action) {
        case R::ACTION_SHOW_INTERRUPTED:
            printf("Call interrupted: the call bridge does not answer\n");
            break;
        case R::ACTION_REJOIN: {
            printf("Call bridge back: joining the call again\n");
            if (!m_rejoin) {
                followRecovery(m_recovery.rejoinFailed());
                return;
            }
            // A copy: the join made again stores a new way to rejoin.
            const std::function<void()> rejoin = m_rejoin;
            rejoin();
            break;
        }
        case R::ACTION_SHOW_REJOINED:
            printf("Call joined again\n");
            break;
        case R::ACTION_SHOW_ENDED:
            showCallEnded();
            break;
        case R::ACTION_NONE:
            return;
    }
    showCallTitle();
    refreshDisplay();
}

bool MainWindow::watchRejoin(Models::Call* joined) {
    auto* core = dynamic_cast<ClientCore::Models::Call*>(joined);
    if (!core) return false;
    switch (core->getState()) {
        case ClientCore::Models::CALL_STATE_INACTIVE:
        case ClientCore::Models::CALL_STATE_ACTIVE:
            // A call the models still hold by its conference joins again
            // by itself.
            core->activate();
            break;
        case ClientCore::Models::CALL_STATE_FAILED_TO_CREATE:
        case ClientCore::Models::CALL_STATE_ENDED:
            return false;
        default:
            break;
    }
    // A refused join leaves the call failed: the call ends with that reason.
    // Only the latest rejoin's call counts.
    m_linkCall = core;
    const void* watched = core;
    connect(joined, &Models::Call::signalStateChanged, this,
            [this, watched](uint32_t state, uint32_t) {
                if (watched != m_linkCall) return;
                if (state == ClientCore::Models::CALL_STATE_FAILED_TO_CREATE ||
                    state == ClientCore::Models::CALL_STATE_ENDED) {
                    followRecovery(m_recovery.rejoinFailed());
                }
            });
    return true;
}

void MainWindow::showCallEnded() {
    using R = ClientCore::Models::CallRecovery;
    const QString name =
        m_interruptedName.isEmpty() ? tr("lan_main_window_unnamed_call") : m_interruptedName;
    const QString text = m_recovery.endReason() == R::END_REASON_REJOIN_REFUSED
                             ? tr("lan_call_ended_rejoin_refused_body").arg(name)
                             : tr("lan_call_ended_by_service_body").arg(name);
    printf("Call ended: %s\n", m_recovery.endReason() == R::END_REASON_REJOIN_REFUSED
                                   ? "the call bridge refused the rejoin"
                                   : "the conference ended the call");
    bringToFront();
    auto* box = new TavrinDialogBox(tr("lan_call_ended_title"), text, QString(),
                                    tr("lan_dialog_ok"), 1, dialogOwner());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("callEndedMessage"));
    box->open();
}

void MainWindow::localSourcePresented(ClientCore::Models::LocalVideoSource* source) {
    // Every lost or ended session reports "no source"; only a start or an
    // end of sharing is worth the line.
    if (source || m_miniBar) printf("LOCAL SOURCE PRESENTED %p\n", static_cast<void*>(source));
    if (source) {
        if (!m_miniBar) {
            m_miniBar = new MiniBar(QGuiApplication::screens().indexOf(QWidget::screen()));
            m_miniBar->show();
            hide();
        }
        showTinyVideo();
        return;
    }
    if (m_miniBar) {
        m_miniBar->close();
        delete m_miniBar.data();
        systemTrayRestoreSelected();
    }
    releaseTinyVideo();
}

void MainWindow::annotatePressed() {
    printf("Annotate pressed\n");
}

void MainWindow::popOutPressed() {
    printf("Pop out pressed\n");
}

void MainWindow::showInviteCopiedNotification(QString title, QString content) {
    showBalloon(title, content, windowIcon(), 3000);
}

// ------------------------------------------------------------ tray host

void MainWindow::showBalloon(const QString& title, const QString& body, const QIcon& icon,
                             int durationMs) {
    QPointer<QSystemTrayIcon> tray = m_tray;
    m_balloonGate->call([tray, title, body, icon, durationMs] {
        if (!tray) return;
        const QRect at = tray->geometry();
        printf("Tray balloon up (system tray %s, icon %dx%d+%d+%d)\n",
               QSystemTrayIcon::isSystemTrayAvailable() ? "present" : "absent", at.width(),
               at.height(), at.x(), at.y());
        tray->showMessage(title, body, icon, durationMs);
    });
}

void MainWindow::playMessageSound() {
    playSound(SOUND_MESSAGE_RX);
}

bool MainWindow::homeScreenOnTop() {
    return isVisible() && !isMinimized() && isActiveWindow() && m_screen == ScreenHome;
}

bool MainWindow::homeScreenShowsContactMessage(void*, const QString&) {
    // The home screen's conversation view comes later; until then no tab
    // shows a message, so the balloon is the user's only sign of it.
    return false;
}

void MainWindow::offerHuddletMessageToHomeScreen(void*, const QString&) {}

bool MainWindow::miniBarOrGuest() {
    return m_links->guestSession();
}

void MainWindow::openContactConversation(void* contact) {
    bringToFront();
    if (m_screen != ScreenHome) setScreen(ScreenHome);
    emit conversationRequested(contact);
}

void MainWindow::openBoard(void* board) {
    bringToFront();
    emit boardRequested(board);
}

void MainWindow::lowTrafficToggled(bool checked) {
    Models::setLowTraffic(checked);
}

void MainWindow::dropNetworkChosen() {
    Xmpp::dropNetwork();
}

bool MainWindow::event(QEvent* event) {
    ClientCore::QtUi::receivedPostedEvent(event);
    if (event->type() == EventProcessRestarted::eventType()) {
        auto* restarted = static_cast<EventProcessRestarted*>(event);
        takeArguments(restarted->arguments());
        if (m_loginWidget) {
            m_loginWidget->show();
            m_loginWidget->raise();
            m_loginWidget->activateWindow();
        } else {
            bringToFront();
        }
        emit relaunched(restarted->arguments());
        // Prints the arguments (guest credentials left out), offers an
        // update, then opens the link.
        m_links->relaunched(restarted->arguments());
        return true;
    }
    if (event->type() == EventInterfacesChanged::eventType()) {
        emit interfacesChanged();  // a reconnecting object tries at once
        return true;
    }
    return QMainWindow::event(event);
}

}  // namespace Ui
}  // namespace Desko

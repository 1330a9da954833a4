/*
 * Builds the toolbars for the home screen, the call screen and the minimised call, all on a base
 * bar with a left, a middle and a right group and a mute button. Model changes arrive as signals
 * of the ModelEventHandler and update buttons, pictures and badges; presses leave as signals for
 * the owner of the bar. A toggle's press passes through the connection made in makeToggle to the
 * concrete bar's toolbarButtonPressed, which keeps one toggle checked at a time. In the call bar,
 * each badge refresh also emits leaveOptionsChanged, which renews the leave options and the share
 * panel.
 */
#include "clients/pc/ui/menu_bars.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

#include "client_core/models/call.h"
#include "client_core/models/message_board.h"
#include "client_core/models/resource.h"
#include "client_core/models/user_models.h"
#include "clients/pc/models/desko_models.h"
#include "clients/pc/models/model_event_handler.h"
#include "clients/pc/models/server_object_adapters.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/active_call_indicator.h"
#include "clients/pc/ui/call_view_interface.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/drop_down_menus.h"
#include "clients/pc/ui/main_window.h"

namespace Desko {
namespace Ui {

namespace {

// Null both before there are user models and when no call is active.
ClientCore::Models::ServerObject* activeCall() {
    ClientCore::Models::UserModels* models = Models::getUserModels();
    return models ? models->getActiveCall() : nullptr;
}

ClientCore::Models::ServerObject* activeEndpoint() {
    ClientCore::Models::UserModels* models = Models::getUserModels();
    return models ? models->getActiveEndpoint() : nullptr;
}

// The call of the main window's view, which is looked up apart from the models' active call;
// refreshLeave accepts either.
Models::Call* mainWindowCallView() {
    MainWindow* window = getMainWindow();
    return window ? window->callView() : nullptr;
}

// A bordered, not segmented button of a bar's middle group.
void makeFramed(ToolbarButton* button, int minimumWidth) {
    button->setMinimumWidth(minimumWidth);
    button->setBordered(true);
    button->setSegmented(false);
    button->updateStyle(true, true);
}

}  // namespace

// An outer button without text that holds two inner ones: the label, which leaves, and the arrow,
// which opens the options.
CallLeaveButton::CallLeaveButton(InCallMenuBar* bar)
    : ToolbarButton(QString(), QString(), TOOLBAR_BUTTON_PLAIN, false, true, bar) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    m_main = new ToolbarButton(tr("lan_leave_call_button_cancel"),
                               tr("lan_leave_call_button_cancel"), TOOLBAR_BUTTON_PLAIN, false,
                               true, this);
    m_main->setObjectName(QStringLiteral("noBorder"));
    connect(m_main, &ToolbarButton::clicked, this, &CallLeaveButton::endCallClicked);
    m_arrow = new ToolbarButton(QString(), tr("lan_leave_call_button_leave_options_tooltip"),
                                TOOLBAR_BUTTON_PLAIN, false, false, this);
    m_arrow->setSingleIcon(QIcon(QStringLiteral(":/action-call-arrow.png")));
    m_arrow->setIconSize(QSize(12, 12));
    m_arrow->setObjectName(QStringLiteral("endCallIcon"));
    m_menu = new MagicMenu(nullptr, m_arrow, this);
    m_menu->setObjectName(QStringLiteral("endCallMenu"));
    // Stays hidden until callChanged gets a leave dialog from the view.
    m_arrow->hide();
    // The arrow only opens the options: a press on it never leaves the call,
    // whatever order its press, the menu and its release come in.
    box->addStretch();
    box->addWidget(m_main);
    box->addStretch();
    box->addWidget(m_arrow);
    // The space beside the label belongs to the outer button, so a click there leaves the call as
    // well.
    connect(this, &ToolbarButton::clicked, this, &CallLeaveButton::endCallClicked);
}

// The outer button has no text to measure, so the size comes from the layout of the inner buttons
// and is never below the base button's own hint.
QSize CallLeaveButton::sizeHint() const {
    return layout()->sizeHint().expandedTo(ToolbarButton::sizeHint());
}

bool CallLeaveButton::isMenuVisible() const {
    return m_menu->isVisible();
}

// Decides between "leave" and "cancel". An established call reads "leave" if it belongs to a
// huddlet or its outgoing side is connected; a call in progress with neither gives false.
bool CallLeaveButton::readsLeave(uint32_t callState, uint32_t outgoingState, bool huddletCall) {
    return callState == ClientCore::Models::CALL_STATE_IN_CALL &&
           (huddletCall || outgoingState == ClientCore::Models::OUTGOING_CALL_STATE_CONNECTED);
}

MainWindow* CallLeaveButton::mainWindow() const {
    return mainWindowOf(this);
}

// Asks the shown call view for its leave dialog and fits the arrow to the answer: no view or no
// dialog means no menu and no arrow. The view also reports whether leaving ends the call, which
// changes only the tooltip. Without a view the last tooltip stays.
void CallLeaveButton::callChanged() {
    MainWindow* main = mainWindow();
    CallViewInterface* view = main ? main->inCallView() : nullptr;
    MagicMenuWidget* dialog = nullptr;
    if (view) {
        bool endsCall = false;
        dialog = view->createLeaveDialog(&endsCall);
        m_main->setToolTip(endsCall ? tr("lan_leave_call_button_tooltip_end")
                                    : tr("lan_leave_call_button_tooltip_leave"));
    }
    m_menu->setContent(dialog);
    m_arrow->setMenu(dialog ? m_menu : nullptr);
    m_arrow->setVisible(dialog != nullptr);
}

// Without a call the text goes back to "cancel". Once it reads "leave" it is not turned back while
// the call lasts, since a false result leaves the text alone.
void CallLeaveButton::updateLeaveButtonText() {
    MainWindow* main = mainWindow();
    auto* call = dynamic_cast<ClientCore::Models::Call*>(main ? main->callView() : nullptr);
    if (!call) {
        m_main->setText(tr("lan_leave_call_button_cancel"));
        return;
    }
    ClientCore::Models::UserModels* user = Models::getUserModels();
    if (!user) return;
    bool leave = false;
    {
        // The lock covers the three reads, so they describe one moment of the call; the text is
        // set after it is released.
        ClientCore::Models::TreeLock tree(*user);
        leave = readsLeave(call->getState(), call->getOutgoingState(),
                           call->getHuddlet() != nullptr);
    }
    if (leave)
        m_main->setText(tr("lan_leave_call_button_leave"));
}

// The outer groups share the spare width equally and the middle takes none, which keeps the middle
// group centred while both sides have room. The left group ends in a stretch and the right one
// begins with one, so their buttons sit at the window's edges.
MenuBar::MenuBar(bool middleWithoutSpacing, QWidget* parent) : SolidBackgroundWidget(parent) {
    setObjectName(QStringLiteral("menu"));
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    outer->setSpacing(0);
    m_left = new QHBoxLayout;
    m_left->setSpacing(0);
    m_left->addStretch();
    m_middle = new QHBoxLayout;
    if (middleWithoutSpacing) m_middle->setSpacing(0);
    m_right = new QHBoxLayout;
    m_right->setContentsMargins(0, 0, 0, 0);
    m_right->setSpacing(0);
    m_right->addStretch();
    outer->addLayout(m_left, 1);
    outer->addLayout(m_middle, 0);
    outer->addLayout(m_right, 1);

    // The bars place the mute button themselves.
    m_mute = new ToolbarButton(QStringLiteral(":/call-controls-mute"), tr("lan_microphone_mute"),
                               TOOLBAR_BUTTON_PLAIN, false, false, this);
    // The signal connected below reports only changes, so the present state is fetched here. This
    // needs m_mute to exist already.
    audioMuteChanged(Models::getAudioMuteState());
    remoteMuteChanged();
    connect(m_mute, &ToolbarButton::clicked, this, &MenuBar::muteAudioClicked);
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalAudioMuteChanged,
            this, &MenuBar::audioMuteChanged);
}

bool MenuBar::canSetAudioMute() {
    // The user models keep the microphone mute state but offer no operation
    // to change it yet; the button follows the state and stays disabled.
    return false;
}

// States other than muted and not muted leave the button as it is. The active look means muted,
// and the tooltip names what a press would do.
void MenuBar::audioMuteChanged(ClientCore::Models::MUTE_STATE muted) {
    if (muted != ClientCore::Models::MUTE_STATE_NOT_MUTED &&
        muted != ClientCore::Models::MUTE_STATE_MUTED) {
        return;
    }
    const bool on = muted == ClientCore::Models::MUTE_STATE_MUTED;
    m_mute->setEnabled(canSetAudioMute());
    m_mute->setActive(on);
    m_mute->setToolTip(on ? tr("lan_microphone_unmute") : tr("lan_microphone_mute"));
}

void MenuBar::remoteMuteChanged() {
    showRemoteMute(mainWindowCallView());
}

// A null call leaves the badge and the tooltip as they were. The mute is read from the core call
// behind the adapter, and a call without one counts as not muted.
void MenuBar::showRemoteMute(Models::Call* call) {
    if (!call) return;
    auto* core = dynamic_cast<ClientCore::Models::Call*>(call);
    if (core && core->isAudioRxMuted()) {
        m_mute->setBadge(-1);
        m_mute->setToolTip(core->canAudioMuteSelf() ? tr("lan_microphone_system_access")
                                                    : tr("lan_microphone_system_no_access"));
    } else {
        m_mute->clearBadge();
    }
}

// Remembers whether the screen is shared, which showEndpoint and the call bar's
// activeEndpointChanged read later. The mute button shows only in microphone mode with no endpoint
// connected.
void MenuBar::participationModeChanged(int mode, bool, bool) {
    m_presenting = mode == Models::PARTICIPATION_MODE_SCREEN;
    m_mute->setVisible(!activeEndpoint() && mode == Models::PARTICIPATION_MODE_MICROPHONE);
}

void MenuBar::muteAudioClicked(bool) {
    // Reached only once the models can set the mute (the button is enabled
    // then); see canSetAudioMute.
}

// The kind given here comes back as the number in buttonClicked, so one toolbarButtonPressed per
// bar can tell its toggles apart.
ToolbarButton* MenuBar::makeToggle(const QString& imageBase, const QString& toolTip,
                                   TOOLBAR_BUTTON kind) {
    auto* button = new ToolbarButton(imageBase, toolTip, kind, true, false, this);
    button->setMinimumWidth(44);  // room for the badge beside the picture
    button->setBordered(false);
    button->updateStyle(true, true);
    connect(button, &ToolbarButton::buttonClicked, this,
            [this](int which, bool checked) { toolbarButtonPressed(which, checked); });
    return button;
}

// Chooses the picture in a fixed order: a resource shows as a video system if it has screens and
// as a phone if it has none. Without a resource it is the presenting computer during a shared
// call, else the plain computer.
void MenuBar::showEndpoint(ToolbarButton* button, ClientCore::Models::ServerObject* endpoint) {
    auto* resource = dynamic_cast<ClientCore::Models::Resource*>(endpoint);
    // Lit only while the endpoint is connected; a resource that is not connected still gets its
    // own picture.
    button->setActive(resource && resource->isConnected());
    if (resource) {
        char uri[256];
        uint32_t screens = 0;
        {
            // Holds the tree of the resource's own user models during the read. Only the number of
            // screens is used afterwards.
            ClientCore::Models::TreeLock tree(*resource->getUserModels());
            resource->getUri(uri, sizeof uri, &screens);
        }
        button->setImageBase(screens ? QStringLiteral(":/devices-video-system")
                                     : QStringLiteral(":/devices-phone"));
    } else if (m_presenting && activeCall()) {
        button->setImageBase(QStringLiteral(":/devices-computer-presentation"));
    } else {
        button->setImageBase(QStringLiteral(":/devices-computer"));
    }
}

// Adds nothing outside debug mode, and m_debugMenu is then left unset here.
void MenuBar::addDebugButton() {
    if (!isDebug()) return;
    auto* debug = new QToolButton(this);
    debug->setObjectName(QStringLiteral("debugButton"));
    debug->setText(QStringLiteral("&Debug "));
    debug->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(debug);
    menu->addAction(QStringLiteral("&Network debug"), this, &MenuBar::networkDebugSelected);
    menu->addAction(QStringLiteral("&Media sessions"), this, &MenuBar::mediaSessionsSelected);
    menu->addAction(QStringLiteral("&Jingle sessions"), this, &MenuBar::jingleSessionsSelected);
    menu->addAction(QStringLiteral("Models"), this, &MenuBar::modelsSelected);
    menu->addAction(QStringLiteral("&Dump diagnostic information"), this,
                    &MenuBar::dumpDiagnosticsSelected);
    QAction* low = menu->addAction(QStringLiteral("Low &Traffic"));
    low->setCheckable(true);
    connect(low, &QAction::toggled, this, &MenuBar::lowTrafficToggled);
    menu->addAction(QStringLiteral("Send display size hint"), this,
                    &MenuBar::resizeDisplaySelected);
    QMenu* state = menu->addMenu(QStringLiteral("Media state"));
    const char* states[] = {"Running", "Idle", "Sleep"};
    // Each action captures its own index, so mediaStateChosen carries 0 for Running, 1 for Idle
    // and 2 for Sleep.
    for (int i = 0; i < 3; ++i)
        state->addAction(QLatin1String(states[i]), this, [this, i] { emit mediaStateChosen(i); });
    menu->addAction(QStringLiteral("Drop Network"), this, &MenuBar::dropNetworkSelected);
    menu->addAction(QStringLiteral("Send MF Debug"), this, &MenuBar::mediaDebugSelected);
    QAction* display = menu->addAction(QStringLiteral("Display &Debug"));
    display->setCheckable(true);
    connect(display, &QAction::toggled, this, &MenuBar::displayDebugToggled);
    debug->setMenu(menu);
    m_debugMenu = menu;
    // The last item of the left group is its stretch, and inserting before it keeps the buttons at
    // the left edge. With one button present the count is 2, so the new one goes to index 1, right
    // after it.
    m_left->insertWidget(m_left->count() - 1, debug);
}

HomeScreenMenuBar::HomeScreenMenuBar(QWidget* parent) : MenuBar(true, parent) {
    // The order must follow the HOME_TAB constants, which index m_tabs and travel in
    // homeScreenTabChosen.
    const char* tabTexts[] = {"lan_toolbar_new_call", "lan_toolbar_tab_calls",
                              "lan_toolbar_tab_contacts", "lan_toolbar_tab_huddlets"};
    for (int i = 0; i < 4; ++i) {
        m_tabs[i] = new ToolbarButton(tr(tabTexts[i]), QString(), TOOLBAR_BUTTON_HOME_TAB, true,
                                      true, this);
        m_tabs[i]->setSegmented(true);
        connect(m_tabs[i], &ToolbarButton::clicked, this, [this, i] { chooseTab(i); });
    }
    m_tabs[HOME_TAB_NEW_CALL]->setToolTip(tr("lan_toolbar_new_call_tooltip"));
    m_tabs[HOME_TAB_NEW_CALL]->updateStyle(true, true);
    m_left->insertWidget(m_left->count() - 1, m_tabs[HOME_TAB_NEW_CALL]);
    addDebugButton();
    // The three tabs form one joined group: the two style flags are true for its first and its
    // last member respectively, and the middle tab gets neither.
    for (int i = HOME_TAB_CALLS; i <= HOME_TAB_HUDDLETS; ++i) {
        m_tabs[i]->setMinimumWidth(112);
        m_tabs[i]->updateStyle(i == HOME_TAB_CALLS, i == HOME_TAB_HUDDLETS);
        m_middle->addWidget(m_tabs[i]);
    }
    // The base bar makes the mute button for all bars; the home screen does not place it.
    m_mute->hide();
    m_connectDevice =
        makeToggle(QStringLiteral(":/devices-computer"), tr("lan_toolbar_audio_video_tooltip"),
                   TOOLBAR_BUTTON_CONNECT_DEVICE);
    m_settings = makeToggle(QStringLiteral(":/topbar-settings"), tr("lan_toolbar_settings_tooltip"),
                            TOOLBAR_BUTTON_USER_MENU);
    for (ToolbarButton* button : {m_connectDevice, m_settings}) m_right->addWidget(button);
    m_activeCall = new ActiveCallIndicator(this);
    m_activeCall->hide();
    m_right->addWidget(m_activeCall);
    Models::ModelEventHandler* models = Models::getModelEventHandler();
    connect(models, &Models::ModelEventHandler::signalActiveCallChanged, this,
            &HomeScreenMenuBar::activeCallChanged);
    connect(models, &Models::ModelEventHandler::signalActiveEndpointChanged, this,
            &HomeScreenMenuBar::activeEndpointChanged);
    connect(models, &Models::ModelEventHandler::signalUserProfileReceived, this,
            &HomeScreenMenuBar::userProfileReceived);
    // Without the cannon the new call tab is never disabled by a lost connection.
    if (UiEventCannon* cannon = UiEventCannon::instance()) {
        connect(cannon, &UiEventCannon::xmppConnected, this, [this] { setXmppConnected(true); });
        connect(cannon, &UiEventCannon::xmppDisconnected, this,
                [this] { setXmppConnected(false); });
    }
    // Checks the first tab. The signal goes out during construction, so an owner that connects
    // afterwards does not hear of it.
    chooseTab(HOME_TAB_NEW_CALL);
}

// Sets all four tabs because a click toggles a checkable button: pressing the chosen tab again
// would otherwise leave none checked. The signal is emitted even when the tab has not changed.
void HomeScreenMenuBar::chooseTab(int tab) {
    for (int i = 0; i < 4; ++i) m_tabs[i]->setChecked(i == tab);
    emit homeScreenTabChosen(tab);
}

void HomeScreenMenuBar::reset() {
    chooseTab(HOME_TAB_NEW_CALL);
    // A click rather than setChecked(false), since only a click runs the normal press path that
    // tells listeners to close the menu.
    if (m_settings->isChecked()) m_settings->click();
}

void HomeScreenMenuBar::activityBadgeValueChanged(int value) {
    if (value)
        m_tabs[HOME_TAB_CALLS]->setBadge(value);
    else
        m_tabs[HOME_TAB_CALLS]->clearBadge();
}

void HomeScreenMenuBar::userProfileReceived() {
    VnManagementClientMessages::UserProfile profile{};
    // The profile starts zeroed and is read only if the permissions could be fetched, so a failure
    // counts as not allowed to create calls.
    setCanCreateCall(Models::getUserPermissions(&profile) && profile.canCreateCall);
}

// Only the wording changes between creating and joining; the tab and its number stay the same.
void HomeScreenMenuBar::setCanCreateCall(bool create) {
    ToolbarButton* button = m_tabs[HOME_TAB_NEW_CALL];
    button->setText(create ? tr("lan_toolbar_new_call") : tr("lan_toolbar_join_call"));
    button->setToolTip(create ? tr("lan_toolbar_new_call_tooltip")
                              : tr("lan_toolbar_join_call_tooltip"));
}

void HomeScreenMenuBar::activeEndpointChanged(ClientCore::Models::ServerObject* endpoint, bool) {
    showEndpoint(m_connectDevice, endpoint);
}

void HomeScreenMenuBar::activeCallChanged(ClientCore::Models::ServerObject* call,
                                          bool setLocally) {
    m_activeCall->setCall(Models::callAdapter(call), setLocally);
}

void HomeScreenMenuBar::connectDeviceAnyOptionsAvailable(bool optionsAvailable) {
    m_connectDevice->setEnabled(optionsAvailable);
}

void HomeScreenMenuBar::setXmppConnected(bool connected) {
    m_tabs[HOME_TAB_NEW_CALL]->setEnabled(connected);
}

// The two panels exclude each other. The other toggle is unchecked without a signal of its own, so
// the receiver has to close that panel when it hears of this press.
void HomeScreenMenuBar::toolbarButtonPressed(int kind, bool checked) {
    if (kind == TOOLBAR_BUTTON_CONNECT_DEVICE) {
        m_connectDevice->setChecked(checked);
        m_settings->setChecked(false);
        emit connectDevicePressed(checked);
    } else if (kind == TOOLBAR_BUTTON_USER_MENU) {
        m_connectDevice->setChecked(false);
        m_settings->setChecked(checked);
        emit userMenuPressed(checked);
    }
}

InCallMenuBar::InCallMenuBar(QWidget* parent) : MenuBar(false, parent) {
    m_back = new BackButton(tr("lan_toolbar_back"), this);
    connect(m_back, &ToolbarButton::clicked, this, &InCallMenuBar::backPressed);
    m_left->insertWidget(m_left->count() - 1, m_back);
    addDebugButton();
    m_middle->setSpacing(6);
    makeFramed(m_mute, 56);
    m_middle->addWidget(m_mute);
    m_fullscreen =
        new ToolbarButton(QStringLiteral(":/call-controls-fullscreen"),
                          tr("lan_toolbar_fullscreen"), TOOLBAR_BUTTON_PLAIN, true, false, this);
    makeFramed(m_fullscreen, 56);
    connect(m_fullscreen, &ToolbarButton::clicked, this, &InCallMenuBar::fullscreenPressed);
    m_middle->addWidget(m_fullscreen);
    // Gives the button its first tooltip and unchecked state.
    setFullscreen(false);
    // The share button opens the shown call view's share panel; without
    // one it stays disabled.
    m_share = new ToolbarButton(tr("lan_toolbar_share_app_or_desktop"),
                                tr("lan_toolbar_share_app_or_desktop_tooltip"),
                                TOOLBAR_BUTTON_PLAIN, true, true, this);
    makeFramed(m_share, 104);
    m_share->setObjectName(QStringLiteral("greyToolbarButton"));
    // Stays disabled until refreshSharePanel gets a panel from the call view.
    m_share->setEnabled(false);
    m_share->setPopupMode(QToolButton::InstantPopup);
    m_middle->addWidget(m_share);
    m_shareMenu = new MagicMenu(nullptr, m_share, this);
    m_shareMenu->setObjectName(QStringLiteral("shareMenu"));
    // The checked look follows the menu, so it also goes away when the menu is closed by a click
    // elsewhere.
    connect(m_shareMenu, &QMenu::aboutToShow, m_share, [this]() { m_share->setChecked(true); });
    connect(m_shareMenu, &QMenu::aboutToHide, m_share, [this]() { m_share->setChecked(false); });
    // refreshSharePanel reaches the main window through m_leave, so this signal must not be
    // emitted before m_leave is made below.
    connect(this, &InCallMenuBar::leaveOptionsChanged, this, &InCallMenuBar::refreshSharePanel);
    m_leave = new CallLeaveButton(this);
    m_leave->setMinimumWidth(104);
    m_leave->setObjectName(QStringLiteral("redToolbarButton"));
    connect(m_leave, &CallLeaveButton::endCallClicked, this, &InCallMenuBar::endCallClicked);
    // The bar's signal of the same name only passes the request on to the button's slot.
    connect(this, &InCallMenuBar::updateLeaveButtonText, m_leave,
            &CallLeaveButton::updateLeaveButtonText);
    connect(this, &InCallMenuBar::leaveOptionsChanged, m_leave, &CallLeaveButton::callChanged);
    m_middle->addWidget(m_leave);
    const char* images[] = {":/topbar-participants", ":/topbar-chat", ":/devices-computer",
                            ":/topbar-settings", ":/topbar-more"};
    const char* tips[] = {"lan_toolbar_participant_list_tooltip", "lan_toolbar_chat_tooltip",
                          "lan_toolbar_audio_video_tooltip", "lan_toolbar_settings_tooltip",
                          "lan_toolbar_more_settings_tooltip"};
    // Pictures and tooltips must stay in the order of the TOOLBAR_BUTTON values from PARTICIPANTS
    // on, because the index added here is subtracted again in toolbarButtonPressed.
    for (int i = 0; i < 5; ++i) {
        m_toggles[i] = makeToggle(QLatin1String(images[i]), tr(tips[i]),
                                  static_cast<TOOLBAR_BUTTON>(TOOLBAR_BUTTON_PARTICIPANTS + i));
        m_right->addWidget(m_toggles[i]);
    }
    // Hidden until refreshMessageBoardAvailable finds a board with a wall.
    toggle(TOOLBAR_BUTTON_CHAT)->hide();
    Models::ModelEventHandler* models = Models::getModelEventHandler();
    connect(models, &Models::ModelEventHandler::signalActiveEndpointChanged, this,
            &InCallMenuBar::activeEndpointChanged);
    connect(models, &Models::ModelEventHandler::signalActiveCallChanged, this,
            &InCallMenuBar::activeCallChanged);
    // Picks up a call that was active before the bar was made. It is passed as not set locally, so
    // the absence of a call does not clear the bar.
    activeCallChanged(activeCall(), false);
}

// setChecked emits no click, so showing the state here does not ask for fullscreen again.
void InCallMenuBar::setFullscreen(bool on) {
    m_fullscreen->setToolTip(on ? tr("lan_toolbar_exit_fullscreen") : tr("lan_toolbar_fullscreen"));
    m_fullscreen->setChecked(on);
}

// Remembers the state because a share panel can arrive while the buttons are disabled;
// refreshSharePanel then leaves the share button off.
void InCallMenuBar::setButtonsDisabled(bool disabled) {
    for (ToolbarButton* button : m_toggles) button->setEnabled(!disabled);
    m_buttonsDisabled = disabled;
    m_share->setEnabled(!disabled && m_shareMenu->content());
}

bool InCallMenuBar::isMenuOpen() const {
    return m_leave->isMenuVisible() || m_shareMenu->isVisible();
}

// Runs on each leaveOptionsChanged, and so after each badge change. A panel is built only when the
// call view is a different one.
void InCallMenuBar::refreshSharePanel() {
    MainWindow* main = m_leave->mainWindow();
    CallViewInterface* view = main ? main->inCallView() : nullptr;
    // Keeps the panel of an unchanged view, which may be open at this moment. A missing view never
    // counts as unchanged, so the menu is emptied when the view is gone.
    if (view && m_shareView.data() == view) return;
    m_shareView = view;
    MagicMenuWidget* panel = view ? view->createSharePanel() : nullptr;
    m_shareMenu->setContent(panel);
    m_share->setMenu(panel ? m_shareMenu : nullptr);
    m_share->setEnabled(panel && !m_buttonsDisabled);
}

void InCallMenuBar::hideEvent(QHideEvent* event) {
    // The menu is a popup window of its own and would stay on the screen after the bar is hidden.
    m_shareMenu->hide();
    MenuBar::hideEvent(event);
}

// setChecked emits no click, so the signal is sent by hand, also when the button was checked
// already.
void InCallMenuBar::openControlCentre() {
    ToolbarButton* more = toggle(TOOLBAR_BUTTON_CONTROL_CENTRE);
    if (!more->isChecked()) more->setChecked(true);
    emit controlCentrePressed(true);
}

// Opening the control centre unchecks the toggles that come before it, without emitting their
// signals; closing it leaves them alone.
void InCallMenuBar::controlCentreClicked(bool checked) {
    if (checked) {
        for (int kind = TOOLBAR_BUTTON_PARTICIPANTS; kind < TOOLBAR_BUTTON_CONTROL_CENTRE; ++kind)
            toggle(kind)->setChecked(false);
    }
    emit controlCentrePressed(checked);
}

// Moves the unread count from the old board to the new one. Old connections go first, or messages
// of the former board would still be counted here; a null board just clears the count.
void InCallMenuBar::setMessageBoard(Models::MessageBoard* board) {
    if (m_board) disconnect(m_board, nullptr, this, nullptr);
    m_board = board;
    if (board) {
        using Board = Models::MessageBoard;
        // The board reports messages through four overloads of one signal. All four connections
        // keep only the seen flag, which is all the badge needs.
        connect(board, qOverload<int64_t, bool, Models::Contact*, QString>(&Board::signalMessage),
                this,
                [this](int64_t, bool seen, Models::Contact*, QString) { messageReceived(seen); });
        connect(board, qOverload<int64_t, bool, QString, QString>(&Board::signalMessage), this,
                [this](int64_t, bool seen, QString, QString) { messageReceived(seen); });
        connect(board,
                qOverload<const vn_guid*, uint64_t, int64_t, bool, Models::Contact*, QString>(
                    &Board::signalMessage),
                this,
                [this](const vn_guid*, uint64_t, int64_t, bool seen, Models::Contact*, QString) {
                    messageReceived(seen);
                });
        connect(board,
                qOverload<const vn_guid*, uint64_t, int64_t, bool, QString, QString>(
                    &Board::signalMessage),
                this, [this](const vn_guid*, uint64_t, int64_t, bool seen, QString, QString) {
                    messageReceived(seen);
                });
        connect(board, &Board::signalMessageRangeDeleted, this, &InCallMenuBar::messagesDeleted);
        connect(board, &Board::signalLastReadChanged, this, &InCallMenuBar::lastReadChanged);
        // Counts what was unread before the bar was connected; the signals tell only of later
        // messages.
        lastReadChanged();
    } else {
        setUnreadCount(0);
    }
    refreshMessageBoardAvailable();
}

// Recounts from the board instead of adjusting the old count, which corrects any drift from
// messageReceived. A missing board counts as none unread.
void InCallMenuBar::lastReadChanged() {
    struct Unseen : ClientCore::Models::MessageBoard::Enumerator {
        int count = 0;
        void visit(const ClientCore::Models::MessageBoard::Node* node) override {
            using Node = ClientCore::Models::MessageBoard::Node;
            // Nodes of other kinds are passed over: an unseen message, a seen message and an
            // unseen node of another kind give a count of 1.
            count += node->kind == Node::KIND_MESSAGE && !node->seen ? 1 : 0;
        }
    } unseen;
    if (auto* core = dynamic_cast<ClientCore::Models::MessageBoard*>(m_board.data()))
        core->enumerateMessagesNewestFirst(&unseen);
    setUnreadCount(unseen.count);
}

// A message that arrives while the chat is open does not raise the count, since its toggle is
// checked.
void InCallMenuBar::messageReceived(bool seen) {
    if (seen || toggle(TOOLBAR_BUTTON_CHAT)->isChecked()) return;
    setUnreadCount(m_unreadCount + 1);
}

void InCallMenuBar::messagesDeleted() {
    setUnreadCount(0);
}

// The wall may become known only after the board is set, so this also runs when the call's
// information or state changes.
void InCallMenuBar::refreshMessageBoardAvailable() {
    auto* core = dynamic_cast<ClientCore::Models::MessageBoard*>(m_board.data());
    toggle(TOOLBAR_BUTTON_CHAT)->setVisible(core && core->hasWall());
}

// Changes to the count go through here, so the chat badge and the difference shown on the back
// button are refreshed together.
void InCallMenuBar::setUnreadCount(int count) {
    m_unreadCount = count;
    refreshBadges();
}

void InCallMenuBar::activityBadgeValueChanged(int value) {
    m_activityBadgeValue = value;
    refreshBadges();
}

void InCallMenuBar::participantsNumberChanged(int count) {
    m_participantCount = count;
    refreshBadges();
}

// Redraws all three badges from the stored counts. With an activity value of 5 and 2 unread here,
// the back button shows 3; when both are equal its badge is cleared.
void InCallMenuBar::refreshBadges() {
    // Activity elsewhere: what the home screen counts beyond this call's board.
    if (m_activityBadgeValue != m_unreadCount)
        m_back->setBadge(m_activityBadgeValue - m_unreadCount);
    else
        m_back->clearBadge();
    ToolbarButton* chat = toggle(TOOLBAR_BUTTON_CHAT);
    if (m_unreadCount)
        chat->setBadge(m_unreadCount);
    else
        chat->clearBadge();
    ToolbarButton* participants = toggle(TOOLBAR_BUTTON_PARTICIPANTS);
    if (m_participantCount > 0)
        participants->setBadge(m_participantCount);
    else
        participants->clearBadge();
    // Makes the leave button ask the view for its dialog again and the share button check for a
    // new view.
    emit leaveOptionsChanged();
}

// Tells listeners first and looks the call up only afterwards, so a view they have already closed
// is not asked to leave. The way back is taken in any case, even when there is no call.
void InCallMenuBar::endCallClicked() {
    emit leavePressed();
    if (auto* call = dynamic_cast<ClientCore::Models::Call*>(mainWindowCallView())) call->leave();
    emit backPressed();
}

void InCallMenuBar::refreshLeave() {
    // Something to leave: the main window's call view or the models' call.
    m_leave->setEnabled(m_hasCall || mainWindowCallView() || m_callInterrupted);
}

// An interrupted call may have neither a model nor a view, and this flag keeps the leave button
// usable for it.
void InCallMenuBar::setCallInterrupted(bool interrupted) {
    m_callInterrupted = interrupted;
    refreshLeave();
}

// Moves the bar to another call, or to none: drops the former call's connections, follows the new
// adapter and then refreshes what depends on the call.
void InCallMenuBar::activeCallChanged(ClientCore::Models::ServerObject* call, bool setLocally) {
    m_hasCall = call != nullptr;
    // Ends only the connections from the old call to this bar, so later changes of that call
    // cannot alter it.
    if (m_call) disconnect(m_call, nullptr, this, nullptr);
    m_call = call ? Models::callAdapter(call) : nullptr;
    if (m_call) {
        // The conference's receive mute and the board's wall come with the
        // call's information.
        connect(m_call, &Models::Call::signalInfoChanged, this, [this] {
            remoteMuteChanged();
            refreshMessageBoardAvailable();
        });
        connect(m_call, &Models::Call::signalStateChanged, this,
                &InCallMenuBar::refreshMessageBoardAvailable);
    }
    // Only an end set locally hides the mute button and unchecks the toggles; otherwise they stay
    // as they are when the call goes.
    if (!call && setLocally) {
        m_mute->hide();
        for (ToolbarButton* button : m_toggles) button->setChecked(false);
    }
    refreshLeave();
    remoteMuteChanged();
}

// An endpoint brings its own microphone, so the mute button is shown only without one, and not
// while the screen is shared.
void InCallMenuBar::activeEndpointChanged(ClientCore::Models::ServerObject* endpoint, bool) {
    m_mute->setVisible(!endpoint && !m_presenting);
    showEndpoint(toggle(TOOLBAR_BUTTON_CONNECT_DEVICE), endpoint);
}

void InCallMenuBar::toolbarButtonPressed(int kind, bool checked) {
    // The kind becomes an index into m_toggles, so values outside the five toggles must stop here.
    if (kind < TOOLBAR_BUTTON_PARTICIPANTS || kind > TOOLBAR_BUTTON_CONTROL_CENTRE) return;
    for (int i = 0; i < 5; ++i) {
        // The pressed toggle takes the new state and the other four are cleared. For the kind two
        // above PARTICIPANTS, that is index 2.
        m_toggles[i]->setChecked(i == kind - TOOLBAR_BUTTON_PARTICIPANTS ? checked : false);
    }
    // Only the pressed toggle is reported; those cleared above send nothing, so the receiver
    // switches panels by this one signal.
    switch (kind) {
        case TOOLBAR_BUTTON_PARTICIPANTS:
            emit participantsButtonPressed(checked);
            break;
        case TOOLBAR_BUTTON_CHAT:
            emit messageBoardButtonPressed(checked);
            break;
        case TOOLBAR_BUTTON_CONNECT_DEVICE:
            emit connectDevicePressed(checked);
            break;
        case TOOLBAR_BUTTON_USER_MENU:
            emit userMenuPressed(checked);
            break;
        default:
            emit controlCentrePressed(checked);
            break;
    }
}

static CallViewInterface* mainWindowInCallView() {
    MainWindow* window = getMainWindow();
    return window ? window->inCallView() : nullptr;
}

// Takes the call view shown in the main window; with none, the bar is built without a layout
// button.
MinimisedMenuBar::MinimisedMenuBar(QWidget* parent)
    : MinimisedMenuBar(mainWindowInCallView(), parent) {}

MinimisedMenuBar::MinimisedMenuBar(CallViewInterface* view, QWidget* parent)
    : MenuBar(false, parent) {
    makeFramed(m_mute, 48);
    m_left->insertWidget(m_left->count() - 1, m_mute);
    m_mute->setVisible(!activeEndpoint());
    m_shareStop = new ToolbarButton(tr("lan_share_item_stop"), QString(), TOOLBAR_BUTTON_PLAIN,
                                    false, true, this);
    m_shareStop->setObjectName(QStringLiteral("redToolbarButton"));
    m_shareStop->setMinimumWidth(104);
    connect(m_shareStop, &ToolbarButton::clicked, this, &MinimisedMenuBar::sharePressed);
    m_middle->addWidget(m_shareStop);
    if (view) {
        // The call view's own layout picker, compact, in the drop-down.
        m_layout = new ToolbarButton(QStringLiteral(":/topbar-layout"), tr("lan_in_call_layouts"),
                                     TOOLBAR_BUTTON_PLAIN, false, false, this);
        m_layout->setIconSize(QSize(34, 24));
        makeFramed(m_layout, 48);
        m_layout->setPopupMode(QToolButton::InstantPopup);
        m_layoutMenu = new SlightlyDroopyMenu(m_layout);
        m_layoutMenu->setObjectName(QStringLiteral("layoutPickerMenu"));
        // A view may offer no picker, and the menu then stays empty.
        if (QWidget* picker = view->createLayoutPicker(true, m_layoutMenu)) {
            auto* action = new QWidgetAction(m_layoutMenu);
            // The action takes ownership of the picker and is itself a child of the menu, so all
            // three go together.
            action->setDefaultWidget(picker);
            m_layoutMenu->addAction(action);
            // A pick closes the menu (the picker says so in the mini bar).
            if (picker->metaObject()->indexOfSignal("closeWidget()") >= 0)
                connect(picker, SIGNAL(closeWidget()), m_layoutMenu, SLOT(hide()));
        }
        m_layout->setMenu(m_layoutMenu);
        connect(m_layoutMenu, &QMenu::aboutToHide, this, &MinimisedMenuBar::menuHidden);
        m_right->addWidget(m_layout);
        connect(view, &CallViewInterface::localParticipationChanged, this,
                [this](uint32_t mode, bool video, bool audio) {
                    participationModeChanged(static_cast<int>(mode), video, audio);
                });
        // The view goes with its call: nothing is left to lay out.
        connect(view, &QObject::destroyed, this, [this] {
            m_layoutMenu->hide();
            m_layout->hide();
            m_viewGone = true;
        });
        // The signal reports only later changes, so the present mode is read here.
        m_mode = static_cast<int>(view->participationMode());
    }
    connect(Models::getModelEventHandler(), &Models::ModelEventHandler::signalActiveEndpointChanged,
            this, &MinimisedMenuBar::activeEndpointChanged);
    // Comes last because it needs the layout button and the mode; it settles the visibility of
    // both the mute and the layout button.
    participationModeChanged(m_mode, false, false);
}

// There is no menu when the bar was built without a view.
bool MinimisedMenuBar::isMenuVisible() const {
    return m_layoutMenu && m_layoutMenu->isVisible();
}

// Keeps the mode for activeEndpointChanged and lets the base set the mute button. With an endpoint
// the layout button needs an active call; without one it needs microphone mode.
void MinimisedMenuBar::participationModeChanged(int mode, bool mainVideo, bool mainAudio) {
    m_mode = mode;
    MenuBar::participationModeChanged(mode, mainVideo, mainAudio);
    if (m_layout && !m_viewGone) {
        m_layout->setVisible(activeEndpoint() ? activeCall() != nullptr
                                              : mode == Models::PARTICIPATION_MODE_MICROPHONE);
    }
}

// Repeats the last mode, since the rules of visibility ask for the endpoint themselves. The two
// false flags have no effect, as the base ignores them.
void MinimisedMenuBar::activeEndpointChanged(ClientCore::Models::ServerObject*, bool) {
    participationModeChanged(m_mode, false, false);
}

}  // namespace Ui
}  // namespace Desko

#include "clients/pc/ui/menu_bars.h"

#include <QIcon>

#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

#include "clients/pc/ui/desko_ui.h"

namespace Desko {
namespace Ui {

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
}

QPushButton* MenuBar::makeButton(const QString& text, const QString& toolTip, int kind) {
    auto* button = new QPushButton(text, this);
    button->setToolTip(toolTip);
    button->setCheckable(true);
    connect(button, &QPushButton::clicked, this,
            [this, kind](bool checked) { toolbarButtonPressed(kind, checked); });
    return button;
}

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
    for (int i = 0; i < 3; ++i)
        state->addAction(QLatin1String(states[i]), this, [this, i] { emit mediaStateChosen(i); });
    menu->addAction(QStringLiteral("Drop Network"), this, &MenuBar::dropNetworkSelected);
    menu->addAction(QStringLiteral("Send MF Debug"), this, &MenuBar::mediaDebugSelected);
    QAction* display = menu->addAction(QStringLiteral("Display &Debug"));
    display->setCheckable(true);
    connect(display, &QAction::toggled, this, &MenuBar::displayDebugToggled);
    debug->setMenu(menu);
    m_debugMenu = menu;
    m_left->insertWidget(m_left->count() - 1, debug);
}

HomeScreenMenuBar::HomeScreenMenuBar(QWidget* parent) : MenuBar(true, parent) {
    m_tabs[HOME_TAB_NEW_CALL] = makeButton(
        tr("lan_toolbar_new_call"), tr("lan_toolbar_new_call_tooltip"), TOOLBAR_BUTTON_HOME_TAB);
    m_left->insertWidget(m_left->count() - 1, m_tabs[HOME_TAB_NEW_CALL]);
    addDebugButton();
    const char* tabTexts[] = {nullptr, "lan_toolbar_tab_calls", "lan_toolbar_tab_contacts",
                              "lan_toolbar_tab_huddlets"};
    for (int i = HOME_TAB_CALLS; i <= HOME_TAB_HUDDLETS; ++i) {
        m_tabs[i] = makeButton(tr(tabTexts[i]), QString(), TOOLBAR_BUTTON_HOME_TAB);
        m_tabs[i]->setMinimumWidth(112);
        m_middle->addWidget(m_tabs[i]);
    }
    for (int i = 0; i < 4; ++i) {
        disconnect(m_tabs[i], &QPushButton::clicked, this, nullptr);
        connect(m_tabs[i], &QPushButton::clicked, this, [this, i] { chooseTab(i); });
    }
    m_connectDevice =
        makeButton(QString(), tr("lan_toolbar_audio_video_tooltip"), TOOLBAR_BUTTON_CONNECT_DEVICE);
    m_connectDevice->setObjectName(QStringLiteral("connectDeviceButton"));
    m_settings =
        makeButton(QString(), tr("lan_toolbar_settings_tooltip"), TOOLBAR_BUTTON_USER_MENU);
    m_settings->setObjectName(QStringLiteral("settingsButton"));
    m_connectDevice->setIcon(QIcon(QStringLiteral(":/toolbar-audio-video.png")));
    m_settings->setIcon(QIcon(QStringLiteral(":/toolbar-settings.png")));
    for (QPushButton* button : {m_connectDevice, m_settings}) {
        button->setFixedSize(32, 32);
        button->setIconSize(QSize(20, 20));
        m_right->addWidget(button);
    }
    chooseTab(HOME_TAB_NEW_CALL);
}

void HomeScreenMenuBar::chooseTab(int tab) {
    for (int i = 0; i < 4; ++i) m_tabs[i]->setChecked(i == tab);
    emit homeScreenTabChosen(tab);
}

void HomeScreenMenuBar::reset() {
    chooseTab(HOME_TAB_NEW_CALL);
    if (m_settings->isChecked()) m_settings->click();
}

void HomeScreenMenuBar::activityBadgeValueChanged(int value) {
    const QString text = tr("lan_toolbar_tab_calls");
    m_tabs[HOME_TAB_CALLS]->setText(value ? QStringLiteral("%1 (%2)").arg(text).arg(value) : text);
}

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
    m_back = new QPushButton(tr("lan_toolbar_back"), this);
    m_back->setObjectName(QStringLiteral("backButton"));
    connect(m_back, &QPushButton::clicked, this, &InCallMenuBar::backPressed);
    m_left->insertWidget(m_left->count() - 1, m_back);
    addDebugButton();
    m_middle->setSpacing(6);
    m_fullscreen = new QPushButton(this);
    m_fullscreen->setObjectName(QStringLiteral("fullscreenButton"));
    m_fullscreen->setCheckable(true);
    m_fullscreen->setMinimumWidth(56);
    connect(m_fullscreen, &QPushButton::clicked, this, &InCallMenuBar::fullscreenPressed);
    m_middle->addWidget(m_fullscreen);
    setFullscreen(false);
    const char* tips[] = {"lan_toolbar_participant_list_tooltip", "lan_toolbar_chat_tooltip",
                          "lan_toolbar_audio_video_tooltip", "lan_toolbar_settings_tooltip",
                          "lan_toolbar_more_settings_tooltip"};
    const char* icons[] = {":/toolbar-participants.png", ":/toolbar-chat.png",
                           ":/toolbar-audio-video.png", ":/toolbar-settings.png",
                           ":/toolbar-more.png"};
    for (int i = 0; i < 5; ++i) {
        m_toggles[i] = makeButton(QString(), tr(tips[i]), TOOLBAR_BUTTON_PARTICIPANTS + i);
        m_toggles[i]->setIcon(QIcon(QLatin1String(icons[i])));
        m_toggles[i]->setIconSize(QSize(20, 20));
        m_toggles[i]->setFixedSize(32, 32);
        m_right->addWidget(m_toggles[i]);
    }
    m_toggles[TOOLBAR_BUTTON_CHAT - TOOLBAR_BUTTON_PARTICIPANTS]->hide();
}

void InCallMenuBar::setFullscreen(bool on) {
    m_fullscreen->setIcon(QIcon(on ? QStringLiteral(":/toolbar-exit-fullscreen.png")
                                   : QStringLiteral(":/toolbar-fullscreen.png")));
    m_fullscreen->setIconSize(QSize(20, 20));
    m_fullscreen->setToolTip(on ? tr("lan_toolbar_exit_fullscreen") : tr("lan_toolbar_fullscreen"));
    m_fullscreen->setChecked(on);
}

void InCallMenuBar::setButtonsDisabled(bool disabled) {
    for (QPushButton* button : m_toggles) button->setEnabled(!disabled);
}

void InCallMenuBar::toolbarButtonPressed(int kind, bool checked) {
    if (kind < TOOLBAR_BUTTON_PARTICIPANTS || kind > TOOLBAR_BUTTON_CONTROL_CENTRE) return;
    for (int i = 0; i < 5; ++i) {
        m_toggles[i]->setChecked(i == kind - TOOLBAR_BUTTON_PARTICIPANTS ? checked : false);
    }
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

}  // namespace Ui
}  // namespace Desko

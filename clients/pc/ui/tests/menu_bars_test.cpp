// The bars: the debug menu of both main-window bars (present only with the
// debug switch, its entries in order, each reported by its signal); the
// mute, share, leave and toggle buttons' states by their enabling rules;
// the badges per count; and a picture of the bars as the user sees them.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QStringList>
#include <QTranslator>
#include <cstdio>

#include "clients/pc/ui/active_call_indicator.h"
#include "clients/pc/ui/desko_ui.h"
#include "clients/pc/ui/drop_down_menus.h"
#include "clients/pc/ui/menu_bars.h"
#include "clients/pc/ui/style_sheet.h"
#include "clients/pc/ui/tests/ui_test_support.h"

using namespace Desko::Ui;

namespace {

// Compares the whole text, ampersand included, so callers pass the mnemonic form such as "Low
// &Traffic". The first match in menu order wins, and the result is null when no entry has that
// text.
QAction* action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
        if (a->text() == text) return a;
    return nullptr;
}

}  // namespace

TEST(MenuBars, DebugMenuOnlyWithTheDebugSwitchAndInOrder) {
    DeskoTest::application();
    // The switch is set before the bars are built, and each state gets bars of its own: the first
    // pair lives only in the inner block, the second is built after the switch is on.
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
    // An initializer list needs one element type, so both addresses are cast to the common base.
    // The entries and signals checked below therefore hold for each bar in turn.
    for (MenuBar* bar : {static_cast<MenuBar*>(&home), static_cast<MenuBar*>(&inCall)}) {
        QMenu* menu = bar->debugMenu();
        ASSERT_NE(menu, nullptr);
        QStringList texts;
        for (QAction* a : menu->actions()) texts << a->text();
        EXPECT_EQ(texts, (QStringList{"&Network debug", "&Media sessions", "&Jingle sessions",
                                      "Models", "&Dump diagnostic information", "Low &Traffic",
                                      "Send display size hint", "Media state", "Drop Network",
                                      "Send MF Debug", "Display &Debug"}));
        // A spy records only what is emitted after it is attached, so all of them are in place
        // before the first trigger.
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
        // "Media state" is itself an entry that opens a submenu, so the lookup runs twice: once
        // for the entry, then for "Idle" within its menu. The signal carries the chosen state as a
        // number, 1 for "Idle".
        action(action(menu, "Media state")->menu(), "Idle")->trigger();
        EXPECT_EQ(network.count(), 1);
        EXPECT_EQ(sessions.count(), 1);
        EXPECT_EQ(mediaDebug.count(), 1);
        EXPECT_EQ(diagnostics.count(), 1);
        ASSERT_EQ(low.count(), 1);
        // The entry starts switched off on a new bar, so its first trigger reports true.
        EXPECT_TRUE(low[0][0].toBool());
        ASSERT_EQ(state.count(), 1);
        EXPECT_EQ(state[0][0].toInt(), 1);
    }
    // The switch is set through a free function, not on a bar, so it would stay on for later tests
    // in the same process.
    setDebug(false);
}

TEST(MenuBars, MuteButtonShowsTheStateAndStaysDisabledWithoutAMuteOperation) {
    DeskoTest::application();
    InCallMenuBar bar;
    ToolbarButton* mute = bar.muteButton();
    struct Case {
        ClientCore::Models::MUTE_STATE state;
        bool active;
        const char* toolTip;
        const char* name;
    };
    // The order of the rows matters because one bar goes through all of them. The second row
    // expects what MUTED left behind (active), and the last one, value 7, expects what NOT_MUTED
    // left (inactive). Moving either row changes its right answer.
    const Case cases[] = {
        {ClientCore::Models::MUTE_STATE_MUTED, true, "lan_microphone_unmute",
         "greyToolbarButtonActive"},
        // "Disabled for endpoint" and unknown states leave the button as it was.
        {ClientCore::Models::MUTE_STATE_DISABLED_FOR_ENDPOINT, true, "lan_microphone_unmute",
         "greyToolbarButtonActive"},
        {ClientCore::Models::MUTE_STATE_NOT_MUTED, false, "lan_microphone_mute",
         "greyToolbarButton"},
        {static_cast<ClientCore::Models::MUTE_STATE>(7), false, "lan_microphone_mute",
         "greyToolbarButton"},
    };
    for (const Case& c : cases) {
        bar.audioMuteChanged(c.state);
        EXPECT_EQ(mute->isActive(), c.active) << c.state;
        // No translator is installed here, so the tool tip is the catalogue key itself.
        EXPECT_EQ(mute->toolTip(), QLatin1String(c.toolTip)) << c.state;
        EXPECT_EQ(mute->objectName(), QLatin1String(c.name)) << c.state;
        // Whether muting is possible is asked of the bar's own rule instead of being fixed, so the
        // test holds for either answer. The image follows only the enabled state: a muted but
        // enabled button still has the "normal" picture, and its object name tells the two mute
        // states apart.
        EXPECT_EQ(mute->isEnabled(), MenuBar::canSetAudioMute());
        EXPECT_EQ(mute->currentImage(), mute->isEnabled()
                                            ? QStringLiteral(":/call-controls-mute-normal.png")
                                            : QStringLiteral(":/call-controls-mute-disabled.png"));
    }
    // Without a call view there is no receive mute to show.
    bar.remoteMuteChanged();
    EXPECT_FALSE(mute->isBadgeShown());
}

TEST(MenuBars, InCallBadgesFollowTheCounts) {
    DeskoTest::application();
    struct Case {
        int activity;
        int unread;
        int participants;
        bool backShown;
        int back;
        bool chatShown;
        bool participantsShown;
    };
    // The back badge shows activity minus unread and is hidden at exactly zero: 5 and 2 give 3, 3
    // and 3 hide it, 1 and 3 give -2, which is still shown. The chat badge shows the unread count
    // unless it is 0. The participants badge needs a count above zero, so -1 hides it just as 0
    // does.
    const Case cases[] = {
        {0, 0, 0, false, 0, false, false}, {3, 3, 0, false, 0, true, false},
        {5, 2, 4, true, 3, true, true},    {1, 3, 1, true, -2, true, true},
        {7, 0, -1, true, 7, false, false}, {0, 12, 200, true, -12, true, true},
    };
    for (const Case& c : cases) {
        // A new bar for each row keeps the counts and the spy from carrying over.
        InCallMenuBar bar;
        QSignalSpy leaveOptions(&bar, &InCallMenuBar::leaveOptionsChanged);
        bar.activityBadgeValueChanged(c.activity);
        bar.setUnreadCount(c.unread);
        bar.participantsNumberChanged(c.participants);
        // The three setters together emit three times, even in the row where all values are 0, so
        // listeners can't take the signal as proof that a number changed.
        EXPECT_EQ(leaveOptions.count(), 3);
        const ToolbarButton* back = bar.backButton();
        EXPECT_EQ(back->isBadgeShown(), c.backShown) << c.activity << "/" << c.unread;
        // The number behind a hidden badge is left unchecked; only its being hidden counts.
        if (c.backShown) {
            EXPECT_EQ(back->badgeValue(), c.back);
        }
        EXPECT_EQ(bar.toggle(TOOLBAR_BUTTON_CHAT)->isBadgeShown(), c.chatShown);
        if (c.chatShown) {
            EXPECT_EQ(bar.toggle(TOOLBAR_BUTTON_CHAT)->badgeValue(), c.unread);
        }
        EXPECT_EQ(bar.toggle(TOOLBAR_BUTTON_PARTICIPANTS)->isBadgeShown(), c.participantsShown);
    }
}

TEST(MenuBars, UnseenMessagesCountUnlessTheChatIsOpen) {
    DeskoTest::application();
    struct Case {
        bool seen;
        bool chatOpen;
        int unread;  // after one message on top of 2
    };
    // Only a message that is neither seen nor arriving in an open chat adds to the count: 2 + 1 =
    // 3 in the first row, 2 in the others.
    const Case cases[] = {{false, false, 3}, {true, false, 2}, {false, true, 2}, {true, true, 2}};
    for (const Case& c : cases) {
        InCallMenuBar bar;
        bar.setUnreadCount(2);
        // Checking the toggle after the count is set also shows that opening the chat this way
        // does not clear the 2 messages already unread.
        bar.toggle(TOOLBAR_BUTTON_CHAT)->setChecked(c.chatOpen);
        bar.messageReceived(c.seen);
        EXPECT_EQ(bar.unreadCount(), c.unread) << c.seen << c.chatOpen;
        EXPECT_EQ(bar.toggle(TOOLBAR_BUTTON_CHAT)->badgeValue(), c.unread);
    }
    // Deleted messages and a missing board leave nothing unread, and no
    // board means no chat toggle.
    InCallMenuBar bar;
    bar.setUnreadCount(4);
    bar.messagesDeleted();
    EXPECT_EQ(bar.unreadCount(), 0);
    EXPECT_FALSE(bar.toggle(TOOLBAR_BUTTON_CHAT)->isBadgeShown());
    // The count is raised again so that the 0 below comes from losing the board and not from the
    // deletion above.
    bar.setUnreadCount(4);
    // Shown explicitly first, so that the hidden state below is the work of setMessageBoard. The
    // bar itself is never shown, which is why the check uses isHidden: isVisible would be false in
    // either case.
    bar.toggle(TOOLBAR_BUTTON_CHAT)->show();
    bar.setMessageBoard(nullptr);
    EXPECT_EQ(bar.unreadCount(), 0);
    EXPECT_TRUE(bar.toggle(TOOLBAR_BUTTON_CHAT)->isHidden());
}

TEST(MenuBars, ButtonsFollowTheirEnablingRules) {
    DeskoTest::application();
    InCallMenuBar bar;
    // No call: nothing to leave. No call view, so no share panel: share
    // stays disabled whatever the window asks.
    EXPECT_FALSE(bar.leaveButton()->isEnabled());
    EXPECT_FALSE(bar.shareButton()->isEnabled());
    EXPECT_EQ(bar.leaveButton()->objectName(), QStringLiteral("redToolbarButton"));
    EXPECT_EQ(bar.shareButton()->objectName(), QStringLiteral("greyToolbarButton"));
    // True comes first, so the toggles end up enabled. The click on the participants toggle
    // further down depends on that, since click() does nothing on a disabled button.
    for (bool disabled : {true, false}) {
        bar.setButtonsDisabled(disabled);
        // The toggle kinds are consecutive values from participants to control centre, so a kind
        // added between them is covered here as well.
        for (int kind = TOOLBAR_BUTTON_PARTICIPANTS; kind <= TOOLBAR_BUTTON_CONTROL_CENTRE;
             ++kind) {
            EXPECT_EQ(bar.toggle(kind)->isEnabled(), !disabled) << kind;
            EXPECT_EQ(bar.toggle(kind)->currentImage().endsWith(QLatin1String("-disabled.png")),
                      disabled)
                << kind;
        }
        EXPECT_FALSE(bar.shareButton()->isEnabled());
    }
    // Leaving without a call view only goes back.
    QSignalSpy back(&bar, &InCallMenuBar::backPressed);
    bar.endCallClicked();
    EXPECT_EQ(back.count(), 1);
    // A call taken away locally hides the mute and closes the side panels.
    bar.toggle(TOOLBAR_BUTTON_PARTICIPANTS)->click();
    // The bar must be visible before the call goes away; under a hidden bar the mute button would
    // count as not visible whatever the call did.
    bar.show();
    bar.activeCallChanged(nullptr, true);
    EXPECT_FALSE(bar.muteButton()->isVisible());
    EXPECT_FALSE(bar.toggle(TOOLBAR_BUTTON_PARTICIPANTS)->isChecked());

    HomeScreenMenuBar home;
    EXPECT_TRUE(home.muteButton()->isHidden());
    home.setXmppConnected(false);
    EXPECT_FALSE(home.tab(HOME_TAB_NEW_CALL)->isEnabled());
    home.setXmppConnected(true);
    EXPECT_TRUE(home.tab(HOME_TAB_NEW_CALL)->isEnabled());
    // Without a profile that allows creating calls the first button joins.
    home.setCanCreateCall(false);
    EXPECT_EQ(home.tab(HOME_TAB_NEW_CALL)->text(), QStringLiteral("lan_toolbar_join_call"));
    EXPECT_EQ(home.tab(HOME_TAB_NEW_CALL)->toolTip(),
              QStringLiteral("lan_toolbar_join_call_tooltip"));
    home.setCanCreateCall(true);
    EXPECT_EQ(home.tab(HOME_TAB_NEW_CALL)->text(), QStringLiteral("lan_toolbar_new_call"));
    // The calls tab shows the activity count as it is, 42, with no unread messages taken off as on
    // the in-call back button.
    home.activityBadgeValueChanged(42);
    EXPECT_TRUE(home.tab(HOME_TAB_CALLS)->isBadgeShown());
    EXPECT_EQ(home.tab(HOME_TAB_CALLS)->badgeValue(), 42);
    home.activityBadgeValueChanged(0);
    EXPECT_FALSE(home.tab(HOME_TAB_CALLS)->isBadgeShown());
    // The segmented strip: left edge, middle, right edge.
    EXPECT_EQ(home.tab(HOME_TAB_NEW_CALL)->objectName(), QStringLiteral("managementViewBOTH"));
    EXPECT_EQ(home.tab(HOME_TAB_CALLS)->objectName(), QStringLiteral("managementViewLEFT"));
    EXPECT_EQ(home.tab(HOME_TAB_CONTACTS)->objectName(), QStringLiteral("managementView"));
    EXPECT_EQ(home.tab(HOME_TAB_HUDDLETS)->objectName(), QStringLiteral("managementViewRIGHT"));
    home.connectDeviceAnyOptionsAvailable(false);
    EXPECT_FALSE(home.connectDeviceButton()->isEnabled());
    EXPECT_EQ(home.connectDeviceButton()->currentImage(),
              QStringLiteral(":/devices-computer-disabled.png"));
    home.connectDeviceAnyOptionsAvailable(true);
    EXPECT_TRUE(home.connectDeviceButton()->isEnabled());
    // No endpoint: this computer's image.
    home.activeEndpointChanged(nullptr, true);
    // The image base is the path without its state ending: the disabled picture checked above is
    // this base followed by "-disabled.png".
    EXPECT_EQ(home.connectDeviceButton()->imageBase(), QStringLiteral(":/devices-computer"));
    EXPECT_FALSE(home.connectDeviceButton()->isActive());
}

// The open share drop-down keeps the bars; it closes with its bar.
TEST(MenuBars, TheShareDropDownClosesWithTheBar) {
    DeskoTest::application();
    InCallMenuBar bar;
    bar.show();
    EXPECT_EQ(bar.shareMenu()->objectName(), QStringLiteral("shareMenu"));
    bar.shareMenu()->setContent(new MagicMenuWidget);
    // Giving the menu its content does not open it; only popup() below does.
    EXPECT_FALSE(bar.isMenuOpen());
    bar.shareMenu()->popup(QPoint(10, 10));
    // Must hold before the bar is hidden, or the closing checks would pass on a menu that had
    // never opened.
    ASSERT_TRUE(DeskoTest::waitProcessing([&] { return bar.shareMenu()->isVisible(); }));
    EXPECT_TRUE(bar.isMenuOpen());
    bar.hide();
    // There is no wait here: the menu has to be closed by the time hide() returns.
    EXPECT_FALSE(bar.shareMenu()->isVisible());
    EXPECT_FALSE(bar.isMenuOpen());
}

TEST(MenuBars, ControlCentreClosesTheOtherSidePanels) {
    DeskoTest::application();
    InCallMenuBar bar;
    QSignalSpy control(&bar, &InCallMenuBar::controlCentrePressed);
    bar.toggle(TOOLBAR_BUTTON_PARTICIPANTS)->setChecked(true);
    bar.toggle(TOOLBAR_BUTTON_USER_MENU)->setChecked(true);
    // The handler is called directly with the new state, without a click on the toggle itself.
    bar.controlCentreClicked(true);
    // The control centre is the last kind, and the strict bound leaves it out: only the other
    // panels have to close.
    for (int kind = TOOLBAR_BUTTON_PARTICIPANTS; kind < TOOLBAR_BUTTON_CONTROL_CENTRE; ++kind)
        EXPECT_FALSE(bar.toggle(kind)->isChecked()) << kind;
    bar.toggle(TOOLBAR_BUTTON_CHAT)->setChecked(true);
    bar.controlCentreClicked(false);  // closing it leaves the others alone
    EXPECT_TRUE(bar.toggle(TOOLBAR_BUTTON_CHAT)->isChecked());
    bar.openControlCentre();
    EXPECT_TRUE(bar.toggle(TOOLBAR_BUTTON_CONTROL_CENTRE)->isChecked());
    // The three reports are, in order, the opening and closing through the handler and the opening
    // by openControlCentre, which also checks the toggle. The count is asserted first because the
    // lines below index into the spy.
    ASSERT_EQ(control.count(), 3);
    EXPECT_TRUE(control[0][0].toBool());
    EXPECT_FALSE(control[1][0].toBool());
    EXPECT_TRUE(control[2][0].toBool());
}

TEST(MenuBars, MinimisedBarWithoutACallViewHasNoLayoutButton) {
    DeskoTest::application();
    MinimisedMenuBar bar;
    // The layout button is null here, not merely hidden, so users of this bar have to check for
    // it.
    EXPECT_EQ(bar.layoutButton(), nullptr);
    EXPECT_FALSE(bar.isMenuVisible());
    EXPECT_EQ(bar.shareStopButton()->objectName(), QStringLiteral("redToolbarButton"));
    QSignalSpy share(&bar, &MinimisedMenuBar::sharePressed);
    bar.shareStopButton()->click();
    EXPECT_EQ(share.count(), 1);
    // The mute button only while this computer takes part with its microphone.
    bar.show();
    // Modes 0 and 1 keep the mute button away and 2 brings it in. The bar is shown beforehand
    // because isVisible also depends on the parent.
    for (int mode : {0, 1, 2}) {
        bar.participationModeChanged(mode, false, false);
        EXPECT_EQ(bar.muteButton()->isVisible(), mode == 2) << mode;
    }
}

// The bars as the user sees them, in English, with badges: the picture is
// kept in the run folder for a person to look at.
TEST(MenuBars, RenderWithTheirButtonsAndBadges) {
    QApplication* app = DeskoTest::application();
    QTranslator english;
    ASSERT_TRUE(english.load(QStringLiteral(DESKO_CATALOGUE_DIR "/desko_language_en_US.qm")));
    // Installed before the bars are built, so the texts they set while being constructed are
    // already English.
    app->installTranslator(&english);
    // The style sheet belongs to the whole application, so the old one is kept and put back at the
    // end.
    const QString oldSheet = app->styleSheet();
    app->setStyleSheet(applicationStyleSheet(brandingOptions()));
    {
        HomeScreenMenuBar home;
        InCallMenuBar inCall;
        MinimisedMenuBar mini;
        home.activityBadgeValueChanged(5);
        home.activeCallIndicator()->show();  // as while a call is active
        // With the 12 unread messages set below, the back badge comes to 130 - 12 = 118.
        inCall.activityBadgeValueChanged(130);
        // This bar has no message board, so the chat toggle is shown by hand to get its badge into
        // the picture.
        inCall.toggle(TOOLBAR_BUTTON_CHAT)->show();
        inCall.setUnreadCount(12);
        inCall.participantsNumberChanged(4);
        inCall.muteButton()->setBadge(-1);
        inCall.setButtonsDisabled(false);
        // One strip of 56 pixels for each of the three bars, at y = 0, 56 and 112. A new QImage
        // has undefined contents, hence the fill.
        QImage picture(900, 3 * 56, QImage::Format_ARGB32);
        picture.fill(Qt::white);
        QPainter painter(&picture);
        int y = 0;
        for (MenuBar* bar : {static_cast<MenuBar*>(&home), static_cast<MenuBar*>(&inCall),
                             static_cast<MenuBar*>(&mini)}) {
            bar->resize(900, 56);
            bar->show();
            ASSERT_TRUE(DeskoTest::waitProcessing([&] { return bar->isVisible(); }));
            painter.drawPixmap(0, y, bar->grab());
            y += 56;
            // Every text and tip is English, never a key or an object name.
            for (ToolbarButton* button : bar->findChildren<ToolbarButton*>()) {
                EXPECT_FALSE(button->text().startsWith(QLatin1String("lan_")))
                    << button->text().toStdString();
                EXPECT_FALSE(button->toolTip().startsWith(QLatin1String("lan_")))
                    << button->toolTip().toStdString();
                // Icon-only buttons don't display their text, so only the others are held to
                // having a text different from their object name.
                if (button->toolButtonStyle() != Qt::ToolButtonIconOnly) {
                    EXPECT_NE(button->text(), button->objectName());
                }
            }
        }
        // Painting has to be finished before the image is saved and its pixels are read.
        painter.end();
        EXPECT_EQ(inCall.backButton()->text(), QStringLiteral("Back"));
        EXPECT_EQ(home.tab(HOME_TAB_NEW_CALL)->text(), QStringLiteral("New call"));
        // An unset or empty variable falls back to the system's temporary folder.
        const QByteArray runDir = qgetenv("VN_TEST_RUN_DIR");
        const QString folder = runDir.isEmpty() ? QDir::tempPath() : QString::fromLocal8Bit(runDir);
        const QString path = folder + QStringLiteral("/toolbars.png");
        ASSERT_TRUE(picture.save(path)) << path.toStdString();
        std::printf("Toolbars picture: %s\n", path.toUtf8().constData());
        // The bars' dark background and the red badges are on the picture.
        int dark = 0;
        int red = 0;
        // Only exact, opaque matches count, so blended pixels at the edges of text and badges are
        // left out. The picture has 900 * 168 = 151200 pixels, so more than 75600 must be
        // background, and more than 150 must be badge red.
        for (int py = 0; py < picture.height(); ++py) {
            for (int px = 0; px < picture.width(); ++px) {
                const QRgb pixel = picture.pixel(px, py);
                dark += pixel == qRgb(0x24, 0x31, 0x3A);
                red += pixel == qRgb(255, 59, 48);
            }
        }
        EXPECT_GT(dark, picture.width() * picture.height() / 2);
        EXPECT_GT(red, 3 * 50);  // mute, back and chat badges
    }
    // Done after the block has destroyed the bars. Other tests in this file compare against "lan_"
    // keys, which they would no longer see if the translator stayed installed.
    app->setStyleSheet(oldSheet);
    app->removeTranslator(&english);
}

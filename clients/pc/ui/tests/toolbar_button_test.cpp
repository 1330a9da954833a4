// Toolbar buttons: badge texts and shapes per kind and value, the image
// painted per state, the style names, how each kind reports a click, the
// size hint and the lower placement of the plain and home-tab kinds; and the
// drop-down menus' content handling.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include "clients/pc/ui/drop_down_menus.h"
#include "clients/pc/ui/tests/ui_test_support.h"
#include "clients/pc/ui/toolbar_button.h"

using namespace Desko::Ui;

namespace {

// Odd, near-black colours that differ from the built-in red and white, so finding them in a badge
// shows that the caller's colours were passed through.
const QColor kFill(1, 2, 3);
const QColor kText(4, 5, 6);

// The first row (from the top) holding a pixel of colour.
int firstRowOf(const QImage& image, QRgb colour) {
    // Alpha is masked off on both sides, so just red, green and blue have to match. The result is
    // -1 when no pixel does, and the callers test for a negative row.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return y;
    return -1;
}

}  // namespace

TEST(ToolbarBadge, TextPerKindAndCount) {
    struct Case {
        int kind;
        int value;
        const char* text;
    };
    // The rows sit on both sides of each limit: chat shortens from 10 on ("9+"), the other kinds
    // listed from 100 on ("99+"). A negative value gives "!" whatever its size, as -1 and -7 show.
    const Case cases[] = {
        {TOOLBAR_BUTTON_PLAIN, 0, "0"},      {TOOLBAR_BUTTON_PLAIN, 9, "9"},
        {TOOLBAR_BUTTON_PLAIN, 10, "10"},    {TOOLBAR_BUTTON_PLAIN, 99, "99"},
        {TOOLBAR_BUTTON_PLAIN, 100, "99+"},  {TOOLBAR_BUTTON_PLAIN, -1, "!"},
        {TOOLBAR_BUTTON_HOME_TAB, 42, "42"}, {TOOLBAR_BUTTON_HOME_TAB, 123, "99+"},
        {TOOLBAR_BUTTON_BACK, -7, "!"},      {TOOLBAR_BUTTON_PARTICIPANTS, 150, "99+"},
        {TOOLBAR_BUTTON_CHAT, 9, "9"},       {TOOLBAR_BUTTON_CHAT, 10, "9+"},
        {TOOLBAR_BUTTON_CHAT, 12, "9+"},     {TOOLBAR_BUTTON_CHAT, -1, "!"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toolbarBadgeText(c.kind, c.value), QLatin1String(c.text))
            << "kind " << c.kind << " value " << c.value;
    }
}

TEST(ToolbarBadge, ShapeAndPlacePerKind) {
    const QSize size(100, 40);
    struct Case {
        int kind;
        int value;
        ToolbarBadge::Shape shape;
        QRect rect;
        int font;
    };
    // The rectangles follow from the 100 pixel width. A plain badge is 16 wide and ends at the
    // right edge: 100 - 16 = 84. A home tab's badge ends 4 pixels short of it: 78 + 18, 72 + 24
    // and 68 + 28 all make 96. Home-tab and back badges grow with the text, 18, 24 or 28 wide for
    // one, two or three characters, and are discs just for one; -1 is a disc because its text is
    // "!".
    const Case cases[] = {
        {TOOLBAR_BUTTON_PLAIN, 3, ToolbarBadge::Disc, QRect(84, 0, 16, 16), 10},
        {TOOLBAR_BUTTON_PLAIN, 100, ToolbarBadge::Disc, QRect(84, 0, 16, 16), 10},
        {TOOLBAR_BUTTON_HOME_TAB, 5, ToolbarBadge::Disc, QRect(78, 0, 18, 18), 12},
        {TOOLBAR_BUTTON_HOME_TAB, 42, ToolbarBadge::RoundedRect, QRect(72, 0, 24, 18), 12},
        {TOOLBAR_BUTTON_HOME_TAB, 123, ToolbarBadge::RoundedRect, QRect(68, 0, 28, 18), 12},
        {TOOLBAR_BUTTON_BACK, -1, ToolbarBadge::Disc, QRect(82, 13, 18, 18), 12},
        {TOOLBAR_BUTTON_BACK, 42, ToolbarBadge::RoundedRect, QRect(76, 13, 24, 18), 12},
        {TOOLBAR_BUTTON_BACK, 123, ToolbarBadge::RoundedRect, QRect(72, 13, 28, 18), 12},
        {TOOLBAR_BUTTON_PARTICIPANTS, 4, ToolbarBadge::TextOnly, QRect(84, 0, 16, 16), 10},
        {TOOLBAR_BUTTON_CHAT, 12, ToolbarBadge::Disc, QRect(84, 0, 16, 16), 10},
        {TOOLBAR_BUTTON_CONNECT_DEVICE, 1, ToolbarBadge::None, QRect(), 0},
        {TOOLBAR_BUTTON_USER_MENU, 1, ToolbarBadge::None, QRect(), 0},
        {TOOLBAR_BUTTON_CONTROL_CENTRE, 1, ToolbarBadge::None, QRect(), 0},
    };
    for (const Case& c : cases) {
        // The empty braces leave both state flags at their defaults; in the checks below they
        // change the participant count's colour.
        const ToolbarBadge badge = toolbarBadge(c.kind, c.value, size, {}, kFill, kText);
        EXPECT_EQ(badge.shape, c.shape) << "kind " << c.kind << " value " << c.value;
        EXPECT_EQ(badge.rect, c.rect) << "kind " << c.kind << " value " << c.value;
        EXPECT_EQ(badge.fontPixels, c.font) << "kind " << c.kind;
    }
    // Red discs with white text, except the brand's colours on the home tabs.
    EXPECT_EQ(toolbarBadge(TOOLBAR_BUTTON_CHAT, 1, size, {}, kFill, kText).fill,
              QColor(255, 59, 48));
    EXPECT_EQ(toolbarBadge(TOOLBAR_BUTTON_HOME_TAB, 1, size, {}, kFill, kText).fill, kFill);
    EXPECT_EQ(toolbarBadge(TOOLBAR_BUTTON_HOME_TAB, 1, size, {}, kFill, kText).foreground, kText);
    // The participant count's colour follows the button's state.
    EXPECT_EQ(
        toolbarBadge(TOOLBAR_BUTTON_PARTICIPANTS, 1, size, {true, true}, kFill, kText).foreground,
        QColor(52, 214, 255));
    // The first flag alone separates this white from the blue above. With the second flag off as
    // well, the same white drops to an alpha of 25.
    EXPECT_EQ(
        toolbarBadge(TOOLBAR_BUTTON_PARTICIPANTS, 1, size, {false, true}, kFill, kText).foreground,
        QColor(Qt::white));
    EXPECT_EQ(
        toolbarBadge(TOOLBAR_BUTTON_PARTICIPANTS, 1, size, {false, false}, kFill, kText).foreground,
        QColor(255, 255, 255, 25));
}

TEST(ToolbarButton, PaintsTheImageOfItsState) {
    DeskoTest::application();
    // With false as the last argument the first string is the base path of an image, to which the
    // state's suffix is added. Tests that pass true there give a caption instead.
    ToolbarButton toggle(QStringLiteral(":/topbar-chat"), QStringLiteral("tip"),
                         TOOLBAR_BUTTON_CHAT, true, false);
    ToolbarButton plain(QStringLiteral(":/call-controls-mute"), QStringLiteral("tip"),
                        TOOLBAR_BUTTON_PLAIN, false, false);
    struct Case {
        ToolbarButton* button;
        bool enabled;
        bool checked;
        const char* image;
    };
    // Disabled wins over checked: the toggle shows its disabled picture in both rows. The two
    // buttons are shared by the rows, so each row sets both flags anew.
    const Case cases[] = {
        {&toggle, true, false, ":/topbar-chat-normal.png"},
        {&toggle, true, true, ":/topbar-chat-active.png"},
        {&toggle, false, false, ":/topbar-chat-disabled.png"},
        {&toggle, false, true, ":/topbar-chat-disabled.png"},
        {&plain, true, false, ":/call-controls-mute-normal.png"},
        {&plain, false, false, ":/call-controls-mute-disabled.png"},
    };
    for (const Case& c : cases) {
        c.button->setEnabled(c.enabled);
        c.button->setChecked(c.checked);
        // First the name chosen, then the pixels. Both images are converted to one format, since
        // QImage compares unequal when the formats differ in kind.
        EXPECT_EQ(c.button->currentImage(), QLatin1String(c.image));
        // The icon handed to the style is that picture.
        EXPECT_EQ(
            c.button->currentIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
            QImage(QLatin1String(c.image)).convertToFormat(QImage::Format_ARGB32))
            << c.image;
    }
    // One icon for every state.
    QPixmap dot(32, 32);
    dot.fill(Qt::green);
    toggle.setSingleIcon(QIcon(dot));
    toggle.setEnabled(false);
    // With a single icon no image name applies any more, and disabling the button leaves the green
    // picture as it is.
    EXPECT_TRUE(toggle.currentImage().isEmpty());
    EXPECT_EQ(toggle.currentIcon().pixmap(32, 32).toImage().pixel(5, 5), QColor(Qt::green).rgb());
}

TEST(ToolbarButton, EveryImageTheBarsUseIsBuiltIn) {
    DeskoTest::application();
    const char* bases[] = {":/call-controls-mute",   ":/call-controls-fullscreen",
                           ":/devices-computer",     ":/devices-computer-presentation",
                           ":/devices-video-system", ":/devices-phone",
                           ":/topbar-settings",      ":/topbar-participants",
                           ":/topbar-chat",          ":/topbar-more",
                           ":/topbar-layout"};
    // Eleven bases with three states make 33 pictures. Loading a missing resource just gives a
    // null image, so without this check a lost file would show up as no more than a blank button.
    for (const char* base : bases) {
        for (const char* state : {"-normal.png", "-disabled.png", "-active.png"}) {
            const QString path = QLatin1String(base) + QLatin1String(state);
            const QImage image(path);
            EXPECT_FALSE(image.isNull()) << path.toStdString();
            EXPECT_EQ(image.size(), QSize(32, 32)) << path.toStdString();
        }
    }
}

TEST(ToolbarButton, StyleNameFollowsBorderSegmentAndActive) {
    DeskoTest::application();
    struct Case {
        bool bordered;
        bool segmented;
        bool active;
        bool left;
        bool right;
        const char* name;
    };
    // The flags are tried in order. Without a border the name is "noBorder" whatever the rest
    // says; then a segment is named after its edges; the active flag counts last.
    const Case cases[] = {
        {false, true, false, true, true, "noBorder"},
        {false, false, true, true, true, "noBorder"},
        {true, true, false, true, true, "managementViewBOTH"},
        {true, true, false, true, false, "managementViewLEFT"},
        {true, true, false, false, true, "managementViewRIGHT"},
        {true, true, false, false, false, "managementView"},
        {true, false, true, true, true, "greyToolbarButtonActive"},
        {true, false, false, true, true, "greyToolbarButton"},
        // A segment that becomes active is no longer a segment.
        {true, true, true, false, false, "greyToolbarButton"},
    };
    for (const Case& c : cases) {
        // A fresh button per row, because the flags stay set and one setter can change another's
        // effect.
        ToolbarButton button(QStringLiteral("Text"), QString(), TOOLBAR_BUTTON_HOME_TAB, true,
                             true);
        button.setBordered(c.bordered);
        button.setSegmented(c.segmented);
        // Has to follow setSegmented(): switching to active ends the segment, which the last row
        // relies on, while setActive(false) leaves it a segment, as the rows named
        // "managementView" show.
        button.setActive(c.active);
        // Comes last because setActive() restyles with both edges and would overwrite the edges
        // given here.
        button.updateStyle(c.left, c.right);
        EXPECT_EQ(button.objectName(), QLatin1String(c.name));
        // Qt does not restyle a widget merely because its object name changes, whereas setting a
        // style sheet on it does. The check fixes the text that updateStyle() leaves on the
        // button.
        EXPECT_EQ(button.styleSheet(), QStringLiteral("a"));
    }
    // Changing the active flag restyles with both edges.
    ToolbarButton segment(QStringLiteral("Text"), QString(), TOOLBAR_BUTTON_HOME_TAB, true, true);
    segment.setSegmented(true);
    segment.updateStyle(true, false);
    // The left edge set just before is lost here. A caller that needs other edges has to call
    // updateStyle() again after setActive().
    segment.setActive(false);
    EXPECT_EQ(segment.objectName(), QStringLiteral("managementViewBOTH"));
}

TEST(ToolbarButton, TogglesReportEachClickThroughButtonClicked) {
    DeskoTest::application();
    // Walks the enum by number, so a kind added between these two is covered as well.
    for (int kind = TOOLBAR_BUTTON_PLAIN; kind <= TOOLBAR_BUTTON_CONTROL_CENTRE; ++kind) {
        ToolbarButton button(QStringLiteral("Text"), QString(), static_cast<TOOLBAR_BUTTON>(kind),
                             true, true);
        // mouseClick() without a position hits the middle of the widget, so the button gets a real
        // size and is shown first.
        button.resize(60, 32);
        button.show();
        QSignalSpy reported(&button, &ToolbarButton::buttonClicked);
        QSignalSpy clicked(&button, &ToolbarButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton);
        QTest::mouseClick(&button, Qt::LeftButton);
        // The split rests on the order of the enum: the participants kind and those after it
        // report through buttonClicked, those before it through the ordinary clicked signal. A
        // kind inserted on the wrong side would fail here.
        if (kind >= TOOLBAR_BUTTON_PARTICIPANTS) {
            // ASSERT, since the lines below index both reports. They carry the kind and the new
            // state, on after the first click and off after the second.
            ASSERT_EQ(reported.count(), 2) << "kind " << kind;
            EXPECT_EQ(reported[0][0].toInt(), kind);
            EXPECT_TRUE(reported[0][1].toBool());
            EXPECT_FALSE(reported[1][1].toBool());
            // These kinds must not send clicked too, or an owner listening to both signals would
            // act twice on one click.
            EXPECT_EQ(clicked.count(), 0) << "kind " << kind;
        } else {
            EXPECT_EQ(reported.count(), 0) << "kind " << kind;
            EXPECT_EQ(clicked.count(), 2) << "kind " << kind;
        }
        // Two clicks bring a checkable button back to where it began, whichever signal its kind
        // uses.
        EXPECT_FALSE(button.isChecked());
        EXPECT_FALSE(button.isDown());
    }
    // A click from code or the keyboard reaches the owner the same way.
    ToolbarButton chat(QStringLiteral(":/topbar-chat"), QString(), TOOLBAR_BUTTON_CHAT, true,
                       false);
    QSignalSpy reported(&chat, &ToolbarButton::buttonClicked);
    chat.click();
    ASSERT_EQ(reported.count(), 1);
    EXPECT_TRUE(reported[0][1].toBool());
}

TEST(ToolbarButton, SizeHintFollowsTheTextWithinBounds) {
    DeskoTest::application();
    // Eight characters need at least 8 * 8 = 64 pixels and 37 need 296. Sixty would need 480 and
    // are held at 300, and an empty text still gets 32, so for these two both bounds are the same.
    struct Case {
        int characters;
        int least;
        int most;
    };
    // 8 pixels a character at least, never less than the text needs, within
    // 32 and 300; 32 high.
    for (const Case& c : {Case{0, 32, 32}, Case{1, 32, 300}, Case{8, 64, 300}, Case{37, 296, 300},
                          Case{60, 300, 300}}) {
        ToolbarButton button(QString(c.characters, QLatin1Char('m')), QString(),
                             TOOLBAR_BUTTON_PLAIN, false, true);
        const QSize hint = button.sizeHint();
        EXPECT_EQ(hint.height(), 32);
        EXPECT_GE(hint.width(), c.least) << c.characters;
        EXPECT_LE(hint.width(), c.most) << c.characters;
        // Longer texts are left out because the limit of 300 may cut the hint below what the text
        // needs.
        if (c.characters > 0 && c.characters < 20) {
            EXPECT_GT(hint.width(), button.fontMetrics().horizontalAdvance(button.text()))
                << c.characters;
        }
    }
    ToolbarButton icon(QStringLiteral(":/topbar-more"), QString(), TOOLBAR_BUTTON_CONTROL_CENTRE,
                       true, false);
    EXPECT_EQ(icon.sizeHint(), QSize(32, 32));
}

TEST(ToolbarButton, PlainAndHomeTabKindsDrawFourPixelsLower) {
    DeskoTest::application();
    // The rows are gathered first and compared in a second loop, as the chat button they are
    // measured against comes up partway through the first.
    int rows[8];
    for (int kind = 0; kind < 8; ++kind) {
        // No text and no picture, so the coloured border is what gets found, and its first row
        // tells how far down the button is drawn.
        ToolbarButton button(QString(), QString(), static_cast<TOOLBAR_BUTTON>(kind), false, false);
        button.setStyleSheet(QStringLiteral("QToolButton { border: 2px solid #00C800; }"));
        button.resize(48, 48);
        rows[kind] = firstRowOf(button.grab().toImage(), qRgb(0, 200, 0));
        // A missing border gives -1 and stops the test here; two missing borders would otherwise
        // compare as equal.
        ASSERT_GE(rows[kind], 0) << kind;
    }
    for (int kind = 0; kind < 8; ++kind) {
        const bool lower = kind == TOOLBAR_BUTTON_PLAIN || kind == TOOLBAR_BUTTON_HOME_TAB;
        // Compared with the chat button and not with a fixed row, so a frame offset shared by the
        // kinds does not matter.
        EXPECT_EQ(rows[kind], rows[TOOLBAR_BUTTON_CHAT] + (lower ? 4 : 0)) << kind;
    }
}

TEST(ToolbarButton, BadgeShowsAndHides) {
    DeskoTest::application();
    ToolbarButton button(QStringLiteral(":/call-controls-mute"), QString(), TOOLBAR_BUTTON_PLAIN,
                         false, false);
    // A black background without a border keeps red out of the picture unless a badge is painted.
    button.setStyleSheet(QStringLiteral("QToolButton { border: none; background: #000000; }"));
    button.resize(56, 40);
    // The fill toolbarBadge() gives to discs outside the home tabs.
    const QRgb red = qRgb(255, 59, 48);
    EXPECT_LT(firstRowOf(button.grab().toImage(), red), 0);
    // -1 is a value to show, drawn as "!", and does not mean that there is no badge. Hiding it
    // takes clearBadge().
    button.setBadge(-1);
    EXPECT_TRUE(button.isBadgeShown());
    EXPECT_EQ(button.badgeValue(), -1);
    EXPECT_GE(firstRowOf(button.grab().toImage(), red), 0);
    button.clearBadge();
    EXPECT_FALSE(button.isBadgeShown());
    EXPECT_LT(firstRowOf(button.grab().toImage(), red), 0);
}

TEST(ToolbarButton, BackButtonIsTheBackKindWithItsArrow) {
    DeskoTest::application();
    BackButton back(QStringLiteral("Back"));
    EXPECT_EQ(back.kind(), TOOLBAR_BUTTON_BACK);
    EXPECT_FALSE(back.isCheckable());
    EXPECT_EQ(back.toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(back.iconSize(), QSize(12, 20));
    EXPECT_EQ(back.minimumSize(), QSize(90, 34));
    EXPECT_FALSE(back.currentIcon().isNull());
    back.show();
    QSignalSpy clicked(&back, &ToolbarButton::clicked);
    QTest::mouseClick(&back, Qt::LeftButton);
    // The back kind comes before the participants kind in the enum, so its click arrives through
    // clicked and not through buttonClicked.
    EXPECT_EQ(clicked.count(), 1);
}

TEST(DropDownMenus, MagicMenuKeepsOrReplacesItsContent) {
    DeskoTest::application();
    // Allocated on the heap because the menu takes it over: replacing the content further down
    // deletes it.
    auto* content = new MagicMenuWidget;
    content->setMinimumSize(120, 80);
    MagicMenu menu(content, nullptr);
    // One action carries the widget. ASSERT protects the front() that follows.
    ASSERT_EQ(menu.actions().size(), 1);
    QAction* first = menu.actions().front();
    // Passing the same widget again must not run the replacing path, which would schedule the
    // deletion of the very content being set.
    menu.setContent(content);  // already its content: items kept
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions().front(), first);
    EXPECT_EQ(menu.sizeHint(), content->sizeHint());
    QSignalSpy shown(&menu, &MagicMenu::magicMenuShown);
    menu.popup(QPoint(100, 100));
    ASSERT_TRUE(DeskoTest::waitProcessing([&] { return menu.isVisible(); }));
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(menu.pos(), QPoint(100, 108));  // a little below where it was asked
    emit content->trigger();                  // the content closes its menu
    EXPECT_FALSE(menu.isVisible());
    // A QPointer turns null when its object is destroyed, so it can be tested safely after the raw
    // pointer has gone stale.
    QPointer<MagicMenuWidget> old(content);
    menu.setContent(nullptr);
    EXPECT_TRUE(menu.actions().isEmpty());
    EXPECT_EQ(menu.content(), nullptr);
    // The old content lives until the slot that replaced it has returned.
    EXPECT_FALSE(old.isNull());
    // Runs the pending deferred deletes by hand, because the test body does not return to an event
    // loop that would do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull());
}

TEST(DropDownMenus, ContentSwallowsReturnAndAlt) {
    DeskoTest::application();
    // Key handlers are protected in QWidget; the using declaration makes this one public so that
    // the test can call it directly.
    struct Probe : MagicMenuWidget {
        using MagicMenuWidget::keyPressEvent;
    } probe;
    for (int key : {Qt::Key_Return, Qt::Key_Alt, Qt::Key_Escape}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        // A new event counts as accepted. Cleared first, the flag afterwards tells what the
        // handler did: Return and Alt are taken, while Escape stays ignored and is left to the
        // menu around.
        press.ignore();
        probe.keyPressEvent(&press);
        EXPECT_EQ(press.isAccepted(), key != Qt::Key_Escape) << key;
    }
    // Mouse presses and releases stay accepted: the menu around never sees them.
    struct MouseProbe : MagicMenuWidget {
        using MagicMenuWidget::mousePressEvent;
        using MagicMenuWidget::mouseReleaseEvent;
    } mouse;
    // Here the event keeps its initial accepted flag. QWidget's own mouse handlers would ignore it
    // and pass it on to the parent, so the check fails if the overrides are lost.
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(4, 4), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        if (type == QEvent::MouseButtonPress)
            mouse.mousePressEvent(&event);
        else
            mouse.mouseReleaseEvent(&event);
        EXPECT_TRUE(event.isAccepted()) << type;
    }
}

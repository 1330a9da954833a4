/*
 * Drives the shared widgets with synthetic clicks, keys and wheel events and checks what they show
 * and signal. Many checks read object names, because style sheet rules are selected by them: a
 * wrong name means a wrong look. Widgets under test mostly live on the stack, while children made
 * with new are owned by their parent and go with it. Several cases show the widget first, since
 * isVisible() is false for a child whose window is not shown.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "clients/pc/ui/common_widgets.h"
#include "clients/pc/ui/tests/ui_test_support.h"

using namespace Desko::Ui;

namespace {

// Takes direct children only, in child order, so that a case can address a dialog's buttons by
// index: with two buttons, 0 rejects and 1 accepts.
QList<QPushButton*> buttonsOf(QWidget* widget) {
    return widget->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
}

// Records the keys that reach it.
class KeyCatcher : public QWidget {
public:
    // Key events that a child ignores are passed up to its parent, so this list shows which keys a
    // child let through.
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
    std::vector<int> keys;
};

}  // namespace

TEST(CommonWidgets, DialogBoxButtonsAndResults) {
    DeskoTest::application();
    // The last argument picks the accept button's look: 1 gives green, 0 red, and 7, which has no
    // style, leaves the object name empty. The reject button is grey here.
    TavrinDialogBox both("T", "Body", "No", "Yes", 1);
    EXPECT_EQ(both.size(), QSize(404, 168));
    auto buttons = buttonsOf(&both);
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->objectName(), "greyButton");
    EXPECT_EQ(buttons[1]->objectName(), "greenButton");
    EXPECT_EQ(both.findChild<QLabel*>("bodyTextLabel")->text(), "Body");

    // An empty reject text leaves that button out, so the accept button moves to index 0.
    TavrinDialogBox acceptOnly("T", "Body", "", "Delete", 0);
    buttons = buttonsOf(&acceptOnly);
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->objectName(), "redButton");
    // The single button still follows the leading stretch.
    auto* row = qobject_cast<QHBoxLayout*>(acceptOnly.layout()->itemAt(1)->layout());
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->itemAt(0)->spacerItem(), nullptr);
    EXPECT_EQ(row->itemAt(1)->widget(), buttons[0]);

    // exec() blocks in an event loop of its own, so the click is queued beforehand and delivered
    // once that loop runs.
    QTimer::singleShot(0, [&] { buttons[0]->click(); });
    EXPECT_EQ(acceptOnly.exec(), QDialog::Accepted);
    TavrinDialogBox unnamed("T", "Body", "Back", "Go", 7);
    EXPECT_TRUE(buttonsOf(&unnamed)[1]->objectName().isEmpty());
    QTimer::singleShot(0, [&] { buttonsOf(&unnamed)[0]->click(); });
    EXPECT_EQ(unnamed.exec(), QDialog::Rejected);
}

TEST(CommonWidgets, ListItemsShowTheirSecondLineOnlyWithText) {
    DeskoTest::application();
    ListDialogItem item(":/check.png", "Title", "", nullptr);
    item.show();
    auto* sub = item.findChild<QLabel*>("subtext");
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(sub->isVisible());
    item.setSubText("second");
    EXPECT_TRUE(sub->isVisible());
    item.setSubText("");
    EXPECT_FALSE(sub->isVisible());
    EXPECT_TRUE(item.isCheckable());
    EXPECT_EQ(item.text(), "Title");

    // Built from a text alone, the item has no subtext label, and giving it an icon path later
    // does not make it checkable.
    ListDialogItem textOnly("Only");
    textOnly.setSubText("ignored");  // has no second line
    textOnly.setIconPath(":/check.png");
    EXPECT_FALSE(textOnly.isCheckable());
    EXPECT_EQ(textOnly.findChild<QLabel*>("subtext"), nullptr);

    CheckableListDialogItem checkable("Pick");
    checkable.check();
    // Fetched by value, a missing pixmap is a null QPixmap rather than a null pointer, so the
    // checked and unchecked states can be read the same way.
    EXPECT_EQ(checkable.checkLabel()->pixmap(Qt::ReturnByValue).size(), QSize(14, 14));
    checkable.uncheck();
    EXPECT_TRUE(checkable.checkLabel()->pixmap(Qt::ReturnByValue).isNull());
}

TEST(CommonWidgets, SearchBoxLimitClearAndKeys) {
    DeskoTest::application();
    KeyCatcher window;
    auto* layout = new QVBoxLayout(&window);
    auto* box = new SearchBox(true, "Search", &window);
    layout->addWidget(box);
    window.show();
    EXPECT_EQ(box->objectName(), "darkSearchBox");
    EXPECT_EQ(box->lineEdit()->placeholderText(), "Search");

    // The limit starts at 40, so the last five of 45 keys are dropped. Once it is lifted, five
    // more keys bring the text to 45.
    QTest::keyClicks(box->lineEdit(), QString(45, 'a'));
    EXPECT_EQ(box->text().size(), 40);
    box->resetMaxLength();
    QTest::keyClicks(box->lineEdit(), QString(5, 'b'));
    EXPECT_EQ(box->text().size(), 45);
    EXPECT_FALSE(box->clearButton()->isHidden());

    QSignalSpy changed(box, &SearchBox::textChanged);
    box->clearButton()->click();
    EXPECT_TRUE(box->text().isEmpty());
    EXPECT_TRUE(box->clearButton()->isHidden());
    // Clearing reports one change for the whole text, not one for each character.
    EXPECT_EQ(changed.count(), 1);
    window.activateWindow();
    // activateWindow() is only a request to the window system; this call makes Qt treat the window
    // as active at once, without which hasFocus() would be false.
    QApplication::setActiveWindow(&window);
    EXPECT_TRUE(box->lineEdit()->hasFocus());

    // Both keys go to the box itself, not to its line edit. The letter must stop there and Escape
    // must travel on to the parent, so the catcher ends up with Escape alone.
    QTest::keyClick(box, Qt::Key_A);  // consumed by the box
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(window.keys, std::vector<int>{Qt::Key_Escape});

    SearchBox light(false, "x");
    EXPECT_EQ(light.objectName(), "notDarkSearchBox");
}

TEST(CommonWidgets, ScrollAreaNeverScrollsSideways) {
    DeskoTest::application();
    // The run with true is the counter-check: the same sideways events do move the area then,
    // which proves that they can scroll and that the filter is what stops them.
    for (bool noFilter : {false, true}) {
        ScrollArea area(noFilter);
        auto* content = new QWidget;
        // Far larger than the 200 by 200 area, so both scroll bars have room to move.
        content->setFixedSize(2000, 2000);
        area.setWidget(content);
        area.resize(200, 200);
        area.show();
        QPoint centre(100, 100);
        QWheelEvent horizontal(centre, area.viewport()->mapToGlobal(centre), QPoint(),
                               QPoint(-120, 0), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                               false);
        QApplication::sendEvent(area.viewport(), &horizontal);
        QTest::keyClick(&area, Qt::Key_Right);
        // Compares two conditions: the bar has to be at 0 when noFilter is false and away from 0
        // when it is true.
        EXPECT_EQ(area.horizontalScrollBar()->value() == 0, !noFilter) << noFilter;
        QWheelEvent vertical(centre, area.viewport()->mapToGlobal(centre), QPoint(),
                             QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                             false);
        QApplication::sendEvent(area.viewport(), &vertical);
        EXPECT_GT(area.verticalScrollBar()->value(), 0) << noFilter;
    }
}

TEST(CommonWidgets, DeleteButtonClicksOnReleaseAnywhere) {
    DeskoTest::application();
    QWidget window;
    auto* button = new DeleteButton("Remove", &window);
    window.resize(300, 100);
    window.show();
    EXPECT_EQ(button->objectName(), "unpressed");
    QSignalSpy clicked(button, &QAbstractButton::clicked);
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(button->objectName(), "pressed");
    // The point lies outside the button. An ordinary Qt button would drop the click there; this
    // one has to signal it and return to its unpressed name.
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, QPoint(-50, -50));
    EXPECT_EQ(button->objectName(), "unpressed");
    ASSERT_EQ(clicked.count(), 1);
    // The signal's checked argument is expected to be true.
    EXPECT_TRUE(clicked.at(0).at(0).toBool());
}

// A widget renamed after it was styled takes the rules for its new name:
// the button held shows the "pressed" colours, released the others again.
TEST(CommonWidgets, DeleteButtonTakesTheRulesOfItsNewName) {
    DeskoTest::application();
    // The style sheet applies to the whole application, so the previous one is kept and put back
    // after the window is gone.
    const QString kept = qApp->styleSheet();
    qApp->setStyleSheet(QStringLiteral("QToolButton#pressed { color: #010203; }"
                                       "QToolButton#unpressed { color: #040506; }"));
    {
        QWidget window;
        auto* button = new DeleteButton("Remove", &window);
        window.show();
        EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor(0x04, 0x05, 0x06));
        QTest::mousePress(button, Qt::LeftButton);
        // Qt does not evaluate style rules again merely because an object name changed. Unless the
        // button has itself polished anew, the palette keeps the colour of the old name.
        EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor(0x01, 0x02, 0x03));
        QTest::mouseRelease(button, Qt::LeftButton);
        EXPECT_EQ(button->palette().color(QPalette::ButtonText), QColor(0x04, 0x05, 0x06));
    }
    qApp->setStyleSheet(kept);
}

TEST(CommonWidgets, ButtonsAndTitleNames) {
    DeskoTest::application();
    const char* names[] = {"redButton", "greenButton", "blueButton", "greyButton"};
    // The style number is the index into the table above; 9, tried after the loop, lies outside it
    // and gives no name.
    for (int style = 0; style < 4; ++style) {
        RectangularButton button("x", style);
        EXPECT_EQ(button.objectName(), names[style]);
        EXPECT_EQ(button.minimumSize(), QSize(300, 30));
    }
    EXPECT_TRUE(RectangularButton("x", 9).objectName().isEmpty());

    TitleWidget title("Settings", true);
    title.show();
    ASSERT_NE(title.backButton(), nullptr);
    // With true the back button exists from the start but is hidden until asked for; with false
    // there is none, and asking for it must do no harm.
    EXPECT_FALSE(title.backButton()->isVisible());
    title.setBackButtonVisible(true);
    EXPECT_TRUE(title.backButton()->isVisible());
    QSignalSpy back(&title, &TitleWidget::backClicked);
    title.backButton()->click();
    EXPECT_EQ(back.count(), 1);
    title.setTitle("Other");
    EXPECT_EQ(title.title(), "Other");
    TitleWidget plain("Plain", false);
    plain.setBackButtonVisible(true);  // nothing to show
    EXPECT_EQ(plain.backButton(), nullptr);
}

TEST(CommonWidgets, RowsWithButtonsAndMovedText) {
    DeskoTest::application();
    ListDialogItemWithButton row(":/check.png", "Alice", "alice@example.test");
    QSignalSpy rowClicked(&row, &QAbstractButton::clicked);
    QPushButton* call =
        row.addButton(":/delete.png", ":/delete-down.png", "Remove", QSize(24, 24), QSize(16, 16));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->parent(), &row);
    EXPECT_EQ(call->toolTip(), "Remove");
    EXPECT_EQ(call->size(), QSize(24, 24));
    EXPECT_EQ(call->iconSize(), QSize(16, 16));
    QSignalSpy buttonClicked(call, &QAbstractButton::clicked);
    call->click();
    EXPECT_EQ(buttonClicked.count(), 1);
    // The row is a button too, so a click on the button inside it must not count as a click on the
    // row.
    EXPECT_EQ(rowClicked.count(), 0);

    // An indent above zero becomes the left margin as it is, 40 here; an indent of 0 gives the
    // ordinary margin of 12.
    ListDialogItemWithTextMoved indented("Moved", 40);
    int left = 0;
    indented.layout()->getContentsMargins(&left, nullptr, nullptr, nullptr);
    EXPECT_EQ(left, 40);
    ListDialogItemWithTextMoved flush("Left", 0);
    flush.layout()->getContentsMargins(&left, nullptr, nullptr, nullptr);
    EXPECT_EQ(left, 12);
    auto* row0 = static_cast<QHBoxLayout*>(flush.layout());
    // The text comes first without stretch, and the spacer behind it takes up the remaining width,
    // which keeps the text at the left.
    ASSERT_EQ(row0->count(), 2);
    EXPECT_EQ(row0->stretch(0), 0);
    EXPECT_NE(row0->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(flush.text(), "Left");
    ListDialogItemWithTextMoved empty("", 0);
    empty.show();
    EXPECT_FALSE(empty.findChild<QLabel*>()->isVisible());
}

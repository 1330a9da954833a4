// The list column and the new-item row: filtering on every keystroke, rows
// inserted before the column's final stretch, the add button that follows
// the connection. With DESKO_SCREENSHOT_DIR set, a picture of a column is
// kept there.
#include "clients/pc/ui/home/internal/home_screen_list.h"

#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/models/ui_event_cannon.h"
#include "clients/pc/ui/home/internal/home_screen_info_pane.h"
#include "clients/pc/ui/home/internal/home_screen_list_button.h"
#include "clients/pc/ui/home/internal/tests/home_test_support.h"

namespace {

using Desko::Ui::HomeScreenList;
using Desko::Ui::HomeScreenListButton;

// The least a concrete list needs: the base calls searchStringEntered for a changed search text,
// and the override notes the text and lets showMatchingRows show or hide the rows.
class ContactsColumn : public HomeScreenList {
public:
    using HomeScreenList::HomeScreenList;
    void searchStringEntered(QString text) override {
        searches.push_back(text);
        showMatchingRows(rows, text);
    }
    // Not owned: the rows are children of the column. The tests address them by the order in which
    // they were added.
    std::vector<HomeScreenListButton*> rows;
    QStringList searches;
};

class ListTest : public HomeTesting::HomeTest {};

TEST_F(ListTest, EveryKeystrokeFiltersTheRows) {
    ContactsColumn column(QStringLiteral("Search contacts"), QString());
    // An empty label for the add button means that none is made.
    EXPECT_EQ(column.addButton(), nullptr);
    column.setAddButtonVisible(true);  // nothing to show
    const char* names[][3] = {{"Ada", "Lovelace", "ada@example.test"},
                              {"Alan", "Turing", "alan@example.test"},
                              {"Grace", "Hopper", "grace@example.test"}};
    for (auto& name : names) {
        auto* row = new HomeScreenListButton(contact(name[0], name[1], name[2]), &column);
        column.insertResultsWidget(row);
        column.rows.push_back(row);
    }
    // The rows come before the final stretch, in order.
    QVBoxLayout* results = column.resultsLayout();
    // Three rows and the stretch, which has to stay last to keep the rows at the top.
    ASSERT_EQ(results->count(), 4);
    EXPECT_EQ(results->itemAt(0)->widget(), column.rows[0]);
    EXPECT_EQ(results->itemAt(2)->widget(), column.rows[2]);
    EXPECT_NE(results->itemAt(3)->spacerItem(), nullptr);
    column.resize(270, 300);
    // isVisible is true for a row only while the column itself is shown.
    column.show();

    struct Case {
        const char* typed;
        bool shown[3];
    };
    // A match begins a part of the name, in either case: "a" finds Ada and Alan but not Grace,
    // which merely contains the letter. An empty text brings all three back.
    const Case cases[] = {{"a", {true, true, false}},
                          {"tur", {false, true, false}},
                          {"HOP", {false, false, true}},
                          {"x", {false, false, false}},
                          {"", {true, true, true}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        column.searchBox()->lineEdit()->setText(QString::fromLatin1(c.typed));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(column.rows[i]->isVisible(), c.shown[i]) << i;
    }
    // Each text differs from the one before, so each setText is one change and one search.
    EXPECT_EQ(column.searches.size(), 5);

    // Filtering keeps the column where the user scrolled it.
    for (int i = 0; i < 30; ++i) {
        const std::string jid = "more" + std::to_string(i) + "@example.test";
        auto* row = new HomeScreenListButton(contact("Al", "More", jid.c_str()), &column);
        column.insertResultsWidget(row);
        column.rows.push_back(row);
    }
    auto* scroll = column.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    column.searchBox()->lineEdit()->setText(QStringLiteral("a"));
    // The new rows enlarge the scroll range only once the layout has run. Without this the value
    // 400 could be cut to the old, shorter range.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    scroll->verticalScrollBar()->setValue(400);
    column.searchBox()->lineEdit()->setText(QStringLiteral("al"));
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 400);
    // The first row disappears above the scrolled position, so the list really was filtered while
    // the value stayed at 400.
    EXPECT_FALSE(column.rows[0]->isVisible());
    // Row 3 is the first of the thirty added later.
    EXPECT_TRUE(column.rows[3]->isVisible());
    column.searchBox()->lineEdit()->clear();
    column.rows[1]->setChecked(true);
    HomeTesting::keepPicture(&column, "home-list-column.png");
}

TEST_F(ListTest, TheAddButtonFollowsTheConnection) {
    // Made before the column, so it is there when the column looks for the connection's signals.
    Desko::Ui::UiEventCannon* cannon = Desko::Ui::UiEventCannon::create();
    ContactsColumn column(QStringLiteral("Search groups"), QStringLiteral("New group"));
    ASSERT_NE(column.addButton(), nullptr);
    EXPECT_EQ(column.addButton()->text(), QStringLiteral("New group"));
    EXPECT_EQ(column.addButton()->size(), QSize(142, 32));
    EXPECT_FALSE(column.addButton()->isEnabled());  // not connected
    emit cannon->xmppConnected();
    EXPECT_TRUE(column.addButton()->isEnabled());
    QSignalSpy pressed(&column, &HomeScreenList::newPressed);
    // Clicked while connected, since click() does nothing on a disabled button.
    column.addButton()->click();
    EXPECT_EQ(pressed.count(), 1);
    emit cannon->xmppDisconnected(::Xmpp::DISCONNECT_REASON{});
    EXPECT_FALSE(column.addButton()->isEnabled());
    column.setAddButtonVisible(false);
    EXPECT_TRUE(column.addButton()->isHidden());
}

TEST_F(ListTest, TheNewItemRowAndTheBlankPane) {
    Desko::Ui::HomeScreenNewButton button(QStringLiteral("New <group>"));
    button.setFixedWidth(269);
    EXPECT_TRUE(button.isCheckable());
    // Only the width was set, so the height is the button's own, the same 56 pixels the other
    // tests give a row.
    EXPECT_EQ(button.height(), 56);
    EXPECT_FALSE(button.icon().isNull());
    HomeTesting::keepPicture(&button, "home-new-button.png");

    auto* pane = new Desko::Ui::BlankHomeScreenPane;
    // The calls go through the base type, as for a holder that does not know which pane it has.
    Desko::Ui::HomeScreenInfoPane* asPane = pane;
    EXPECT_EQ(pane->objectName(), QStringLiteral("HomeScreenInfoPane"));
    EXPECT_FALSE(asPane->isEditor());
    EXPECT_EQ(asPane->contact(), nullptr);
    QPointer<QWidget> gone(pane);
    // The pane has no parent, so this call alone ends it. The deletion may wait for the event
    // loop, hence the wait on the guarded pointer.
    asPane->destroyLater();
    EXPECT_TRUE(Desko::Models::Testing::runUntil([&] { return gone.isNull(); }));
}

}  // namespace

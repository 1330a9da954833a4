// The member list: rows and heights, expand, members added and removed, the
// meeting that replaces members only when the user agrees.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>

#include "clients/pc/ui/home/internal/home_screen_contact_popup.h"
#include "clients/pc/ui/home/member_list/member_list_edit.h"
#include "clients/pc/ui/home/member_list/member_list_search.h"
#include "clients/pc/ui/home/member_list/member_list_widget.h"
#include "clients/pc/ui/home/member_list/tests/member_list_test_support.h"

namespace {

using Desko::Ui::HomeScreenMemberListWidget;
using Desko::Ui::MemberListEntry;
using MemberListTest::MemberListFixture;
namespace Mc = VnManagementClientMessages;

// A list whose meeting question the test answers.
class AnsweringList : public HomeScreenMemberListWidget {
public:
    using HomeScreenMemberListWidget::HomeScreenMemberListWidget;
    bool answer = false;
    int asked = 0;
    QString askedName;

protected:
    // Answers in place of the question to the user, so nothing waits for input. It counts the
    // calls and keeps the name; with the default answer the meeting is refused.
    bool confirmMeetingReplaces(const QString& name) override {
        ++asked;
        askedName = name;
        return answer;
    }
};

Mc::ConferenceUriLookupResultRequest meeting(const char* name) {
    Mc::ConferenceUriLookupResultRequest r{};
    std::strncpy(r.name, name, sizeof r.name - 1);
    r.configuredGuid.data1 = 11;
    return r;
}

class MemberListWidgetTest : public MemberListFixture {
protected:
    // The list is shown straight away because Qt holds back resize events for a hidden widget.
    // Once it is on the screen, a later resize() lays the rows out before it returns.
    std::unique_ptr<AnsweringList> makeList(bool allowOnlyUsers, bool editable, int width) {
        auto list = std::make_unique<AnsweringList>(allowOnlyUsers, editable, nullptr);
        list->resize(width, 200);
        list->show();
        return list;
    }
    // n contacts named "Member k".
    void addMembers(HomeScreenMemberListWidget* list, int n) {
        for (int k = 0; k < n; ++k) {
            // Each k gives a different address, so no entry is taken for a repeat of an earlier
            // one.
            const std::string address = "member" + std::to_string(k) + "@example.test";
            const std::string name = "Member " + std::to_string(k);
            list->addMember(makeContact(address.c_str(), 1, name.c_str()));
        }
    }
    // The width an entry takes up in a row: its size hint and 15 pixels more. The list must have
    // at least one entry.
    static int entryWidth(const HomeScreenMemberListWidget& list) {
        return list.entries().front()->sizeHint().width() + 15;
    }
};

TEST_F(MemberListWidgetTest, EntryLineStartsANewRowWhenLessThan120PixelsRemain) {
    struct Case {
        int spare;  // pixels left after the one entry
        int rows;
    };
    for (const Case c : {Case{119, 2}, Case{120, 1}, Case{200, 1}}) {
        auto list = makeList(false, true, 1000);
        addMembers(list.get(), 1);
        // 60 pixels for the list itself, then the entry, then the spare part. With 119 spare the
        // line moves to a second row and the height is 33 * 2 + 5 = 71; with 120 it stays beside
        // the entry and the height is 38.
        list->resize(60 + entryWidth(*list) + c.spare, 200);
        EXPECT_EQ(list->rowCount(), c.rows) << c.spare;
        EXPECT_EQ(list->scrollingWidget()->height(), 33 * c.rows + 5) << c.spare;
        EXPECT_EQ(list->maximumHeight(), 33 * c.rows + 5) << c.spare;
        // It is the line that moves down; the entry keeps the first row.
        EXPECT_EQ(list->entries().front()->row(), 0);
    }
}

TEST_F(MemberListWidgetTest, HeightsFollowTheRowsAndStopAtTheirCaps) {
    struct Case {
        bool allowOnlyUsers;
        bool editable;
        int members;
        // The expected maximum height. Five members in an editable list need six rows, 33 * 6 + 5
        // = 203, and are held at 137. A read-only list of five needs 33 * 5 + 24 = 189 and is held
        // at 132. A group list has more room: 203 is allowed, while twelve members would need 434
        // and are held at 300.
        int maximum;
        // The last number reported by numberRowsChanged, which is not the row count: three rows
        // are reported as 2, and five or six as 3. Group lists report nothing.
        int reportedRows;  // -1: nothing reported
    };
    // One entry per row at this width.
    const Case cases[] = {
        {false, true, 2, 33 * 3 + 5, 2},  // two entries and the line's row
        {false, true, 5, 137, 3},        {false, false, 3, 33 * 3 + 24, 2},
        {false, false, 5, 132, 3},       {true, true, 5, 33 * 6 + 5, -1},
        {true, true, 12, 300, -1},
    };
    for (const Case& c : cases) {
        auto list = makeList(c.allowOnlyUsers, c.editable, 1000);
        // A read-only list starts folded to one row, so it must be expanded for its members to add
        // to the height.
        if (!c.editable) list->expandButtonPressed();
        QSignalSpy rows(list.get(), &HomeScreenMemberListWidget::numberRowsChanged);
        // Keeps the list from being laid out for each member and at the old width. The layout that
        // counts happens when this is switched on again, at the final width.
        list->setLayoutEnabled(false);
        addMembers(list.get(), c.members);
        // 20 spare pixels are too few for a second entry, and also for the line, which needs 120.
        // Each entry therefore gets its own row, and so does the line.
        list->resize(60 + entryWidth(*list) + 20, 200);
        list->setLayoutEnabled(true);
        SCOPED_TRACE(testing::Message() << c.members << (c.editable ? " editable" : " read-only")
                                        << (c.allowOnlyUsers ? " group" : ""));
        EXPECT_EQ(list->maximumHeight(), c.maximum);
        const int n = list->rowCount();
        // The inner widget keeps its full height where the list itself is capped, which leaves
        // something to scroll. The 24 extra pixels of a read-only list belong to the list and not
        // to this widget.
        EXPECT_EQ(list->scrollingWidget()->height(), 33 * n + (c.editable ? 5 : 0));
        if (c.reportedRows < 0) {
            EXPECT_EQ(rows.count(), 0);
        } else {
            ASSERT_GT(rows.count(), 0);
            EXPECT_EQ(rows.last().at(0).toInt(), c.reportedRows);
        }
    }
}

TEST_F(MemberListWidgetTest, OnlyAReadOnlyListFoldsBehindTheExpandButton) {
    auto readOnly = makeList(false, false, 1000);
    addMembers(readOnly.get(), 4);
    readOnly->resize(60 + entryWidth(*readOnly) + 20, 200);
    EXPECT_FALSE(readOnly->expandButton()->isHidden());
    EXPECT_EQ(readOnly->rowCount(), 1);
    EXPECT_FALSE(readOnly->entries()[0]->isHidden());
    // Folding hides the entries after the first row but keeps them in the list.
    for (int k = 1; k < 4; ++k) EXPECT_TRUE(readOnly->entries()[k]->isHidden()) << k;
    readOnly->expandButtonPressed();
    EXPECT_TRUE(readOnly->expandButton()->isChecked());
    EXPECT_EQ(readOnly->rowCount(), 4);
    for (MemberListEntry* e : readOnly->entries()) EXPECT_FALSE(e->isHidden());

    auto editable = makeList(false, true, 1000);
    addMembers(editable.get(), 4);
    editable->resize(60 + entryWidth(*editable) + 20, 200);
    EXPECT_TRUE(editable->expandButton()->isHidden());
    // At least 4, because the entry line needs a row as well at this width.
    EXPECT_GE(editable->rowCount(), 4);
}

// A press on a read-only entry runs the contact's popup at the entry's foot;
// its closing gives the entry its plain look back.
TEST_F(MemberListWidgetTest, APressOnAReadOnlyEntryOpensTheContactsPopup) {
    auto list = makeList(false, false, 600);
    list->addMember(makeContact("ada@example.test", 1, "Ada Lovelace"));
    MemberListEntry* entry = list->entries().front();
    QString shownName;
    QPoint shownAt;
    // Set before the click because the popup runs its own loop inside the press, and mouseClick
    // returns only after it has closed. The timer fires in that loop, notes what is shown and
    // closes the popup. If none is open it notes nothing, and the checks below fail.
    QTimer::singleShot(0, [&] {
        auto* popup = qobject_cast<Desko::Ui::HomeScreenContactPopupWindow*>(
            QApplication::activePopupWidget());
        if (!popup) return;
        shownName = popup->nameLabel()->text();
        shownAt = popup->pos();
        popup->actionTriggered();
    });
    QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(shownName, QStringLiteral("Ada Lovelace"));
    // The popup opens 32 pixels below the entry's top edge, at its left side.
    EXPECT_EQ(shownAt, entry->mapToGlobal(QPoint(0, 32)));
    EXPECT_EQ(entry->objectName(), QStringLiteral("NOThighlighted"));
}

TEST_F(MemberListWidgetTest, AContactChosenTwiceIsListedOnceWithoutSignals) {
    auto list = makeList(false, true, 600);
    Desko::Models::Contact* alice = makeContact("alice@example.test", 1, "Alice");
    list->contactAdded(alice, nullptr);
    ASSERT_EQ(list->entries().size(), 1);
    // The spies are made after the first addition, so they see only the repeats. Both ways of
    // adding are tried, since each must recognise a contact that is already there.
    QSignalSpy members(list.get(), &HomeScreenMemberListWidget::membersChanged);
    QSignalSpy entered(list.get(), &HomeScreenMemberListWidget::somethingEntered);
    QSignalSpy placeholder(list.get(), &HomeScreenMemberListWidget::showNoPlaceholderText);
    list->contactAdded(alice, nullptr);
    list->addMember(alice);
    EXPECT_EQ(list->entries().size(), 1);
    EXPECT_EQ(members.count() + entered.count() + placeholder.count(), 0);
}

TEST_F(MemberListWidgetTest, AMeetingReplacesTheMembersOnlyWhenTheUserAgrees) {
    auto list = makeList(false, true, 600);
    list->contactAdded(makeContact("a@example.test"), nullptr);
    list->contactAdded(makeContact("b@example.test"), nullptr);
    const Mc::ConferenceUriLookupResultRequest weekly = meeting("Weekly");
    list->edit()->setText(QStringLiteral("weekly@meet.example.test"));
    // The answer is still false here: the members stay, but the typed address is cleared all the
    // same.
    list->conferenceAdded(QStringLiteral("weekly@meet.example.test"), &weekly);
    EXPECT_EQ(list->asked, 1);
    EXPECT_EQ(list->askedName, QStringLiteral("Weekly"));
    EXPECT_EQ(list->entries().size(), 2);
    EXPECT_TRUE(list->edit()->text().isEmpty());

    list->answer = true;
    QSignalSpy state(list.get(), &HomeScreenMemberListWidget::conferenceStateChanged);
    list->conferenceAdded(QStringLiteral("weekly@meet.example.test"), &weekly);
    // The meeting takes the place of both contacts and becomes the only entry, under its own name.
    ASSERT_EQ(list->entries().size(), 1);
    Mc::ConferenceUriLookupResultRequest out{};
    QString uri;
    ASSERT_TRUE(list->conferenceDetails(&out, &uri));
    EXPECT_EQ(uri, QStringLiteral("weekly@meet.example.test"));
    EXPECT_STREQ(out.name, "Weekly");
    EXPECT_EQ(list->entries().front()->nameLabel()->text(), QStringLiteral("Weekly"));
    ASSERT_EQ(state.count(), 1);
    EXPECT_TRUE(state.front().at(0).toBool());

    // A contact then drops the meeting.
    list->contactAdded(makeContact("c@example.test"), nullptr);
    // Still one entry, but now the contact: a meeting and contacts do not stand side by side.
    // conferenceDetails returns false from then on, and the last state reported is false.
    EXPECT_EQ(list->entries().size(), 1);
    EXPECT_FALSE(list->conferenceDetails(&out, &uri));
    EXPECT_FALSE(state.last().at(0).toBool());
}

TEST_F(MemberListWidgetTest, BackspaceInAnEmptyLineRemovesTheLastMember) {
    enum Start { TWO_CONTACTS, MEETING, EMPTY };
    struct Case {
        Start start;
        int left;
        int conferenceEnded;  // conferenceStateChanged(false) count
        int nothingEntered;   // somethingEntered(false) count
    };
    // With two contacts one goes and something is still entered. A meeting counts as a single
    // entry, so its removal also ends the meeting state. On an empty list there is nothing to
    // remove, yet the key still reports that nothing is entered.
    for (const Case c :
         {Case{TWO_CONTACTS, 1, 0, 0}, Case{MEETING, 0, 1, 1}, Case{EMPTY, 0, 0, 1}}) {
        auto list = makeList(false, true, 600);
        if (c.start == TWO_CONTACTS) {
            list->contactAdded(makeContact("a@example.test"), nullptr);
            list->contactAdded(makeContact("b@example.test"), nullptr);
        } else if (c.start == MEETING) {
            const auto m = meeting("Standup");
            list->conferenceAdded(QStringLiteral("standup@example.test"), &m);
        }
        // Made after the list is filled, so that only the signals of the key press are counted.
        QSignalSpy state(list.get(), &HomeScreenMemberListWidget::conferenceStateChanged);
        QSignalSpy entered(list.get(), &HomeScreenMemberListWidget::somethingEntered);
        QSignalSpy members(list.get(), &HomeScreenMemberListWidget::membersChanged);
        QTest::keyClick(list->edit(), Qt::Key_Backspace);
        SCOPED_TRACE(c.start);
        EXPECT_EQ(list->entries().size(), c.left);
        EXPECT_EQ(state.count(), c.conferenceEnded);
        EXPECT_EQ(entered.count(), c.nothingEntered);
        // Sent once in each case with the number left, even when the list was empty before, where
        // it is 0.
        ASSERT_EQ(members.count(), 1);
        EXPECT_EQ(members.front().at(0).toUInt(), static_cast<uint>(c.left));
    }
    // With text, Backspace edits the text only.
    auto list = makeList(false, true, 600);
    list->contactAdded(makeContact("a@example.test"), nullptr);
    list->edit()->setText(QStringLiteral("xy"));
    // The cursor must stand behind the text for Backspace to take the "y".
    QTest::keyClick(list->edit(), Qt::Key_End);
    QTest::keyClick(list->edit(), Qt::Key_Backspace);
    EXPECT_EQ(list->edit()->text(), QStringLiteral("x"));
    EXPECT_EQ(list->entries().size(), 1);
}

TEST_F(MemberListWidgetTest, RemovingTheLastMemberWithAnEmptyLineReportsNothingEntered) {
    auto list = makeList(false, true, 600);
    list->contactAdded(makeContact("a@example.test"), nullptr);
    list->contactAdded(makeContact("b@example.test"), nullptr);
    QSignalSpy entered(list.get(), &HomeScreenMemberListWidget::somethingEntered);
    // With one member left, something is still entered, so no report comes. The entry is fetched
    // anew for the second removal because the first one is gone by then.
    list->entries().front()->removeClicked();
    EXPECT_EQ(entered.count(), 0);
    list->entries().front()->removeClicked();
    ASSERT_EQ(entered.count(), 1);
    EXPECT_FALSE(entered.front().at(0).toBool());
    EXPECT_TRUE(list->entries().isEmpty());
}

TEST_F(MemberListWidgetTest, ReturnOnAnEmptyLineMakesTheCall) {
    auto list = makeList(false, true, 600);
    QSignalSpy call(list.get(), &HomeScreenMemberListWidget::makeCall);
    QTest::keyClick(list->edit(), Qt::Key_Return);
    EXPECT_EQ(call.count(), 1);
    EXPECT_EQ(lookups.count(), 0u);
    // With no text there is nothing to look up, which counts as success and not as a failed entry.
    EXPECT_TRUE(list->commitTypedText());
}

TEST_F(MemberListWidgetTest, TwoThousandMembersWithLongNamesAreShownAsText) {
    auto list = makeList(false, false, 800);
    // Three bytes of markup and 253 letters make 256, one more than the 255 bytes that the label
    // may show.
    const std::string longName = "<b>" + std::string(253, 'x');  // 256 bytes
    // Without this the rows could be worked out again for each of the 2000 additions.
    list->setLayoutEnabled(false);
    for (int k = 0; k < 2000; ++k) {
        const std::string address = "m" + std::to_string(k) + "@example.test";
        list->addMember(makeContact(address.c_str(), 1, k == 0 ? longName.c_str() : nullptr));
    }
    list->setLayoutEnabled(true);
    // With null in place of a receiver, the call just gives the number of members.
    EXPECT_EQ(list->enumerateMembers(nullptr), 2000u);
    EXPECT_EQ(list->rowCount(), 1);
    // The list is folded, so its height stays at that of one row, 33 + 24 = 57, however many
    // members it has.
    EXPECT_LE(list->maximumHeight(), 33 + 24);
    // The name arrives with the contact's events.
    auto named = [&] {
        for (MemberListEntry* e : list->entries()) {
            if (e->nameLabel()->text().startsWith(QStringLiteral("<b>"))) return true;
        }
        return false;
    };
    ASSERT_TRUE(MemberListTest::runUntil(named));
    bool shownAsText = false;
    for (MemberListEntry* e : list->entries()) {
        if (e->nameLabel()->text().startsWith(QStringLiteral("<b>"))) {
            // A QLabel left to detect the format could take "<b>" for markup and not show it. A
            // name comes from outside and must appear letter by letter.
            shownAsText = e->nameLabel()->textFormat() == Qt::PlainText;
            EXPECT_LE(e->nameLabel()->text().toUtf8().size(), 255);
        }
    }
    // The flag starts as false, so this also fails when the loop has met no such name.
    EXPECT_TRUE(shownAsText);
}

TEST_F(MemberListWidgetTest, TheAddMoreListOffersContactsThatAreNoMembersYet) {
    Desko::Models::Contact* alice = makeContact("alice@example.test", 1, "Alice");
    Desko::Models::Contact* bob = makeContact("bob@example.test", 1, "Bob");
    list(alice);
    list(bob);
    auto members = makeList(false, true, 600);
    Desko::Ui::MemberListContactList* more = members->moreList();
    ASSERT_NE(more, nullptr);
    // The menu fills as the contact list's events are handled, so the click below has to wait for
    // both rows.
    ASSERT_TRUE(MemberListTest::runUntil([&] { return more->body()->localEntries().size() == 2; }));
    EXPECT_EQ(more->body()->typedContact(), nullptr);
    QSignalSpy closing(more, &Desko::Ui::MagicMenuWidget::trigger);
    QSignalSpy any(more, &Desko::Ui::MemberListContactList::hasAnyContacts);
    // Choosing Alice adds her and closes the menu; she is offered no more.
    QTest::mouseClick(more->body()->localEntries().front(), Qt::LeftButton);
    ASSERT_EQ(members->entries().size(), 1);
    EXPECT_EQ(members->entries().front()->contact(), alice);
    EXPECT_EQ(closing.count(), 1);
    // Alice's row stays in its place in localEntries and is only hidden.
    EXPECT_TRUE(more->body()->localEntries().front()->isHidden());
    ASSERT_FALSE(any.isEmpty());
    // Bob can still be added, so the menu reports true and the button stays.
    EXPECT_TRUE(any.last().at(0).toBool());
    EXPECT_FALSE(members->moreButton()->isHidden());
    // Once everyone is a member there is nothing to add: no button.
    members->contactAdded(bob, nullptr);
    // Bob was added past the menu, and the menu notices it all the same: its rows follow the
    // list's members, not only its own clicks.
    EXPECT_FALSE(any.last().at(0).toBool());
    EXPECT_TRUE(members->moreButton()->isHidden());
}

}  // namespace

// The member search: the typed row and the three sections, the walk of the
// arrow keys, directory batches merged while the user types, and the group
// form.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <cstring>
#include <memory>
#include <thread>

#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/home/member_list/member_list_entry.h"
#include "clients/pc/ui/home/member_list/member_list_search.h"
#include "clients/pc/ui/home/member_list/member_list_widget.h"
#include "clients/pc/ui/home/member_list/member_method_chooser.h"
#include "clients/pc/ui/home/member_list/tests/member_list_test_support.h"

namespace {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;
using Desko::Ui::HomeScreenMemberListWidget;
using Desko::Ui::MemberListContactSearchBody;
using Desko::Ui::MemberListContactSearchEntry;
using MemberListTest::MemberListFixture;

// The four texts are given in this order. A missing one is written as "" and not as null, because
// record() copies from each pointer.
struct Fields {
    const char* key;
    const char* display;
    const char* jid;
    const char* email;
};

// Starts from a zeroed record and copies at most one byte less than each field holds, so every
// copied text stays terminated and a longer one is cut. The other fields, such as sip and phone,
// stay zero until a test fills them.
Mc::DirectoryServiceRecord record(const Fields& f) {
    Mc::DirectoryServiceRecord r{};
    std::strncpy(r.key, f.key, sizeof r.key - 1);
    std::strncpy(r.display, f.display, sizeof r.display - 1);
    std::strncpy(r.jid, f.jid, sizeof r.jid - 1);
    std::strncpy(r.email, f.email, sizeof r.email - 1);
    return r;
}

class MemberListSearchTest : public MemberListFixture {
protected:
    // The base comes first: it makes the user models and registers the fake directory that the
    // searches reach.
    void SetUp() override {
        MemberListFixture::SetUp();
        members = std::make_unique<HomeScreenMemberListWidget>(false, false, nullptr);
    }
    // Goes from the dependent to what it depends on: the body was given the member list, and both
    // must be gone before the base releases the contacts and shuts the user models down.
    void TearDown() override {
        body.reset();
        members.reset();
        MemberListFixture::TearDown();
    }
    // Cases call this themselves because the form of the search is fixed at construction, and
    // because some need contacts or members in place first. The body uses the fixture's own line
    // and list, without a popup around it.
    void makeBody(bool allowOnlyUsers) {
        body = std::make_unique<MemberListContactSearchBody>(allowOnlyUsers, &edit, members.get());
    }
    // The directory reports one batch to search index from another thread.
    void deliver(size_t index, const std::vector<Mc::DirectoryServiceRecord>& batch, bool last) {
        // The checked access makes a wrong index throw instead of reading past the end.
        auto* handler = directory.lookups.at(index)->handler;
        // The join means that all reports have been made when this returns, and that batch may be
        // a temporary. What the reports change on the screen still needs the GUI loop, so callers
        // wait with runUntil afterwards.
        std::thread([&] {
            for (const auto& r : batch) handler->recordReceived(0, r);
            // The two endings differ in what follows: after lookupComplete the search may start
            // the next lookup, while after batchComplete the same lookup goes on and can report
            // again.
            if (last) {
                handler->lookupComplete(0, false);
            } else {
                handler->batchComplete(0);
            }
        }).join();
    }
    // Hands the text to filter directly, so the effect of typing is there as soon as this returns.
    void typeText(const char* text) {
        edit.setText(QString::fromUtf8(text));
        body->filter(edit.text());
    }
    // Reads the rows in their order in the directory section, without regard to whether they are
    // hidden.
    QStringList directoryNames() const {
        QStringList names;
        for (auto* row : body->directoryEntries()) names << row->nameLabel()->text();
        return names;
    }
    // Turns the highlighted row into a text, so a failed walk prints where it stood. The typed row
    // is recognised by its pointer before the casts are tried; a row that is neither a contact nor
    // a directory result gives "?".
    QString highlightedName() const {
        MemberListContactSearchEntry* h = body->highlighted();
        if (!h) return QStringLiteral("(none)");
        if (h == body->typedContact()) return QStringLiteral("(typed)");
        if (auto* c = qobject_cast<Desko::Ui::MemberListContactSearchContact*>(h))
            return c->nameLabel()->text();
        if (auto* d = qobject_cast<Desko::Ui::MemberListContactSearchDirectoryResult*>(h))
            return d->nameLabel()->text();
        return QStringLiteral("?");
    }

    QLineEdit edit;
    std::unique_ptr<HomeScreenMemberListWidget> members;
    std::unique_ptr<MemberListContactSearchBody> body;
};

TEST_F(MemberListSearchTest, ArrowKeysWalkThroughTheSectionsAndBackToTheTypedRow) {
    // Alice goes to the recent list and the other three to the contact list, so that each section
    // has something to show.
    list(makeContact("alice@example.test", 1, "Alice"), true);
    list(makeContact("alan@example.test", 1, "Alan"));
    list(makeContact("bob@example.test", 1, "Bob"));
    list(makeContact("amy@example.test", 1, "Amy"));
    makeBody(false);
    typeText("a");
    ASSERT_EQ(directory.lookups.size(), 1u);
    deliver(0, {record({"k1", "Anna", "anna@dir.example.test", ""})}, true);
    ASSERT_TRUE(MemberListTest::runUntil([&] { return body->directoryEntries().size() == 1; }));
    EXPECT_FALSE(body->recentHeader()->isHidden());
    EXPECT_FALSE(body->localHeader()->isHidden());
    EXPECT_FALSE(body->directoryHeader()->isHidden());
    // Typed row + Alice + Alan, Amy (Bob does not match) + Anna.
    EXPECT_EQ(body->shownCount(), 5u);

    // Five presses for the four rows below the typed one: the last press finds nothing further
    // down and stays on Anna instead of wrapping round.
    const QStringList down = {"Alice", "Alan", "Amy", "Anna", "Anna"};
    EXPECT_EQ(highlightedName(), QStringLiteral("(typed)"));
    for (const QString& wanted : down) {
        body->downPressed();
        EXPECT_EQ(highlightedName(), wanted);
    }
    // The way back starts on Anna, so Amy comes first; the fifth press stays on the typed row.
    const QStringList up = {"Amy", "Alan", "Alice", "(typed)", "(typed)"};
    for (const QString& wanted : up) {
        body->upPressed();
        EXPECT_EQ(highlightedName(), wanted);
    }
    // The typed row can be highlighted but stands for no contact, so callers must expect null
    // here. One step down reaches Alice, who has one.
    EXPECT_EQ(body->highlightedContact(), nullptr);
    body->downPressed();
    ASSERT_NE(body->highlightedContact(), nullptr);
}

TEST_F(MemberListSearchTest, ARowJustAddedToAShownPopupIsReachedByTheArrowKey) {
    makeBody(false);
    // The body has to be on the screen before the row is added. Qt may show a child added to a
    // visible parent only when the loop runs, so the row can still report itself as not visible
    // when the key comes.
    body->show();
    typeText("z");
    Mc::DirectoryServiceRecord zoe = record({"kz", "Zoe", "zoe@example.test", ""});
    // Straight from a batch, before the loop runs again.
    body->processRecord(&zoe);
    body->downPressed();
    EXPECT_EQ(highlightedName(), QStringLiteral("Zoe"));
}

TEST_F(MemberListSearchTest, DirectoryRecordsAreDroppedByKeyAndByXmppAddress) {
    list(makeContact("alice@example.test", 1, "Alice"));
    Desko::Models::Contact* carol = makeContact("carol@example.test", 1, "Carol");
    // Carol is a member before the search body exists, and is in the contact list as well. This
    // checks both that her contact row is hidden and that her directory record is dropped.
    members->addMember(carol);
    list(carol);
    makeBody(false);
    body->show();
    typeText("a");
    // Seven records go in and two rows come out, Anna and Abe. The dropped ones also have names or
    // keys that would otherwise make a row, so it is the key or the address that decides. Abe
    // shows that an e-mail address is enough in this form.
    deliver(0,
            {
                record({"k1", "Anna", "anna@example.test", ""}),
                record({"k1", "Anna again", "anna@example.test", ""}),          // same key
                record({"k2", "Alice (directory)", "alice@example.test", ""}),  // a contact
                record({"k3", "Carol (directory)", "carol@example.test", ""}),  // a member
                record({"k4", "Abe", "", "abe@mail.example.test"}),             // e-mail only
                record({"k5", "Ada", "", ""}),                                  // no address
                record({"k6", "Me", "me@example.test", ""}),                    // the user
            },
            true);
    ASSERT_TRUE(MemberListTest::runUntil(
        [&] { return !body->spinner()->isVisible() && !body->isSearching(); }));
    // Checked after the spinner is hidden, since hiding alone need not stop its animation.
    EXPECT_FALSE(body->spinnerTurning());  // a hidden spinner wakes nobody
    EXPECT_EQ(directoryNames(), (QStringList{"Anna", "Abe"}));
    // Carol is a member: not offered as a contact either.
    ASSERT_EQ(body->localEntries().size(), 2);
    int shownLocal = 0;
    // Carol's row stays in localEntries and is only hidden, so the size is 2 and the shown count
    // 1. isHidden() reads the row's own flag, which does not depend on the parent being on the
    // screen.
    for (auto* row : body->localEntries()) shownLocal += row->isHidden() ? 0 : 1;
    EXPECT_EQ(shownLocal, 1);
}

TEST_F(MemberListSearchTest, UnterminatedRecordFieldsAreReadWithinTheirFields) {
    makeBody(false);
    typeText("x");
    Mc::DirectoryServiceRecord r{};
    // Overwrites the numbers as well as the texts, so the two fields below must be set after it.
    std::memset(&r, 'x', sizeof r);  // no field ends
    r.dirType = 1;
    // A record can claim any count; the row must keep no more than kMaxConferences, as checked at
    // the end.
    r.conferenceCount = 1000;
    deliver(0, {r, r}, true);
    ASSERT_TRUE(MemberListTest::runUntil([&] { return !body->isSearching(); }));
    ASSERT_EQ(directoryNames().size(), 1);  // the same key twice
    // With no terminator to stop at, the name ends after 99 characters and does not run on into
    // the next field.
    EXPECT_EQ(directoryNames().front(), QString(99, QLatin1Char('x')));
    EXPECT_LE(body->directoryEntries().front()->record().conferenceCount,
              Mc::DirectoryServiceRecord::kMaxConferences);
}

TEST_F(MemberListSearchTest, BatchesOfAnOvertakenLookupAreDropped) {
    makeBody(false);
    body->show();  // a spinner turns only while on the screen
    // The second text comes while the lookup for "a" is still running. It does not start another
    // one at once, so there is still a single lookup.
    typeText("a");
    typeText("ab");
    ASSERT_EQ(directory.lookups.size(), 1u);
    deliver(0, {record({"old", "Aaron", "aaron@example.test", ""})}, false);
    // Delivers what is queued right away. There is no condition to wait for, because the expected
    // result is that nothing appears.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(directoryNames().isEmpty());
    // The end of the overtaken lookup is what starts the next one, with the text as it is by now,
    // "ab".
    deliver(0, {}, true);
    ASSERT_TRUE(MemberListTest::runUntil([&] { return directory.lookups.size() == 2; }));
    EXPECT_EQ(directory.lookups[1]->text, "ab");
    // Not the last batch, so the lookup is still running when the spinner is checked.
    deliver(1, {record({"new", "Abby", "abby@example.test", ""})}, false);
    ASSERT_TRUE(MemberListTest::runUntil([&] { return directoryNames().size() == 1; }));
    EXPECT_EQ(directoryNames(), QStringList{"Abby"});
    EXPECT_FALSE(body->spinner()->isHidden());
    EXPECT_TRUE(body->spinnerTurning());
    // Rows this lookup reported stay for its whole run.
    deliver(1, {record({"new2", "Abbot", "abbot@example.test", ""})}, true);
    ASSERT_TRUE(MemberListTest::runUntil([&] { return !body->isSearching(); }));
    EXPECT_EQ(directoryNames(), (QStringList{"Abby", "Abbot"}));
    EXPECT_TRUE(body->spinner()->isHidden());
    // The next lookup's first batch without Abby takes her row away.
    typeText("abb");
    // Nothing was running this time, so the new text starts its lookup immediately.
    ASSERT_EQ(directory.lookups.size(), 3u);
    // Abbot comes with the same key as before and keeps a place. Abby would still match "abb", so
    // it is her absence from the batch that removes her, not the text.
    deliver(2, {record({"new2", "Abbot", "abbot@example.test", ""})}, false);
    ASSERT_TRUE(MemberListTest::runUntil([&] { return directoryNames().size() == 1; }));
    EXPECT_EQ(directoryNames(), QStringList{"Abbot"});
    // Empty text clears the section within the call: the checks below run without the loop in
    // between.
    typeText("");
    EXPECT_TRUE(directoryNames().isEmpty());
    EXPECT_TRUE(body->directoryHeader()->isHidden());
    EXPECT_TRUE(body->spinner()->isHidden());
}

TEST_F(MemberListSearchTest, AGroupSearchHasNoTypedRowAndOffersXmppUsersOnly) {
    list(makeContact("alice@example.test", 1, "Alice"));
    list(makeContact("alvin@video.example.test", 2, "Alvin"));  // SIP only
    makeBody(true);
    EXPECT_EQ(body->typedContact(), nullptr);
    // The list reports its contacts as its events are popped.
    ASSERT_TRUE(MemberListTest::runUntil([&] { return !body->localEntries().isEmpty(); }));
    // Alice's row may arrive before Alvin's events have been handled. Letting everything settle
    // first makes the count of 1 prove that he is left out.
    Desko::Models::Testing::settle();
    ASSERT_EQ(body->localEntries().size(), 1);
    EXPECT_EQ(body->localEntries().front()->nameLabel()->text(), QStringLiteral("Alice"));
    typeText("a");
    // Without a typed row there is nothing to fall back on, so typing highlights nothing until an
    // arrow key is pressed.
    EXPECT_EQ(body->highlighted(), nullptr);
    deliver(0,
            {record({"k1", "Anna", "anna@example.test", ""}),
             record({"k2", "Abe", "", "abe@mail.example.test"}),
             record({"k3", "Me", "me@example.test", ""})},
            true);
    ASSERT_TRUE(MemberListTest::runUntil([&] { return !body->isSearching(); }));
    // The user may join a group that does not hold him yet.
    EXPECT_EQ(directoryNames(), (QStringList{"Anna", "Me"}));
    // From no highlight at all, the first press goes to the first contact row and not to the
    // directory.
    body->downPressed();
    EXPECT_EQ(highlightedName(), QStringLiteral("Alice"));
}

TEST_F(MemberListSearchTest, TheChooserOffersTheCallableMethodsAndRemoval) {
    Mc::DirectoryServiceRecord r =
        record({"k9", "Gina", "gina@example.test", "gina@mail.example.test"});
    // record() leaves sip and phone empty. With them filled, the contact has four addresses, of
    // which the chooser lists three.
    std::strncpy(r.sip, "gina@video.example.test", sizeof r.sip - 1);
    std::strncpy(r.phone, "+4930111", sizeof r.phone - 1);
    Core::Contact* made = user->createContactFromEntry(r);
    auto* gina = Desko::Models::contactAdapter(made);
    ASSERT_NE(gina, nullptr);
    // Held until the end of the case, so the contact outlives the chooser and the entry, which
    // both end with their blocks.
    gina->reference(this, __FILE__, __LINE__);
    {
        Desko::Ui::HomeScreenMemberListContactMethodChooser chooser(gina, nullptr, true);
        ASSERT_EQ(chooser.methodRows().size(), 3u);  // no e-mail row
        std::vector<uint32_t> chosen;
        int closing = 0;
        int removed = 0;
        // A null method is noted as 99, so a choice without a method shows up as a wrong type in
        // the check instead of crashing the slot.
        QObject::connect(&chooser,
                         &Desko::Ui::HomeScreenMemberListContactMethodChooser::methodChosen,
                         [&](const Core::ContactMethod* m) { chosen.push_back(m ? m->type : 99); });
        QObject::connect(&chooser,
                         &Desko::Ui::HomeScreenMemberListContactMethodChooser::chooserClosing,
                         [&] { ++closing; });
        QObject::connect(&chooser,
                         &Desko::Ui::HomeScreenMemberListContactMethodChooser::removeChosen,
                         [&] { ++removed; });
        auto* sipRow = chooser.methodRows()[1];
        // Calls the slot with the row's own type and address, as a click on it would. One choice
        // must give one methodChosen and one chooserClosing, and no removal.
        chooser.methodClicked(sipRow->methodType(), sipRow->methodAddress());
        ASSERT_EQ(chosen.size(), 1u);
        EXPECT_EQ(chosen[0], sipRow->methodType());
        EXPECT_EQ(closing, 1);
        EXPECT_EQ(removed, 0);
    }
    {
        // An entry reached by the chosen method names it; by the preferred
        // one it does not. Several callable methods show the arrow.
        const Core::ContactMethod* sip = nullptr;
        {
            // The lock covers only the search through the contact's methods; the block ends it
            // before the entry is built.
            Core::TreeLock tree(*user);
            sip = made->findMethod(Core::CONTACT_METHOD_TYPE_SIP, "gina@video.example.test");
        }
        ASSERT_NE(sip, nullptr);
        Desko::Ui::MemberListEntry entry(gina, sip);
        entry.setEditable(true, true);
        EXPECT_FALSE(entry.methodLabel()->isHidden());
        EXPECT_EQ(entry.methodLabel()->text(), QStringLiteral("(gina@video.example.test)"));
        EXPECT_FALSE(entry.arrowLabel()->isHidden());
        EXPECT_EQ(entry.objectName(), QStringLiteral("EditableNOTHighlighted"));
        // Null stands for going back to the preferred method, so the address in brackets
        // disappears.
        entry.methodChosen(nullptr);
        EXPECT_TRUE(entry.methodLabel()->isHidden());
        // The second argument decides on the arrow: the same contact with the same methods shows
        // none when it is false.
        entry.setEditable(true, false);
        EXPECT_TRUE(entry.arrowLabel()->isHidden());
    }
    // Without a contact there are no methods to list, but the row for removal is still made and is
    // at least 88 pixels wide.
    Desko::Ui::HomeScreenMemberListContactMethodChooser bare(nullptr, nullptr, true);
    EXPECT_TRUE(bare.methodRows().empty());
    EXPECT_GE(bare.removeRow()->minimumWidth(), 88);
    gina->release(this, __FILE__, __LINE__);
}

}  // namespace

/*
 * Checks the contacts list: how saved contacts and directory results are sorted, filtered and
 * dropped, when titles and notices show, and which contact is chosen when the chosen one goes. The
 * tests type into the search box and then play the directory's part themselves, batch by batch,
 * through the handler the list last passed to QuietDirectory. Saved contacts arrive through the
 * model, so a test waits for their rows before it checks them. The last test drives
 * ContactsScreen, which switches its pane between a contact and the draft of a new one.
 */
#include "clients/pc/ui/home/contacts/contacts_list.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <cstdio>
#include <vector>

#include "client_core/models/user_models.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/home/contacts/contact_editor.h"
#include "clients/pc/ui/home/contacts/contact_info.h"
#include "clients/pc/ui/home/contacts/contacts_screen.h"
#include "clients/pc/ui/home/internal/tests/home_test_support.h"

namespace {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;
using Desko::Models::Testing::runUntil;
using Desko::Ui::ContactsList;
using Desko::Ui::ContactsScreen;

// A directory that takes every search; the test answers for it through
// the latest search's handler, as the directory-result thread does.
struct QuietDirectory : Desko::Ui::DirectorySearchService {
    // A new search replaces the handler of the one before. The returned token is the address of
    // the member, so it is non-null and the same for every search.
    void* searchDirectory(const QByteArray& text,
                          Desko::Ui::DirectoryLookupResponseHandler* h) override {
        (void)text;
        handler = h;
        return &handler;
    }
    // Clears the handler whichever search is meant, so an old search has to be cancelled before
    // the next one starts, or the new handler would be lost.
    void cancelDirectorySearch(void* lookup) override {
        (void)lookup;
        handler = nullptr;
    }
    // One batch of the latest search, handed to the list.
    void deliver(const std::vector<Mc::DirectoryServiceRecord>& records) {
        // Fails if no search is running: before the first one, after a cancel or after complete().
        // An empty set of records is allowed and still ends a batch.
        ASSERT_NE(nullptr, handler);
        for (const auto& r : records) handler->recordReceived(0, r);
        handler->batchComplete(0);
        Desko::Models::Testing::settle();
    }
    void complete() {
        ASSERT_NE(nullptr, handler);
        handler->lookupComplete(0, false);
        handler = nullptr;
        Desko::Models::Testing::settle();
    }
    // Not owned; null while no search is running.
    Desko::Ui::DirectoryLookupResponseHandler* handler = nullptr;
};

// snprintf() cuts a text too long for its field and still ends it with a zero. The display name
// joins the two others: "Amy" and "Alpha" give "Amy Alpha".
Mc::DirectoryServiceRecord record(const char* key, const char* first, const char* last,
                                  const char* jid) {
    Mc::DirectoryServiceRecord r{};
    std::snprintf(r.key, sizeof r.key, "%s", key);
    std::snprintf(r.first, sizeof r.first, "%s", first);
    std::snprintf(r.last, sizeof r.last, "%s", last);
    std::snprintf(r.display, sizeof r.display, "%s %s", first, last);
    std::snprintf(r.jid, sizeof r.jid, "%s", jid);
    return r;
}

class ContactsListTest : public HomeTesting::HomeTest {
protected:
    void SetUp() override {
        HomeTest::SetUp();
        // The signals' argument as the spies read it.
        qRegisterMetaType<Desko::Models::Contact*>("Models::Contact*");
    }

    static QStringList texts(const std::vector<Desko::Ui::HomeScreenListButton*>& rows) {
        QStringList result;
        for (auto* row : rows) result << row->text();
        return result;
    }
    static QStringList texts(const std::vector<Desko::Ui::DirectoryResultButton*>& rows) {
        QStringList result;
        for (auto* row : rows) result << row->text();
        return result;
    }
    // contact is announced by the contact list model and has reached list.
    static void waitForRow(ContactsList& list, Desko::Models::Contact* contact) {
        // Asks for the rows again on each try, as the list changes while events run. A failed
        // ASSERT leaves only this helper, so the calling test goes on.
        ASSERT_TRUE(runUntil([&] {
            for (auto* row : list.contactRows())
                if (row->contact() == contact) return true;
            return false;
        }));
    }

    // As a member of the fixture it outlives the lists and screens, which are locals of the tests.
    QuietDirectory directory;
};

TEST_F(ContactsListTest, TheNoContactsNoticeShowsOnlyForAnEmptyListAndAnEmptySearch) {
    ContactsList list(&directory);
    EXPECT_TRUE(list.noContacts()->isVisibleTo(&list));
    EXPECT_FALSE(list.localTitle()->isVisibleTo(&list));
    // The list is still empty here; the text in the search box is enough to hide the notice.
    list.searchBox()->lineEdit()->setText(QStringLiteral("zz"));
    EXPECT_FALSE(list.noContacts()->isVisibleTo(&list));
    list.searchBox()->clear();
    EXPECT_TRUE(list.noContacts()->isVisibleTo(&list));
    // A contact added clears the search box and the notice.
    list.searchBox()->lineEdit()->setText(QStringLiteral("zz"));
    // Ann does not match zz, so her row could not stay visible unless the search were cleared.
    Desko::Models::Contact* ann = contact("Ann", "Lee", "ann@example.test");
    waitForRow(list, ann);
    EXPECT_TRUE(list.searchBox()->text().isEmpty());
    EXPECT_FALSE(list.noContacts()->isVisibleTo(&list));
    EXPECT_TRUE(list.localTitle()->isVisibleTo(&list));
}

TEST_F(ContactsListTest, ContactRowsAreSortedByNameAndFilteredByTheSearch) {
    ContactsList list(&directory);
    // Added in reverse of the expected order, so rows kept in order of arrival would fail. The
    // lower-case bob must land between Ann and Cy, where comparing the names by character code
    // would put it last.
    Desko::Models::Contact* cy = contact("Cy", "Vance", "cy@example.test");
    Desko::Models::Contact* bob = contact("bob", "Marley", "bob@example.test");
    Desko::Models::Contact* ann = contact("Ann", "Lee", "ann@example.test");
    for (auto* c : {cy, bob, ann}) waitForRow(list, c);
    EXPECT_EQ((QStringList{"Ann Lee", "bob Marley", "Cy Vance"}), texts(list.contactRows()));
    EXPECT_EQ(ann, list.firstVisibleContact());
    list.searchBox()->lineEdit()->setText(QStringLiteral("cy"));
    EXPECT_EQ(cy, list.firstVisibleContact());
    EXPECT_TRUE(list.localTitle()->isVisibleTo(&list));
    list.searchBox()->lineEdit()->setText(QStringLiteral("nobody"));
    EXPECT_EQ(nullptr, list.firstVisibleContact());
    EXPECT_FALSE(list.localTitle()->isVisibleTo(&list));
    EXPECT_FALSE(list.noContacts()->isVisibleTo(&list));
}

TEST_F(ContactsListTest, DirectoryRowsAreOrderedAndPrunedAcrossBatches) {
    ContactsList list(&directory);
    Desko::Models::Contact* ann = contact("Ann", "Lee", "ann@example.test");
    waitForRow(list, ann);
    list.searchBox()->lineEdit()->setText(QStringLiteral("a"));
    // One search, two batches: a record delivered twice keeps one row; the
    // saved contact's record never gets one.
    directory.deliver({record("k1", "Zed", "Beta", "zed@example.test"),
                       record("k2", "Amy", "Alpha", "amy@example.test"),
                       record("k9", "Ann", "Lee", "ann@example.test")});
    EXPECT_EQ((QStringList{"Amy Alpha", "Zed Beta"}), texts(list.directoryRows()));
    EXPECT_TRUE(list.directoryTitle()->isVisibleTo(&list));
    directory.deliver({record("k2", "Amy", "Alpha", "amy@example.test"),
                       record("k3", "Al", "Beta", "al@example.test")});
    // Al Beta comes after Amy Alpha, so the last name leads; the first name decides between
    // equals, here Al before Zed.
    EXPECT_EQ((QStringList{"Amy Alpha", "Al Beta", "Zed Beta"}), texts(list.directoryRows()));
    directory.complete();
    EXPECT_EQ(3u, list.directoryRows().size());
    EXPECT_FALSE(list.spinner()->isVisibleTo(&list));
    // The next search: what its first batch does not deliver goes.
    list.searchBox()->lineEdit()->setText(QStringLiteral("al"));
    EXPECT_TRUE(list.spinner()->isVisibleTo(&list));
    directory.deliver({record("k3", "Al", "Beta", "al@example.test")});
    EXPECT_EQ(QStringList{"Al Beta"}, texts(list.directoryRows()));
    directory.complete();
    // Nothing found: the no-results notice.
    list.searchBox()->lineEdit()->setText(QStringLiteral("q"));
    // Al Beta is still listed from the search before, so even a batch without records has to lead
    // to its removal.
    directory.deliver({});
    directory.complete();
    EXPECT_TRUE(list.directoryRows().empty());
    EXPECT_TRUE(list.noResults()->isVisibleTo(&list));
    EXPECT_FALSE(list.directoryTitle()->isVisibleTo(&list));
    list.searchBox()->clear();
    EXPECT_FALSE(list.noResults()->isVisibleTo(&list));
}

// A renamed contact moves to its new place; a chosen contact that goes
// (from the list, or a directory result dropped by a later search) makes the
// list choose the first visible contact, or nothing.
TEST_F(ContactsListTest, RowsFollowRenamesAndChosenContactsThatGo) {
    ContactsList list(&directory);
    Desko::Models::Contact* ann = contact("Ann", "Lee", "ann@example.test");
    Desko::Models::Contact* bob = contact("Bob", "Marley", "bob@example.test");
    for (auto* c : {ann, bob}) waitForRow(list, c);
    // Expected counts: 1 after Ann's removal, 2 after the click on Dee, 3 when Dee is dropped. The
    // calls to chooseContact() in between add none.
    QSignalSpy chosen(&list, &ContactsList::contactChosen);
    // The service renames Ann.
    Mc::ContactEntry entry{};
    entry.guid.data1 = 5;
    std::snprintf(entry.details.first, sizeof entry.details.first, "Zoe");
    std::snprintf(entry.details.last, sizeof entry.details.last, "Young");
    Mc::ContactMethodEntry& method = entry.details.methods[entry.details.methodCount++];
    ASSERT_TRUE(Core::contactMethodTypeToWire(Core::CONTACT_METHOD_TYPE_XMPP, &method.type));
    std::snprintf(method.address, sizeof method.address, "ann@example.test");
    {
        Core::TreeLock tree(*user);
        ann->favouriteListEntryReceived(entry);
    }
    // Ann starts as the first of two rows, so she can be last only once the rename has moved her.
    ASSERT_TRUE(runUntil([&] { return list.contactRows().back()->contact() == ann; }));
    EXPECT_EQ((QStringList{"Bob Marley", "Zoe Young"}), texts(list.contactRows()));
    // The chosen contact leaves the list.
    list.chooseContact(ann);
    {
        Core::TreeLock tree(*user);
        user->getContactList()->removeContact(ann);
    }
    ASSERT_TRUE(runUntil([&] { return chosen.count() == 1; }));
    EXPECT_EQ(bob, chosen.at(0).at(0).value<Desko::Models::Contact*>());
    EXPECT_EQ(QStringList{"Bob Marley"}, texts(list.contactRows()));
    // A directory result, pressed and chosen, then no longer found.
    list.searchBox()->lineEdit()->setText(QStringLiteral("d"));
    directory.deliver({record("k1", "Dee", "Dir", "dee@example.test")});
    ASSERT_EQ(1u, list.directoryRows().size());
    // The click hands out a contact made for the result; the test passes it back through
    // chooseContact(), after which the row must be checked.
    list.directoryRows().front()->click();
    ASSERT_EQ(2, chosen.count());
    auto* dee = chosen.at(1).at(0).value<Desko::Models::Contact*>();
    ASSERT_NE(nullptr, dee);
    list.chooseContact(dee);
    EXPECT_TRUE(list.directoryRows().front()->isChecked());
    directory.complete();
    list.searchBox()->lineEdit()->setText(QStringLiteral("de"));
    directory.deliver({record("k2", "Dan", "Dir", "dan@example.test")});
    ASSERT_EQ(3, chosen.count());
    // Bob is still a contact but the search for de filters him out, and Dan's directory row does
    // not count as a visible contact, so nothing is left to choose.
    EXPECT_EQ(nullptr, chosen.at(2).at(0).value<Desko::Models::Contact*>());
    EXPECT_EQ(QStringList{"Dan Dir"}, texts(list.directoryRows()));
}

TEST_F(ContactsListTest, TheDraftIsKeptWhileOtherContactsAreShown) {
    Desko::Models::Contact* ann = contact("Ann", "Lee", "ann@example.test");
    ContactsScreen screen(nullptr, &directory);
    waitForRow(*screen.list(), ann);
    screen.newContactPressed();
    Desko::Ui::ContactEditor* draft = screen.draft();
    ASSERT_NE(nullptr, draft);
    EXPECT_EQ(static_cast<QWidget*>(draft), screen.paneWidget());
    EXPECT_TRUE(screen.list()->newContactButton()->isChecked());
    // Typed but not saved: finding this text again later proves that the same editor came back
    // with its contents.
    draft->nameField(0)->setText(QStringLiteral("Pat"));
    screen.contactChosen(ann);
    EXPECT_TRUE(screen.showsContact(ann));
    EXPECT_NE(nullptr, qobject_cast<Desko::Ui::ContactInfo*>(screen.paneWidget()));
    EXPECT_FALSE(screen.list()->newContactButton()->isChecked());
    // While a draft exists, the button returns to it and does not start another.
    screen.list()->newContactButton()->click();
    EXPECT_EQ(draft, screen.draft());
    EXPECT_EQ(static_cast<QWidget*>(draft), screen.paneWidget());
    EXPECT_EQ(QStringLiteral("Pat"), draft->nameField(0)->text());
    // Discarding the draft makes the screen show Ann again, the contact chosen before. The local
    // draft pointer is not used from here on.
    screen.newContactDiscarded();
    EXPECT_EQ(nullptr, screen.draft());
    EXPECT_TRUE(screen.showsContact(ann));
    EXPECT_FALSE(screen.list()->newContactButton()->isVisibleTo(screen.list()));
}

}  // namespace

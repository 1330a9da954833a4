// The add-participant panel and its rows under a call view: the contact
// sections, the directory merged while the user types, the invitations the
// rows send into the call, and the freshly invited entries.
#include "clients/pc/ui/participant_list/tests/participant_list_test_support.h"

#include "clients/pc/ui/participant_list/add_participant_list.h"

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_core/models/contact_handlers.h"
#include "client_core/models/invitation.h"
#include "clients/pc/models/contact_adapters.h"
#include "clients/pc/models/testing/models_test_support.h"
#include "clients/pc/ui/call/call_view.h"
#include "clients/pc/ui/home/member_list/member_method_chooser.h"

// The pictures are compiled into the (static) libraries under test.
static void initialisePictureResources() {
    // Q_INIT_RESOURCE registers a static library's resources, which the linker may otherwise drop.
    // The macro declares a global symbol and does not work inside a namespace, so this helper
    // stands outside them and is called with a leading "::".
    Q_INIT_RESOURCE(participant_list);
    Q_INIT_RESOURCE(member_list);
}

namespace DeskoParticipantListTest {
namespace {

namespace Core = ClientCore::Models;
namespace Mc = VnManagementClientMessages;
using Desko::Ui::AddParticipantList;
using Desko::Ui::FreshlyInvitedParticipant;
using Desko::Ui::ParticipantListContact;
using Desko::Ui::ParticipantListSearchResult;

// One directory entry in short form, in the order the braces give it: key, display name, XMPP
// address, mobile number. An empty string stands for a field the directory did not fill.
struct Fields {
    const char* key;
    const char* display;
    const char* jid;
    const char* mobile;
};

Mc::DirectoryServiceRecord record(const Fields& f) {
    // The record starts zeroed and each copy stops one byte short of its field, so every field
    // filled here ends in a zero. A longer text would be cut, not run over.
    Mc::DirectoryServiceRecord r{};
    std::strncpy(r.key, f.key, sizeof r.key - 1);
    std::strncpy(r.display, f.display, sizeof r.display - 1);
    std::strncpy(r.jid, f.jid, sizeof r.jid - 1);
    std::strncpy(r.mobile, f.mobile, sizeof r.mobile - 1);
    return r;
}

// Common ground for the panel tests. Contacts are made and listed first, then makePanel() builds
// the panel on them; type() starts lookups in the fake directory, deliver() answers them, and the
// invitations the rows send collect in invites(). A test drives these steps in that order, because
// contacts still waiting in the event queue would be missing from the first rows.
class AddParticipantTest : public ListUnderCallViewTest {
protected:
    void TearDown() override {
        // The panel goes first, while the contacts its rows point to and the fake directory still
        // exist.
        panel.reset();
        if (user) {
            // The lists are changed under the tree lock, whose scope ends before settle() pops the
            // events the removals caused. Only then are the references dropped, so a contact named
            // by a pending event is still alive.
            Core::TreeLock tree(*user);
            for (auto& [list, contact] : listed) list->removeContact(contact);
        }
        Desko::Models::Testing::settle();
        for (Desko::Models::Contact* c : held) c->release(this, __FILE__, __LINE__);
        ListUnderCallViewTest::TearDown();
    }

    // Makes a contact with one method and keeps a reference to it until TearDown. It is in no list
    // yet; list() does that. The lock taken here is released on return, so list(makeContact(...))
    // takes it twice in turn and not nested.
    Desko::Models::Contact* makeContact(const char* address, uint32_t type, const char* name) {
        Core::TreeLock tree(*user);
        Core::ContactHandlers contacts(user);
        auto* made = Desko::Models::contactAdapter(contacts.createContactWithMethod(
            type, address, strlen(address), Core::CONTACT_METHOD_SOURCE_NETWORK, name));
        if (made) {
            // The owner given here, this, must be the same one TearDown passes to release().
            made->reference(this, __FILE__, __LINE__);
            held.push_back(made);
        }
        return made;
    }
    void list(Desko::Models::Contact* contact, bool recent) {
        Core::ContactList* target = recent ? user->getRecentContactsList() : user->getContactList();
        Core::TreeLock tree(*user);
        target->addContact(contact);
        // The target list is remembered with the contact, so that TearDown takes it out of the
        // list it was put in, recent or not.
        listed.emplace_back(target, contact);
    }
    void makePanel() {
        // The lists take their contacts as their events are popped.
        Desko::Models::Testing::settle();
        // The panel gets a plain pointer to the fake directory, so the directory must outlive it.
        panel = std::make_unique<AddParticipantList>(participantList(), nullptr, &directory);
        panel->show();
    }
    void type(const char* text) {
        // Replaces the whole text in one step. The panel reacts within the call, which is why
        // tests check the filtered rows without running the event loop.
        panel->searchBox()->lineEdit()->setText(QString::fromUtf8(text));
    }
    // The directory reports one batch to lookup index from another thread.
    void deliver(size_t index, const std::vector<Mc::DirectoryServiceRecord>& batch, bool last) {
        // at() throws when no lookup with this index was started, so a wrong index fails the test
        // instead of reading past the end.
        auto* handler = directory.lookups.at(index)->handler;
        // The thread is joined before returning, so capturing by reference is sound and the
        // reports are all made by then. The rows still change only once the event loop runs, hence
        // the runUntil() or processEvents() after each delivery that expects or rules out a
        // change.
        std::thread([&] {
            for (const auto& r : batch) handler->recordReceived(0, r);
            if (last) {
                // Ends the lookup, which lets a waiting one start; the other branch only closes a
                // batch and leaves the lookup running.
                handler->lookupComplete(0, false);
            } else {
                handler->batchComplete(0);
            }
        }).join();
    }
    // With shownOnly, rows hidden by the filter are left out. isHidden() tells a row's own state,
    // so the answer does not depend on whether its parents are on screen.
    QStringList names(const QList<ParticipantListContact*>& rows, bool shownOnly = false) const {
        QStringList out;
        for (auto* row : rows) {
            if (!shownOnly || !row->isHidden()) out << row->text();
        }
        return out;
    }
    QStringList directoryNames() const {
        QStringList out;
        for (auto* row : panel->directoryRows()) out << row->title();
        return out;
    }
    // The invitations in the order they were sent; an index stays valid as later ones are
    // appended.
    auto& invites() { return requests.participants.invites; }
    // Each request's handler lives until answered.
    void answerAll() {
        // Starts at the first unanswered request, so no handler is answered twice. A test that
        // answered the first one itself sets answered to 1 before calling this.
        for (size_t i = answered; i < invites().size(); ++i) invites()[i].handler->failure(1);
        answered = invites().size();
    }
    size_t answered = 0;
    // A contact row clicked; one freshly invited entry for it.
    FreshlyInvitedParticipant* inviteByClick(ParticipantListContact* row) {
        // The entry appears only after the event loop has run, so the count is taken before the
        // click and awaited to grow by one. With one entry already there, it waits for two and
        // returns the last. Null means none came in time, which callers must check.
        const int before = panel->freshlyInvited().size();
        QTest::mouseClick(row, Qt::LeftButton);
        if (!runUntil([&] { return panel->freshlyInvited().size() == before + 1; })) return nullptr;
        return panel->freshlyInvited().back();
    }

    // Declared before the panel, so it is destroyed after it even if TearDown did not reset the
    // panel.
    DeskoTest::FakeDirectory directory;
    std::unique_ptr<AddParticipantList> panel;
    // Every contact made, each with one reference to give back; listed below holds only those put
    // in a list.
    std::vector<Desko::Models::Contact*> held;
    std::vector<std::pair<Core::ContactList*, Core::Contact*>> listed;
};

TEST_F(AddParticipantTest, SectionsAreSortedByNameAndFilteredByTheText) {
    list(makeContact("bob@example.test", 1, "Bob"), false);
    list(makeContact("ann1@example.test", 1, "Ann"), false);
    list(makeContact("carl@example.test", 1, "Carl"), false);
    list(makeContact("ann2@example.test", 1, "Ann"), false);
    list(makeContact("zed@example.test", 1, "Zed"), true);
    makePanel();
    // Added as Bob, Ann, Carl, Ann. Both Anns must appear, since rows are told apart by contact
    // and not by name.
    EXPECT_EQ(names(panel->contactRows()), QStringList({"Ann", "Ann", "Bob", "Carl"}));
    // Equal names keep the order the list gave them.
    EXPECT_NE(panel->contactRows()[0]->contact(), panel->contactRows()[1]->contact());
    EXPECT_EQ(names(panel->recentRows()), QStringList({"Zed"}));
    EXPECT_FALSE(panel->recentHeader()->isHidden());
    EXPECT_EQ(panel->recentHeader()->text(), QStringLiteral("RECENT"));

    // The cases run in turn on one panel, so lookups is a running total. The lookup for "b" is
    // never completed here, so the later texts cannot start another and the total stays 1. The "b"
    // also hides Zed and with him the recent header, while "z" brings both back and hides all the
    // other contacts.
    struct Case {
        const char* text;
        QStringList contacts;
        bool recentHeader;
        bool typedRow;
        size_t lookups;
    } cases[] = {
        {"b", {"Bob"}, false, true, 1},
        {"  ", {}, false, false, 1},  // pending behind the first
        {"", {"Ann", "Ann", "Bob", "Carl"}, true, false, 1},
        {"z", {}, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        type(c.text);
        // Counts only the shown rows, since a row filtered out may still be in the list.
        EXPECT_EQ(names(panel->contactRows(), true), c.contacts);
        EXPECT_EQ(!panel->recentHeader()->isHidden(), c.recentHeader);
        EXPECT_EQ(!panel->typedContact()->isHidden(), c.typedRow);
        EXPECT_EQ(directory.lookups.size(), c.lookups);
    }
}

TEST_F(AddParticipantTest, OneLookupRunsOneWaitsAndOutdatedBatchesAreIgnored) {
    list(makeContact("listed@example.test", 1, "Listed"), false);
    makePanel();
    type("a");
    ASSERT_EQ(directory.lookups.size(), 1u);
    EXPECT_FALSE(panel->spinner()->isHidden());
    // Both texts arrive while the first lookup runs. Only the newest is kept waiting: the second
    // lookup asks for "ali", and "al" is never sent.
    type("al");
    type("ali");
    EXPECT_EQ(directory.lookups.size(), 1u);
    // The first lookup's batch belongs to an outdated text.
    deliver(0, {record({"k0", "Old", "old@example.test", ""})}, false);
    // Gives the outdated batch its chance to be shown; without this pass the check for no rows
    // would hold for any code.
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel->directoryRows().isEmpty());
    // The end of the outdated lookup still matters, since it frees the place for the waiting one.
    deliver(0, {}, true);
    ASSERT_TRUE(runUntil([&] { return directory.lookups.size() == 2; }));
    EXPECT_EQ(directory.lookups[1]->text, "ali");
    EXPECT_FALSE(panel->spinner()->isHidden());

    // A listed contact's record never shows; a repeated key shows once.
    deliver(1,
            {record({"k2", "Zoe", "zoe@example.test", ""}),
             record({"k1", "Alice", "alice@example.test", ""}),
             record({"k9", "Listed", "listed@example.test", ""}),
             record({"k1", "Alice", "alice@example.test", ""}), record({"k3", "None", "", ""})},
            false);
    // Five records give two rows: k9 is already a contact, the second k1 repeats a key, and k3 has
    // neither an XMPP address nor a number to invite. Zoe was reported first, so the order below
    // comes from sorting.
    ASSERT_TRUE(runUntil([&] { return panel->directoryRows().size() == 2; }));
    EXPECT_EQ(directoryNames(), QStringList({"Alice", "Zoe"}));
    EXPECT_FALSE(panel->directoryHeader()->isHidden());
    // A batch of the same lookup keeps what an earlier one reported.
    deliver(1, {record({"k1", "Alice", "alice@example.test", ""})}, false);
    QCoreApplication::processEvents();
    EXPECT_EQ(directoryNames(), QStringList({"Alice", "Zoe"}));
    // The next lookup's batch that leaves Zoe out removes her row.
    type("alic");
    // Lookup 1 ends with "alic" already typed, so lookup 2 starts; the rows are compared against
    // its first batch.
    deliver(1, {}, true);
    ASSERT_TRUE(runUntil([&] { return directory.lookups.size() == 3; }));
    deliver(2, {record({"k1", "Alice", "alice@example.test", ""})}, false);
    ASSERT_TRUE(runUntil([&] { return panel->directoryRows().size() == 1; }));
    EXPECT_EQ(directoryNames(), QStringList({"Alice"}));

    // Clearing drops the results but keeps the spinner until the lookup ends.
    type("");
    // The rows go at once, before any event is processed.
    EXPECT_TRUE(panel->directoryRows().isEmpty());
    EXPECT_TRUE(panel->directoryHeader()->isHidden());
    EXPECT_FALSE(panel->spinner()->isHidden());
    deliver(2, {}, true);
    ASSERT_TRUE(runUntil([&] { return panel->spinner()->isHidden(); }));
    // With the box empty, the end of the lookup starts no new one.
    EXPECT_EQ(directory.lookups.size(), 3u);
}

TEST_F(AddParticipantTest, AnUnterminatedRecordIsReadWithinItsFields) {
    makePanel();
    type("x");
    Mc::DirectoryServiceRecord r;
    // Fills every byte, so no text field has a terminating zero and a plain string read would run
    // on into the next field.
    std::memset(&r, 'x', sizeof r);
    // The count is no text; left as filler it would claim entries the record does not have.
    r.conferenceCount = 0;
    deliver(0, {r}, true);
    ASSERT_TRUE(runUntil([&] { return panel->directoryRows().size() == 1; }));
    // The title stops at 99 characters although more x bytes follow in the record.
    EXPECT_EQ(panel->directoryRows()[0]->title(), QString(99, QLatin1Char('x')));
    EXPECT_EQ(panel->directoryRows()[0]->chooser()->methods().size(), 4);
}

TEST_F(AddParticipantTest, EachRowSendsOneInvitationAndClearsTheSearch) {
    auto* ida = makeContact("ida@example.test", 1, "Ida");
    list(ida, false);
    makePanel();
    type("id");
    ASSERT_EQ(directory.lookups.size(), 1u);
    // "Mo Bile" does not contain "id", yet its row shows: directory results are taken as the
    // directory gives them and not filtered by name like the contacts.
    deliver(0, {record({"k1", "Mo Bile", "", "+15550100"})}, false);
    ASSERT_TRUE(runUntil([&] { return panel->directoryRows().size() == 1; }));
    ParticipantListSearchResult* mo = panel->directoryRows()[0];
    // A record with a mobile number only offers one phone entry.
    ASSERT_EQ(mo->chooser()->methods().size(), 1);
    EXPECT_EQ(mo->chooser()->methods()[0]->methodType(), Core::CONTACT_METHOD_TYPE_PHONE);
    QSignalSpy invited(mo, &ParticipantListSearchResult::invited);
    // With a single method the click on the row is enough; the request is there on return, without
    // running the event loop.
    QTest::mouseClick(mo, Qt::LeftButton);
    ASSERT_EQ(invites().size(), 1u);
    EXPECT_EQ(invites()[0].address, "+15550100");
    EXPECT_EQ(invited.count(), 1);
    // The search box was cleared.
    EXPECT_TRUE(panel->searchBox()->text().isEmpty());

    // The contact row by its chooser's one method: one (contact, method) pair.
    ParticipantListContact* row = panel->contactRows()[0];
    ASSERT_EQ(row->chooser()->methods().size(), 1);
    // This clicks the method inside the chooser and not the row, and must still send a single
    // request of the type Ida was made with.
    QTest::mouseClick(row->chooser()->methods()[0], Qt::LeftButton);
    ASSERT_EQ(invites().size(), 2u);
    EXPECT_EQ(invites()[1].type, 1u);
    EXPECT_EQ(invites()[1].address, "ida@example.test");

    // A typed SIP address; Return invites it and clears the box.
    type("  sip:room@example.test ");
    EXPECT_EQ(panel->typedContact()->text(), QStringLiteral("sip:room@example.test"));
    emit panel->searchBox()->returnPressed();
    ASSERT_EQ(invites().size(), 3u);
    EXPECT_EQ(invites()[2].type, 2u);
    EXPECT_EQ(invites()[2].address, "room@example.test");
    EXPECT_TRUE(panel->searchBox()->text().isEmpty());
    // Blanks: the typed row stays hidden and Return does nothing.
    type("   ");
    EXPECT_TRUE(panel->typedContact()->isHidden());
    emit panel->searchBox()->returnPressed();
    EXPECT_EQ(invites().size(), 3u);
    answerAll();
}

TEST_F(AddParticipantTest, AContactWithOnlyEmailAddressesHasAnEmptyChooser) {
    // Type 4 differs from the other tests' type 1. The contact still gets its row; only the
    // chooser stays empty.
    list(makeContact("eve@example.test", 4, "Eve"), false);
    makePanel();
    ASSERT_EQ(panel->contactRows().size(), 1);
    EXPECT_TRUE(panel->contactRows()[0]->chooser()->methods().isEmpty());
}

TEST_F(AddParticipantTest, AFailedEntryOffersTheChooserAndHidingDiscardsEveryEntry) {
    list(makeContact("ida@example.test", 1, "Ida"), false);
    list(makeContact("jo@example.test", 1, "Jo"), false);
    makePanel();
    // A QPointer turns null when its widget is deleted, which lets the test watch for the deletion
    // below.
    QPointer<FreshlyInvitedParticipant> ida = inviteByClick(panel->contactRows()[0]);
    ASSERT_FALSE(ida.isNull());
    EXPECT_EQ(ida->text(), QStringLiteral("Ida"));
    EXPECT_EQ(ida->statusLabel()->text(), QStringLiteral("Inviting…"));
    ASSERT_NE(ida->methodButton(), nullptr);
    // While inviting, only the cancel button is offered; after the failure the two buttons change
    // places.
    EXPECT_TRUE(ida->methodButton()->isHidden());
    EXPECT_FALSE(ida->cancelButton()->isHidden());
    // The buttons' pictures are there.
    for (const char* name :
         {"cancel-normal", "cancel-down", "arrow-desktop-normal", "arrow-desktop-down"})
        EXPECT_FALSE(QPixmap(QStringLiteral(":/contact-method-%1.png").arg(name)).isNull()) << name;

    invites()[0].handler->failure(1);
    ASSERT_TRUE(runUntil([&] { return ida->statusLabel()->text() == "Call failed"; }));
    EXPECT_FALSE(ida->methodButton()->isHidden());
    EXPECT_TRUE(ida->cancelButton()->isHidden());
    EXPECT_TRUE(ida->spinnerLabel()->isHidden());
    DeskoTest::keepPicture(panel.get(), "add_participant_failed.png", QSize(270, 420));

    // Another method: the failed entry hides and one new invitation goes.
    ASSERT_EQ(ida->chooser()->methods().size(), 1);
    QTest::mouseClick(ida->chooser()->methods()[0], Qt::LeftButton);
    ASSERT_EQ(invites().size(), 2u);
    EXPECT_EQ(invites()[1].address, "ida@example.test");
    EXPECT_TRUE(ida->isHidden());
    // The failed entry is hidden but still counted, so the new one makes two.
    ASSERT_TRUE(runUntil([&] { return panel->freshlyInvited().size() == 2; }));

    QPointer<FreshlyInvitedParticipant> jo = inviteByClick(panel->contactRows()[1]);
    ASSERT_FALSE(jo.isNull());
    panel->hide();
    // Hiding empties the list at once, while the widgets are deleted only when the event loop
    // runs; hence the two separate checks.
    EXPECT_TRUE(panel->freshlyInvited().isEmpty());
    ASSERT_TRUE(runUntil([&] { return ida.isNull() && jo.isNull(); }));
    // Request 0 was failed above, so answerAll() answers only the second request for Ida and the
    // one for Jo.
    answered = 1;
    answerAll();
}

TEST_F(AddParticipantTest, ACancelledEntryKeepsItsSpinnerUntilTheParticipantIsGone) {
    list(makeContact("ida@example.test", 1, "Ida"), false);
    makePanel();
    QPointer<FreshlyInvitedParticipant> ida = inviteByClick(panel->contactRows()[0]);
    ASSERT_FALSE(ida.isNull());
    QTest::mouseClick(ida->cancelButton(), Qt::LeftButton);
    // Cancelling marks the entry done at once, but it stays on screen unchanged until the request
    // ends.
    EXPECT_TRUE(ida->isDone());
    EXPECT_FALSE(ida->spinnerLabel()->isHidden());
    EXPECT_EQ(ida->statusLabel()->text(), QStringLiteral("Inviting…"));
    // This answers the only request, so answerAll() must not follow: answered is still 0 and the
    // handler would be called again.
    invites()[0].handler->failure(1);
    ASSERT_TRUE(runUntil([&] { return ida.isNull(); }));
    EXPECT_TRUE(panel->freshlyInvited().isEmpty());
}

TEST_F(AddParticipantTest, AParticipantReleasedWithItsChooserOpenInvitesNobody) {
    list(makeContact("ida@example.test", 1, "Ida"), false);
    makePanel();
    QPointer<FreshlyInvitedParticipant> ida = inviteByClick(panel->contactRows()[0]);
    ASSERT_FALSE(ida.isNull());
    // popup() returns at once, unlike exec(), so the test can go on with the menu open.
    ida->chooserMenu()->popup(QPoint(0, 0));
    ASSERT_TRUE(runUntil([&] { return ida->chooserMenu()->isVisible(); }));
    // What the adapter's release makes the entry do.
    ida->participationReleased();
    EXPECT_EQ(ida->participation(), nullptr);
    EXPECT_FALSE(ida->chooserMenu()->isVisible());
    // Lets any late effect of the closing menu happen before counting; the one request is the
    // first click's.
    QCoreApplication::processEvents();
    EXPECT_EQ(invites().size(), 1u);
    answerAll();
}

// The signed-in user's own XMPP address: its directory record shows only
// for another address, without the XMPP one; typed, it invites nobody.
TEST_F(AddParticipantTest, TheOwnXmppAddressIsNeverOffered) {
    Core::Contact* self = user->getLocalContact();
    {
        // The lock ends with this block, before makePanel() pops events.
        Core::TreeLock tree(*user);
        self->addSourceMethod("", Core::CONTACT_METHOD_TYPE_XMPP,
                              Core::CONTACT_METHOD_SOURCE_NETWORK, "me@example.test");
    }
    makePanel();
    type("m");
    deliver(0,
            {record({"k1", "Me", "me@example.test", ""}),
             record({"k2", "Me Too", "me@example.test", "+15550199"})},
            true);
    // Two records give one row. "Me" has nothing but the own address and is dropped; "Me Too"
    // loses that address and keeps its number.
    ASSERT_TRUE(runUntil([&] { return panel->directoryRows().size() == 1; }));
    ParticipantListSearchResult* shown = panel->directoryRows()[0];
    EXPECT_EQ(shown->title(), QStringLiteral("Me Too"));
    EXPECT_EQ(shown->record().jid[0], '\0');
    ASSERT_EQ(shown->chooser()->methods().size(), 1);
    EXPECT_EQ(shown->chooser()->methods()[0]->methodType(), Core::CONTACT_METHOD_TYPE_PHONE);

    type("me@example.test");
    emit panel->searchBox()->returnPressed();
    EXPECT_TRUE(invites().empty());
    // The text stays because nothing was sent; a sent invitation would have cleared the box.
    EXPECT_EQ(panel->searchBox()->text(), QStringLiteral("me@example.test"));
    ASSERT_EQ(directory.lookups.size(), 2u);
    deliver(1, {}, true);
    ASSERT_TRUE(runUntil([&] { return panel->spinner()->isHidden(); }));
}

// At device pixel ratio 2 a QIcon of a row's, a state indicator's or the
// method chooser's picture finds its "@2x" variant, drawn twice as large.
TEST(ParticipantListPictures, EachHasItsDoubleSizeVariantForRatioTwo) {
    ::initialisePictureResources();
    QStringList paths = {
        QStringLiteral(":/indicators-warning.png"),
        QStringLiteral(":/indicators-mute.png"),
        QStringLiteral(":/indicators-activespeaker.png"),
        QStringLiteral(":/indicators-sharing.png"),
        QStringLiteral(":/arrow-down-white.png"),
        QStringLiteral(":/contact-method-arrow-desktop-normal.png"),
        QStringLiteral(":/contact-method-arrow-desktop-down.png"),
        QStringLiteral(":/contact-method-cancel-normal.png"),
        QStringLiteral(":/contact-method-cancel-down.png"),
    };
    // These paths come from the chooser itself, so the test follows a change of its file names.
    for (uint32_t type : {Core::CONTACT_METHOD_TYPE_XMPP, Core::CONTACT_METHOD_TYPE_PHONE,
                          Core::CONTACT_METHOD_TYPE_MAILTO})
        paths << Desko::Ui::HomeScreenMemberListContactMethodChooserMethod::iconPath(type);
    for (const QString& path : paths) {
        SCOPED_TRACE(path.toStdString());
        qreal ratio = 0;
        // Without a variant this gives back the plain path, and the comparison below fails.
        const QString found = qt_findAtNxFile(path, 2.0, &ratio);
        EXPECT_EQ(found, QString(path).replace(QStringLiteral(".png"), QStringLiteral("@2x.png")));
        EXPECT_EQ(ratio, 2.0);
        const QSize plain = QImage(path).size();
        // A missing picture has size 0 by 0, and twice that is still 0 by 0, so without this check
        // two missing pictures would pass as a matching pair.
        EXPECT_FALSE(plain.isEmpty());
        EXPECT_EQ(QImage(found).size(), plain * 2);
    }
}

}  // namespace
}  // namespace DeskoParticipantListTest

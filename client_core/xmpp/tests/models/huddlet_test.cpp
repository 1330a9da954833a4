// Huddlets, their member records and the huddlet list: the state machine,
// the invitation queue, the member references, the avatar colour, the
// permissions and the list's add and remove.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

// Before contact.h, whose ClientCore::Xmpp would capture the server lists' Xmpp.
#include "client_core/server_lists/huddlet_list.h"

#include "client_core/huddlets_session/huddlet_wall.h"
#include "client_core/models/contact_handlers.h"
#include "client_core/models/huddlet.h"
#include "client_core/models/huddlet_list.h"
#include "client_core/models/huddlet_participant.h"
#include "client_core/models/message_board.h"
#include "client_core/models/tests/models_test_support.h"
#include "client_core/xmpp/session_entry.h"
#include "common/text_utils/vn_string.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// One GUID serves the list entry, the answer to a create request and the names of the subscribed
// nodes, so a huddlet can be looked up by the same value whichever way it came into being.
const char kGuid[] = "6f1d2c3b-4a59-4e6f-8a7b-9c0d1e2f3a4b";

// Huddlets whose twin has not been deleted yet.
std::set<const void*>& liveHuddlets() {
    // Holds addresses just to compare them. A test may therefore ask about a huddlet that is
    // already deleted without touching its memory.
    static std::set<const void*> live;
    return live;
}

// State changes of every huddlet, kept after its twin has gone.
std::vector<std::string>& stateLog() {
    // Lives as long as the process, so it carries over from test to test unless SetUp() clears it.
    static std::vector<std::string> log;
    return log;
}

// Enters itself in the live set when built and leaves it when deleted, which is how the tests
// observe a deletion they do not perform themselves. Its events become short texts in the twin's
// own log.
class TwinHuddlet : public Twin<Huddlet> {
public:
    TwinHuddlet(UserModels* user, const void* entry) : Twin<Huddlet>(user, entry) {
        liveHuddlets().insert(this);
    }
    ~TwinHuddlet() override { liveHuddlets().erase(this); }
    void processModelEvent() override {
        std::unique_ptr<Event> event = nextEvent();
        if (!event) return;
        switch (event->getKind()) {
            case Event::KIND_STATE:
                // States are logged as numbers, old before new: "state 0->2" follows a successful
                // create request, "state 0->1" a failed one, and "state 0->3" a creation where the
                // user is already on the member list.
                eventLog.push_back("state " + std::to_string(event->getOldState()) + "->" +
                                  std::to_string(event->getState()));
                // Copied to the shared log because a failed creation deletes the twin, and its own
                // log with it, before the test can read it.
                stateLog().push_back(eventLog.back());
                break;
            case Event::KIND_MEMBER_ADDED:
                eventLog.push_back("memberAdded");
                break;
            case Event::KIND_MEMBER_REMOVED:
                eventLog.push_back("memberRemoved");
                break;
            case Event::KIND_INFORMATION:
                eventLog.push_back("info");
                break;
            default:
                eventLog.push_back("call");
                break;
        }
    }
};

class TwinMember : public Twin<HuddletParticipant> {
public:
    using Twin<HuddletParticipant>::Twin;
    // What changed is not kept, just that something was reported;
    // MemberUpdatesReportNamesAndMembershipButNotAdministration counts these entries.
    void processModelEvent() override {
        if (std::unique_ptr<Event> event = nextEvent()) eventLog.push_back("information");
    }
};

class TwinHuddletBoard : public Twin<MessageBoard> {
public:
    using Twin<MessageBoard>::Twin;
    void processModelEvent() override {
        // The declaration in the condition pops the event and tests it in one step. The kind is
        // logged as a number; "board 5" is the one that ends a request for older messages.
        if (std::unique_ptr<Event> event = nextEvent())
            eventLog.push_back("board " + std::to_string(event->getKind()));
    }
};

class TwinHuddletList : public Twin<HuddletList> {
public:
    using Twin<HuddletList>::Twin;
    void processModelEvent() override {
        if (std::unique_ptr<Event> event = nextEvent())
            eventLog.push_back(event->getKind() == Event::KIND_ADDED ? "added" : "removed");
    }
};

// SetUp() registers these so that the models are built as their twins. newHuddlet() relies on it:
// its static_cast to TwinHuddlet is valid only while this factory is in force.
HuddletModelFactories twinHuddletFactories() {
    HuddletModelFactories f;
    f.newHuddlet = [](UserModels* u, const void* entry) -> Huddlet* {
        return new TwinHuddlet(u, entry);
    };
    f.newHuddletMember = [](UserModels* u, Huddlet* h, Contact* c) -> HuddletParticipant* {
        return new TwinMember(u, h, c);
    };
    f.newMessageBoard = [](UserModels* u, Call* call, Huddlet* h) -> MessageBoard* {
        return new TwinHuddletBoard(u, call, h);
    };
    return f;
}

// Notes when the list hands a huddlet to the services or takes it away. The notes have no huddlet
// in them, so a test that reads them works with a single one.
class RecordingHuddletServices : public HuddletModelServices {
public:
    void touchHuddlet(Huddlet*) override { notes.push_back("touch"); }
    void detachHuddlet(Huddlet*) override { notes.push_back("detach"); }
    std::vector<std::string> notes;
};

// A list entry as the server-fed huddlet list hands it over.
class HuddletEntry : public VnControl::HuddletListEntryInterface {
public:
    // Returns what vn_string_copy() reports and leaves cutting a long name to it. The fields
    // behind these getters are public, so a test can alter the entry between two huddlets.
    size_t getName(char* buffer, size_t size) const override {
        return vn_string_copy(buffer, size, name.c_str());
    }
    size_t getPubsubServer(char* buffer, size_t size) const override {
        return vn_string_copy(buffer, size, "pubsub.example");
    }
    bool getGuid(vn_guid* out) const override {
        *out = guidFromText(kGuid);
        return true;
    }
    bool getCallBrandingId(vn_guid*) const override { return false; }
    void getPermissions(VnControl::HuddletPermissions* out) const override { *out = permissions; }
    bool isMessageBoardEnabled() const override { return boardEnabled; }

    std::string name = "Design";
    // The empty braces clear the whole structure, so an entry grants no permission until a test
    // sets one.
    VnControl::HuddletPermissions permissions{};
    bool boardEnabled = false;
};

class Member : public VnControl::HuddletMemberListEntryInterface {
public:
    // Keeps the two pointers and not the text, so the strings have to outlive the object; the
    // tests pass literals.
    Member(const char* jid, const char* name, bool member = true)
        : m_jid(jid), m_name(name), m_member(member) {}
    size_t getName(char* buffer, size_t size) const override {
        return vn_string_copy(buffer, size, m_name);
    }
    bool getJid(char* buffer, size_t size) const override {
        vn_string_copy(buffer, size, m_jid);
        // Claims success for any text, even one that is no valid address. The huddlet has to check
        // the address itself, which AMemberWithAnInvalidJidIsSkipped puts to use.
        return true;
    }
    bool isMember() const override { return m_member; }
    bool isAdministrator() const override { return false; }

private:
    const char* m_jid;
    const char* m_name;
    bool m_member;
};

class HuddletTest : public ModelsTest {
protected:
    // Both sets of factories are registered before make(), so the huddlet list that the user hands
    // out below is already a twin. The rest of the twin factories is taken over as it is.
    void SetUp() override {
        ModelsTest::SetUp();
        ModelFactories factories = twinFactories();
        factories.newHuddletList = [](UserModels* u) -> HuddletList* {
            return new TwinHuddletList(u);
        };
        registerModelFactories(factories);
        registerHuddletModelFactories(twinHuddletFactories());
        stateLog().clear();
        parameters.xmppClient = &stream;
        parameters.localDisplayName = "Alice";
        services.entry = &ClientCore::Xmpp::sessionLayerEntry();
        make();
        ASSERT_NE(nullptr, user);
        // Create requests are addressed to this server. It can be set only after the user exists,
        // as can the list's services.
        user->setManagementServer("bridge.example");
        user->getHuddletList()->setServices(&huddletServices);
    }
    // The bound of the time-out loop is read anew on each pass, so requests sent by a handler
    // during the loop are ended too. Only then are the huddlets let go, because an open create
    // request keeps its huddlet alive.
    void TearDown() override {
        // Requests left unanswered end as time-outs, so that their handlers go.
        for (size_t i = 0; i < stream.sent().size(); ++i) stream.deliverTimeout(i);
        hub().processAll();
        for (Huddlet* h : made) letGo(h);
        ModelsTest::TearDown();
    }
    // Without an entry the huddlet is one that has not been created on the server; with one it
    // starts as existing. It is remembered in made, so TearDown() can let it go if the test has
    // not.
    TwinHuddlet* newHuddlet(const HuddletEntry* entry = nullptr) {
        TreeLock tree(*user);
        auto* h = static_cast<TwinHuddlet*>(huddletModelFactories().newHuddlet(user, entry));
        tree.unlock();
        made.push_back(h);
        return h;
    }
    // Takes the huddlet off the list and lets its members and itself go.
    void letGo(Huddlet* huddlet) {
        // The live set is asked first, and the short circuit keeps isDestroySignalled() from being
        // called on deleted memory. A huddlet already on its way out is not removed a second time.
        if (!liveHuddlets().count(huddlet) || huddlet->isDestroySignalled()) return;
        huddlet->removedFromList();
        hub().processAll();
    }
    // The contact gets its address as an XMPP method, which an invitation needs to name the person
    // to add.
    Contact* contact(const std::string& jid) {
        TreeLock tree(*user);
        ContactHandlers handlers(user);
        Contact* c =
            handlers.createContactWithMethod(CONTACT_METHOD_TYPE_XMPP, jid.c_str(), jid.size(),
                                             CONTACT_METHOD_SOURCE_NETWORK, jid.c_str());
        return c;
    }
    std::vector<std::string> signalsOf(Model* model) {
        // Runs the hub first and then empties the log by swapping, so each call returns just what
        // came since the last one. The model must survive that hub pass; for a huddlet that may be
        // deleted in it, the tests read stateLog() instead.
        hub().processAll();
        std::vector<std::string> out;
        out.swap(twinBaseOf(model)->eventLog);
        return out;
    }
    // Answers the IQ number index with the creating element.
    void answerCreate(size_t index) {
        std::string payload = std::string("<creating xmlns='") +
                              VnMessages::huddletNamespace().text + "' guid='" + kGuid + "'/>";
        ASSERT_TRUE(stream.deliverResult(index, payload));
    }
    // Counts requests, not occurrences, since each find adds 0 or 1. The missing closing bracket
    // lets the element carry attributes.
    size_t countSent(const char* element) {
        size_t n = 0;
        for (const XmppTesting::SentIq& iq : stream.sent())
            n += iq.payload.find(std::string("<") + element) != std::string::npos;
        return n;
    }

    XmppTesting::FakeStream stream;
    RecordingHuddletServices huddletServices;
    std::vector<Huddlet*> made;
};

TEST_F(HuddletTest, AvatarColourNameAndEditPermission) {
    struct Case {
        const char* name;
        uint32_t colour;
        const char* initials;
        const char* shown;
    } cases[] = {
        {"ab", 0xFF9C71AEu, "A", "ab"},              // byte sum 195: index 3
        {"", 0xFFB2B2B2u, "", "Anonymous huddlet"},  // no name: grey, no initials
        {"\xC3\xA9t\xC3\xA9", huddletAvatarColour("\xC3\xA9t\xC3\xA9"), "\xC3\xA9",
         "\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases) {
        // The name is given through create(), so colour and initials are checked before the server
        // has answered.
        TwinHuddlet* h = newHuddlet();
        HuddletSettings settings;
        vn_string_copy(settings.name, sizeof settings.name, c.name);
        h->create(settings);
        EXPECT_EQ(c.colour, h->getAvatarColour()) << c.name;
        // An ASCII letter is upper-cased, "ab" giving "A", while the two-byte character comes
        // through whole and unchanged. Cutting after one byte would leave invalid UTF-8.
        EXPECT_STREQ(c.initials, h->getAvatarInitials()) << c.name;
        EXPECT_EQ(0xFFFFFFFFu, h->getAvatarSecondColour());
        char shown[64];
        h->getName(shown, sizeof shown);
        // A missing name shows a substitute text, though the initials stay empty and the colour
        // grey: those two follow the real name.
        EXPECT_STREQ(c.shown, shown);
    }
    // Bytes above 0x7F count as negative: 0xC3 + 0xA9 + 't'...
    EXPECT_EQ(0xFF000000u | 0xEEAC4Bu, huddletAvatarColour("\x07"));  // 7 -> index 7

    HuddletEntry entry;
    entry.permissions.postMessages = true;
    TwinHuddlet* onlyPost = newHuddlet(&entry);
    // Permission to post does not imply permission to edit. Adding the right to delete all
    // messages does, as the second huddlet shows.
    EXPECT_FALSE(onlyPost->canEdit());
    EXPECT_TRUE(onlyPost->canPostMessages());
    entry.permissions.deleteAllMessages = true;
    TwinHuddlet* deleter = newHuddlet(&entry);
    EXPECT_TRUE(deleter->canEdit());
    // A huddlet made from a list entry exists from the start and sends no create request.
    EXPECT_EQ(Huddlet::HUDDLET_STATE_EXISTS, deleter->getState());
}

TEST_F(HuddletTest, ACreatedHuddletSendsItsCreateRequestToTheManagementServer) {
    HuddletSettings settings;
    vn_string_copy(settings.name, sizeof settings.name, "Team");
    // Goes through the user and not through newHuddlet(), so the huddlet is missing from made.
    // TearDown() will not let it go, and the test does so itself at its end.
    Huddlet* huddlet = user->createHuddlet(settings);
    ASSERT_NE(nullptr, huddlet);
    EXPECT_EQ(Huddlet::HUDDLET_STATE_NOT_CREATED, huddlet->getState());
    EXPECT_NE(nullptr, huddlet->getMessageBoard());
    char name[64];
    huddlet->getName(name, sizeof name);
    EXPECT_STREQ("Team", name);
    // The request leaves at once, without a hub pass, while the huddlet still counts as not
    // created.
    ASSERT_EQ(1u, countSent("huddletCreate"));
    const size_t index = stream.sent().size() - 1;
    EXPECT_EQ("bridge.example", stream.sent()[index].to);
    EXPECT_NE(std::string::npos, stream.sent()[index].payload.find("<huddletCreate"));

    // The unanswered request ends; the huddlet, on no list, goes.
    ASSERT_TRUE(stream.deliverTimeout(index));
    // Follows the time-out because the open request would otherwise still hold the huddlet.
    huddlet->removedFromList();
    hub().processAll();
}

TEST_F(HuddletTest, CreationMovesThroughTheStatesAndSendsTheQueue) {
    TwinHuddlet* h = newHuddlet();
    std::vector<Contact*> contacts;
    std::vector<HuddletInvitation> invitations;
    // Forty contacts are more than the queue's 32 places, so one run covers both queueing and
    // overflow.
    for (int i = 0; i < 40; ++i) {
        contacts.push_back(contact("user" + std::to_string(i) + "@example.test"));
        ASSERT_NE(nullptr, contacts.back());
        invitations.push_back({contacts.back(), nullptr});
    }
    HuddletSettings settings;
    vn_string_copy(settings.name, sizeof settings.name, "Design");
    h->create(settings);
    ASSERT_EQ(1u, countSent("huddletCreate"));
    // Remembered now, as the request's place in the list is no longer the last once invitations
    // are sent.
    const size_t createIndex = stream.sent().size() - 1;

    std::vector<HuddletParticipant*> out(40, nullptr);
    h->inviteMembers(invitations.data(), out.data(), 2);
    // The same contact again: its record, no second queue entry.
    HuddletParticipant* again = nullptr;
    h->inviteMembers(&invitations[0], &again, 1);
    EXPECT_EQ(out[0], again);
    EXPECT_EQ(2u, h->queuedInvitationCount());
    // 38 more with room for 30: the rest get no record.
    h->inviteMembers(invitations.data() + 2, out.data() + 2, 38);
    // Two places are taken, so 30 of the next 38 fit and 8 are turned away: records 0 to 31 exist
    // and 32 to 39 stay null in the output array.
    EXPECT_EQ(32u, h->queuedInvitationCount());
    for (int i = 0; i < 40; ++i) EXPECT_EQ(i < 32, out[i] != nullptr) << i;
    // Nobody can be added to a huddlet the server does not know yet, so the invitations wait for
    // the answer.
    EXPECT_EQ(0u, countSent("addMember"));

    answerCreate(createIndex);
    EXPECT_EQ(std::vector<std::string>{"state 0->2"}, signalsOf(h));
    // The answer empties the queue: one request goes out for each of the 32 places.
    EXPECT_EQ(32u, countSent("addMember"));
    EXPECT_EQ(0u, h->queuedInvitationCount());
    TreeLock tree(*user);
    // The GUID comes with the answer, so the huddlet can be found by it only from here on.
    EXPECT_EQ(h, user->findHuddlet(guidFromText(kGuid)));
    tree.unlock();

    // One invitation fails: its record goes; one succeeds and the member list
    // then reports it: one reference, not two.
    const size_t first = stream.sent().size() - 32;
    // The 32 addMember requests are the last ones sent, which makes first the index of the oldest,
    // for contact 0. Refusing it drops that record, so out[0] must not be used after the hub has
    // run.
    ASSERT_TRUE(stream.deliverError(first, ::Xmpp::STANZA_ERROR_FORBIDDEN));
    ASSERT_TRUE(stream.deliverResult(first + 1));
    hub().processAll();
    tree.lock();
    // One of the 32 records went with the refusal. The accepted one is down to a single reference,
    // and the report from the member list must not add another.
    EXPECT_EQ(31u, h->participantCount());
    EXPECT_EQ(1u, out[1]->referenceCount());
    tree.unlock();
    Member reported("user1@example.test", "User One");
    h->entryAdded(&reported);
    tree.lock();
    EXPECT_EQ(1u, out[1]->referenceCount());
    tree.unlock();
    EXPECT_EQ(std::vector<std::string>{"memberAdded"}, signalsOf(h));
    // Counts the members the server has listed, not the invited ones: one here, while 31 records
    // exist.
    EXPECT_EQ(1u, h->enumerateMembers(nullptr));

    // Inviting a contact that already has a record sends nothing.
    const size_t sent = stream.sent().size();
    HuddletParticipant* existing = nullptr;
    // Contact 5 has an invitation that is still unanswered. Its existing record is returned, and
    // the unchanged request count proves that it was not invited twice.
    h->inviteMembers(&invitations[5], &existing, 1);
    EXPECT_EQ(out[5], existing);
    EXPECT_EQ(sent, stream.sent().size());
}

TEST_F(HuddletTest, TheUserOnTheMemberListMakesTheHuddletItsOwn) {
    TwinHuddlet* h = newHuddlet();
    HuddletSettings settings;
    h->create(settings);
    const size_t createIndex = stream.sent().size() - 1;
    Contact* local = user->getLocalContact();
    ASSERT_NE(nullptr, local);
    TreeLock tree(*user);
    // The huddlet recognises the user by comparing a member's address with those of the local
    // contact, so the own account's address has to be there before the member list reports it.
    local->addSourceMethod("", CONTACT_METHOD_TYPE_XMPP, CONTACT_METHOD_SOURCE_OWN_ACCOUNT,
                           "alice@example.test");
    tree.unlock();
    // Both state checks are queued before either is popped: the first finds
    // the user listed already, the second changes nothing and is consumed.
    answerCreate(createIndex);
    Member self("alice@example.test", "Alice");
    h->entryAdded(&self);
    // The log shows one step straight from 0 to 3. The second check leaves no event, since a
    // change to the state already reached is not reported.
    EXPECT_EQ((std::vector<std::string>{"state 0->3", "memberAdded"}), signalsOf(h));
    EXPECT_EQ(Huddlet::HUDDLET_STATE_MEMBER, h->getState());
    EXPECT_TRUE(h->isMember(local));
}

TEST_F(HuddletTest, AFailedCreationReleasesTheQueuedMembers) {
    TwinHuddlet* h = newHuddlet();
    HuddletInvitation invitation{contact("bob@example.test"), nullptr};
    HuddletSettings settings;
    h->create(settings);
    const size_t createIndex = stream.sent().size() - 1;
    HuddletParticipant* member = nullptr;
    // Invited while the create request is open, so the invitation is queued and its record hangs
    // on the outcome.
    h->inviteMembers(&invitation, &member, 1);
    ASSERT_NE(nullptr, member);
    ASSERT_TRUE(stream.deliverError(createIndex, ::Xmpp::STANZA_ERROR_CONFLICT));
    hub().processAll();
    // Read from the shared log because h is already deleted at this point; nor may member be used
    // any more.
    EXPECT_EQ(std::vector<std::string>{"state 0->1"}, stateLog());
    EXPECT_EQ(0u, countSent("addMember"));
    // Nothing holds the huddlet any more: it has been given up and deleted.
    EXPECT_EQ(0u, liveHuddlets().count(h));
}

TEST_F(HuddletTest, AnOutstandingCreateRequestKeepsTheHuddlet) {
    TwinHuddlet* h = newHuddlet();
    HuddletSettings settings;
    h->create(settings);
    const size_t createIndex = stream.sent().size() - 1;
    TreeLock tree(*user);
    // Asks for the release while the create request is still open. The request counts as a use, so
    // nothing happens yet.
    h->releaseIfUnused();
    tree.unlock();
    hub().processAll();
    // An assertion and not an expectation, because the next line calls into the huddlet and must
    // not run if it has gone.
    ASSERT_EQ(1u, liveHuddlets().count(h));
    EXPECT_FALSE(h->isDestroySignalled());
    // The time-out ends the last use. It is treated like a refusal: the state moves to 1, then the
    // huddlet is released.
    ASSERT_TRUE(stream.deliverTimeout(createIndex));
    hub().processAll();
    EXPECT_EQ(std::vector<std::string>{"state 0->1"}, stateLog());
    EXPECT_EQ(0u, liveHuddlets().count(h));
}

TEST_F(HuddletTest, AMemberWithAnInvalidJidIsSkipped) {
    HuddletEntry entry;
    TwinHuddlet* h = newHuddlet(&entry);
    Member bad("not a jid@@", "Broken");
    Member good("carol@example.test", "Carol");
    // The bad member comes first, to show that skipping it does not keep the next one out. It
    // leaves neither an event nor a record.
    h->entryAdded(&bad);
    h->entryAdded(&good);
    EXPECT_EQ(std::vector<std::string>{"memberAdded"}, signalsOf(h));
    TreeLock tree(*user);
    EXPECT_EQ(1u, h->participantCount());
}

TEST_F(HuddletTest, MemberUpdatesReportNamesAndMembershipButNotAdministration) {
    HuddletEntry entry;
    TwinHuddlet* h = newHuddlet(&entry);
    Member carol("carol@example.test", "Carol");
    h->entryAdded(&carol);
    hub().processAll();
    HuddletParticipant* member = nullptr;
    // Stores the visited member through a pointer, as visit() returns nothing. With a single
    // member on the list there is no doubt which one it gets.
    struct Pick : HuddletParticipantsEnumerator {
        HuddletParticipant** out;
        void visit(HuddletParticipant* m) override { *out = m; }
    } pick;
    pick.out = &member;
    ASSERT_EQ(1u, h->enumerateMembers(&pick));
    ASSERT_NE(nullptr, member);
    // Drops what joining the list reported, so the counts below belong to the updates alone.
    twinBaseOf(member)->eventLog.clear();
    struct Update {
        bool member;
        bool administrator;
        const char* name;
        bool reported;
    } updates[] = {{true, false, "Carol", false},     // repeats what is known
                   {true, true, "Carol", false},      // administrator alone
                   {true, true, "Carol D.", true},    // a new name
                   {false, true, "Carol D.", true}};  // membership
    // Rows build on each other: each update is compared with what the one before it left. The
    // second row sets the administrator flag silently, so the third is reported for its new name
    // alone.
    for (const Update& u : updates) {
        TreeLock tree(*user);
        member->queueUpdate(u.member, u.administrator, u.name);
        tree.unlock();
        EXPECT_EQ(u.reported ? 1u : 0u, signalsOf(member).size()) << u.name;
    }
    // The flag was stored although no event told of it, so a user interface has to read it when it
    // needs it.
    EXPECT_TRUE(member->isAdministrator());
    char name[64];
    member->getName(name, sizeof name);
    EXPECT_STREQ("Carol D.", name);
}

TEST_F(HuddletTest, TheListAddsTouchesAndReleasesAfterTheLastMember) {
    HuddletEntry entry;
    entry.boardEnabled = true;
    TwinHuddlet* h = newHuddlet(&entry);
    auto* list = static_cast<TwinHuddletList*>(user->getHuddletList());
    TreeLock tree(*user);
    list->addHuddlet(h);
    list->addHuddlet(h);  // every report reaches the user interface; the set keeps one
    h->queueInformation(&entry);
    tree.unlock();
    EXPECT_EQ((std::vector<std::string>{"added", "added"}), signalsOf(list));
    // Two adds gave two events but a single place in the set, so the one removal below takes the
    // huddlet off completely.
    EXPECT_EQ(1u, list->enumerate(nullptr));
    EXPECT_TRUE(huddletServices.notes.empty()) << "an empty board gives no activity item";
    EXPECT_TRUE(h->hasMemberList());
    // Fixes the order the indexes below rely on: 0 is the member list and 1 the board. A board
    // that is switched off would leave just the first.
    ASSERT_EQ(2u, stream.subscriptionCount());  // members and the board
    EXPECT_EQ(std::string(VnMessages::huddletNamespace().text) + "/" + kGuid + "/members",
              stream.subscription(0).node);
    EXPECT_EQ("pubsub.example", stream.subscription(0).server);

    // Low traffic ends the member subscription; its end subscribes again.
    h->setLowTraffic(true);
    EXPECT_TRUE(stream.subscription(0).sentUnsubscribe);
    h->setLowTraffic(false);
    // Subscribing again adds a new entry, index 2, and does not revive index 0. From here on the
    // member list's live subscription is the third one.
    ASSERT_EQ(3u, stream.subscriptionCount());
    EXPECT_EQ(stream.subscription(0).node, stream.subscription(2).node);

    Member carol("carol@example.test", "Carol");
    h->entryAdded(&carol);
    hub().processAll();
    tree.lock();
    list->removeHuddlet(h);
    tree.unlock();
    hub().processAll();
    EXPECT_EQ(0u, list->enumerate(nullptr));
    // Removal ends both live subscriptions, the board's and the renewed one of the member list.
    EXPECT_TRUE(stream.subscription(1).sentUnsubscribe);
    EXPECT_TRUE(stream.subscription(2).sentUnsubscribe);
    EXPECT_EQ(std::vector<std::string>{"detach"}, huddletServices.notes);
    // Released with its last member record, then deleted by its twin.
    EXPECT_EQ(0u, liveHuddlets().count(h));
}

TEST_F(HuddletTest, TheBoardUsesItsWallOnlyOnceAttachedAndOutlivesNoFetch) {
    HuddletEntry entry;
    entry.boardEnabled = true;
    entry.permissions.postMessages = true;
    TwinHuddlet* h = newHuddlet(&entry);
    HuddletList* list = user->getHuddletList();
    TreeLock tree(*user);
    // Requests for older messages go to this server, unlike create requests, which go to the
    // management server.
    list->setHuddletListServer("lists.example");
    tree.unlock();
    MessageBoard* board = h->getMessageBoard();
    ASSERT_NE(nullptr, board);
    EXPECT_TRUE(board->isHuddletBoard());
    // The board exists as soon as the huddlet does, but its wall comes later. Until then each
    // operation returns false instead of queueing work.
    EXPECT_FALSE(board->hasWall());
    EXPECT_FALSE(board->postMessage("early"));
    EXPECT_FALSE(board->requestOlderMessages(10));
    EXPECT_FALSE(board->deleteAllMessages());

    tree.lock();
    list->addHuddlet(h);
    // Being on the list and receiving the entry's information come together here; after the hub
    // has run, the board has its wall.
    h->queueInformation(&entry);
    tree.unlock();
    hub().processAll();
    ASSERT_TRUE(board->hasWall());
    // Follows the entry's permissions: posting was granted, deleting was not.
    EXPECT_TRUE(board->canPost());
    EXPECT_FALSE(board->canDeleteMessages());

    // Older messages: one request at a time; a failed one ends with a
    // completion so the board can ask again.
    ASSERT_TRUE(board->requestOlderMessages(10));
    const XmppTesting::SentIq get = stream.sent().back();
    EXPECT_EQ("lists.example", get.to);
    EXPECT_NE(std::string::npos, get.payload.find("<getMessages"));
    // Refused because the first request is still open. The error below closes it, and the
    // completion event clears the way for the next.
    EXPECT_FALSE(board->requestOlderMessages(10));
    ASSERT_TRUE(stream.deliverError(stream.sent().size() - 1, ::Xmpp::STANZA_ERROR_ITEM_NOT_FOUND));
    EXPECT_EQ(std::vector<std::string>{"board 5"}, signalsOf(board));
    ASSERT_TRUE(board->postMessage("a&b"));
    // The text is escaped on its way into the XML; a bare ampersand would make the request
    // malformed.
    EXPECT_NE(std::string::npos, stream.sent().back().payload.find("a&amp;b"));

    // A fetch outstanding when the huddlet goes: the wall waits for its
    // messages and then goes without reaching the deleted board.
    VnControl::HuddletMessageHandlerRegistration* handler =
        VnControl::registerHuddletMessageHandler(&stream);
    // Messages arrive as requests from the server and not as the answer to the fetch, so a handler
    // on the stream has to take them in.
    ASSERT_NE(nullptr, handler);
    ASSERT_TRUE(board->requestOlderMessages(10));
    const char kSession[] = "33333333-4444-4555-8666-777777777777";
    ASSERT_TRUE(
        stream.deliverResult(stream.sent().size() - 1, std::string("<fetching xmlns='") +
                                                           VnMessages::huddletNamespace().text +
                                                           "' sessionId='" + kSession + "'/>"));
    tree.lock();
    // The answer above only opened the fetch under its session id, so the huddlet is removed while
    // messages are still to come. That does not delay its deletion.
    list->removeHuddlet(h);
    tree.unlock();
    hub().processAll();
    EXPECT_EQ(0u, liveHuddlets().count(h));
    // The session id ties these messages to the open fetch whose board is already deleted.
    ASSERT_TRUE(stream.deliverRequest(
        "lists.example", "alice@example.test/pc", "m1", ::Xmpp::IQ_SET,
        std::string("<messages xmlns='") + VnMessages::huddletNamespace().text + "' sessionId='" +
            kSession + "'><message id='" + kGuid + "' index='1'>late</message></messages>"));
    // The server still gets its acknowledgement, so the late messages were accepted by the wall
    // and not by the board.
    EXPECT_EQ(static_cast<uint32_t>(::Xmpp::IQ_RESULT), stream.sent().back().type);
    // The handler was registered by this test on the fixture's stream, so it is removed before
    // that stream is torn down.
    VnControl::unregisterHuddletMessageHandler(handler);
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore

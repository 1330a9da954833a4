/*
 * Tests how contacts get their names, initials, presence, history, list membership and lifetime.
 * The first tests call plain functions; the others share a fixture that connects a user model and
 * the contact handlers to recording fakes of the roster, the server's contact list and the
 * account's stream. Input arrives through the handlers or by direct calls on a contact, with calls
 * such as addSourceMethod made under the tree lock. Events wait until the hub is processed; then a
 * model's log shows what was delivered, while the recorders show what was sent. A server add stays
 * open until its kept handler is answered.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client_core/models/activity_list.h"
#include "client_core/models/contact.h"
#include "client_core/models/contact_handlers.h"
#include "client_core/models/tests/models_test_support.h"
#include "client_core/session_api/roster_list_interface.h"
#include "client_core/session_api/server_contact_list_interface.h"
#include "common/vn_environment/vn_mutex.h"
#include "common/xml/xml_parser.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

using VnManagementClientMessages::ContactEntry;

// --- avatars, names and search (no tree) -------------------------------------------------

TEST(ContactAvatar, InitialsFromOneOrTwoTexts) {
    struct Case {
        const char* address;
        const char* first;
        const char* second;
        const char* initials;
    };
    // A single text gives up to three initials, one per word, with ASCII letters raised to
    // capitals; two texts give the first character of each as it stands ("as"). Brackets at the
    // end are dropped, but at the start their word counts. With two spaces in a row the second
    // space becomes an initial, hence "A ". A UTF-8 character is kept whole and its case is left
    // alone.
    const Case cases[] = {
        {"x", "Main Desk (Reception)", nullptr, "MD"},
        {"x", "(Reception) Main Desk", nullptr, "RMD"},
        {"john.smith@example.com", nullptr, nullptr, "JS"},
        {"john.smith@mail.example.com", nullptr, nullptr, "JS"},
        {"x", "A  B", nullptr, "A "},
        {"x", "anna maria smith jones", nullptr, "AMS"},
        {"x", "anna", "smith", "as"},
        {"x", "\xc3\xa9mile zola", nullptr, "\xc3\xa9Z"},
        {"x", "", nullptr, ""},
        {"", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        Avatar avatar;
        computeAvatar(&avatar, c.address, c.first, c.second);
        EXPECT_STREQ(c.initials, avatar.initials) << (c.first ? c.first : c.address);
        EXPECT_FALSE(avatar.phoneIcon);
    }
}

TEST(ContactAvatar, ColourIsTheChecksumOfTheAddressElseTheTexts) {
    // One Avatar serves all four calls, so each call has to overwrite the colour left by the one
    // before.
    Avatar avatar;
    // An empty address still counts as an address: the XOR over no bytes is 0, which is entry 0.
    // The bytes of "Anything" would give 0x2a and another entry. Only a null address lets the
    // texts decide, as in the last two calls.
    computeAvatar(&avatar, "", "Anything", nullptr);
    EXPECT_EQ(0xffdebb31u, avatar.colour);
    computeAvatar(&avatar, "a", "Anything", nullptr);  // 'a' = 0x61: entry 1
    EXPECT_EQ(0xffd98763u, avatar.colour);
    computeAvatar(&avatar, nullptr, "ab", "c");  // 0x61 ^ 0x62 ^ 0x63 = 0x60: entry 0
    EXPECT_EQ(0xffdebb31u, avatar.colour);
    computeAvatar(&avatar, nullptr, "g", nullptr);  // 0x67: entry 7
    EXPECT_EQ(0xffeeac4bu, avatar.colour);
}

TEST(ContactAvatar, DirectoryRecordShowsThePhoneOnlyWithAName) {
    struct Case {
        const char* first;
        const char* last;
        const char* display;
        const char* jid;
        const char* phone;
        const char* initials;
        bool phoneIcon;
    };
    // With a first and last name beside the number the icon is shown; the number alone gives its
    // first digit as the initial and no icon. This is the reverse of the rule for contacts in
    // AvatarShowsThePhoneOnlyForAnUnnamedNumber, so the two functions cannot share one check.
    const Case cases[] = {
        {"Ann", "Lee", "", "", "555", "AL", true},
        {"", "", "", "", "555", "5", false},
        {"", "", "Front Desk", "desk@example.com", "555", "FD", false},
        {"", "", "", "", "", "", false},
    };
    for (const Case& c : cases) {
        VnManagementClientMessages::DirectoryServiceRecord record{};
        strcpy(record.first, c.first);
        strcpy(record.last, c.last);
        strcpy(record.display, c.display);
        strcpy(record.jid, c.jid);
        strcpy(record.phone, c.phone);
        Avatar avatar;
        computeDirectoryRecordAvatar(&avatar, record);
        EXPECT_STREQ(c.initials, avatar.initials);
        EXPECT_EQ(c.phoneIcon, avatar.phoneIcon) << c.initials;
    }
}

TEST(ContactPresence, RosterStatesMapToThreeKnownValues) {
    // The index is the roster state: 0 is offline, 3 is busy, and 1, 2, 4 and 5 all count as
    // online. State 6 checks that a value past these becomes unknown. The tree tests below rely on
    // 4 and 5 giving the same presence.
    const PRESENCE_STATUS expected[] = {PRESENCE_STATUS_OFFLINE, PRESENCE_STATUS_ONLINE,
                                        PRESENCE_STATUS_ONLINE,  PRESENCE_STATUS_BUSY,
                                        PRESENCE_STATUS_ONLINE,  PRESENCE_STATUS_ONLINE,
                                        PRESENCE_STATUS_UNKNOWN};
    for (uint32_t state = 0; state < 7; ++state)
        EXPECT_EQ(expected[state], presenceFromRosterState(state)) << state;
}

// --- the tree ----------------------------------------------------------------------------

class RosterEntry : public Xmpp::RosterListEntryInterface {
public:
    // Inside the initialisers the names mean the parameters, which hide the members of the same
    // name. An empty name makes a roster item without a name.
    RosterEntry(std::string jid, uint32_t state, uint32_t type = 0, std::string name = {})
        : jid(std::move(jid)), name(std::move(name)), state(state), type(type) {}
    // Reads the public field at each call, so a test can change state and report the same entry
    // again, as the roster test does with 3 after 4.
    uint32_t getState() const override { return state; }
    uint32_t getClientType() const override { return type; }
    size_t getJid(char* buffer, size_t size) const override {
        snprintf(buffer, size, "%s", jid.c_str());
        // The full length is returned even if snprintf had to cut the text to fit the buffer.
        return jid.size();
    }
    size_t getName(char* buffer, size_t size) const override {
        snprintf(buffer, size, "%s", name.c_str());
        return name.size();
    }
    uint64_t getServices() const override { return 0; }
    void enumerateResources(Xmpp::RosterListEntryEnumerator*) const override {}
    std::string jid;
    std::string name;
    uint32_t state;
    uint32_t type;
};

// Writes each roster change down as text, in the order of the calls, and reports success. The
// queries answer that nothing is there, so a contact's roster state in these tests comes only from
// the entries a test reports itself.
class RecordingRoster : public Xmpp::RosterListInterface {
public:
    void destroy() override {}
    void setModelLogging(bool) override {}
    bool addToRoster(const char* jid, const char* name) override {
        calls.push_back(std::string("add ") + jid + " " + name);
        return true;
    }
    bool removeFromRoster(const char* jid) override {
        calls.push_back(std::string("remove ") + jid);
        return true;
    }
    void presenceReceived(const char* bare, size_t bareLength, const char*, size_t,
                          const ::Xmpp::PresenceDetails*, const ::Xmpp::CapsInfo*) override {
        // The bare address comes with a length, so the text is built from both and does not depend
        // on a terminator.
        calls.push_back("presence " + std::string(bare, bareLength));
    }
    void enumerateOwnResources(Xmpp::RosterListEntryEnumerator*) override {}
    void enumerateEntries(Xmpp::RosterListEntryEnumerator*) override {}
    bool isOwnResourceOnline(const char*, size_t) override { return false; }
    bool findFullJid(char*, size_t, const char*, size_t, uint32_t, uint32_t) override {
        return false;
    }
    uint64_t getServices(const char*, size_t) override { return 0; }
    std::vector<std::string> calls;
};

// Logs the requests and leaves every add unanswered: the handler is only stored, and the test
// chooses when the answer comes and whether it is a success or an error.
class RecordingServerList : public VnControl::ContactListInterface {
public:
    void setServerAddress(const char*) override {}
    void setLowTraffic(bool) override {}
    bool addContact(const VnManagementClientMessages::ContactDetails& details,
                    ::Xmpp::IqResponseHandler* handler) override {
        calls.push_back("add " + std::to_string(details.methodCount));
        handlers.push_back(handler);
        return true;
    }
    bool modifyContact(const ContactEntry& entry) override {
        // Only data1 is logged, which is enough because guidNumber puts its number there: the GUID
        // made from 7 reads "modify 7".
        calls.push_back("modify " + std::to_string(entry.guid.data1));
        return true;
    }
    bool removeContact(const vn_guid& guid) override {
        calls.push_back("remove " + std::to_string(guid.data1));
        return true;
    }
    std::vector<std::string> calls;
    // Adds still waiting for an answer, oldest first. A handler must be answered once only, so a
    // test that answers one itself takes it out of this vector first; TearDown answers whatever is
    // left.
    std::vector<::Xmpp::IqResponseHandler*> handlers;
};

// The account's stream: its JID and the presence answers it sends.
class AccountStream : public XmppTesting::FakeStream {
public:
    size_t getBareJid(char* buffer, size_t size) override {
        // Two tests depend on this address: example.com is the domain whose people may subscribe
        // without asking, and a lookup of the address itself must find no contact.
        return static_cast<size_t>(snprintf(buffer, size, "me@example.com"));
    }
    bool sendPresenceSubscribed(const char* to, size_t toLength, const char*, size_t,
                                bool accept) override {
        subscribed.push_back((accept ? "accept " : "refuse ") + std::string(to, toLength));
        return true;
    }
    std::vector<std::string> subscribed;
};

// The other fields stay zero, so different numbers give different GUIDs. Use 1 or more, since 0
// would give the all-zero GUID.
vn_guid guidNumber(uint8_t n) {
    vn_guid guid{};
    guid.data1 = n;
    return guid;
}

// Builds a contact record as the server would send it, with the display name as its only name.
// Nothing here checks lengths or the number of methods, so callers pass short texts and one or two
// methods.
ContactEntry record(uint8_t guid, const char* display,
                    std::vector<std::pair<uint32_t, const char*>> methods) {
    ContactEntry entry{};
    entry.guid = guidNumber(guid);
    strcpy(entry.details.display, display);
    for (const auto& m : methods) {
        // methodCount starts at 0 through the zeroed entry and serves as the index of the next
        // free slot, so the methods keep the order of the list.
        auto& method = entry.details.methods[entry.details.methodCount++];
        method.type = m.first;
        strcpy(method.label, "L");
        strcpy(method.address, m.second);
    }
    return entry;
}

class ContactTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        // The stream has to be in the parameters before make() is called. The services follow once
        // the user exists, and the handlers come last because they are built on that user.
        parameters.xmppClient = &stream;
        ASSERT_NE(nullptr, make());
        contactServices.rosterList = &roster;
        contactServices.contactList = &serverList;
        user->setContactServices(&contactServices);
        handlers.reset(new ContactHandlers(user));
        // Events caused by the set-up itself are taken out here, so that they do not mix with
        // those a test looks for.
        popUserEvents();
    }
    void TearDown() override {
        // Add requests still out are answered as failed, as a lost stream would.
        for (::Xmpp::IqResponseHandler* handler : serverList.handlers) {
            handler->timedOut(0);
        }
        // The handlers have had their one answer and must not be used again. This comes before the
        // base teardown, because an answer still works on its contact and the user.
        serverList.handlers.clear();
        ModelsTest::TearDown();
    }
    // Makes a contact through the model factory, which in these tests creates twins, so the cast
    // holds. It takes the tree lock itself; call it without holding the lock.
    TwinContact* makeContact() {
        TreeLock tree(*user);
        auto* contact =
            static_cast<TwinContact*>(getModelFactories()->newContact(user, ContactCreation()));
        return contact;
    }
    // sources is a set of bits saying where the method came from; a method stays while one of them
    // remains. The default is 2, and a roster report adds 8 to it. Tests pass 4 or 16 to
    // addSourceMethod where a different origin matters.
    TwinContact* contactWith(uint32_t type, const char* address, uint32_t sources = 2) {
        TwinContact* contact = makeContact();
        TreeLock tree(*user);
        contact->addSourceMethod("", type, sources, address);
        return contact;
    }
    // Delivers what is waiting for all models, then empties this model's log by swapping it out.
    // Each call therefore returns only the events since the last one, and a call whose result is
    // ignored serves to clear the log. The tests let go of the tree lock before calling it.
    std::vector<std::string> signalsOf(Model* model) {
        hub().processAll();
        TwinBase* twin = twinBaseOf(model);
        std::vector<std::string> out;
        out.swap(twin->eventLog);
        return out;
    }
    TwinContactList* contactList() { return twinOf<TwinContactList>(user->getContactList()); }

    // Members are destroyed in reverse order, so handlers goes first, while the services, both
    // recorders and the stream that it may refer to still exist. Keep it declared last.
    AccountStream stream;
    RecordingRoster roster;
    RecordingServerList serverList;
    ContactServices contactServices;
    std::unique_ptr<ContactHandlers> handlers;
};

TEST_F(ContactTest, BestNameFollowsTheNamesThenTheAddresses) {
    struct Case {
        const char* first;
        const char* last;
        const char* display;
        std::vector<std::pair<uint32_t, const char*>> methods;
        const char* expected;
    };
    // The display name wins, then first and last name, then the address of the preferred method,
    // and at last the word "Contact". In the row with raw, 555 and sip:a@b the types are 0, 3 and
    // 2, so type 2 gives the name although it was added last. The \20 in an XMPP address is the
    // escape for a space and is shown as one.
    const std::vector<Case> cases = {
        {"Ann", "Lee", "Front Desk", {}, "Front Desk"},
        {"Ann", "Lee", "", {}, "Ann Lee"},
        {"Ann", "", "", {}, "Ann"},  // no space joins a missing name
        {"", "Lee", "", {}, "Lee"},
        {"", "", "", {{3, "555"}, {1, "john\\20smith@example.com"}}, "john smith@example.com"},
        {"", "", "", {{0, "raw"}, {3, "555"}, {2, "sip:a@b"}}, "sip:a@b"},
        {"", "", "", {}, "Contact"},
    };
    for (const Case& c : cases) {
        TwinContact* contact = makeContact();
        contact->beginEdit();  // names without a save
        contact->setNames(c.first, c.last, c.display);
        TreeLock tree(*user);
        for (const auto& m : c.methods) contact->addSourceMethod("", m.first, 2, m.second);
        tree.unlock();
        char name[64];
        contact->getName(name, sizeof name);
        EXPECT_STREQ(c.expected, name);
        // Five bytes leave room for four characters and the terminator: "Front Desk" becomes
        // "Fron", while "Ann" fits and stays whole.
        char tiny[5];
        contact->getName(tiny, sizeof tiny);
        EXPECT_EQ(std::string(c.expected).substr(0, 4), tiny);
    }
}

// The interface reads a contact's name on the GUI thread without the tree
// lock (a received chat message's notification does): no lock check fails,
// also for a name made from the address.
TEST_F(ContactTest, BestNameIsReadWithoutTheTreeLock) {
    // The setting is global to the process, so the old value is kept and put back at the end for
    // the tests that follow.
    const bool debugging = vn_mutex_get_debugging();
    vn_mutex_set_debugging(true);  // as in the program: lock checks are made
    TwinContact* named = makeContact();
    named->beginEdit();
    named->setNames("Bob", "Lee", "");
    TwinContact* addressed = contactWith(1, "bob@example.com");
    // Drops errors recorded so far, so that those collected at the end come from the reads below.
    hub().takeErrors();
    // The debug mutex reports a second lock by the same thread on stderr, so the output is
    // captured and searched for that text afterwards.
    testing::internal::CaptureStderr();
    EXPECT_EQ("Bob Lee", named->getName());
    EXPECT_EQ("bob@example.com", addressed->getName());
    // Model code asks holding the lock: it is not taken again.
    TreeLock tree(*user);
    EXPECT_EQ("bob@example.com", addressed->getName());
    tree.unlock();
    // A protocol thread adds methods while the interface reads the name.
    std::atomic<bool> done{false};
    // Each pass adds a different number, 5550 to 555199, so the method list keeps growing under
    // the reader. The phone methods have type 3 and the address has type 1, so the preferred
    // method and with it the expected name do not change.
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            TreeLock tree(*user);
            addressed->addSourceMethod("", 3, 2, ("555" + std::to_string(i)).c_str());
        }
        done = true;
    });
    while (!done) EXPECT_EQ("bob@example.com", addressed->getName());
    // Joined before the output and the errors are collected, so that nothing the writer caused is
    // missed.
    writer.join();
    const std::string reports = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string::npos, reports.find("recursive mutex lock")) << reports;
    const auto errors = hub().takeErrors();
    vn_mutex_set_debugging(debugging);
    for (const auto& error : errors)
        ADD_FAILURE() << error.file << ":" << error.line << " " << error.text;
}

TEST_F(ContactTest, PreferredMethodIsTheEarliestOfTheLowestNonZeroType) {
    struct Case {
        std::vector<std::pair<uint32_t, const char*>> methods;
        const char* expected;
    };
    // Type 0 is the last choice although it is the lowest number: 5 wins against 0, and 0 is taken
    // only when there is nothing else. Of two methods with the winning type the one added first is
    // preferred, so "xmpp" beats "xmpp2".
    const std::vector<Case> cases = {
        {{{3, "phone"}, {2, "sip"}, {1, "xmpp"}, {1, "xmpp2"}}, "xmpp"},
        {{{0, "none"}, {4, "mail"}, {3, "phone"}}, "phone"},
        {{{0, "none"}, {0, "none2"}}, "none"},
        {{{5, "meeting"}, {0, "none"}}, "meeting"},
    };
    for (const Case& c : cases) {
        TwinContact* contact = makeContact();
        TreeLock tree(*user);
        for (const auto& m : c.methods) contact->addSourceMethod("", m.first, 2, m.second);
        const ContactMethod* preferred = contact->getPreferredMethod();
        // The pointer leads into the contact's own methods. It may be read after the unlock only
        // because nothing changes this contact before the comparison.
        tree.unlock();
        ASSERT_NE(nullptr, preferred);
        EXPECT_EQ(c.expected, preferred->address);
    }
    EXPECT_EQ(nullptr, makeContact()->getPreferredMethod());

    // Lookups by type and address ignore the case of ASCII letters only.
    TwinContact* contact = contactWith(3, "SAME");
    TreeLock tree(*user);
    contact->addSourceMethod("", 0, 2, "same");  // another type: a method of its own
    EXPECT_EQ(2u, contact->methodsLocked().size());
    const ContactMethod* untyped = contact->findMethod(0, "Same");
    EXPECT_NE(nullptr, untyped);  // no ASSERT: it would return with the lock held
    if (untyped) {
        EXPECT_EQ(0u, untyped->type);
    }
    EXPECT_EQ(3u, contact->findMethod(3, "same")->type);
    EXPECT_EQ(nullptr, contact->findMethod(1, "same"));
    // A length of 0 still finds the whole address. In the next line "sam" with length 3 is only
    // the beginning of the stored address, and that is not a match.
    EXPECT_TRUE(contact->hasMethodAddress(0, "sAmE", 0));
    EXPECT_FALSE(contact->hasMethodAddress(3, "sam", 3));
}

TEST_F(ContactTest, AvatarShowsThePhoneOnlyForAnUnnamedNumber) {
    struct Case {
        uint32_t type;
        const char* address;
        const char* display;
        bool phoneIcon;
        const char* initials;
    };
    // A display name equal to the number counts as no name, so the icon stays. For type 0 the
    // address itself decides: "12#34" passes as a number, while the letter in "12a34" rules it
    // out.
    const Case cases[] = {
        {3, "5551234", "5551234", true, "5"},
        {3, "5551234", "Front Desk", false, "FD"},
        {0, "12#34", "", true, "1"},
        {0, "12a34", "", false, "1"},
        {1, "ann.lee@example.com", "", false, "AL"},
    };
    for (const Case& c : cases) {
        TwinContact* contact = contactWith(c.type, c.address);
        TreeLock tree(*user);
        contact->queueDisplayName(c.display);
        tree.unlock();
        // The display name is only queued above; processing the hub applies it, so the icon and
        // the initials are read after this call.
        signalsOf(contact);
        EXPECT_EQ(c.phoneIcon, contact->usesPhoneIcon()) << c.address << " " << c.display;
        EXPECT_EQ(c.initials, contact->getInitials()) << c.address << " " << c.display;
    }
    TwinContact* empty = makeContact();
    TreeLock tree(*user);
    empty->refreshAvatar();
    tree.unlock();
    // The name test shows that such a contact is called "Contact", but that fallback word gives no
    // initial.
    EXPECT_EQ("", empty->getInitials());
}

TEST_F(ContactTest, SearchMatchesWordsNamesAndAddressPrefixes) {
    TwinContact* contact = makeContact();
    // While the edit is open the names are set without starting a save, so the search sees them
    // and nothing is sent.
    contact->beginEdit();
    contact->setNames("Jonathan", "Smithers", "Anna Maria Smith");
    // A text must begin a word: "mar" finds Maria, "ith" inside Smith finds nothing. "smithe"
    // matches only the last name Smithers and "jon" only the first name, which shows that these
    // are searched beside the display name.
    const std::vector<std::pair<const char*, bool>> cases = {
        {"mar", true},    {"ith", false},   {"ANNA", true}, {"jon", true},
        {"smithe", true}, {"athan", false}, {"zed", false}};
    for (const auto& c : cases) EXPECT_EQ(c.second, contact->matchesSearch(c.first)) << c.first;
    TwinContact* addressed = contactWith(1, "desk.front@example.com");
    EXPECT_TRUE(addressed->matchesSearch("DESK.fr"));
    // An address is matched from its very beginning only; unlike a word in a name, the part after
    // the dot does not count as a new start.
    EXPECT_FALSE(addressed->matchesSearch("front"));
}

TEST_F(ContactTest, PresenceEventsDeliverOnlyChanges) {
    TwinContact* contact = contactWith(1, "ann@example.com");
    // Each step is a roster state and the events it should cause. 4 makes the contact online; 5 is
    // online too, so it is silent; 3 is busy and 0 offline, each a change; the second 0 repeats
    // the value.
    const std::vector<std::pair<uint32_t, std::vector<std::string>>> steps = {
        {4, {"presence"}}, {5, {}}, {3, {"presence"}}, {0, {"presence"}}, {0, {}}};
    for (size_t i = 0; i < steps.size(); ++i) {
        RosterEntry entry("ANN@example.com", steps[i].first);
        TreeLock tree(*user);
        contact->rosterEntryUpdated(&entry);
        tree.unlock();
        EXPECT_EQ(steps[i].second, signalsOf(contact)) << "step " << i;
    }
    EXPECT_EQ(PRESENCE_STATUS_OFFLINE, contact->getPresence());
    // Being offline does not take a contact off the roster; only the removal of the entry does.
    EXPECT_TRUE(contact->isOnRoster());
    TreeLock tree(*user);
    const ContactMethod* method = contact->findMethodByType(1);
    EXPECT_EQ(2u | 8u, method->sources);
}

// The activity list reads a contact's latest message holding the tree lock,
// the interface without it: neither takes the lock a second time.
TEST_F(ContactTest, TheLatestMessageIsReadWithOrWithoutTheTreeLock) {
    const bool debugging = vn_mutex_get_debugging();
    vn_mutex_set_debugging(true);  // as in the program: lock checks are made
    TwinContact* contact = contactWith(1, "ann@example.com");
    TreeLock tree(*user);
    contact->messageReceived(700, 1, "a", 1, nullptr, 0, "desk", 4, nullptr, 0);
    tree.unlock();
    signalsOf(contact);
    testing::internal::CaptureStderr();
    ActivityPartners partners;
    int64_t time = 0;
    EXPECT_TRUE(partners.contactLatestMessageTime(contact, &time));
    EXPECT_EQ(700, time);
    TreeLock held(*user);
    // Set back to 0 so that the second read has to fill it in and cannot pass on the first result.
    time = 0;
    EXPECT_TRUE(partners.contactLatestMessageTime(contact, &time));
    EXPECT_EQ(700, time);
    held.unlock();
    const std::string reports = testing::internal::GetCapturedStderr();
    vn_mutex_set_debugging(debugging);
    EXPECT_EQ(std::string::npos, reports.find("recursive mutex lock")) << reports;
}

TEST_F(ContactTest, HistoryIsNewestFirstAndMarkedReadUpToATime) {
    TwinContact* contact = contactWith(1, "ann@example.com");
    // The times arrive out of order and 300 comes twice, which tests both the sorting and the rule
    // for equal times.
    const int64_t times[] = {100, 300, 200, 300};
    const char* bodies[] = {"a", "b", "c", "d"};
    TreeLock tree(*user);
    for (int i = 0; i < 4; ++i)
        contact->messageReceived(times[i], 1, bodies[i], 1, nullptr, 0, "desk", 4, nullptr, 0);
    tree.unlock();
    EXPECT_EQ(std::vector<std::string>(4, "message"), signalsOf(contact));

    struct Collect : ContactMessageEnumerator {
        // Marks each text with + when read and - when unread, so that one string shows the order
        // and the read state together.
        void visit(const ContactMessage& m) override { texts += m.text + (m.read ? "+" : "-"); }
        std::string texts;
    };
    Collect newest;
    EXPECT_EQ(4u, contact->enumerateMessagesNewestFirst(&newest));
    EXPECT_EQ("d-b-c-a-", newest.texts);  // the same time as the newest becomes the newest

    // 50 lies before the oldest message, so nothing is marked. The log is then emptied, so that
    // the event expected below belongs to the next call alone.
    contact->setLastRead(50);
    signalsOf(contact);
    Collect none;
    contact->enumerateMessagesOldestFirst(&none);
    EXPECT_EQ("a-c-b-d-", none.texts);

    // The limit is inclusive: the messages at 100 and 200 become read, both at 300 stay unread.
    contact->setLastRead(200);
    EXPECT_EQ((std::vector<std::string>{"lastRead"}), signalsOf(contact));
    Collect some;
    contact->enumerateMessagesOldestFirst(&some);
    EXPECT_EQ("a+c+b-d-", some.texts);

    contact->markAllMessagesRead();
    signalsOf(contact);
    Collect all;
    contact->getLatestMessage(&all);
    EXPECT_EQ("d+", all.texts);
}

TEST_F(ContactTest, MessagesAreFiledByResourcePrefixAndThread) {
    TwinContact* contact = contactWith(1, "ann@example.com");
    struct Step {
        const char* resource;
        const char* thread;
        size_t conversations;  // after the message
    };
    // The message's resource may be the beginning of a stored one, but not the other way round,
    // and the thread must agree. The stored pairs end up as desktop with t1, desktop-2 with t1,
    // desk with t2, and empty with empty. A null resource or thread counts as empty, so the last
    // step adds none.
    const Step steps[] = {
        {"desktop", "t1", 1},
        {"desk", "t1", 1},       // the beginning of a stored longer resource
        {"desktop-2", "t1", 2},  // longer than any stored: a new one
        {"desk", "t2", 3},       // another thread
        {"", "", 4},             // no resource matches only an empty one
        {nullptr, nullptr, 4},
    };
    for (const Step& step : steps) {
        TreeLock tree(*user);
        contact->messageReceived(1, 1, "x", 1, nullptr, 0, step.resource,
                                 step.resource ? strlen(step.resource) : 0, step.thread,
                                 step.thread ? strlen(step.thread) : 0);
        tree.unlock();
        EXPECT_EQ(step.conversations, contact->getConversations().size())
            << (step.resource ? step.resource : "(none)");
    }
    signalsOf(contact);
    TreeLock tree(*user);
    // Two of the four conversations go, so more than the exact match is removed. By the rule used
    // for filing, "desktop" is the beginning of both desktop and desktop-2.
    contact->removeConversations("desktop", 7);
    tree.unlock();
    EXPECT_EQ(2u, contact->getConversations().size());
    tree.lock();
    // A null resource removes the conversations of all resources, those without one included.
    contact->removeConversations(nullptr, 0);
    tree.unlock();
    EXPECT_TRUE(contact->getConversations().empty());
}

TEST_F(ContactTest, SaveRulesKeepRosterAndServerListInStep) {
    // On a list with an XMPP method: roster add and a server add.
    TwinContact* listed = contactWith(1, "ann@example.com");
    TreeLock tree(*user);
    user->getContactList()->addContact(listed);
    tree.unlock();
    // The names are set inside one edit, so endEdit causes a single save and each recorder holds
    // exactly one line.
    listed->beginEdit();
    listed->setNames("Ann", "Lee", "Ann Lee");
    listed->endEdit();
    EXPECT_EQ((std::vector<std::string>{"add ann@example.com Ann Lee"}), roster.calls);
    EXPECT_EQ((std::vector<std::string>{"add 1"}), serverList.calls);
    EXPECT_TRUE(listed->isAddPending());

    // A second save before the answer sends a second add.
    listed->save(false);
    EXPECT_EQ("add 1", serverList.calls.back());
    EXPECT_EQ(2u, serverList.handlers.size());
    roster.calls.clear();
    serverList.calls.clear();

    // Nine methods: the first eight are sent.
    TwinContact* many = makeContact();
    tree.lock();
    for (int i = 0; i < 9; ++i)
        many->addSourceMethod("", 3, 2, ("55500" + std::to_string(i)).c_str());
    tree.unlock();
    many->save(true);
    EXPECT_EQ((std::vector<std::string>{"add 8"}), serverList.calls);
    EXPECT_TRUE(roster.calls.empty());  // no XMPP method
    serverList.calls.clear();

    // Two favourite entries: the first is modified, the second removed.
    TwinContact* twice = contactWith(1, "bea@example.com");
    tree.lock();
    // Gives the same contact two server entries, GUIDs 7 and 9, as when a person is stored twice.
    twice->favouriteListEntryReceived(record(7, "Bea", {{1, "bea@example.com"}}));
    twice->favouriteListEntryReceived(record(9, "Bea", {{1, "bea@example.com"}}));
    tree.unlock();
    signalsOf(twice);
    roster.calls.clear();
    serverList.calls.clear();
    twice->save(true);
    EXPECT_EQ((std::vector<std::string>{"modify 7", "remove 9"}), serverList.calls);

    // Not favourite any more: off the roster and every server entry removed.
    serverList.calls.clear();
    tree.lock();
    // The removal below needs a contact that is on the roster, and this report puts it there.
    RosterEntry entry("bea@example.com", 4);
    twice->rosterEntryUpdated(&entry);
    tree.unlock();
    twice->setFavourite(false);
    EXPECT_EQ("remove bea@example.com", roster.calls.back());
    EXPECT_EQ((std::vector<std::string>{"remove 7", "remove 9"}), serverList.calls);
}

TEST_F(ContactTest, AddAnswerStoresTheGuidOrReleasesTheContact) {
    TwinContact* contact = contactWith(1, "ann@example.com");
    // Without this reference the contact could be gone once it is released, and the checks after
    // the answer would read freed memory.
    contact->reference();  // the interface holds it
    contact->save(true);
    ASSERT_EQ(1u, serverList.handlers.size());
    // The add keeps a contact that nothing else refers to.
    TreeLock tree(*user);
    // Asks the contact whether anything still uses it. The open add counts as a use, so it must
    // not be released yet.
    contact->updateLifetime();
    tree.unlock();
    EXPECT_FALSE(contact->isDestroySignalled());
    ::Xmpp::IqResponseHandler* handler = serverList.handlers[0];
    // Taken out before it is answered, since TearDown would otherwise answer the same handler a
    // second time.
    serverList.handlers.clear();
    handler->setError(0, 1, 9, nullptr);
    // The error alone does not finish the request; this call ends it. With the add no longer open
    // nothing uses the contact, so it is released.
    handler->responseComplete();
    EXPECT_FALSE(contact->isAddPending());
    EXPECT_TRUE(contact->isDestroySignalled());
    EXPECT_EQ((std::vector<std::string>{"released"}), signalsOf(contact));
    contact->release();
    hub().processAll();
}

TEST_F(ContactTest, LifetimeFollowsTheModelsThatUseTheContact) {
    // As in the program, the debug mutex reports what it sees: the final
    // save runs under the lock its caller holds, without taking it again.
    const bool debugging = vn_mutex_get_debugging();
    vn_mutex_set_debugging(true);
    testing::internal::CaptureStderr();
    // Made for a directory result and taken up by nothing: released at once.
    TwinContact* directory = contactWith(1, "dir@example.com", 4);
    directory->reference();
    TreeLock tree(*user);
    directory->updateLifetime();
    tree.unlock();
    EXPECT_EQ((std::vector<std::string>{"released"}), signalsOf(directory));
    directory->release();

    // Only a huddlet member: released when the membership ends, and the final
    // save withdraws its roster entry.
    TwinContact* member = contactWith(1, "mem@example.com");
    member->reference();  // the interface holds it
    // Made-up addresses that serve only as identities. The membership calls may store and compare
    // them but must not follow them.
    auto* participant = reinterpret_cast<HuddletParticipant*>(0x10);
    const void* huddlet = reinterpret_cast<const void*>(0x20);
    tree.lock();
    member->addHuddletMembership(participant, huddlet);
    // Puts the contact on the roster, so that the final save has an entry to withdraw.
    RosterEntry entry("mem@example.com", 4);
    member->rosterEntryUpdated(&entry);
    tree.unlock();
    signalsOf(member);
    tree.lock();
    EXPECT_EQ(participant, member->findHuddletMembership(huddlet));
    member->removeHuddletMembership(participant);
    tree.unlock();
    EXPECT_EQ("remove mem@example.com", roster.calls.back());
    EXPECT_TRUE(member->isDestroySignalled());

    // Used again before the interface let go: revived.
    auto* participation = reinterpret_cast<CallParticipation*>(0x30);
    tree.lock();
    // A new use takes back the release, which is possible because the interface still holds its
    // reference. The hub has not run in between, so both events are delivered together in the
    // order in which they arose.
    member->addCallParticipation(participation);
    tree.unlock();
    EXPECT_FALSE(member->isDestroySignalled());
    EXPECT_EQ((std::vector<std::string>{"released", "referenced"}), signalsOf(member));
    tree.lock();
    // The participation ends before the last reference is dropped, so the contact is unused again
    // and can go when the hub is processed.
    member->removeCallParticipation(participation);
    tree.unlock();
    member->release();
    hub().processAll();
    const std::string reports = testing::internal::GetCapturedStderr();
    vn_mutex_set_debugging(debugging);
    EXPECT_EQ(std::string::npos, reports.find("recursive mutex lock")) << reports;
}

TEST_F(ContactTest, ContactListDeliversOnlyRealChanges) {
    TwinContactList* list = contactList();
    // Without an enumerator the call only returns the number of contacts.
    EXPECT_EQ(0u, list->enumerate(nullptr));
    TwinContact* contact = contactWith(1, "ann@example.com");
    TwinContact* outsider = contactWith(1, "out@example.com");
    TreeLock tree(*user);
    list->addContact(contact);
    // Adding a member again and removing a contact that was not on the list leave it as it was, so
    // neither causes an event.
    list->addContact(contact);
    list->removeContact(outsider);
    tree.unlock();
    EXPECT_EQ((std::vector<std::string>{"added"}), signalsOf(list));
    EXPECT_TRUE(list->contains(contact));
    EXPECT_FALSE(list->contains(outsider));
    EXPECT_EQ(1u, list->enumerate(nullptr));
    tree.lock();
    list->addContact(outsider);
    // Both changes fall between two runs of the hub, yet they do not cancel out: the listener gets
    // the addition and the removal.
    list->removeContact(outsider);
    tree.unlock();
    EXPECT_EQ((std::vector<std::string>{"added", "removed"}), signalsOf(list));
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

TEST_F(ContactTest, RosterEntriesMakeContactsOnTheContactList) {
    // The first 4 is the state, which maps to online; the second is the client type read back
    // below.
    RosterEntry entry("ann@example.com", 4, 4);
    handlers->entryAdded(&entry);
    TreeLock tree(*user);
    Contact* contact = handlers->findContactByMethod(1, "ANN@example.com", 15);
    tree.unlock();
    ASSERT_NE(nullptr, contact);
    EXPECT_EQ((std::vector<std::string>{"added"}), signalsOf(user->getContactList()));
    EXPECT_EQ((std::vector<std::string>{"presence"}), signalsOf(contact));
    EXPECT_EQ(PRESENCE_STATUS_ONLINE, contact->getPresence());
    EXPECT_EQ(4u, contact->getClientType());

    // A second report of the same entry reuses the contact.
    entry.state = 3;
    handlers->entryPresenceChanged(&entry);
    EXPECT_EQ((std::vector<std::string>{"presence"}), signalsOf(contact));
    EXPECT_EQ(PRESENCE_STATUS_BUSY, contact->getPresence());

    // Removed from the roster: the roster-only method goes and the contact
    // leaves the list (and, used by nothing else, is released).
    twinBaseOf(contact)->reference();
    handlers->entryRemoved(&entry);
    hub().processAll();
    EXPECT_EQ((std::vector<std::string>{"removed"}), signalsOf(user->getContactList()));
    EXPECT_FALSE(contact->isOnRoster());
    EXPECT_EQ(0u, contact->enumerateMethods(nullptr));
    EXPECT_TRUE(contact->isDestroySignalled());
    twinBaseOf(contact)->release();
    hub().processAll();
}

// A roster item's name names the contact unless it has a name of its own;
// without one the contact is named by its address.
TEST_F(ContactTest, RosterItemNamesNameContactsWithoutNamesOfTheirOwn) {
    VnManagementClientMessages::DirectoryServiceRecord record{};
    strcpy(record.first, "Cyrus");
    strcpy(record.last, "Vance");
    strcpy(record.jid, "cy@example.test");
    TwinContact* directory = makeContact();
    {
        TreeLock tree(*user);
        // Gives this contact a first and last name and the address of the third case before the
        // roster mentions it.
        directory->applyDirectoryEntry(record);
    }
    struct Case {
        const char* jid;
        const char* rosterName;
        const char* expected;
    };
    const Case cases[] = {
        {"bob@example.test", "Bob Marley", "Bob Marley"},  // made by the roster
        {"dan@example.test", "", "dan@example.test"},
        {"cy@example.test", "Cy", "Cyrus Vance"},  // the directory's name stays
    };
    for (const Case& c : cases) {
        RosterEntry entry(c.jid, 4, 4, c.rosterName);
        handlers->entryAdded(&entry);
        hub().processAll();
        TreeLock tree(*user);
        Contact* contact = handlers->findContactByMethod(1, c.jid, strlen(c.jid));
        tree.unlock();
        ASSERT_NE(nullptr, contact) << c.jid;
        EXPECT_EQ(c.expected, contact->getName()) << c.jid;
    }
    // Known before the roster came, without a name: the item names it.
    TwinContact* sender = contactWith(1, "eve@example.test");
    RosterEntry entry("EVE@example.test", 4, 4, "Eve Online");
    handlers->entryAdded(&entry);
    hub().processAll();
    EXPECT_EQ("Eve Online", sender->getName());
    // The initials follow the new name: Eve Online gives EO, where the address alone would have
    // given E.
    EXPECT_EQ("EO", sender->getInitials());
}

TEST_F(ContactTest, FavouritesMergeByGuidThenXmppThenUnclaimedMethods) {
    TwinContact* byXmpp = contactWith(1, "ann@example.com");
    TwinContact* byPhone = contactWith(3, "5551234");
    byPhone->reference();  // the interface holds it
    // Ann's XMPP address leads to byXmpp, and the phone number is merged into it as a second
    // method.
    handlers->contactChanged(record(1, "Ann", {{1, "ann@example.com"}, {3, "5550000"}}));
    hub().processAll();
    EXPECT_EQ(1u, byXmpp->getFavouriteLists().size());
    EXPECT_EQ("Ann", byXmpp->getDisplayName());
    EXPECT_TRUE(user->getContactList() &&
                twinOf<TwinContactList>(user->getContactList())->contains(byXmpp));

    // The same GUID again updates the same contact; the number merged in
    // before leaves with the record that no longer has it.
    handlers->contactChanged(record(1, "Ann Lee", {{1, "ann@example.com"}}));
    hub().processAll();
    EXPECT_EQ("Ann Lee", byXmpp->getDisplayName());
    // Only the XMPP method is left. It was there before the record came, and the new record names
    // it as well.
    EXPECT_EQ(1u, byXmpp->enumerateMethods(nullptr));

    // Matched only by a phone number: merged into a contact without a
    // favourite entry, else a new contact is made.
    handlers->contactChanged(record(2, "Desk", {{3, "5551234"}}));
    hub().processAll();
    EXPECT_EQ(1u, byPhone->getFavouriteLists().size());
    const size_t before = user->getContacts().size();
    // The number now belongs to a contact that holds the entry with GUID 2. A phone match does not
    // join a second entry to it, so GUID 3 gets a contact of its own.
    handlers->contactChanged(record(3, "Other Desk", {{3, "5551234"}}));
    hub().processAll();
    EXPECT_EQ(before + 1, user->getContacts().size());

    // The roster has been received: a favourite not on it is added.
    handlers->rosterComplete();
    // Emptied after rosterComplete, so that the comparison sees only the add for the record that
    // follows.
    roster.calls.clear();
    handlers->contactChanged(record(4, "Cy", {{1, "cy@example.com"}}));
    EXPECT_EQ((std::vector<std::string>{"add cy@example.com Cy"}), roster.calls);

    // Removal of a GUID nobody holds changes nothing; of a held one, the
    // contact leaves the list.
    handlers->contactRemoved(guidNumber(99));
    // GUID 2 is the entry merged into byPhone above. Without it the contact leaves the list and,
    // used by nothing else, is released; the reference taken at the start keeps it readable.
    handlers->contactRemoved(guidNumber(2));
    hub().processAll();
    EXPECT_TRUE(byPhone->getFavouriteLists().empty());
    EXPECT_FALSE(twinOf<TwinContactList>(user->getContactList())->contains(byPhone));
    EXPECT_TRUE(byPhone->isDestroySignalled());
    byPhone->release();
    hub().processAll();
}

TEST_F(ContactTest, SubscriptionRequestsAreAcceptedOnlyFromKnownPeople) {
    RosterEntry entry("friend@elsewhere.org", 4);
    handlers->entryAdded(&entry);
    hub().processAll();
    struct Case {
        const char* from;
        const char* answer;  // null: waits for the user
    };
    // The friend is known from the roster, and the resource is cut off before the lookup. The
    // colleague is unknown but shares the account's domain, compared without regard to case, and
    // the answer keeps the sender's spelling. The last text is no address and gets no answer.
    const Case cases[] = {
        {"friend@elsewhere.org/phone", "accept friend@elsewhere.org"},
        {"colleague@EXAMPLE.com", "accept colleague@EXAMPLE.com"},
        {"stranger@elsewhere.org", nullptr},
        {"not a jid@@", nullptr},
    };
    for (const Case& c : cases) {
        stream.subscribed.clear();
        handlers->subscriptionRequest(c.from, strlen(c.from), "id", 2);
        hub().processAll();
        if (c.answer)
            EXPECT_EQ((std::vector<std::string>{c.answer}), stream.subscribed) << c.from;
        else
            EXPECT_TRUE(stream.subscribed.empty()) << c.from;
    }
    TreeLock tree(*user);
    Contact* stranger = handlers->findContactByMethod(1, "stranger@elsewhere.org", 22);
    tree.unlock();
    ASSERT_NE(nullptr, stranger);
    EXPECT_TRUE(stranger->isSubscriptionRequested());
    // The user's refusal is sent to the stranger and ends the request, so the contact is no longer
    // waiting for an answer.
    EXPECT_TRUE(stranger->answerSubscription(false));
    EXPECT_EQ((std::vector<std::string>{"refuse stranger@elsewhere.org"}), stream.subscribed);
    EXPECT_FALSE(stranger->isSubscriptionRequested());
}

TEST_F(ContactTest, MessagesAndOfflinePresenceReachTheSender) {
    const char* from = "ann@example.com/desk";
    // The text and the thread are heap copies handed over to the handler; the test neither frees
    // them nor uses them again.
    char* body = strdup("hello");
    char* thread = strdup("t1");
    handlers->messageReceived(from, strlen(from), nullptr, 0, nullptr, 0, 1, body, 5, nullptr, 0,
                              thread, 2, 1234);
    TreeLock tree(*user);
    Contact* contact = handlers->findContactByMethod(1, "ann@example.com", 15);
    tree.unlock();
    ASSERT_NE(nullptr, contact);
    EXPECT_EQ((std::vector<std::string>{"message"}), signalsOf(contact));
    EXPECT_EQ(1u, contact->getConversations().size());
    handlers->chatStateReceived(from, strlen(from), 4);
    EXPECT_EQ((std::vector<std::string>{"chatState"}), signalsOf(contact));

    ::Xmpp::PresenceDetails offline{0, 0, ""};
    // One call has two effects: the presence goes on to the roster, and since the sender's
    // resource went offline, its conversation is removed.
    handlers->presenceReceived("ann@example.com", 15, "desk", 4, &offline, nullptr);
    EXPECT_EQ((std::vector<std::string>{"presence ann@example.com"}), roster.calls);
    EXPECT_TRUE(contact->getConversations().empty());

    // A sender that is no XMPP address makes nothing.
    const size_t before = user->getContacts().size();
    handlers->messageReceived("@@", 2, nullptr, 0, nullptr, 0, 1, strdup("x"), 1, nullptr, 0,
                              nullptr, 0, 0);
    EXPECT_EQ(before, user->getContacts().size());
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

TEST_F(ContactTest, AddressLookupFollowsMethodChangesMadeElsewhere) {
    TreeLock tree(*user);
    // Asked before any contact has the address, so a miss that was remembered would make the later
    // lookup fail.
    EXPECT_EQ(nullptr, handlers->findContactByMethod(1, "late@example.com", 16));
    tree.unlock();
    TwinContact* contact = contactWith(3, "555");
    tree.lock();
    EXPECT_EQ(nullptr, handlers->findContactByMethod(1, "late@example.com", 16));
    // Added directly to the contact and not through the handlers, whose lookup must notice the
    // change all the same. Source 16 differs from the 2 of the phone method, which matters for the
    // record applied below.
    contact->addSourceMethod("", 1, 16, "Late@Example.com");
    EXPECT_EQ(contact, handlers->findContactByMethod(1, "late@EXAMPLE.com", 16));
    EXPECT_EQ(contact, handlers->findContactByMethod(3, "555", 3));
    // The own account's address is not a contact to find.
    EXPECT_EQ(nullptr, handlers->findContactByMethod(1, "me@example.com", 14));
    tree.unlock();
    const ContactEntry entry = record(5, "Late", {{3, "555"}});
    tree.lock();
    // The record names only the phone number, so the XMPP method stays solely because of its
    // source 16.
    contact->applyContactRecord(entry);  // the XMPP method keeps its other source
    EXPECT_EQ(contact, handlers->findContactByMethod(1, "late@example.com", 16));
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// A receive thread reports roster entries, presence and chat while the
// test thread (the GUI thread's part) pops every event and reads the
// contacts.
TEST_F(ContactTest, HandlersAndPopsRunOnTheirOwnThreads) {
    std::atomic<bool> done{false};
    std::thread receive([&] {
        for (int i = 0; i < 300; ++i) {
            // 300 passes over 30 addresses give each person 10 messages. In the first 30 passes
            // each address is new and is added to the roster once.
            std::string jid = "user" + std::to_string(i % 30) + "@example.com";
            RosterEntry entry(jid, static_cast<uint32_t>(i % 6));
            if (i < 30) handlers->entryAdded(&entry);
            handlers->entryPresenceChanged(&entry);
            std::string from = jid + "/desk";
            // The time i + 1 makes every message later than the one before. The handler takes over
            // the copied text, as in the test above.
            handlers->messageReceived(from.data(), from.size(), nullptr, 0, nullptr, 0, 1,
                                      strdup("hi"), 2, nullptr, 0, nullptr, 0, i + 1);
            handlers->chatStateReceived(from.data(), from.size(), 4);
        }
        done = true;
    });
    while (!done) {
        hub().processAll();
        // Reads each listed contact without the tree lock, as the interface would, while the other
        // thread may be changing that same contact.
        struct Read : ContactListEnumerator {
            void visit(Contact* contact) override {
                contact->getPresence();
                contact->enumerateMessagesNewestFirst(nullptr);
                contact->getInitials();
            }
        } read;
        user->getContactList()->enumerate(&read);
    }
    receive.join();
    // The last events may have been queued after the loop's final run of the hub, so it is run
    // once more before counting.
    hub().processAll();
    EXPECT_EQ(30u, user->getContactList()->enumerate(nullptr));
    TreeLock tree(*user);
    Contact* contact = handlers->findContactByMethod(1, "user7@example.com", 17);
    tree.unlock();
    ASSERT_NE(nullptr, contact);
    // user7 is the sender for i = 7, 37 and so on up to 277, which makes ten messages; a smaller
    // number would mean that one was lost between the threads.
    EXPECT_EQ(10u, contact->enumerateMessagesNewestFirst(nullptr));
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

TEST_F(ContactTest, AnsweredAddIsMatchedByItsGuidWhenTheItemArrives) {
    TwinContact* contact = contactWith(1, "new@example.com");
    contact->save(true);
    ASSERT_EQ(1u, serverList.handlers.size());
    ::Xmpp::IqResponseHandler* handler = serverList.handlers[0];
    // The handler ends itself once the answer is complete, so TearDown must not find it here.
    serverList.handlers.clear();
    vn_guid added = guidNumber(42);
    // Sets the last byte too, so that a GUID cut short on its way through the text would not
    // compare equal.
    added.data4[7] = 9;
    StringWriter answer;
    VnManagementClientMessages::writeAddingContact(answer, added);
    // The result is announced first; then the handler itself acts as the parser's client and picks
    // the GUID out of the answer.
    handler->resultReceived(0);
    Xml::XmlParser parser;
    parser.setClient(handler);
    ASSERT_TRUE(parser.parse(answer.text.data(), static_cast<int>(answer.text.size()), true))
        << answer.text;  // the handler ends itself with the document
    EXPECT_FALSE(contact->isAddPending());
    vn_guid stored = contact->getAddedGuid();
    EXPECT_TRUE(vn_guid_equal(&added, &stored));

    // The saved entry comes back on the contacts node: the same contact.
    const size_t before = user->getContacts().size();
    // The address differs from the contact's own on purpose: only the GUID can lead to the same
    // contact. The record helper sets data1 alone, so the full GUID is put in on the next line.
    ContactEntry entry = record(42, "New", {{1, "other-address@example.com"}});
    entry.guid = added;
    handlers->contactChanged(entry);
    hub().processAll();
    EXPECT_EQ(before, user->getContacts().size());
    EXPECT_EQ(1u, contact->getFavouriteLists().count(added));
    stored = contact->getAddedGuid();
    // Once the item has arrived the GUID is a key among the favourite entries, and the copy kept
    // from the answer is cleared.
    EXPECT_TRUE(vn_guid_null(&stored));
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore

/*
 * Tests the roster list against a fake XMPP stream: roster items and presences go in, and the
 * reported events, JID lookups, service bits and disco queries are compared with the expected
 * ones. After one test of real roster stanzas, items and presences are handed straight to the
 * list's event methods. Features are names such as "urn:test:3", and their ver comes from the XMPP
 * library's own hash function. A query recorded by the stream stays open until a test answers or
 * fails it. A list must be destroyed, and its sent requests timed out, before its stream goes
 * away.
 */
#include "client_core/contacts_session/roster_list.h"
#include "client_core/contacts_session/entity_caps_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/data_structures/vn_codecs.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/roster.h"
#include "protocols/xmpp/service_discovery.h"
#include "protocols/xmpp/testing/fake_stream.h"
#include "tools/test_support/scratch_folder.h"

namespace ClientCore {
namespace Xmpp {
namespace {

constexpr const char* kOwnJid = "me@example.com";
constexpr const char* kCapsNode = "http://client.example/caps";

// The fake stream with the parts the roster list uses: the account's JID,
// presence subscribe, service bits by feature name and recorded disco
// queries that the test answers.
class RosterStream : public XmppTesting::FakeStream {
public:
    // One recorded disco request. Both strings are copies because they are read long after the
    // call has returned; the handler is borrowed and waits for an infoReceived or a queryFailed.
    struct Query {
        std::string to;
        std::string node;
        ::Xmpp::ServiceDiscoveryResponseHandler* handler;
    };

    // The roster asks for only some of the fields.
    void getCurrentStanza(const char** from, size_t* fromLength, const char** to, size_t* toLength,
                          uint32_t* type, const char** id, size_t* idLength) override {
        // The base call always gets real variables to fill, and the results are then copied only
        // to the outputs that are not null, so a caller may leave out any field.
        const char *f, *t, *i;
        size_t fl, tl, il;
        uint32_t ty;
        FakeStream::getCurrentStanza(&f, &fl, &t, &tl, &ty, &i, &il);
        if (from) *from = f;
        if (fromLength) *fromLength = fl;
        if (to) *to = t;
        if (toLength) *toLength = tl;
        if (type) *type = ty;
        if (id) *id = i;
        if (idLength) *idLength = il;
    }
    // Returns the full length even when the copy is cut, so a caller can compare it with its
    // buffer size. At least one byte of room is required, because size - 1 is unsigned and the
    // terminator is always written.
    size_t getBareJid(char* buffer, size_t size) override {
        size_t n = std::min(strlen(kOwnJid), size - 1);
        memcpy(buffer, kOwnJid, n);
        buffer[n] = '\0';
        return strlen(kOwnJid);
    }
    // The id itself is ignored, but its length must be 16. The lock covers the recorded lists
    // because the stream may be called from several threads.
    bool sendPresenceSubscribe(const char* to, size_t toLength, const char*,
                               size_t idLength) override {
        VnStdLock hold(mutex);
        subscribes.emplace_back(to, toLength);
        EXPECT_EQ(16u, idLength);
        return true;
    }
    // Bit i for the feature "urn:test:i".
    uint64_t matchServices(const char (*names)[128], uint32_t count) override {
        uint64_t bits = 0;
        for (uint32_t i = 0; i < count; ++i) {
            // The shift needs a 64-bit one, since the tests go up to "urn:test:40"; the number
            // must stay below 64. Names without the prefix add no bit.
            if (strncmp(names[i], "urn:test:", 9) == 0) bits |= 1ull << atoi(names[i] + 9);
        }
        return bits;
    }
    bool sendDiscoInfoQuery(const char* to, size_t toLength, const char* node, size_t nodeLength,
                            ::Xmpp::ServiceDiscoveryResponseHandler* handler) override {
        VnStdLock hold(mutex);
        // A refused query is not recorded, so the query count stays the same and there is no
        // handler to answer later.
        if (!acceptDisco) return false;
        queries.push_back({std::string(to, toLength), std::string(node, nodeLength), handler});
        return true;
    }

    VnStdMutex mutex;
    std::vector<std::string> subscribes;
    std::vector<Query> queries;
    // Cleared by a test to make the stream refuse disco queries.
    bool acceptDisco = true;
};

// Records the events as "kind jid", or "kind jid (name)" for a named entry.
class RecordingHandler : public RosterListEventHandler {
public:
    void entryAdded(const RosterListEntryInterface* e) override { record("added", e); }
    void entryRemoved(const RosterListEntryInterface* e) override { record("removed", e); }
    void entryAvailable(const RosterListEntryInterface* e) override { record("available", e); }
    void entryUnavailable(const RosterListEntryInterface* e) override { record("unavailable", e); }
    void entryPresenceChanged(const RosterListEntryInterface* e) override { record("presence", e); }
    void rosterComplete() override { events.push_back("complete"); }

    // Empties the record as it returns it, so each comparison sees only the events since the
    // previous take. Tests also call it just to drop the events of their setup.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    std::vector<std::string> events;

private:
    void record(const char* kind, const RosterListEntryInterface* entry) {
        char jid[300];
        entry->getJid(jid, sizeof jid);
        char name[300];
        // An entry without a name is expected to give an empty string here, which leaves out the
        // parentheses.
        entry->getName(name, sizeof name);
        events.push_back(std::string(kind) + " " + jid +
                         (*name ? std::string(" (") + name + ")" : ""));
    }
};

class MemoryStore : public RosterListDataStore {
public:
    void store(const char* key, const CapabilitiesRecord& record) override {
        records[key] = record;
        ++stores;
    }
    bool lookup(const char* key, CapabilitiesRecord* record) override {
        auto it = records.find(key);
        if (it == records.end()) return false;
        *record = it->second;
        return true;
    }
    std::map<std::string, CapabilitiesRecord> records;
    // Counts calls of store() only. A test that writes into records directly leaves it at 0, so it
    // tells what the list itself has saved.
    int stores = 0;
};

// What a client announces: its features and one identity. Hash and answer are both built from
// this, so answering with the same Caps matches the ver, and answering with another one gives a
// mismatch.
struct Caps {
    std::vector<std::string> features;
    std::string identityType = "pc";
};

std::vector<::Xmpp::DiscoIdentity> identitiesOf(const Caps& caps) {
    ::Xmpp::DiscoIdentity identity{};
    strcpy(identity.category, "client");
    strcpy(identity.type, caps.identityType.c_str());
    // The client type is derived from category and type with the library's function, so a test
    // chooses it through identityType alone.
    identity.clientType = ::Xmpp::clientTypeFromIdentity(&identity);
    return {identity};
}

// Lays the names out in rows of 128 bytes, the form the protocol calls take. Zero filling plus a
// copy of at most 127 bytes keeps every row terminated.
std::vector<std::array<char, 128>> featuresOf(const Caps& caps) {
    std::vector<std::array<char, 128>> out(caps.features.size());
    for (size_t i = 0; i < caps.features.size(); ++i) {
        out[i].fill(0);
        strncpy(out[i].data(), caps.features[i].c_str(), 127);
    }
    return out;
}

// The XEP-0115 ver of caps.
std::string verOf(const Caps& caps) {
    // These two vectors must outlive the hash call, which gets plain pointers into them. The
    // vector of 128-byte arrays is contiguous, so it can be passed as a table of char[128] rows.
    auto identities = identitiesOf(caps);
    auto features = featuresOf(caps);
    uint8_t digest[20] = {};
    ::Xmpp::computeCapsHash(digest, 1, identities.data(), 1,
                            reinterpret_cast<const char(*)[128]>(features.data()),
                            static_cast<uint32_t>(features.size()));
    // The 20 digest bytes become 28 base64 characters, which fit into 32. The returned length sets
    // the size of the string.
    char text[32];
    size_t n = vn_base64_encode(text, sizeof text, digest, sizeof digest);
    return std::string(text, n);
}

// Takes the stream's lock because in the threaded test another thread may be appending a query at
// the same moment.
size_t queryCountOf(RosterStream& stream) {
    VnStdLock hold(stream.mutex);
    return stream.queries.size();
}

// Runs the handler on the calling thread, so the list has dealt with the answer when this returns.
// The query must stay valid during the call; a reference into stream.queries does so only while
// nothing is appended there.
void answer(const RosterStream::Query& query, const Caps& caps) {
    auto identities = identitiesOf(caps);
    auto features = featuresOf(caps);
    query.handler->infoReceived(query.to.data(), query.to.size(), query.node.data(),
                                query.node.size(), identities.data(), 1,
                                reinterpret_cast<const char(*)[128]>(features.data()),
                                static_cast<uint32_t>(features.size()));
}

class RosterListTest : public ::testing::Test {
protected:
    void SetUp() override {
        list = createRosterList(&handler, &stream, &store);
        ASSERT_NE(nullptr, list);
        // The same object also receives the roster's events. The cast gives the tests that side,
        // so that they can deliver items and connection changes themselves.
        events = dynamic_cast<::Xmpp::RosterEventHandler*>(list);
        ASSERT_NE(nullptr, events);
    }
    void TearDown() override {
        // A test that destroys the list itself must set the pointer to null, or it would be
        // destroyed twice.
        if (list) list->destroy();
        // The roster object lives until its requests end.
        for (size_t i = 0; i < stream.sent().size(); ++i) stream.deliverTimeout(i);
    }

    // Delivers one roster item without groups. The default subscription makes the JID a visible
    // contact; ROSTER_SUBSCRIPTION_NONE takes it out again.
    void item(const std::string& jid, uint32_t subscription = ::Xmpp::ROSTER_SUBSCRIPTION_BOTH,
              const std::string& name = std::string()) {
        events->itemReceived(jid.data(), jid.size(), name.data(), name.size(), subscription,
                             nullptr, 0);
    }
    // An empty resource is passed as a null pointer, which stands for a presence from the bare
    // JID. The details and caps live only for this call, and the caps point into the caller's ver.
    void presence(const std::string& bare, const std::string& resource, uint32_t show,
                  int8_t priority = 0, const std::string& ver = std::string()) {
        ::Xmpp::PresenceDetails details{show, priority, "status"};
        ::Xmpp::CapsInfo caps{true, ver.empty() ? "" : kCapsNode, ver.c_str()};
        list->presenceReceived(bare.data(), bare.size(),
                               resource.empty() ? nullptr : resource.data(), resource.size(),
                               &details, &caps);
    }
    std::string fullJid(const std::string& jid, uint64_t required = 0) {
        char out[400];
        // The 64 required bits are passed as two halves, low half first. For 1ull << 40 the low
        // half is 0 and the high half is 0x100.
        if (!list->findFullJid(out, sizeof out, jid.data(), jid.size(),
                               static_cast<uint32_t>(required),
                               static_cast<uint32_t>(required >> 32)))
            return "<none>";
        return out;
    }
    uint64_t services(const std::string& jid) { return list->getServices(jid.data(), jid.size()); }
    size_t queryCount() {
        VnStdLock hold(stream.mutex);
        return stream.queries.size();
    }

    RosterStream stream;
    RecordingHandler handler;
    MemoryStore store;
    RosterListInterface* list = nullptr;
    ::Xmpp::RosterEventHandler* events = nullptr;
};

TEST_F(RosterListTest, RosterGetAndPushesReportEntries) {
    std::vector<XmppTesting::SentIq> sent = stream.sent();
    // Creating the list is enough to send the roster request; no test asks for it explicitly.
    ASSERT_EQ(1u, sent.size());
    EXPECT_NE(std::string::npos, sent[0].payload.find("jabber:iq:roster"));
    // Items arrive as pushes from the account (the fake stream answers
    // results without their stanza type, which the roster needs).
    ASSERT_TRUE(
        stream.deliverRequest("", "", "push1", ::Xmpp::IQ_SET,
                              "<query xmlns='jabber:iq:roster'>"
                              "<item jid='b@example.com' name='Bob Marley' subscription='both'/>"
                              "<item jid='a@example.com' subscription='to'/>"
                              "<item jid='c@example.com' subscription='from'/></query>"));
    // The delivery itself succeeds, but a push from a JID other than the account must not change
    // the roster, so no event for d may follow.
    ASSERT_TRUE(stream.deliverRequest(
        "intruder@example.com", "", "push2", ::Xmpp::IQ_SET,
        "<query xmlns='jabber:iq:roster'><item jid='d@example.com' subscription='both'/></query>"));
    // c is absent because a contact with the subscription "from" is not reported, and d because of
    // its sender. The others come in the order of the push, not sorted.
    EXPECT_EQ((std::vector<std::string>{"added b@example.com (Bob Marley)", "added a@example.com"}),
              handler.take());
    events->rosterComplete();
    EXPECT_EQ((std::vector<std::string>{"complete"}), handler.take());

    // A push for a known contact keeps its resources and reports the entry
    // again with the name it now has; a removal reports it removed.
    presence("a@example.com", "desk", ::Xmpp::SHOW_AVAILABLE);
    handler.take();
    item("a@example.com", ::Xmpp::ROSTER_SUBSCRIPTION_BOTH, "Ann");
    EXPECT_EQ((std::vector<std::string>{"added a@example.com (Ann)"}), handler.take());
    item("a@example.com");
    EXPECT_EQ((std::vector<std::string>{"added a@example.com"}), handler.take());
    // The desk resource came before the two pushes for this contact, so finding it shows that
    // updating an entry does not replace its resources.
    EXPECT_EQ("a@example.com/desk", fullJid("a@example.com"));
    item("a@example.com", ::Xmpp::ROSTER_SUBSCRIPTION_NONE);
    EXPECT_EQ((std::vector<std::string>{"removed a@example.com"}), handler.take());
    EXPECT_EQ("<none>", fullJid("a@example.com"));
    // Removing a contact that is already gone must report nothing.
    item("a@example.com", ::Xmpp::ROSTER_SUBSCRIPTION_NONE);
    EXPECT_TRUE(handler.take().empty());
}

// An entry counts as available while it has at least one resource. Only the first resource to
// arrive and the last to leave add an availability event; every step also reports a presence
// change.
TEST_F(RosterListTest, PresenceSequencesReportAvailabilityChanges) {
    item("a@example.com");
    handler.take();
    struct Step {
        const char* resource;
        uint32_t show;
        std::vector<std::string> expected;
    };
    // The steps build on each other and cannot be reordered. When phone leaves, desk is still
    // there, so only the presence is reported; when desk leaves next, none remains and
    // "unavailable" comes first. The resource "other" was never online, yet its SHOW_NONE still
    // gives a presence event.
    const std::vector<Step> steps = {
        {"desk", ::Xmpp::SHOW_AVAILABLE, {"available a@example.com", "presence a@example.com"}},
        {"desk", ::Xmpp::SHOW_AWAY, {"presence a@example.com"}},
        {"phone", ::Xmpp::SHOW_DND, {"presence a@example.com"}},
        {"other", ::Xmpp::SHOW_NONE, {"presence a@example.com"}},
        {"phone", ::Xmpp::SHOW_NONE, {"presence a@example.com"}},
        {"desk", ::Xmpp::SHOW_NONE, {"unavailable a@example.com", "presence a@example.com"}},
        {"desk", ::Xmpp::SHOW_CHAT, {"available a@example.com", "presence a@example.com"}},
        {"phone", ::Xmpp::SHOW_XA, {"presence a@example.com"}},
        // From the bare JID: every resource goes, whatever the state.
        {"", ::Xmpp::SHOW_AVAILABLE, {"unavailable a@example.com", "presence a@example.com"}},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        presence("a@example.com", steps[i].resource, steps[i].show);
        EXPECT_EQ(steps[i].expected, handler.take()) << "step " << i;
    }
    // A presence from a JID that is not in the roster creates no entry and no event.
    presence("stranger@example.com", "x", ::Xmpp::SHOW_AVAILABLE);
    EXPECT_TRUE(handler.take().empty());
}

TEST_F(RosterListTest, OwnPresenceGoesToTheLocalEntryOnly) {
    // The account's own JID is even put into the roster here, to show that its presences still do
    // not reach the ordinary entry.
    item(kOwnJid);
    handler.take();
    EXPECT_FALSE(list->isOwnResourceOnline("laptop", 6));
    // The upper-case spelling must be recognized as the account's own JID, so the comparison
    // ignores case.
    presence("ME@example.com", "laptop", ::Xmpp::SHOW_AVAILABLE);
    EXPECT_TRUE(handler.take().empty());
    EXPECT_TRUE(list->isOwnResourceOnline("laptop", 6));
    // "lap" is a prefix of "laptop"; resource names must match over their whole length.
    EXPECT_FALSE(list->isOwnResourceOnline("lap", 3));
    // Lookups by JID work on the contacts, so the online laptop is not found through them,
    // although isOwnResourceOnline sees it.
    EXPECT_EQ("<none>", fullJid(kOwnJid));
    EXPECT_EQ(0u, services(kOwnJid));

    struct Names : RosterListEntryEnumerator {
        void visit(const RosterListEntryInterface*, const RosterListResourceInterface* r) override {
            char name[64];
            r->getName(name, sizeof name);
            names.push_back(name);
        }
        std::vector<std::string> names;
    } visitor;
    presence(kOwnJid, "desk", ::Xmpp::SHOW_AWAY);
    list->enumerateOwnResources(&visitor);
    // The resources come in name order: desk is first although laptop went online earlier.
    EXPECT_EQ((std::vector<std::string>{"desk", "laptop"}), visitor.names);
    presence(kOwnJid, "laptop", ::Xmpp::SHOW_NONE);
    EXPECT_FALSE(list->isOwnResourceOnline("laptop", 6));
}

// Checks how one resource is chosen: those lacking a required service drop out, then the higher
// state wins, then the higher priority, then the name that sorts first.
TEST_F(RosterListTest, FindFullJidChoosesStateThenPriorityThenName) {
    struct Resource {
        const char* name;
        uint32_t show;
        int8_t priority;
        uint64_t services;  // announced through caps
    };
    struct Case {
        const char* label;
        std::vector<Resource> resources;
        uint64_t required;
        std::string expected;
    };
    // In the first case b wins with priority -1 over 0 because SHOW_CHAT outranks SHOW_AVAILABLE.
    // In the fourth, a has the better state and priority, but its 0x1 lacks the required 0x2,
    // while b has it in 0x3.
    const std::vector<Case> cases = {
        {"higher state wins over priority",
         {{"a", ::Xmpp::SHOW_AVAILABLE, 0, 0}, {"b", ::Xmpp::SHOW_CHAT, -1, 0}},
         0,
         "/b"},
        {"higher priority at equal state",
         {{"a", ::Xmpp::SHOW_AWAY, 1, 0}, {"b", ::Xmpp::SHOW_AWAY, 5, 0}},
         0,
         "/b"},
        {"first name at equal state and priority",
         {{"zed", ::Xmpp::SHOW_AVAILABLE, 2, 0}, {"amy", ::Xmpp::SHOW_AVAILABLE, 2, 0}},
         0,
         "/amy"},
        {"only resources with the required services",
         {{"a", ::Xmpp::SHOW_CHAT, 9, 0x1}, {"b", ::Xmpp::SHOW_XA, 0, 0x3}},
         0x2,
         "/b"},
        {"none has the services", {{"a", ::Xmpp::SHOW_CHAT, 0, 0x1}}, 0x4, "<none>"},
        {"no resource", {}, 0, "<none>"},
        {"high half of the services",
         {{"a", ::Xmpp::SHOW_CHAT, 0, 0x1}, {"b", ::Xmpp::SHOW_XA, 0, 1ull << 40}},
         1ull << 40,
         "/b"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets a contact of its own, user0, user1 and so on, so resources of earlier
        // cases cannot win.
        std::string bare = "user" + std::to_string(n++) + "@example.com";
        item(bare);
        for (const Resource& r : c.resources) {
            Caps caps;
            // Turns the bits back into feature names: 0x3 gives "urn:test:0" and "urn:test:1",
            // which matchServices maps to the same bits again.
            for (int bit = 0; bit < 64; ++bit)
                if (r.services & (1ull << bit))
                    caps.features.push_back("urn:test:" + std::to_string(bit));
            std::string ver;
            if (r.services) ver = verOf(caps);
            size_t before = queryCount();
            presence(bare, r.name, r.show, r.priority, ver);
            // Answers only if this presence caused a query. The set 0x1 appears in several cases;
            // after its first answer the list knows the ver and does not ask again, and back()
            // would then be an old query.
            if (queryCount() > before) answer(stream.queries.back(), caps);
        }
        std::string expected = c.expected == "<none>" ? c.expected : bare + c.expected;
        EXPECT_EQ(expected, fullJid(bare, c.required)) << c.label;
    }
}

TEST_F(RosterListTest, FullJidAndServicesLookups) {
    item("a@example.com");
    Caps one{{"urn:test:0"}};
    Caps three{{"urn:test:2"}, "phone"};
    presence("a@example.com", "one", ::Xmpp::SHOW_AVAILABLE, 0, verOf(one));
    answer(stream.queries.back(), one);
    presence("a@example.com", "three", ::Xmpp::SHOW_AVAILABLE, 0, verOf(three));
    answer(stream.queries.back(), three);
    // A bare JID gives the union over its resources, 0x1 | 0x4 = 0x5, while a full JID gives the
    // bits of that resource alone. Unknown resources and contacts give 0.
    EXPECT_EQ(0x5u, services("a@example.com"));
    EXPECT_EQ(0x4u, services("a@example.com/three"));
    EXPECT_EQ(0u, services("a@example.com/missing"));
    EXPECT_EQ(0u, services("b@example.com"));
    EXPECT_EQ("a@example.com/three", fullJid("a@example.com/three", 0x4));
    // The service 0x1 belongs to the other resource. With a full JID there is no fallback to a
    // sibling that would satisfy the request.
    EXPECT_EQ("<none>", fullJid("a@example.com/three", 0x1));
    EXPECT_EQ("<none>", fullJid("a@example.com/missing"));

    struct States : RosterListEntryEnumerator {
        void visit(const RosterListEntryInterface* e, const RosterListResourceInterface*) override {
            states.push_back(e->getState());
            types.push_back(e->getClientType());
        }
        std::vector<uint32_t> states, types;
    } visitor;
    list->enumerateEntries(&visitor);
    EXPECT_EQ((std::vector<uint32_t>{::Xmpp::SHOW_AVAILABLE}), visitor.states);
    // The entry is visited once despite its two resources. Its type is that of "one", a pc by
    // default, and not the phone: state and priority are equal, and "one" sorts before "three".
    EXPECT_EQ((std::vector<uint32_t>{::Xmpp::CLIENT_TYPE_PC}), visitor.types);

    // The output is cut to its size and terminated.
    char small[8];
    // Eight bytes leave room for the seven characters "a@examp" and the terminator. The call still
    // returns true, so success does not mean that the JID fitted.
    EXPECT_TRUE(list->findFullJid(small, sizeof small, "a@example.com", 13, 0, 0));
    EXPECT_STREQ("a@examp", small);
}

TEST_F(RosterListTest, CapabilitiesAreAskedOncePerKeyAndStoredWhenVerified) {
    item("a@example.com");
    item("b@example.com");
    Caps caps{{"urn:test:1", "urn:test:3"}};
    const std::string ver = verOf(caps);
    presence("a@example.com", "r1", ::Xmpp::SHOW_AVAILABLE, 0, ver);
    presence("b@example.com", "r2", ::Xmpp::SHOW_AVAILABLE, 0, ver);
    // Both contacts announce the same node and ver, so the second waits for the query already sent
    // to the first.
    ASSERT_EQ(1u, queryCount());
    EXPECT_EQ("a@example.com/r1", stream.queries[0].to);
    EXPECT_EQ(std::string(kCapsNode) + "#" + ver, stream.queries[0].node);
    handler.take();

    answer(stream.queries[0], caps);
    // One answer completes every resource waiting for the key, and each contact gets its own
    // presence event. The two features are bits 1 and 3, which make 0xA.
    EXPECT_EQ((std::vector<std::string>{"presence a@example.com", "presence b@example.com"}),
              handler.take());
    EXPECT_EQ(0xAu, services("a@example.com"));
    EXPECT_EQ(0xAu, services("b@example.com"));
    // The answer's hash equals the announced ver, so it is saved once, under the node and ver
    // joined by "#".
    EXPECT_EQ(1, store.stores);
    ASSERT_EQ(1u, store.records.count(std::string(kCapsNode) + "#" + ver));

    // Known now: a third resource takes the features from the cache.
    presence("b@example.com", "r3", ::Xmpp::SHOW_AVAILABLE, 0, ver);
    EXPECT_EQ(1u, queryCount());
    EXPECT_EQ(0xAu, services("b@example.com/r3"));
}

// An answer whose hash differs from the ver says nothing about others announcing that ver. It may
// describe the resource that sent it, but must not be shared, cached or stored.
TEST_F(RosterListTest, AnswerThatDoesNotMatchItsVerServesOnlyItsResource) {
    item("a@example.com");
    item("b@example.com");
    Caps claimed{{"urn:test:1"}};
    Caps actual{{"urn:test:1", "urn:test:5"}};
    const std::string ver = verOf(claimed);
    presence("a@example.com", "r1", ::Xmpp::SHOW_AVAILABLE, 0, ver);
    presence("b@example.com", "r2", ::Xmpp::SHOW_AVAILABLE, 0, ver);
    ASSERT_EQ(1u, queryCount());
    answer(stream.queries[0], actual);
    // The resource asked gets what it really answered, bits 1 and 5, which make 0x22. The other
    // contact was waiting for the same key and gets nothing.
    EXPECT_EQ(0x22u, services("a@example.com"));
    EXPECT_EQ(0u, services("b@example.com"));
    EXPECT_EQ(0, store.stores);
    // Nothing was cached: the next announcement asks again.
    presence("b@example.com", "r2", ::Xmpp::SHOW_AVAILABLE, 0, ver);
    ASSERT_EQ(2u, queryCount());
    // Ends the open query, because a destroyed list stays alive until its last query has ended.
    stream.queries[1].handler->queryFailed();
}

TEST_F(RosterListTest, FailedOrRefusedQueryIsAskedAgainLater) {
    item("a@example.com");
    Caps caps{{"urn:test:2"}};
    const std::string ver = verOf(caps);
    presence("a@example.com", "r1", ::Xmpp::SHOW_AVAILABLE, 0, ver);
    ASSERT_EQ(1u, queryCount());
    // A failure must also clear the note that this key is being asked, or the later presences
    // would wait forever.
    stream.queries[0].handler->queryFailed();
    EXPECT_EQ(0u, services("a@example.com"));
    // The refused attempt records no query and must leave nothing pending either. The count
    // therefore goes from 1 to 2 only with the third presence.
    stream.acceptDisco = false;
    presence("a@example.com", "r1", ::Xmpp::SHOW_AVAILABLE, 0, ver);
    stream.acceptDisco = true;
    presence("a@example.com", "r1", ::Xmpp::SHOW_AVAILABLE, 0, ver);
    ASSERT_EQ(2u, queryCount());
    answer(stream.queries[1], caps);
    EXPECT_EQ(0x4u, services("a@example.com"));
}

TEST_F(RosterListTest, StoredCapabilitiesAvoidTheQuery) {
    Caps caps{{"urn:test:0", "urn:test:6"}, "handheld"};
    const std::string ver = verOf(caps);
    CapabilitiesRecord record{};
    record.identityCount = 1;
    strcpy(record.identities[0].category, "client");
    strcpy(record.identities[0].type, "handheld");
    record.featureCount = 2;
    strcpy(record.features[0], "urn:test:0");
    strcpy(record.features[1], "urn:test:6");
    // Written past store(), as if saved by an earlier session. The record holds the same identity
    // and features as caps, under the key that the presence will look up.
    store.records[std::string(kCapsNode) + "#" + ver] = record;

    item("a@example.com");
    presence("a@example.com", "r1", ::Xmpp::SHOW_AVAILABLE, 0, ver);
    EXPECT_EQ(0u, queryCount());
    // Features 0 and 6 give 0x41. They are available right after the presence, with no disco query
    // in between.
    EXPECT_EQ(0x41u, services("a@example.com"));
    struct Types : RosterListEntryEnumerator {
        void visit(const RosterListEntryInterface* e, const RosterListResourceInterface*) override {
            type = e->getClientType();
        }
        uint32_t type = 0;
    } visitor;
    list->enumerateEntries(&visitor);
    // The identity is "handheld" rather than the default "pc", so the result can only come from
    // the stored record.
    EXPECT_EQ(::Xmpp::CLIENT_TYPE_HANDHELD, visitor.type);
}

TEST_F(RosterListTest, SessionEndKeepsEntriesUnlessOrderly) {
    item("a@example.com");
    item("b@example.com");
    presence("a@example.com", "r", ::Xmpp::SHOW_AVAILABLE);
    handler.take();
    // A nonzero reason means the connection was lost: entries and resources stay and nothing is
    // reported. Reason 0 is the orderly end, which removes every entry with an event for each.
    events->connectionDown(2);
    EXPECT_TRUE(handler.take().empty());
    EXPECT_EQ("a@example.com/r", fullJid("a@example.com"));
    events->connectionDown(0);
    EXPECT_EQ((std::vector<std::string>{"removed a@example.com", "removed b@example.com"}),
              handler.take());
    EXPECT_EQ("<none>", fullJid("a@example.com"));
    // After the orderly end a presence of the account's own resource is ignored as well.
    presence(kOwnJid, "laptop", ::Xmpp::SHOW_AVAILABLE);
    EXPECT_FALSE(list->isOwnResourceOnline("laptop", 6));
}

TEST_F(RosterListTest, AddAndRemoveSendRosterSetsAndSubscribe) {
    EXPECT_TRUE(list->addToRoster("new@example.com", "New Person"));
    EXPECT_TRUE(list->removeFromRoster("old@example.com"));
    std::vector<XmppTesting::SentIq> sent = stream.sent();
    // The first request is the roster get sent on creation, so the add is at index 1 and the
    // removal at index 2.
    ASSERT_EQ(3u, sent.size());
    EXPECT_EQ(static_cast<uint32_t>(::Xmpp::IQ_SET), sent[1].type);
    EXPECT_NE(std::string::npos, sent[1].payload.find("jid=\"new@example.com\""));
    EXPECT_NE(std::string::npos, sent[1].payload.find("name=\"New Person\""));
    EXPECT_NE(std::string::npos, sent[2].payload.find("subscription=\"remove\""));
    // Only the add also asks for the contact's presence; the removal sends no subscription.
    EXPECT_EQ((std::vector<std::string>{"new@example.com"}), stream.subscribes);
    EXPECT_FALSE(list->addToRoster("", "x"));
}

// Open queries hold pointers to handlers of the list, so destroy() only silences it and the object
// remains until the last query has been answered or has failed.
TEST_F(RosterListTest, DestroyWaitsForQueriesAndReportsNothingMore) {
    item("a@example.com");
    Caps first{{"urn:test:1"}};
    Caps second{{"urn:test:2"}};
    presence("a@example.com", "r1", ::Xmpp::SHOW_AVAILABLE, 0, verOf(first));
    presence("a@example.com", "r2", ::Xmpp::SHOW_AVAILABLE, 0, verOf(second));
    ASSERT_EQ(2u, queryCount());
    handler.take();
    list->destroy();
    // Keeps TearDown from destroying the list a second time.
    list = nullptr;
    answer(stream.queries[0], first);
    stream.queries[1].handler->queryFailed();  // the list goes with the last one
    EXPECT_TRUE(handler.take().empty());
    EXPECT_EQ(1, store.stores);  // answers still fill the store while it goes
}

}  // namespace
}  // namespace Xmpp
}  // namespace ClientCore

namespace ClientCore {
namespace Xmpp {
namespace {

// Runs two sessions over one capabilities file. The first has to ask and saves the answer; the
// second, with a new stream and store, must know the same services without any query.
TEST(RosterListRestart, SecondRunTakesCapabilitiesFromTheFileWithoutDisco) {
    TestSupport::ScratchFolder scratch("roster_caps");
    ASSERT_TRUE(scratch.made());
    const std::string path = scratch.file("caps");
    Caps caps{{"urn:test:3", "urn:test:9"}};
    const std::string ver = verOf(caps);
    ::Xmpp::PresenceDetails details{::Xmpp::SHOW_AVAILABLE, 0, ""};
    ::Xmpp::CapsInfo info{true, kCapsNode, ver.c_str()};
    for (int run = 0; run < 2; ++run) {
        RosterStream stream;
        RecordingHandler handler;
        // The store is local to the run, so the second run has only what the first one wrote to
        // the file. The first load returns false because the file does not exist yet.
        EntityCapsFileStore store(path);
        EXPECT_EQ(run == 1, store.load()) << "run " << run;
        RosterListInterface* list = createRosterList(&handler, &stream, &store);
        ASSERT_NE(nullptr, list);
        auto* events = dynamic_cast<::Xmpp::RosterEventHandler*>(list);
        events->itemReceived("a@example.com", 13, nullptr, 0, ::Xmpp::ROSTER_SUBSCRIPTION_BOTH,
                             nullptr, 0);
        list->presenceReceived("a@example.com", 13, "desk", 4, &details, &info);
        if (run == 0) {
            ASSERT_EQ(1u, stream.queries.size());
            answer(stream.queries[0], caps);
        } else {
            EXPECT_TRUE(stream.queries.empty());
        }
        // Features 3 and 9 give 8 + 512 = 520 in both runs, once from the answer and once from the
        // file.
        EXPECT_EQ((1u << 3) | (1u << 9), list->getServices("a@example.com", 13)) << "run " << run;
        list->destroy();
        // The requests must end inside the loop body, while the stream and the handler of this run
        // still exist.
        for (size_t i = 0; i < stream.sent().size(); ++i) stream.deliverTimeout(i);
    }
}

}  // namespace
}  // namespace Xmpp
}  // namespace ClientCore

namespace ClientCore {
namespace Xmpp {
namespace {

// The user models' side takes its own lock in every report and, holding
// it, asks the roster list back; the interface thread asks the roster list
// while the receive thread reports and a third thread answers disco.
class LockingHandler : public RosterListEventHandler {
public:
    void entryAdded(const RosterListEntryInterface* e) override { visit(e); }
    void entryRemoved(const RosterListEntryInterface* e) override { visit(e); }
    void entryAvailable(const RosterListEntryInterface* e) override { visit(e); }
    void entryUnavailable(const RosterListEntryInterface* e) override { visit(e); }
    void entryPresenceChanged(const RosterListEntryInterface* e) override { visit(e); }
    void rosterComplete() override {}
    // Calls back into the list with modelLock held. If the list kept a lock of its own during a
    // report, this could deadlock, here or against a thread taking the two locks in the other
    // order. Reports come from the receive thread and from the thread answering disco.
    void visit(const RosterListEntryInterface* entry) {
        VnStdLock hold(modelLock);
        entry->getState();
        entry->getServices();
        if (list) list->isOwnResourceOnline("laptop", 6);
        ++reports;
    }
    VnStdMutex modelLock;
    RosterListInterface* list VN_GUARDED_BY(modelLock) = nullptr;
    // Changed only under modelLock; the test reads it without the lock after both threads have
    // been joined.
    int reports = 0;
};

// Passing means ending without a deadlock as much as meeting the expectations. The list also runs
// without a store here.
TEST(RosterListThreads, ReportsQueriesAndAnswersRunTogether) {
    RosterStream stream;
    LockingHandler handler;
    RosterListInterface* list = createRosterList(&handler, &stream, nullptr);
    ASSERT_NE(nullptr, list);
    {
        VnStdLock hold(handler.modelLock);
        handler.list = list;
    }
    auto* events = dynamic_cast<::Xmpp::RosterEventHandler*>(list);
    // Four sets of one feature each give four different vers. They are complete before the threads
    // start and are not changed afterwards, so they are read without a lock.
    std::vector<Caps> caps(4);
    std::vector<std::string> vers;
    for (size_t i = 0; i < caps.size(); ++i) {
        caps[i].features = {"urn:test:" + std::to_string(i)};
        vers.push_back(verOf(caps[i]));
    }
    std::atomic<bool> done{false};
    std::thread receive([&] {
        // The rounds cycle through ten contacts, six show values and four vers, which mixes
        // arrivals, departures and capability lookups.
        for (int round = 0; round < 200; ++round) {
            std::string jid = "u" + std::to_string(round % 10) + "@example.com";
            events->itemReceived(jid.data(), jid.size(), nullptr, 0,
                                 ::Xmpp::ROSTER_SUBSCRIPTION_BOTH, nullptr, 0);
            ::Xmpp::PresenceDetails details{static_cast<uint32_t>(round % 6), 0, ""};
            ::Xmpp::CapsInfo info{true, kCapsNode, vers[round % vers.size()].c_str()};
            list->presenceReceived(jid.data(), jid.size(), "r", 1, &details, &info);
            list->presenceReceived(kOwnJid, strlen(kOwnJid), "laptop", 6, &details, nullptr);
            // Rounds 49, 99, 149 and 199 remove their contact, each time u9, so entries also
            // vanish while other threads read the list.
            if (round % 50 == 49)
                events->itemReceived(jid.data(), jid.size(), nullptr, 0,
                                     ::Xmpp::ROSTER_SUBSCRIPTION_NONE, nullptr, 0);
        }
        done = true;
    });
    std::thread answers([&] {
        size_t answered = 0;
        // After the receive thread is done, the loop goes on until each recorded query is
        // answered. A query left open would keep the list alive after destroy().
        while (!done || answered < queryCountOf(stream)) {
            if (answered < queryCountOf(stream)) {
                RosterStream::Query query;
                {
                    VnStdLock hold(stream.mutex);
                    // Copied under the lock, because an append by the receive thread may move the
                    // vector's elements. The answer itself is given without the lock, since the
                    // list may call the stream from it.
                    query = stream.queries[answered];
                }
                size_t index = 0;
                // The node ends in the announced ver, so searching for each ver in it finds the
                // matching Caps, and the answer passes the hash check.
                while (index < vers.size() && query.node.find(vers[index]) == std::string::npos)
                    ++index;
                answer(query, caps[index < caps.size() ? index : 0]);
                ++answered;
            } else {
                std::this_thread::yield();
            }
        }
    });
    uint64_t seen = 0;
    // This thread plays the interface thread and keeps reading the list while the other two change
    // it.
    while (!done) {
        char out[400];
        list->findFullJid(out, sizeof out, "u1@example.com", 14, 0, 0);
        seen |= list->getServices("u2@example.com", 14);
        struct Count : RosterListEntryEnumerator {
            void visit(const RosterListEntryInterface* e,
                       const RosterListResourceInterface*) override {
                e->getState();
            }
        } visitor;
        list->enumerateEntries(&visitor);
        list->isOwnResourceOnline("laptop", 6);
    }
    // Both threads must have ended before destroy(), as they use the list and its handlers without
    // any further check.
    receive.join();
    answers.join();
    EXPECT_GT(handler.reports, 0);
    // Each of the 200 rounds announces capabilities once, and the own presence carries none, so
    // there can be at most 200 queries.
    EXPECT_LE(queryCountOf(stream), 200u);
    list->destroy();
    for (size_t i = 0; i < stream.sent().size(); ++i) stream.deliverTimeout(i);
    (void)seen;
}

}  // namespace
}  // namespace Xmpp
}  // namespace ClientCore

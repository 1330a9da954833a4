// The client state against an in-memory stream: which items are read, the
// events the four receivers report, the queries and the exact texts the
// publishers write.
#include "client_core/client_state/client_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/text_utils/vn_printf.h"
#include "common/xml/xml_parser.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace {

using ClientCore::Xmpp::ActiveEndpoint;
using ClientCore::Xmpp::Participation;

// The account's JID in both forms. Items count as the account's own when they come from the bare
// form, while kFull is what the publishers write into setBy.
constexpr const char* kBare = "alice@example.test";
constexpr const char* kFull = "alice@example.test/desk";

// A malformed text is recorded as a non-fatal failure, because an ASSERT cannot be used in a
// function that returns a value. The test then goes on with whatever guid was filled in.
vn_guid guidOf(const char* text) {
    vn_guid g{};
    EXPECT_TRUE(vn_guid_from_string(&g, text)) << text;
    return g;
}

std::string text(const vn_guid& g) {
    // The printed guid is 36 characters plus the terminator, so 40 bytes hold it whole.
    char buffer[40];
    vn_snprintf(buffer, sizeof buffer, "%G", &g);
    return buffer;
}

// Lower case with hyphens and no braces, exactly as text() prints a guid, so these constants can
// be compared directly with event lines and payloads.
const char* const kG1 = "11111111-2222-3333-4444-555555555555";
const char* const kG2 = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
const char* const kG3 = "01234567-89ab-cdef-0123-456789abcdef";

// One publication a node's publisher was asked to make.
struct Publication {
    std::string kind;  // "publish", "retract"
    std::string itemId;
    std::string payload;
};

// Records what a publisher sends, whether it arrives whole through publishItem or in pieces
// through beginPublish, writePublishPayload and endPublish. Both routes end as one "publish" entry
// in publications, so a test can compare the final text without knowing which one was taken.
// Clearing accept makes new publications fail.
class RecordingSender : public Xmpp::PubSubSenderInterface {
public:
    bool publishItem(const char* payload, size_t length, const char* itemId) override {
        if (!accept) return false;
        // A null item id is stored as an empty string, and a length of 0 means that the payload is
        // terminated by a null character.
        publications.push_back({"publish", itemId ? itemId : "",
                                std::string(payload, length ? length : strlen(payload))});
        return true;
    }
    bool beginPublish(const char* itemId) override {
        // A second begin while an item is open is refused, so the unfinished text in pending is
        // never overwritten.
        if (!accept || open) return false;
        open = true;
        pending = {"publish", itemId ? itemId : "", ""};
        return true;
    }
    bool writePublishPayload(const char* text, size_t length) override {
        if (!open) return false;
        // Pieces are joined in the order written, so the expected texts do not depend on how the
        // publisher splits its output.
        pending.payload.append(text, length ? length : strlen(text));
        return true;
    }
    bool endPublish() override {
        if (!open) return false;
        open = false;
        // The item becomes visible to the tests only here; one that was begun but never ended
        // leaves no entry.
        publications.push_back(pending);
        return true;
    }
    // The kind tells a retraction with notification from a quiet one. This call does not look at
    // accept, so it succeeds even when publishing is set to fail.
    bool retractItem(const char* itemId, bool notify) override {
        publications.push_back({notify ? "retract" : "retract-quiet", itemId, ""});
        return true;
    }
    bool purgeNode() override { return false; }
    // Release only sets a flag. The stream owns the sender, so a test can still read it after the
    // client state has let go of it.
    void release() override { released = true; }
    void releaseAndDeleteNode() override { released = true; }
    bool configureNode(const Xmpp::PubSubNodeConfig*) override { return false; }
    void getNodeConfig(Xmpp::PubSubNodeConfig* out) override { *out = config; }
    bool setAffiliation(const char*, bool, bool) override { return false; }
    bool removeAffiliation(const char*) override { return false; }

    std::string node;
    Xmpp::PubSubNodeConfig config;
    std::vector<Publication> publications;
    Publication pending;
    bool open = false;
    bool accept = true;
    bool released = false;
};

// The in-memory stream with an account and publishers that record.
class Stream : public XmppTesting::FakeStream {
public:
    // Both JIDs are read from the fields at the time of the call, so a test can change bare or
    // full halfway through and affect what follows.
    size_t getBareJid(char* buffer, size_t size) override { return copy(bare, buffer, size); }
    size_t getFullJid(char* buffer, size_t size) override { return copy(full, buffer, size); }
    Xmpp::PubSubSenderInterface* createPubSubSenderOn(const char* node,
                                                      const Xmpp::PubSubNodeConfig* config,
                                                      bool reconfigure, bool recreate,
                                                      const char* server) override {
        // These three checks apply to every publisher the client state creates: an existing node
        // is reconfigured but not recreated, and no server is named.
        EXPECT_TRUE(reconfigure);
        EXPECT_FALSE(recreate);
        EXPECT_EQ(nullptr, server);
        senders.push_back(std::make_unique<RecordingSender>());
        senders.back()->node = node;
        senders.back()->config = *config;
        // The stream keeps ownership and hands out a plain pointer. The vector holds unique_ptrs,
        // so earlier pointers stay valid when it grows.
        return senders.back().get();
    }
    // Finds a publisher by the end of its node name, since the full name is the base URI followed
    // by the path. The size test comes first so that the subtraction cannot wrap. Without a match
    // the test is marked failed and the first sender is returned, so at least one must exist.
    RecordingSender& sender(const char* path) {
        for (auto& s : senders)
            if (s->node.size() >= strlen(path) &&
                s->node.compare(s->node.size() - strlen(path), std::string::npos, path) == 0)
                return *s;
        ADD_FAILURE() << "no publisher for " << path;
        return *senders.front();
    }
    // An item of subscription index from the given JID, whole.
    void deliverFrom(size_t index, const std::string& from, const std::string& id,
                     const std::string& payload) {
        // Plays one item through the receiver: itemStart with the sender's JID, then the payload
        // parsed with the receiver as the parser's client, then endDocument. A failed ASSERT
        // leaves only this helper, and the calling test goes on.
        XmppTesting::Subscription& s = subscription(index);
        ASSERT_TRUE(s.active());
        s.receiver->itemStart(&s, from.data(), from.size(), id.empty() ? nullptr : id.data(),
                              id.size());
        Xml::XmlParser parser;
        parser.setClient(s.receiver);
        ASSERT_TRUE(parser.parse(payload.data(), static_cast<int>(payload.size()), true))
            << payload;
        // Reached only when the payload parsed. A malformed payload returns above, and the
        // receiver then gets no endDocument from here.
        s.receiver->endDocument();
    }

    std::string bare = kBare;
    std::string full = kFull;
    std::vector<std::unique_ptr<RecordingSender>> senders;

private:
    // Cuts the text to size - 1 characters, terminates it and returns the number copied. With a
    // 10-byte buffer the 18 characters of kBare become "alice@exa" and the result is 9. The size
    // must be at least 1, because size - 1 would wrap at 0.
    static size_t copy(const std::string& text, char* buffer, size_t size) {
        const size_t n = std::min(text.size(), size - 1);
        memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return n;
    }
};

// Events as one line each, in order.
class Recorder : public ClientCore::Xmpp::ClientStateEventHandler {
public:
    // Flags appear only when set. The space before setBy is written even if setBy is empty, so an
    // empty record ends in a space, which the expected texts must include.
    void activeEndpointChanged(const ActiveEndpoint& e) override {
        add("endpoint " + text(e.guid) + " " + e.setBy + (e.audioMuted ? " audio" : "") +
            (e.videoMuted ? " video" : ""));
    }
    void activeCallRemoved(const vn_guid& g, const char* by) override {
        add("removed " + text(g) + " " + by);
    }
    void activeCallAdded(const vn_guid& g, const char* by) override {
        add("added " + text(g) + " " + by);
    }
    void activeCallUpdated(const vn_guid& g, const char* by) override {
        add("updated " + text(g) + " " + by);
    }
    void participationRemoved(const Participation& p) override { add("p-removed " + line(p)); }
    void participationAdded(const Participation& p) override { add("p-added " + line(p)); }
    void participationChanged(const Participation& p) override { add("p-changed " + line(p)); }
    void huddletMessageBoardTimestamp(const vn_guid& g, int64_t t) override {
        add("huddlet " + text(g) + " " + std::to_string(t));
    }
    void conferenceMessageBoardTimestamp(const vn_guid& g, int64_t t) override {
        add("conference " + text(g) + " " + std::to_string(t));
    }
    // The layout number is printed only together with main video, so a layout without video does
    // not show in the line. A video layout of 0 prints as "video:0".
    static std::string line(const Participation& p) {
        return p.jid + " " + text(p.conference) + (p.phone ? " phone" : "") +
               (p.mainAudio ? " audio" : "") +
               (p.mainVideo ? " video:" + std::to_string(p.layout) : "") +
               (p.viewingPresentation ? " viewing" : "") + (p.presenting ? " presenting" : "");
    }
    // Empties the list as it returns it, so the next comparison sees only the events raised since
    // this call.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    std::vector<std::string> events;

private:
    void add(const std::string& e) { events.push_back(e); }
};

// Indices into the stream's subscriptions, in the order in which the client state subscribes; the
// first test checks that order by node name. They refer to the registrations made in SetUp, not to
// those of a later subscribe.
enum : size_t { ENDPOINT = 0, CALL = 1, PARTICIPATION = 2, BOARD = 3 };

// Each test starts with a fresh client state already subscribed to its four nodes. The fatal
// checks in SetUp keep a test body from running without them.
class ClientStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        state = ClientCore::Xmpp::createClientState(&stream, &events);
        ASSERT_NE(nullptr, state);
        state->subscribe(true);
        ASSERT_EQ(4u, stream.subscriptionCount());
    }
    // Sends from the constant kBare rather than from stream.bare, so the item counts as the
    // account's own only while a test has not changed that field.
    void own(size_t node, const std::string& payload, const std::string& id = "") {
        stream.deliverFrom(node, kBare, id, payload);
    }
    // The order of these members matters. They are destroyed in reverse, so state goes first,
    // while the stream it unsubscribes from and the event handler it was given still exist.
    Stream stream;
    Recorder events;
    std::unique_ptr<ClientCore::Xmpp::ClientStateInterface> state;
};

TEST_F(ClientStateTest, SubscribesToTheFourNodesFetchingOnlyParticipations) {
    const char* paths[] = {"/client/activeEndpoint", "/client/activeCall",
                           "/client/callParticipation", "/client/messageBoard"};
    // The maximum number of items requested per node, in the order of paths.
    const int32_t fetched[] = {0, 0, 10, 0};
    for (size_t i = 0; i < 4; ++i) {
        XmppTesting::Subscription& s = stream.subscription(i);
        EXPECT_EQ(std::string(VnMessages::baseUri()) + paths[i], s.node);
        EXPECT_TRUE(s.server.empty());
        EXPECT_EQ(fetched[i], s.maximumItems);
    }
    // A second subscribe keeps the one registration per node.
    state->subscribe(true);
    EXPECT_EQ(4u, stream.subscriptionCount());
    state->subscribe(false);
    for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(stream.subscription(i).active());
    state->subscribe(true);
    // Ended registrations stay in the stream's count: the four inactive ones and the four new ones
    // make 8.
    EXPECT_EQ(8u, stream.subscriptionCount());
}

TEST_F(ClientStateTest, NodesAreConfiguredAsTheAccountsOwn) {
    struct Row {
        const char* path;
        uint32_t maxItems;
        bool purgeOffline;
        bool notifyRetract;
    } rows[] = {{"/client/activeEndpoint", 1, false, true},
                {"/client/activeCall", 1, false, true},
                {"/client/callParticipation", 10, true, true},
                {"/client/messageBoard", 1, false, false}};
    // Must be fatal, because sender() falls back on the first publisher and needs the list not to
    // be empty.
    ASSERT_EQ(4u, stream.senders.size());
    for (const Row& row : rows) {
        const Xmpp::PubSubNodeConfig& c = stream.sender(row.path).config;
        SCOPED_TRACE(row.path);
        EXPECT_EQ(Xmpp::PUBSUB_ACCESS_WHITELIST, c.accessModel);
        EXPECT_EQ(row.maxItems, c.maximumItems);
        EXPECT_EQ(row.purgeOffline, c.purgeOffline);
        EXPECT_EQ(row.notifyRetract, c.notifyRetract);
        EXPECT_FALSE(c.destroyOffline);
        EXPECT_FALSE(c.deleteNodeOnRelease);
        EXPECT_EQ(Xmpp::PUBSUB_SEND_LAST_ON_SUB_AND_PRESENCE, c.sendLastPublishedItem);
    }
}

// The sender must equal the account's bare JID, ignoring case. The full JID, a JID one character
// short, another account and an empty sender are refused on all four nodes.
TEST_F(ClientStateTest, ReadsOnlyItemsOfTheAccountsBareJid) {
    struct Row {
        const char* from;
        bool accepted;
    } rows[] = {
        {"alice@example.test", true},       {"ALICE@Example.TEST", true},
        {"alice@example.test/desk", false}, {"alice@example.tes", false},
        {"mallory@example.test", false},    {"", false},
    };
    const std::string payload =
        std::string("<activeCalls setBy='x'><call guid='") + kG1 + "'/></activeCalls>";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.from);
        // Every node refuses alike.
        stream.deliverFrom(CALL, row.from, "", payload);
        stream.deliverFrom(
            ENDPOINT, row.from, "",
            std::string("<activeEndpoint><activeGuid>") + kG2 + "</activeGuid></activeEndpoint>");
        stream.deliverFrom(PARTICIPATION, row.from, "item1",
                           std::string("<participation conference='") + kG1 + "'/>");
        stream.deliverFrom(BOARD, row.from, "",
                           std::string("<messageBoardHistory><huddlet guid='") + kG3 +
                               "' timestamp='7'/></messageBoardHistory>");
        const std::vector<std::string> seen = events.take();
        if (row.accepted) {
            // One event per node. The second accepted row repeats the first row's items and still
            // gives four, because a known call is reported as updated and a known participation as
            // changed.
            EXPECT_EQ(4u, seen.size());
        } else {
            EXPECT_TRUE(seen.empty());
        }
    }
}

// At most one call is stored. A different guid in the list reports the old call as removed and
// then the new one as added, while the same guid reports an update. When a list ends without a
// usable call, the stored one is removed. On hold is recognised only as lower-case "true", so a
// call with "TRUE" is taken as active.
TEST_F(ClientStateTest, ActiveCallListsReportRemovedAddedAndUpdated) {
    const std::string g1 = kG1, g2 = kG2;
    // The steps run against one client state, so each begins with the call the previous step
    // stored and their order cannot be changed. In the step with two calls g2 is stored: g1
    // replaces it, then g2 replaces g1, which gives four events and leaves g2.
    struct Step {
        std::string payload;
        std::vector<std::string> events;
        std::string stored;  // "" none
    } steps[] = {
        // An empty list with nothing stored says nothing.
        {"<activeCalls setBy='a'/>", {}, ""},
        {"<activeCalls setBy='a'><call guid='" + g1 + "'/></activeCalls>",
         {"added " + g1 + " a"},
         g1},
        {"<activeCalls setBy='b'><call guid='" + g1 + "'/></activeCalls>",
         {"updated " + g1 + " b"},
         g1},
        // Without the list's setBy the call's counts; with both the list's.
        {"<activeCalls><call setBy='c' guid='" + g2 + "'/></activeCalls>",
         {"removed " + g1 + " c", "added " + g2 + " c"},
         g2},
        {"<activeCalls setBy='l'><call setBy='c' guid='" + g2 + "'/></activeCalls>",
         {"updated " + g2 + " l"},
         g2},
        // Two calls: each step reports, the second stays.
        {"<activeCalls setBy='t'><call guid='" + g1 + "'/><call guid='" + g2 + "'/></activeCalls>",
         {"removed " + g2 + " t", "added " + g1 + " t", "removed " + g1 + " t",
          "added " + g2 + " t"},
         g2},
        // A call on hold or without guid counts as none.
        {"<activeCalls setBy='h'><call onHold='true' guid='" + g1 + "'/><call/></activeCalls>",
         {"removed " + g2 + " h"},
         ""},
        {"<activeCalls setBy='h'><call onHold='TRUE' guid='" + g1 + "'/></activeCalls>",
         {"added " + g1 + " h"},
         g1},
        {"<activeCalls setBy='e'></activeCalls>", {"removed " + g1 + " e"}, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.payload);
        own(CALL, step.payload);
        EXPECT_EQ(step.events, events.take());
        // Asks for both guids, so the stored one must be found and the other must not. After a
        // step that stores nothing, both queries must return false.
        for (const std::string& g : {g1, g2}) {
            const vn_guid asked = guidOf(g.c_str());
            vn_guid out{};
            std::string by;
            EXPECT_EQ(step.stored == g, state->getActiveCall(&out, &by, &asked));
            if (step.stored == g) {
                EXPECT_EQ(g, text(out));
            }
        }
    }
    // The last step left no call stored, so this also shows that a nil guid does not match the
    // empty slot.
    const vn_guid nil{};
    EXPECT_FALSE(state->getActiveCall(nullptr, nullptr, &nil));
    EXPECT_FALSE(state->getActiveCall(nullptr, nullptr, nullptr));
}

TEST_F(ClientStateTest, ActiveCallListCutOffEndsTheList) {
    own(CALL, std::string("<activeCalls setBy='a'><call guid='") + kG1 + "'/></activeCalls>");
    events.take();
    // Changed only after own(), which sends from kBare. The receiver compares with the current
    // bare JID, so with this line first the opening item would be refused and there would be no
    // call to remove.
    stream.bare = "pubsub.example";  // the in-memory stream's publisher of cut items
    const std::string cut = "<activeCalls setBy='z'><call onHold='true' guid='x'/>";
    // The cut falls just before the closing tag. The list and its held call have been read but the
    // end tag never arrives, and the stored call must still be removed under the list's setBy.
    stream.deliverCutItem(stream.subscription(CALL), "", cut + "</activeCalls>", cut.size());
    EXPECT_EQ(std::vector<std::string>{"removed " + std::string(kG1) + " z"}, events.take());
}

TEST_F(ClientStateTest, ActiveEndpointItemsAreStoredAndReported) {
    const std::string g2 = kG2;
    own(ENDPOINT, "<activeEndpoint setBy='" + std::string(kFull) + "'><activeGuid>" + g2 +
                      "</activeGuid><videoMuted/></activeEndpoint>");
    EXPECT_EQ(std::vector<std::string>{"endpoint " + g2 + " " + kFull + " video"}, events.take());
    const vn_guid asked = guidOf(kG2);
    // Both start as the opposite of the expected values, so the checks below fail if the query
    // leaves either one unwritten.
    bool audio = true, video = false;
    EXPECT_TRUE(state->getActiveEndpoint(&asked, &audio, &video));
    EXPECT_FALSE(audio);
    EXPECT_TRUE(video);
    const vn_guid other = guidOf(kG1);
    EXPECT_FALSE(state->getActiveEndpoint(&other, nullptr, nullptr));

    // No activeGuid but audioMuted: a nil endpoint with the flag.
    own(ENDPOINT, "<activeEndpoint setBy='x'><audioMuted/></activeEndpoint>");
    const std::string nil = "00000000-0000-0000-0000-000000000000";
    EXPECT_EQ(std::vector<std::string>{"endpoint " + nil + " x audio"}, events.take());
    // An accepted item without the element still reports an empty record.
    own(ENDPOINT, "<somethingElse/>");
    EXPECT_EQ(std::vector<std::string>{"endpoint " + nil + " "}, events.take());
    const vn_guid zero{};
    // The stored endpoint is nil after the last item, yet asking for the nil guid must not count
    // as a match.
    EXPECT_FALSE(state->getActiveEndpoint(&zero, nullptr, nullptr));
    // A cut-off item reports nothing.
    stream.bare = "pubsub.example";  // the in-memory stream's publisher of cut items
    // The opening activeEndpoint tag is 16 characters long, so a cut at 20 falls inside the
    // activeGuid tag. Unlike a call list that is cut off, this raises no event.
    stream.deliverCutItem(stream.subscription(ENDPOINT), "",
                          "<activeEndpoint><activeGuid>" + g2 + "</activeGuid></activeEndpoint>",
                          20);
    EXPECT_TRUE(events.take().empty());
}

// Participations are kept by item id. The first item under an id is added and a later one under
// the same id is a change, even if its content is identical. Several ids may belong to one
// conference.
TEST_F(ClientStateTest, ParticipationsAreAddedChangedAndRetracted) {
    const std::string g1 = kG1;
    const std::string item = "<participation jid='alice@example.test/room' conference='" + g1 +
                             "' phone='true'><mainAudio/><mainVideo layout='Speaker only'/>"
                             "<presenting/></participation>";
    own(PARTICIPATION, item, "id-1");
    own(PARTICIPATION, item, "id-1");
    // Two values here are not recognised: "True" does not set phone, which needs lower-case
    // "true", and an unknown layout name becomes 0 while main video stays on. In the item above,
    // "Speaker only" reads as layout 2.
    own(PARTICIPATION,
        "<participation jid='alice@example.test/desk' conference='" + g1 +
            "' phone='True'><mainVideo layout='Nonsense'/><viewingPresentation/></participation>",
        "id-0");
    const std::string room = "alice@example.test/room " + g1 + " phone audio video:2 presenting";
    const std::string desk = "alice@example.test/desk " + g1 + " video:0 viewing";
    EXPECT_EQ((std::vector<std::string>{"p-added " + room, "p-changed " + room, "p-added " + desk}),
              events.take());

    struct Collect : ClientCore::Xmpp::ParticipationEnumerator {
        std::vector<std::string> seen;
        void visit(const Participation& p) override { seen.push_back(p.jid); }
    } collect;
    const vn_guid conference = guidOf(kG1);
    // id-0 arrived last but is visited first, so desk comes before room.
    EXPECT_EQ(2u, state->enumerateParticipations(&collect, &conference));
    // In item-id order.
    EXPECT_EQ((std::vector<std::string>{"alice@example.test/desk", "alice@example.test/room"}),
              collect.seen);
    // A null enumerator is allowed and just counts the matches.
    EXPECT_EQ(2u, state->enumerateParticipations(nullptr, &conference));
    const vn_guid other = guidOf(kG2);
    EXPECT_EQ(0u, state->enumerateParticipations(nullptr, &other));

    // Only the first retraction has an effect. Repeating it, retracting an unknown id and purging
    // the node raise no events, and the purge leaves id-0 stored, hence the count of 1 at the end.
    ASSERT_TRUE(stream.deliverRetraction(stream.subscription(PARTICIPATION), "id-1"));
    ASSERT_TRUE(stream.deliverRetraction(stream.subscription(PARTICIPATION), "id-1"));
    ASSERT_TRUE(stream.deliverRetraction(stream.subscription(PARTICIPATION), "unknown"));
    ASSERT_TRUE(stream.deliverPurge(stream.subscription(PARTICIPATION)));
    EXPECT_EQ(std::vector<std::string>{"p-removed " + room}, events.take());
    EXPECT_EQ(1u, state->enumerateParticipations(nullptr, &conference));
}

// Times are signed 64-bit values: -5 is kept, and 4294967296, which is 2 to the power 32, would
// not fit in 32 bits. An entry without a guid is stored under the nil guid, and elements other
// than huddlet and conference are skipped.
TEST_F(ClientStateTest, MessageBoardEntriesSetTheirTimes) {
    own(BOARD, std::string("<messageBoardHistory xmlns='x'><huddlet guid='") + kG1 +
                   "' timestamp='-5'/><conference guid='" + kG2 +
                   "' timestamp='4294967296'/><conference timestamp='3'/><other guid='" + kG3 +
                   "' timestamp='9'/></messageBoardHistory>");
    const std::string nil = "00000000-0000-0000-0000-000000000000";
    EXPECT_EQ((std::vector<std::string>{"huddlet " + std::string(kG1) + " -5",
                                        "conference " + std::string(kG2) + " 4294967296",
                                        "conference " + nil + " 3"}),
              events.take());
    const vn_guid g1 = guidOf(kG1), g2 = guidOf(kG2), g3 = guidOf(kG3), zero{};
    EXPECT_EQ(-5, state->getMessageBoardTimestamp(&g1));
    EXPECT_EQ(4294967296LL, state->getMessageBoardTimestamp(&g2));
    // A guid with no entry yields 0, which looks the same as a stored time of 0.
    EXPECT_EQ(0, state->getMessageBoardTimestamp(&g3));
    EXPECT_EQ(3, state->getMessageBoardTimestamp(&zero));
}

// Compares the published texts character by character, including quotes, spaces and element order,
// so a change in how an item is formatted fails here even if the XML means the same.
TEST_F(ClientStateTest, PublishesTheExactItemTexts) {
    const vn_guid g1 = guidOf(kG1), g2 = guidOf(kG2);
    RecordingSender& calls = stream.sender("/client/activeCall");
    EXPECT_TRUE(state->publishActiveCall(&g1));
    // A null guid publishes an empty list, which readers take as no active call.
    EXPECT_TRUE(state->publishActiveCall(nullptr));
    ASSERT_EQ(2u, calls.publications.size());
    EXPECT_EQ(
        "<activeCalls setBy='alice@example.test/desk'><call setBy='alice@example.test/desk' "
        "guid='" +
            std::string(kG1) + "' /></activeCalls>",
        calls.publications[0].payload);
    EXPECT_EQ("", calls.publications[0].itemId);
    EXPECT_EQ("<activeCalls setBy='alice@example.test/desk'></activeCalls>",
              calls.publications[1].payload);

    RecordingSender& endpoints = stream.sender("/client/activeEndpoint");
    state->publishActiveEndpoint(&g2, true, false);
    // Without a guid both mute flags are dropped although they are passed as true, and just the
    // empty element is written.
    state->publishActiveEndpoint(nullptr, true, true);
    ASSERT_EQ(2u, endpoints.publications.size());
    EXPECT_EQ("<activeEndpoint setBy='alice@example.test/desk'><activeGuid>" + std::string(kG2) +
                  "</activeGuid><audioMuted/></activeEndpoint>",
              endpoints.publications[0].payload);
    EXPECT_EQ("<activeEndpoint setBy='alice@example.test/desk'></activeEndpoint>",
              endpoints.publications[1].payload);

    RecordingSender& participations = stream.sender("/client/callParticipation");
    Participation p;
    p.jid = kFull;
    p.conference = g1;
    p.mainAudio = true;
    p.mainVideo = true;
    p.layout = 0;
    auto first = state->publishParticipation(p);
    auto second = state->publishParticipation(p);
    ASSERT_TRUE(first && second);
    // Each participation gets its own generated id of 16 characters from a 64-character alphabet.
    // The ids must differ, since an item published under an id already in use replaces the earlier
    // one.
    EXPECT_EQ(16u, first->itemId.size());
    EXPECT_NE(first->itemId, second->itemId);
    EXPECT_EQ(first->itemId.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::string::npos);
    // Changes the same record for the update: phone becomes true, mainAudio goes away and a named
    // layout replaces 0, which was written as an empty attribute.
    p.phone = true;
    p.layout = VnMessages::LAYOUT_PRESENTATION;
    p.mainAudio = false;
    p.viewingPresentation = true;
    p.presenting = true;
    EXPECT_TRUE(state->updateParticipation(*first, p));
    // Copied now because the handle is moved into retractParticipation on the next line and cannot
    // be read afterwards.
    const std::string firstId = first->itemId;
    state->retractParticipation(std::move(first));
    // In order: the two first publications, the update and the retraction. The update must carry
    // the first item's id so that it replaces that item instead of adding another.
    ASSERT_EQ(4u, participations.publications.size());
    EXPECT_EQ("<participation jid='alice@example.test/desk' conference='" + std::string(kG1) +
                  "' phone='false'><mainAudio/><mainVideo layout=''/></participation>",
              participations.publications[0].payload);
    EXPECT_EQ("<participation jid='alice@example.test/desk' conference='" + std::string(kG1) +
                  "' phone='true'><mainVideo layout='Presentation'/><viewingPresentation/>"
                  "<presenting/></participation>",
              participations.publications[2].payload);
    EXPECT_EQ(firstId, participations.publications[2].itemId);
    EXPECT_EQ("retract", participations.publications[3].kind);
    EXPECT_EQ(firstId, participations.publications[3].itemId);

    RecordingSender& boards = stream.sender("/client/messageBoard");
    // The history is written in steps: begin, any number of entries, end. The sender records it as
    // a single item once it is ended.
    ASSERT_TRUE(state->beginMessageBoardHistory());
    EXPECT_TRUE(state->addHuddletMessageBoardTimestamp(&g1, 4294967296LL));
    EXPECT_TRUE(state->addConferenceMessageBoardTimestamp(&g2, -1));
    EXPECT_TRUE(state->endMessageBoardHistory());
    ASSERT_EQ(1u, boards.publications.size());
    EXPECT_EQ("<messageBoardHistory xmlns=\"" + std::string(VnMessages::baseUri()) +
                  "/client\"><huddlet guid=\"" + kG1 +
                  "\" timestamp=\"4294967296\" /><conference guid=\"" + kG2 +
                  "\" timestamp=\"-1\" /></messageBoardHistory>",
              boards.publications[0].payload);
}

TEST_F(ClientStateTest, JidsInPublishedItemsAreEscaped) {
    stream.full = "a'b\"<c>&d@example.test/r";
    const vn_guid g1 = guidOf(kG1);
    state->publishActiveCall(&g1);
    state->publishActiveEndpoint(&g1, false, false);
    Participation p;
    // Written unescaped, this JID would close its attribute and add a presenting element of its
    // own. The presenting flag is not set here, so finding that element in the item could only
    // come from the JID.
    p.jid = "x'/><presenting/><y z='";
    state->publishParticipation(p);
    const std::string escaped = "a&apos;b&quot;&lt;c&gt;&amp;d@example.test/r";
    EXPECT_NE(std::string::npos, stream.sender("/client/activeCall")
                                     .publications.at(0)
                                     .payload.find("setBy='" + escaped + "'>"));
    EXPECT_NE(std::string::npos, stream.sender("/client/activeEndpoint")
                                     .publications.at(0)
                                     .payload.find("setBy='" + escaped + "'>"));
    const std::string item = stream.sender("/client/callParticipation").publications.at(0).payload;
    EXPECT_EQ(std::string::npos, item.find("<presenting/>"));
    // What we publish reads back as the JID written.
    stream.full = kFull;
    own(PARTICIPATION, item, "e1");
    // Publishing raised no events on this stream, so the one event is from reading the item back.
    // Its line must start with the JID as it was before escaping.
    ASSERT_EQ(1u, events.events.size());
    EXPECT_EQ(0u, events.events[0].find("p-added x'/><presenting/><y z=' "));
}

TEST_F(ClientStateTest, FailedPublicationsAreReported) {
    // From here the publishers refuse new items, both whole ones and those begun in steps.
    for (auto& s : stream.senders) s->accept = false;
    const vn_guid g1 = guidOf(kG1);
    EXPECT_FALSE(state->publishActiveCall(&g1));
    EXPECT_FALSE(state->beginMessageBoardHistory());
    Participation p;
    auto handle = state->publishParticipation(p);
    ASSERT_NE(nullptr, handle);  // the outcome of the first publication is not looked at
    // The handle can still be used after the failed first publication, and an update does pass on
    // its own outcome.
    EXPECT_FALSE(state->updateParticipation(*handle, p));
}

// A server sends node events to clients that advertise the node's name with "+notify", so leaving
// these features out stops that traffic. The comparison also fixes their order, and switching low
// traffic off must bring back the same list.
TEST_F(ClientStateTest, LowTrafficWithholdsTheNotifyFeatures) {
    std::vector<std::string> expected;
    for (const char* path : {"/client/activeEndpoint", "/client/activeCall",
                             "/client/callParticipation", "/client/messageBoard"})
        expected.push_back(std::string(VnMessages::baseUri()) + path + "+notify");
    EXPECT_EQ(expected, stream.features());
    state->setLowTraffic(true);
    EXPECT_TRUE(stream.features().empty());
    state->setLowTraffic(false);
    EXPECT_EQ(expected, stream.features());
}

// The client state is destroyed early so that its cleanup can be observed. The subscriptions and
// senders belong to the stream and can still be inspected here.
TEST_F(ClientStateTest, DestructionUnsubscribesRemovesProvidersAndReleasesPublishers) {
    state.reset();
    for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(stream.subscription(i).active());
    EXPECT_EQ(0u, stream.providerCount());
    for (auto& s : stream.senders) EXPECT_TRUE(s->released);
}

}  // namespace

// The session layer's participant list on a fake stream: subscriptions,
// entries, retractions, the sweep at the end of the stored items, the
// speakers/presenters/focus pass and the refusal of foreign items.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/vn_control/participant_list_receiver.h"
#include "client_core/vn_control/tests/session_fakes.h"
#include "common/text_utils/text_writer.h"
#include "protocols/vn_conference_messages/participant_messages.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace {

namespace Mc = VnManagementClientMessages;
using namespace ClientCore::VnControl;
using SessionTest::StringWriter;

// Drives a participant list on a fake stream and checks what it reports as lines of text. A test
// builds an item as XML, deliver() feeds it to the receiver of the active subscription for that
// node, and the handler turns the resulting callbacks into lines such as "added 1 state2". take()
// hands over the lines and empties the record, so a check sees just the reports since the take()
// before it. The list holds on to the handler and the stream, so the fixture releases it in
// TearDown, before those members are destroyed.
constexpr char kServer[] = "pubsub.example";

// The number goes into data1, which the handler prints back, so participant 7 shows up as "7" in
// the lines. The fixed data3 keeps the GUID from being null even for n = 0.
vn_guid participantGuid(uint32_t n) {
    vn_guid guid{};
    guid.data1 = n;
    guid.data3 = 0x4242;
    return guid;
}

std::string entryItem(uint32_t n, uint32_t state, const char* name = "P") {
    Mc::ConferenceParticipantListEntry entry;
    entry.clear();
    snprintf(entry.name, sizeof entry.name, "%s%u", name, n);
    snprintf(entry.uri, sizeof entry.uri, "sip:p%u@example.test", n);
    entry.activeGuid = participantGuid(n);
    entry.state = state;
    StringWriter w;
    Mc::writeConferenceParticipantListEntry(w, entry, true);
    return w.text;
}

// kind 0 speakers, 1 presenters, 2 focussed.
std::string extrasItem(int kind, std::vector<uint32_t> named) {
    // The same kind has to pick the start, the entries and the end, or the list element would not
    // be closed by its own end tag. With no names the result is a list element without children,
    // which the tests use to empty a list.
    StringWriter w;
    if (kind == 0) Mc::writeConferenceActiveSpeakerListStart(w, kServer);
    if (kind == 1) Mc::writeConferenceActivePresenterListStart(w, kServer);
    if (kind == 2) Mc::writeConferenceFocussedParticipantListStart(w, kServer);
    for (uint32_t n : named) {
        if (kind == 0) Mc::writeConferenceActiveSpeaker(w, participantGuid(n));
        if (kind == 1) Mc::writeConferenceActivePresenter(w, participantGuid(n));
        if (kind == 2) Mc::writeFocussedParticipant(w, participantGuid(n));
    }
    if (kind == 0) Mc::writeConferenceActiveSpeakerListEnd(w);
    if (kind == 1) Mc::writeConferenceActivePresenterListEnd(w);
    if (kind == 2) Mc::writeConferenceFocussedParticipantListEnd(w);
    return w.text;
}

// Turns callbacks into comparable text while the entry pointer is still at hand, so no entry is
// kept after its callback returns.
class RecordingHandler : public ParticipantListEventHandler {
public:
    void entryAdded(const ParticipantListEntryInterface* e) override { add("added", e); }
    void entryRemoved(const ParticipantListEntryInterface* e) override { add("removed", e); }
    void entryChanged(const ParticipantListEntryInterface* e) override { add("changed", e); }
    // Swapping with an empty vector leaves the record empty for the next step of the test.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    std::vector<std::string> lines;

private:
    void add(const char* what, const ParticipantListEntryInterface* e) {
        vn_guid g;
        e->getGuid(&g);
        std::string line = std::string(what) + " " + std::to_string(g.data1);
        // The flags come in the fixed order s, p, f and before the state, so a focussed
        // participant 1 in state 3 reads "1 f state3". They are read during the callback: "removed
        // 3 state0" without an f shows that the focus was already cleared when the removal was
        // reported.
        if (e->isActiveSpeaker()) line += " s";
        if (e->isActivePresenter()) line += " p";
        if (e->isFocused()) line += " f";
        line += " state" + std::to_string(e->getState());
        lines.push_back(line);
    }
};

class ParticipantListReceiverTest : public testing::Test {
protected:
    void SetUp() override {
        // GUID 99 is the conference instance, and node() has to use the same one to find the
        // subscriptions. The last argument is the low-traffic flag; with false the list subscribes
        // during creation.
        list = createParticipantList(&handler, participantGuid(99), &stream, kServer, false);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override {
        // A test that releases the list itself must set the pointer to null, otherwise it would be
        // released twice.
        if (list) list->release();
    }
    // Builds the expected node name from the base URI, the conference GUID as text and the leaf.
    std::string node(const char* leaf) {
        char text[40];
        const vn_guid g = participantGuid(99);
        VN_GUID_TO_STRING(text, &g);
        return std::string(VnMessages::baseUri()) + "/management/conferences/" + text + "/" + leaf;
    }
    // The stream keeps ended subscriptions in its count, so the same node can appear several times
    // after a resubscription. Inactive ones are passed over and the last active match is returned,
    // or null when there is none.
    XmppTesting::Subscription* find(const std::string& leaf) {
        XmppTesting::Subscription* found = nullptr;
        for (size_t i = 0; i < stream.subscriptionCount(); ++i)
            if (stream.subscription(i).node == node(leaf.c_str()) &&
                stream.subscription(i).active())
                found = &stream.subscription(i);
        return found;
    }
    // The item's sender is announced first, then the payload is parsed into the same receiver.
    // True means that the payload parsed, not that the item was accepted: items from a foreign
    // sender return true too and are recognised by the missing report. False can also mean that
    // the leaf has no active subscription.
    bool deliver(const char* leaf, const std::string& payload, const char* from = kServer) {
        XmppTesting::Subscription* s = find(leaf);
        if (!s) return false;
        s->receiver->itemStart(s, from, strlen(from), "id", 2);
        Xml::XmlParser parser;
        parser.setClient(s->receiver);
        return parser.parse(payload.data(), static_cast<int>(payload.size()), true);
    }

    XmppTesting::FakeStream stream;
    RecordingHandler handler;
    ParticipantListInterface* list = nullptr;
};

TEST_F(ParticipantListReceiverTest, FollowsTheParticipantListAndTheExtrasOnlyWhenAsked) {
    ASSERT_EQ(stream.subscriptionCount(), 1u);
    EXPECT_EQ(stream.subscription(0).node, node("participantList"));
    EXPECT_EQ(stream.subscription(0).server, kServer);
    EXPECT_EQ(stream.subscription(0).maximumItems, -1);
    list->setExtrasEnabled(true);
    for (const char* leaf : {"activeSpeakers", "activePresenters", "focussed"}) {
        ASSERT_NE(find(leaf), nullptr) << leaf;
        EXPECT_EQ(find(leaf)->maximumItems, 0) << "only items published from now on";
    }
    list->setLowTraffic(true);
    for (const char* leaf : {"participantList", "activeSpeakers", "activePresenters", "focussed"})
        EXPECT_EQ(find(leaf), nullptr) << leaf;
    list->setLowTraffic(true);
    EXPECT_EQ(stream.subscriptionCount(), 4u) << "a repeat changes nothing";
    list->setLowTraffic(false);
    // Ended subscriptions still count: one from creation and three for the extras make 4, and
    // leaving low traffic opens four new ones, which makes 8.
    EXPECT_EQ(stream.subscriptionCount(), 8u);
    list->setExtrasEnabled(false);
    EXPECT_EQ(find("activeSpeakers"), nullptr);
    EXPECT_NE(find("participantList"), nullptr);
}

TEST_F(ParticipantListReceiverTest, EntriesAreAddedChangedAndRetracted) {
    // The second item carries the same GUID with another state, so it must be reported as a change
    // and not as a second participant.
    ASSERT_TRUE(deliver("participantList", entryItem(1, Mc::PARTICIPANT_STATE_RINGING)));
    ASSERT_TRUE(deliver("participantList", entryItem(1, Mc::PARTICIPANT_STATE_CONNECTED)));
    // Retractions name the participant by its GUID as text. One that is no GUID and one for an
    // unknown participant must both pass without a report, so the expected lines hold a single
    // removal.
    stream.deliverRetraction(*find("participantList"), "not-a-guid");
    char text[40];
    const vn_guid unknown = participantGuid(5);
    VN_GUID_TO_STRING(text, &unknown);
    stream.deliverRetraction(*find("participantList"), text);
    const vn_guid one = participantGuid(1);
    VN_GUID_TO_STRING(text, &one);
    stream.deliverRetraction(*find("participantList"), text);
    EXPECT_EQ(handler.take(),
              (std::vector<std::string>{"added 1 state2", "changed 1 state3", "removed 1 state3"}));
}

TEST_F(ParticipantListReceiverTest, ItemsFromAnotherServiceOrWithoutAGuidAreDropped) {
    ASSERT_TRUE(deliver("participantList", entryItem(1, 3), "mallory.example"));
    ASSERT_TRUE(deliver("participantList", entryItem(0, 3)));  // GUID 0...0-4242: not nil
    // Cleared and given just a state, this entry has a null GUID and must be dropped, unlike
    // participant 0 above.
    Mc::ConferenceParticipantListEntry entry;
    entry.clear();
    entry.state = 3;
    StringWriter w;
    Mc::writeConferenceParticipantListEntry(w, entry, true);
    ASSERT_TRUE(deliver("participantList", w.text));
    EXPECT_EQ(handler.take(), std::vector<std::string>{"added 0 state3"});
    list->setExtrasEnabled(true);
    ASSERT_TRUE(deliver("focussed", extrasItem(2, {7}), "mallory.example"));
    EXPECT_TRUE(handler.take().empty());
    // A good item afterwards is read.
    ASSERT_TRUE(deliver("participantList", entryItem(2, 3)));
    EXPECT_EQ(handler.take(), std::vector<std::string>{"added 2 state3"});
}

// A hostile service naming ever more participants (in one extras item or
// in list items) cannot grow the list without bound.
TEST_F(ParticipantListReceiverTest, AListKeepsAtMostItsBoundOfParticipants) {
    list->setExtrasEnabled(true);
    std::vector<uint32_t> named;
    // Names 50 participants more than the bound, in ascending order, so that participant 1 is
    // among those kept.
    for (uint32_t n = 1; n <= kMaxParticipantListEntries + 50; ++n) named.push_back(n);
    ASSERT_TRUE(deliver("focussed", extrasItem(2, named)));
    size_t added = 0;
    // rfind with position 0 matches only at the start of the line, so this counts the "added"
    // reports.
    for (const std::string& line : handler.take()) added += line.rfind("added ", 0) == 0;
    EXPECT_EQ(kMaxParticipantListEntries, added);
    // Full: a new list entry is dropped, a known one still changes.
    ASSERT_TRUE(deliver("participantList", entryItem(100000, 3)));
    EXPECT_TRUE(handler.take().empty());
    ASSERT_TRUE(deliver("participantList", entryItem(1, 3)));
    EXPECT_EQ(handler.take(), std::vector<std::string>{"changed 1 f state3"});
}

TEST_F(ParticipantListReceiverTest, AResubscriptionSweepsWhatTheServerNoLongerLists) {
    ASSERT_TRUE(deliver("participantList", entryItem(1, 3)));
    ASSERT_TRUE(deliver("participantList", entryItem(2, 3)));
    handler.take();
    // Going into low traffic and back replaces the subscription while the list keeps its entries;
    // neither step reports a removal.
    list->setLowTraffic(true);
    list->setLowTraffic(false);
    ASSERT_TRUE(deliver("participantList", entryItem(2, 3)));
    // Signals by hand that the stored items have all arrived. Participant 2 was delivered again on
    // the new subscription and stays, participant 1 was not and is removed.
    find("participantList")->receiver->itemsComplete();
    EXPECT_EQ(handler.take(), (std::vector<std::string>{"changed 2 state3", "removed 1 state3"}));
}

TEST_F(ParticipantListReceiverTest, SpeakersPresentersAndFocusReplaceTheirLists) {
    list->setExtrasEnabled(true);
    ASSERT_TRUE(deliver("participantList", entryItem(1, 3)));
    ASSERT_TRUE(deliver("participantList", entryItem(2, 3)));
    handler.take();
    ASSERT_TRUE(deliver("activeSpeakers", extrasItem(0, {1, 2})));
    EXPECT_EQ(handler.take(),
              (std::vector<std::string>{"changed 1 s state3", "changed 2 s state3"}));
    // The new list replaces the old one. Participant 2 is named again and reported first, although
    // nothing about it changed; then participant 1 is reported without its s.
    ASSERT_TRUE(deliver("activeSpeakers", extrasItem(0, {2})));
    EXPECT_EQ(handler.take(), (std::vector<std::string>{"changed 2 s state3", "changed 1 state3"}));

    // Unknown to the participant list: added by the extras, gone with them.
    ASSERT_TRUE(deliver("focussed", extrasItem(2, {3})));
    // The state is 0 because no participant list entry has supplied one.
    EXPECT_EQ(handler.take(), std::vector<std::string>{"added 3 f state0"});
    ASSERT_TRUE(deliver("focussed", extrasItem(2, {})));
    EXPECT_EQ(handler.take(), std::vector<std::string>{"removed 3 state0"});

    // Speaking and presenting: losing one keeps it.
    ASSERT_TRUE(deliver("activeSpeakers", extrasItem(0, {4})));
    ASSERT_TRUE(deliver("activePresenters", extrasItem(1, {4})));
    handler.take();
    ASSERT_TRUE(deliver("activeSpeakers", extrasItem(0, {})));
    std::vector<std::string> lines = handler.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "changed 4 p state0"), lines.end());
    ASSERT_TRUE(deliver("activePresenters", extrasItem(1, {})));
    lines = handler.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "removed 4 state0"), lines.end());
}

TEST_F(ParticipantListReceiverTest, ASpeakerWithAnUnexpectedChildIsSkipped) {
    list->setExtrasEnabled(true);
    ASSERT_TRUE(deliver("participantList", entryItem(1, 3)));
    ASSERT_TRUE(deliver("participantList", entryItem(2, 3)));
    handler.take();
    char one[40], two[40];
    const vn_guid g1 = participantGuid(1), g2 = participantGuid(2);
    VN_GUID_TO_STRING(one, &g1);
    VN_GUID_TO_STRING(two, &g2);
    // Written by hand because the odd child element has to sit inside the first speaker. That
    // speaker is skipped, while the second one in the same item must still be read.
    const std::string item =
        "<conferenceActiveSpeakerList xmlns=\"" +
        std::string(VnMessages::managementClientNamespace().text) +
        "\"><conferenceActiveSpeaker activeSpeakerGuid=\"" + one +
        "\"><odd/></conferenceActiveSpeaker><conferenceActiveSpeaker activeSpeakerGuid=\"" + two +
        "\"/></conferenceActiveSpeakerList>";
    ASSERT_TRUE(deliver("activeSpeakers", item));
    EXPECT_EQ(handler.take(), std::vector<std::string>{"changed 2 s state3"});
}

TEST_F(ParticipantListReceiverTest, ReleaseReportsNoRemovals) {
    ASSERT_TRUE(deliver("participantList", entryItem(1, 3)));
    handler.take();
    // Opens the extras too, so that the loop below checks that release ends four subscriptions and
    // not just one.
    list->setExtrasEnabled(true);
    list->release();
    // Keeps TearDown from releasing the list a second time.
    list = nullptr;
    EXPECT_TRUE(handler.lines.empty());
    for (size_t i = 0; i < stream.subscriptionCount(); ++i)
        EXPECT_FALSE(stream.subscription(i).active());
}

TEST(ParticipantListCreation, NeedsAServerAndAnInstance) {
    XmppTesting::FakeStream stream;
    RecordingHandler handler;
    // An empty server name and, below, a null conference GUID are each enough to make creation
    // return null.
    EXPECT_EQ(createParticipantList(&handler, participantGuid(1), &stream, "", false), nullptr);
    EXPECT_EQ(createParticipantList(&handler, vn_guid{}, &stream, kServer, false), nullptr);
    ParticipantListInterface* quiet =
        createParticipantList(&handler, participantGuid(1), &stream, kServer, true);
    ASSERT_NE(quiet, nullptr);
    // Asking for the extras does not override low traffic, so the count stays at 0.
    quiet->setExtrasEnabled(true);
    EXPECT_EQ(stream.subscriptionCount(), 0u) << "low traffic subscribes nothing";
    quiet->release();
}

}  // namespace

/*
 * Drives the receivers for the participant list, the conference wall, the conference list and the
 * active speaker with items fed in directly, and checks what they report and in which order. Small
 * logging subclasses override the callbacks and store each call, and the tests compare that record
 * with the expected sequence. An item is announced by itemStart, followed by its XML events and
 * then either the end of the document or an abort. The fake stream serves only to observe
 * subscriptions. Several tests cut an item short and then send a whole one, since a receiver must
 * drop the partial item and carry on.
 */
#include "protocols/vn_conference_messages/conference_receivers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_conference_messages/tests/list_test_helpers.h"

using namespace VnManagementClientMessages;
using namespace TestHelpers;

namespace {

class ConferenceReceivers : public MessageTest {};

// Records what the participant list sees, in order. Events are kept in a
// fixed array so that delivering an item allocates nothing.
class ParticipantLog : public ConferenceParticipantListReceiver {
public:
    using ConferenceParticipantListReceiver::ConferenceParticipantListReceiver;
    // The kind character tells the callbacks apart in the log: + for an entry, - for a retraction
    // and ! for the end of the stored items.
    void entryReceived(const ConferenceParticipantListEntry& e) override {
        add('+', e.activeGuid, e.state);
    }
    void entryRetracted(const vn_guid& g) override { add('-', g, 0); }
    // An event needs a GUID, so the null one stands in and the log shows !null.
    void itemRequestComplete() override { add('!', nullGuidValue(), 0); }

    // Turns the stored events into text only when asked. An entry for kG1 in state 2 becomes +
    // followed by the GUID and /2; the other kinds carry no state.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < m_count; ++i) {
            out.push_back(std::string(1, m_events[i].kind) + guidOrNull(m_events[i].guid) +
                          (m_events[i].kind == '+' ? "/" + std::to_string(m_events[i].state) : ""));
        }
        return out;
    }

private:
    static vn_guid nullGuidValue() {
        vn_guid g;
        vn_guid_set_null(&g);
        return g;
    }
    void add(char kind, const vn_guid& g, uint32_t state) {
        // From the 33rd event on, nothing is stored and the count stays at 32. A test that waits
        // for the count to grow, as the cut test does, must stay below that.
        if (m_count < 32) m_events[m_count++] = {kind, g, state};
    }
    struct Event {
        char kind;
        vn_guid guid;
        // The array is not initialised; only the first m_count elements hold events.
        uint32_t state;
    } m_events[32];
    size_t m_count = 0;
};

// Builds a self-closing entry, which parses to two events, a start and an end. The GUID and state
// are parameters because those are what the log records.
std::string participant(const std::string& guid, const std::string& state) {
    return mcWithGuids(
        "<conferenceParticipantListEntry xmlns=\"{ns}\" uri=\"sip:x\" activeGuid=\"" + guid +
        "\" state=\"" + state + "\"/>");
}

TEST_F(ConferenceReceivers, ParticipantListSubscribesToItsNodeAndUnsubscribes) {
    XmppTesting::FakeStream stream;
    vn_guid conference = guidOf(kG3);
    {
        // The last argument false makes the constructor subscribe at once; true, used further
        // down, creates a receiver that stays unsubscribed.
        ParticipantLog log(conference, stream, "pubsub.conf", false);
        ASSERT_EQ(1u, stream.subscriptionCount());
        EXPECT_EQ(std::string(kBase) + "/management/conferences/" + kG3 + "/participantList",
                  stream.subscription(0).node);
        EXPECT_EQ("pubsub.conf", stream.subscription(0).server);
        EXPECT_EQ(-1, stream.subscription(0).maximumItems);
        // The flag has the same sense as the constructor's: true ends the subscription and false
        // starts one.
        log.setSubscription(true);
        EXPECT_EQ(0u, activeSubscriptions(stream));
        EXPECT_TRUE(stream.subscription(0).sentUnsubscribe);
        log.setSubscription(false);
        // Subscribing again adds a second record to the stream instead of reviving the first,
        // which is why the total is 2 at the end although the quiet receiver adds none.
        EXPECT_EQ(1u, activeSubscriptions(stream));
        // Ends the second subscription while log still exists, because the stream outlives it.
        log.setSubscription(true);
    }
    ParticipantLog quiet(conference, stream, "pubsub.conf", true);
    EXPECT_FALSE(quiet.subscribed());
    EXPECT_EQ(2u, stream.subscriptionCount());
}

// Feeds the receiver directly, unsubscribed, through additions, two items that give no entry, a
// change, the end of the stored items and retractions.
TEST_F(ConferenceReceivers, ParticipantListReportsAdditionsChangesRemovalsInOrder) {
    XmppTesting::FakeStream stream;
    ParticipantLog log(guidOf(kG3), stream, "s", true);
    std::string printed;
    printed += deliverItem(log, kG1, participant(kG1, "ringing"));
    printed += deliverItem(log, kG2, participant(kG2, "initial"));
    // An item of another element, one without state: no entry, a line each.
    printed += deliverItem(log, "x", mcWithGuids("<conferenceInfo xmlns=\"{ns}\"/>"));
    printed +=
        deliverItem(log, "y", mcWithGuids("<conferenceParticipantListEntry activeGuid=\"{g2}\"/>"));
    // A change of the first, then the stored items end.
    printed += deliverItem(log, kG1, participant(kG1, "connected"));
    // itemsComplete is called without deliverItem, so the line it prints has to be captured here
    // and added to the rest.
    testing::internal::CaptureStdout();
    log.itemsComplete();
    printed += testing::internal::GetCapturedStdout();
    // Retractions: a GUID id removes, another id is ignored.
    log.itemRetracted(nullptr, kG2.data(), kG2.size());
    log.itemRetracted(nullptr, "not-a-guid", 10);
    // Purge: the participant list keeps the default (nothing reported).
    log.nodeRemoved(nullptr);

    // The states ringing, initial and connected read as 2, 1 and 3. The change of kG1 arrives as
    // another entry with the new state, not as a separate kind of event, so a consumer must match
    // entries by GUID.
    EXPECT_EQ((std::vector<std::string>{"+" + kG1 + "/2", "+" + kG2 + "/1", "+" + kG1 + "/3",
                                        "!null", "-" + kG2}),
              log.events());
    // Searched for instead of compared whole, as the other deliveries print lines of their own.
    EXPECT_NE(std::string::npos, printed.find("Unexpected element conferenceInfo when parsing "
                                              "ConferenceParticipantListEntry\n"));
    EXPECT_NE(std::string::npos,
              printed.find("Item request complete on participant list receiver\n"));
}

TEST_F(ConferenceReceivers, ParticipantItemCutByDisconnectReportsNothing) {
    XmppTesting::FakeStream stream;
    ParticipantLog log(guidOf(kG3), stream, "s", true);
    std::string item = participant(kG1, "connected");
    // The cut comes after one event, so the start with its complete attributes has been seen but
    // the end has not. An entry reported at the start would fail the check below.
    deliverCutItem(log, kG1, item, 1);
    // endDocument without itemStart (a stray payload) is not an item.
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(item));
    testing::internal::CaptureStdout();
    events.replay(log, true);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(log.events().empty());
    // Shows that neither the cut nor the stray payload blocks the next item; onHold reads as 4.
    deliverItem(log, kG2, participant(kG2, "onHold"));
    EXPECT_EQ(std::vector<std::string>{"+" + kG2 + "/4"}, log.events());
}

class WallLog : public ConferenceWallReceiver {
public:
    using ConferenceWallReceiver::ConferenceWallReceiver;
    // Logged as "start SENDER ITEM TIMESTAMP{text pieces}"; fixed storage, so
    // delivering an item allocates nothing.
    void messageStarted(const vn_guid& sender, const char* itemId, int64_t timestamp) override {
        // Starts as the text null and is overwritten only for a real sender.
        char guid[VN_GUID_STRING_SIZE] = "null";
        if (!vn_guid_null(&sender)) VN_GUID_TO_STRING(guid, &sender);
        // The log is one terminated string, so its length is where the next piece goes. The size
        // passed on is the room left, which cuts a piece that does not fit but keeps the
        // terminator.
        size_t used = strlen(m_log);
        snprintf(m_log + used, sizeof m_log - used, "start %s %s %lld{", guid, itemId,
                 static_cast<long long>(timestamp));
    }
    void messageText(const char* text, int length) override {
        size_t used = strlen(m_log);
        // The given length limits the copy, so the text does not have to end in a null character.
        snprintf(m_log + used, sizeof m_log - used, "%.*s", length, text);
    }
    void messageComplete() override {
        size_t used = strlen(m_log);
        // The closing brace marks a finished message; a message that was cut shows an open brace
        // and nothing to match it.
        snprintf(m_log + used, sizeof m_log - used, "}");
    }
    std::string log() const { return m_log; }

private:
    // Zeroed at the start so that the first append finds length 0.
    char m_log[2048] = {};
};

TEST_F(ConferenceReceivers, WallReportsMessagesInOrder) {
    XmppTesting::FakeStream stream;
    WallLog wall(guidOf(kG2), stream, "pubsub.conf", false);
    ASSERT_EQ(1u, stream.subscriptionCount());
    EXPECT_EQ(std::string(kBase) + "/management/conferences/" + kG2 + "/messageBoard",
              stream.subscription(0).node);
    // The wall asks for at most 20 items, where the participant list passes -1.
    EXPECT_EQ(20, stream.subscription(0).maximumItems);

    // The entity may split the text into several pieces. They are appended one after another, so
    // the log reads the same however the parser divides them.
    deliverItem(wall, "item1",
                mcWithGuids("<message xmlns=\"{ns}\" from=\"{g1}\" timestamp=\"-42\">hi &amp; "
                            "bye</message>"));
    deliverItem(wall, "item2", "<message>x</message>");
    // Malformed from and timestamp read as null and 0.
    deliverItem(wall, "item3", "<message from=\"zz\" timestamp=\"+5\"/>");
    // A payload of another element reports nothing.
    std::string printed = deliverItem(wall, "item4", "<post>no</post>");
    // Cut by a disconnect: started, never completed; the next item is whole.
    deliverCutItem(wall, "item5", "<message from=\"" + kG1 + "\">cut</message>", 1);
    deliverItem(wall, "item6", "<message>after</message>");
    // item2 and item3 show the null sender and timestamp 0, item4 leaves no trace, and item5 has
    // an open brace with no text because the cut came right after its start. item6 then begins
    // afresh, without the sender of item5.
    EXPECT_EQ("start " + kG1 + " item1 -42{hi & bye}" + "start null item2 0{x}" +
                  "start null item3 0{}" + "start " + kG1 + " item5 0{" +
                  "start null item6 0{after}",
              wall.log());
    EXPECT_NE(std::string::npos,
              printed.find("Unexpected element post when parsing conference wall item\n"));
    wall.setSubscription(true);
    EXPECT_EQ(0u, activeSubscriptions(stream));
}

// The conference list receiver: wrapper items with entries.
class ConferenceListLog : public ConferenceListReceiver {
public:
    // The id comes with a length, which is used to build the string.
    void itemReceived(const char* id, size_t idLength, const char* server) override {
        add("item " + std::string(id, idLength) + " " + server);
    }
    void entryReceived(const ConferenceListEntry& e) override {
        add("entry " + guidOrNull(e.configuredGuid));
    }
    void itemComplete() override { add("complete"); }
    void itemRemoved(const char* id, size_t idLength) override {
        add("removed " + std::string(id, idLength));
    }
    void listPurged() override { add("purged"); }
    std::vector<std::string> log;

private:
    void add(const std::string& s) { log.push_back(s); }
};

// Runs the list receiver through a good item with one bad entry, a foreign root, a cut item, a
// retraction and a purge, then checks subscribing on its own.
TEST_F(ConferenceReceivers, ConferenceListReportsItemsEntriesRetractionsAndPurges) {
    ConferenceListLog list;
    ConferenceListEntry a{};
    a.configuredGuid = guidOf(kG1);
    a.type = CONFERENCE_TYPE_MEETME;
    // Copying keeps the type, so the two good entries differ only in their GUID.
    ConferenceListEntry b = a;
    b.configuredGuid = guidOf(kG2);
    std::string item = written([&](TextWriter& w) {
        writeConferenceListStart(w, "srv");
        writeConferenceListEntry(w, a);
        // A broken entry between two good ones is dropped alone.
        w.writeString("<conferenceListEntry configuredGuid=\"bad\" type=\"meetme\"/>");
        writeConferenceListEntry(w, b);
        writeConferenceListEnd(w);
    });
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(item));
    testing::internal::CaptureStdout();
    list.itemStart(nullptr, "p", 1, "i1", 2);
    events.replay(list, true);
    // A root in another namespace is dropped with a line.
    std::string foreign = "<conferenceList xmlns=\"urn:x\"><conferenceListEntry/></conferenceList>";
    VnMessages::RecordedXml other;
    ASSERT_TRUE(other.parse(foreign));
    list.itemStart(nullptr, "p", 1, "i2", 2);
    other.replay(list, true);
    // Cut inside an entry: nothing more for that item.
    list.itemStart(nullptr, "p", 1, "i3", 2);
    // Two events take it past the wrapper's start and into the first entry. The expected log
    // therefore has the item line for i3, but neither an entry nor a completion.
    events.replayAborted(list, 2);
    std::string printed = testing::internal::GetCapturedStdout();
    list.itemRetracted(nullptr, "i1", 2);
    // Unlike the participant list, this receiver reports the removal of its node, as a purge.
    list.nodeRemoved(nullptr);
    // The bad entry leaves no line and does not keep its item from completing. For i2 there is no
    // line at all, not even a completion.
    EXPECT_EQ((std::vector<std::string>{"item i1 srv", "entry " + kG1, "entry " + kG2, "complete",
                                        "item i3 srv", "removed i1", "purged"}),
              list.log);
    EXPECT_NE(std::string::npos, printed.find("Dropped an invalid list entry\n"));
    EXPECT_NE(std::string::npos,
              printed.find("Unexpected element conferenceList when parsing conference list\n"));

    // This receiver is given its node, server and item limit when it subscribes, not when it is
    // constructed.
    XmppTesting::FakeStream stream;
    ASSERT_TRUE(list.subscribe(stream, "node", "server", -1));
    list.unsubscribe();
    EXPECT_EQ(0u, activeSubscriptions(stream));
}

class SpeakerLog : public ConferenceActiveSpeakerReceiver {
public:
    void entryReceived(const vn_guid& g) override { speakers.push_back(guidOrNull(g)); }
    void itemComplete() override { ++items; }
    std::vector<std::string> speakers;
    int items = 0;
};

// Three items with the same id: one names a speaker, one is an empty list, and one has a speaker
// element without a GUID.
TEST_F(ConferenceReceivers, ActiveSpeakerItemsReportTheSpeakerOrNobody) {
    SpeakerLog log;
    testing::internal::CaptureStdout();
    for (const std::string& xml :
         {mcWithGuids("<conferenceActiveSpeakerList xmlns=\"{ns}\" serverName=\"s\">"
                      "<conferenceActiveSpeaker "
                      "activeSpeakerGuid=\"{g1}\"/></conferenceActiveSpeakerList>"),
          mcWithGuids("<conferenceActiveSpeakerList xmlns=\"{ns}\" serverName=\"s\"/>"),
          mcWithGuids("<conferenceActiveSpeakerList xmlns=\"{ns}\"><conferenceActiveSpeaker/>"
                      "</conferenceActiveSpeakerList>")}) {
        VnMessages::RecordedXml events;
        ASSERT_TRUE(events.parse(xml));
        log.itemStart(nullptr, "p", 1, "current", 7);
        events.replay(log, true);
    }
    testing::internal::GetCapturedStdout();
    // The speaker element without a GUID is reported as null, while the empty list reports no
    // entry. That gives two speakers for three items, though each item completes.
    EXPECT_EQ((std::vector<std::string>{kG1, "null"}), log.speakers);
    EXPECT_EQ(3, log.items);
}

// Cuts an item after 0, 1, 2 and so on events, each time followed by the whole item, and expects
// each whole one to be reported. The returned count must therefore equal the number of events in
// the item.
TEST_F(ConferenceReceivers, EveryReceiverSurvivesAnItemCutAtAnyPoint) {
    XmppTesting::FakeStream stream;
    ParticipantLog participants(guidOf(kG3), stream, "s", true);
    std::string entry = participant(kG1, "connected");
    size_t cuts = 0;
    {
        VnMessages::RecordedXml events;
        ASSERT_TRUE(events.parse(entry));
        cuts = events.eventCount();
    }
    // The count is taken again after each cut, so an event reported by the cut item cannot pass
    // for the whole one.
    EXPECT_EQ(cuts,
              survivesEveryCut(participants, entry, [&] { return participants.events().size(); }));

    WallLog wall(guidOf(kG3), stream, "s", true);
    // Seven events: message, a, b, c, /b, d, /message.
    std::string message = "<message from=\"" + kG1 + "\">a<b>c</b>d</message>";
    // Finished messages are counted by their closing braces, which works because the message text
    // contains none.
    EXPECT_EQ(7u, survivesEveryCut(wall, message, [&] {
                  std::string log = wall.log();
                  size_t n = 0;
                  for (size_t at = log.find("}"); at != std::string::npos;
                       at = log.find("}", at + 1)) {
                      ++n;
                  }
                  return n;
              }));

    ConferenceListLog list;
    ConferenceListEntry a{};
    a.configuredGuid = guidOf(kG1);
    a.type = CONFERENCE_TYPE_MEETME;
    // Gives each entry a huddlet child, so some cuts fall inside a nested element.
    a.huddletGuid = guidOf(kG2);
    std::string item = written([&](TextWriter& w) {
        writeConferenceListStart(w, "srv");
        writeConferenceListEntry(w, a);
        writeConferenceListEntry(w, a);
        writeConferenceListEnd(w);
    });
    VnMessages::RecordedXml itemEvents;
    ASSERT_TRUE(itemEvents.parse(item));
    // Only completions count here, since a cut item may already have logged its item line or an
    // entry. The item has ten events: two for the wrapper and four for each of the two entries.
    EXPECT_EQ(itemEvents.eventCount(), survivesEveryCut(list, item, [&] {
                  size_t n = 0;
                  for (const std::string& e : list.log) n += e == "complete" ? 1 : 0;
                  return n;
              }));
    // Every whole item gave both entries.
    size_t entries = 0;
    for (const std::string& e : list.log) entries += e.rfind("entry ", 0) == 0 ? 1 : 0;
    // A lower bound, because cut items can add entries that ended before the cut. With ten events,
    // the ten whole items alone account for 20.
    EXPECT_GE(entries, 2 * itemEvents.eventCount());
}

}  // namespace

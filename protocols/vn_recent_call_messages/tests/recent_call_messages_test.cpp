/*
 * Checks the messages for recent calls, disconnect reasons and conference schedules by writing
 * records to XML, comparing the exact text, and reading text back. Round trips write the record a
 * second time and compare the two texts, so whatever the writer prints has to survive the reader.
 * Tables of malformed input fix what is rejected, what is printed and what state the reader is
 * left in. Response handlers are first told resultReceived, then fed a payload, then asked for
 * their result. The list receiver is driven item by item, and its callbacks are collected in a log
 * whose order is compared.
 */
#include "protocols/vn_recent_call_messages/recent_call_messages.h"

#include <gtest/gtest.h>

#include "protocols/vn_conference_messages/tests/list_test_helpers.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

using namespace VnManagementClientMessages;
using namespace TestHelpers;

namespace {

class RecentCallMessages : public MessageTest {};

// Only timeValue follows t. The calendar fields are the same for all values of t and are not
// derived from it, so don't expect the two to describe one moment.
ConferenceDateTime dateTime(int64_t t) {
    ConferenceDateTime d{};
    d.year = 2026;
    d.month = 12;
    d.day = 14;
    d.weekday = 1;
    d.secondsOfDay = 3600;
    d.offsetSeconds = -3600;
    d.timeValue = t;
    return d;
}

// Expected strings embed this text, so the tests here check where a date appears in a message but
// not its format: a change in writeConferenceDateTime alters both sides of the comparison alike.
std::string dateText(const ConferenceDateTime& d) {
    return written([&](TextWriter& w) { writeConferenceDateTime(w, d); });
}

// The texts contain &, <, > and quotes so that each escape shows in the output. Participant 1 gets
// neither a name nor everConnected; the zeroed record makes them print as name="" and
// everConnected="false".
RecentInvitation incoming() {
    RecentInvitation r{};
    setText(r.inviterUri, "sip:boss@x&y");
    r.inviterUriType = CONTACT_METHOD_SIP;
    setText(r.inviterName, "The \"Boss\"");
    setText(r.name, "Weekly <sync>");
    r.accepted = true;
    r.direction = RECENT_DIRECTION_INCOMING;
    r.inviteTime = dateTime(1000);
    r.acceptTime = dateTime(1010);
    r.leaveTime = dateTime(2000);
    r.instanceGuid = guidOf(kG1);
    r.configuredGuid = guidOf(kG2);
    setText(r.conferenceUri, "room&1@x");
    r.participantCount = 2;
    setText(r.participants[0].uri, "ann@x");
    r.participants[0].uriType = CONTACT_METHOD_XMPP;
    setText(r.participants[0].name, "Ann");
    r.participants[0].everConnected = true;
    setText(r.participants[1].uri, "+1 555");
    r.participants[1].uriType = CONTACT_METHOD_PHONE;
    // Independent of participantCount: the numParticipants attribute prints 3 while two
    // participant elements are written.
    r.numParticipants = 3;
    return r;
}

TEST_F(RecentCallMessages, RecentWritesExactTextAndReadsBack) {
    RecentInvitation r = incoming();
    std::string text = written([&](TextWriter& w) { writeRecent(w, r); });
    EXPECT_EQ(
        mcWithGuids(
            "<recent xmlns=\"{ns}\" accepted=\"true\" direction=\"incoming\" inviteTime=\"") +
            dateText(r.inviteTime) + "\" acceptTime=\"" + dateText(r.acceptTime) +
            "\" leaveTime=\"" + dateText(r.leaveTime) +
            mcWithGuids("\" numParticipants=\"3\" instanceGuid=\"{g1}\" configuredGuid=\"{g2}\" "
                        "conferenceUri=\"room&amp;1@x\" name=\"Weekly &lt;sync&gt;\">"
                        "<inviter uriType=\"sip\" uri=\"sip:boss@x&amp;y\" "
                        "name=\"The &quot;Boss&quot;\"/>"
                        "<participant uriType=\"xmpp\" uri=\"ann@x\" name=\"Ann\" "
                        "everConnected=\"true\"/>"
                        "<participant uriType=\"phone\" uri=\"+1 555\" name=\"\" "
                        "everConnected=\"false\"/></recent>"),
        text);
    RecentInvitationListEntryReader reader;
    EXPECT_EQ("", readInto(reader, text));
    RecentInvitation back{};
    ASSERT_TRUE(reader.getEntry(&back));
    // Comparing the rewritten text covers all printed fields at once. A field that the writer
    // leaves out would go unnoticed here.
    EXPECT_EQ(text, written([&](TextWriter& w) { writeRecent(w, back); }));

    // Outgoing: no inviter; not accepted: no acceptTime.
    r.direction = RECENT_DIRECTION_OUTGOING;
    // Flags and counts decide what is written, not leftover data: acceptTime still holds 1010, the
    // inviter texts are still set and the participant slots are still filled, yet none of them
    // appears in the outgoing text.
    r.accepted = false;
    r.participantCount = 0;
    vn_guid_set_null(&r.instanceGuid);
    vn_guid_set_null(&r.configuredGuid);
    r.conferenceUri[0] = '\0';
    std::string outgoing = written([&](TextWriter& w) { writeRecent(w, r); });
    EXPECT_EQ(
        mcWithGuids(
            "<recent xmlns=\"{ns}\" accepted=\"false\" direction=\"outgoing\" inviteTime=\"") +
            dateText(r.inviteTime) + "\" leaveTime=\"" + dateText(r.leaveTime) +
            "\" numParticipants=\"3\" name=\"Weekly &lt;sync&gt;\"></recent>",
        outgoing);
    // The same reader and record are used again on purpose of state: the inviter, participants and
    // GUIDs of the first entry must be gone, or they would show up in the rewritten text.
    readInto(reader, outgoing);
    ASSERT_TRUE(reader.getEntry(&back));
    EXPECT_EQ(outgoing, written([&](TextWriter& w) { writeRecent(w, back); }));
}

TEST_F(RecentCallMessages, RecentReaderRows) {
    std::string times =
        "inviteTime=\"" + dateText(dateTime(5)) + "\" leaveTime=\"" + dateText(dateTime(6)) + "\"";
    // The rows pin several rules. Values match by exact case; numParticipants takes plain digits
    // up to 4294967295, and one more is an overflow that fails the entry; missing times and
    // unknown attributes are accepted. Bad attribute values on recent itself fail silently,
    // whereas an unknown uriType in a child or a wrong root also prints a message. A malformed
    // configuredGuid fails the entry even when a well-formed p:configuredGuid follows.
    struct Row {
        std::string xml;
        bool ok;
        std::string printed;
    } rows[] = {
        {"<recent xmlns=\"{ns}\" direction=\"self\" " + times + "/>", true, ""},
        {"<recent xmlns=\"{ns}\" direction=\"Self\" " + times + "/>", false, ""},
        {"<recent xmlns=\"{ns}\" direction=\"self\" inviteTime=\"2026.1.1\"/>", false, ""},
        {"<recent xmlns=\"{ns}\" direction=\"self\" numParticipants=\"+3\"/>", false, ""},
        {"<recent xmlns=\"{ns}\" direction=\"self\" numParticipants=\"3 \"/>", false, ""},
        {"<recent xmlns=\"{ns}\" direction=\"self\" numParticipants=\"4294967296\"/>", false, ""},
        {"<recent xmlns=\"{ns}\" direction=\"self\" numParticipants=\"4294967295\" other=\"\"/>",
         true, ""},
        {"<recent xmlns=\"{ns}\" direction=\"self\" instanceGuid=\"{g1}zz\"/>", false, ""},
        {"<recent xmlns=\"{ns}\" xmlns:p=\"urn:p\" direction=\"self\" configuredGuid=\"x\" "
         "p:configuredGuid=\"{g1}\"/>",
         false, ""},
        {"<recent xmlns=\"{ns}\" direction=\"incoming\"><inviter uriType=\"fax\"/></recent>", false,
         "Unknown value 'fax' in recent inviter info for invitation type\n"},
        {"<recent xmlns=\"{ns}\" direction=\"incoming\"><participant uriType=\"SIP\"/></recent>",
         false, "Unknown value 'SIP' in recent participant info for invitation type\n"},
        {"<recent xmlns=\"urn:x\" direction=\"self\"/>", false,
         "Unexpected element recent when parsing recent\n"},
        {"<Recent xmlns=\"{ns}\" direction=\"self\"/>", false,
         "Unexpected element Recent when parsing recent\n"},
    };
    RecentInvitationListEntryReader reader;
    for (const Row& row : rows) {
        // A valid entry before each row: the row is judged by itself.
        readInto(reader, mcWithGuids("<recent xmlns=\"{ns}\" direction=\"outgoing\"/>"));
        EXPECT_EQ(row.printed, readInto(reader, mcWithGuids(row.xml))) << row.xml;
        RecentInvitation e{};
        EXPECT_EQ(row.ok, reader.getEntry(&e)) << row.xml;
        // ...and an invalid row leaves the reader ready for the next entry.
        readInto(reader, mcWithGuids("<recent xmlns=\"{ns}\" direction=\"outgoing\"/>"));
        EXPECT_TRUE(reader.getEntry(&e)) << row.xml;
    }
    // Eleven participants keep ten; texts at size - 1 and beyond.
    std::string many =
        mcWithGuids("<recent xmlns=\"{ns}\" direction=\"outgoing\" conferenceUri=\"" +
                    std::string(300, 'c') + "\">");
    // The URIs are "0" to "10", so finding "9" in the last slot shows that the first ten are kept
    // in order and the eleventh is dropped. Neither the surplus participant nor the 300-character
    // conferenceUri, cut to 199, makes the entry invalid.
    for (int i = 0; i < 11; ++i) {
        many += "<participant uriType=\"email\" uri=\"" + std::to_string(i) + "\"/>";
    }
    many += "</recent>";
    readInto(reader, many);
    RecentInvitation e{};
    ASSERT_TRUE(reader.getEntry(&e));
    EXPECT_EQ(10, e.participantCount);
    EXPECT_STREQ("9", e.participants[9].uri);
    EXPECT_EQ(std::string(199, 'c'), e.conferenceUri);
    // Cut by a disconnect: never taken for a whole entry.
    VnMessages::RecordedXml events;
    ASSERT_TRUE(
        events.parse(mcWithGuids("<recent xmlns=\"{ns}\" direction=\"outgoing\"><x/></recent>")));
    // The text is well formed and its direction valid, so the abort alone has to make getEntry
    // return false.
    events.replayAborted(reader, 2);
    EXPECT_FALSE(reader.getEntry(&e));
}

// Turns each callback into a letter, its text and a semicolon, so one string comparison checks
// both content and order. An item "a" with an entry named "one" gives "Ia;Eone;C;".
class RecentLog : public RecentCallsReceiver {
public:
    void itemReceived(const char* id, size_t length, const char*) override {
        // The id comes with a length, so it is copied into a string to gain a terminator. The
        // temporary lives until add returns, which is long enough because add copies the text.
        add("I", std::string(id, length).c_str());
    }
    void entryReceived(const RecentInvitation& r) override { add("E", r.name); }
    void itemComplete() override { add("C", ""); }
    void itemRemoved(const char* id, size_t length) override {
        add("R", std::string(id, length).c_str());
    }
    void listPurged() override { add("P", ""); }
    std::string log() const { return m_log; }

private:
    void add(const char* kind, const char* text) {
        size_t used = strlen(m_log);
        // The log holds 2047 characters and the terminator; text beyond that is silently dropped.
        // A test that logs more needs a larger m_log, or its last reports will be absent.
        snprintf(m_log + used, sizeof m_log - used, "%s%s;", kind, text);
    }
    char m_log[2048] = {};
};

TEST_F(RecentCallMessages, RecentCallsReceiverReportsInOrder) {
    RecentLog recent;
    XmppTesting::FakeStream stream;
    char node[300];
    VnMessages::nodeName(node, sizeof node, kRecentCallsNodePath);
    EXPECT_EQ(std::string(kBase) + "/management/recent_calls", node);
    // The node name is the base URI followed by the path constant. The history limit passed here
    // must reach the stream as the subscription's maximumItems, 20.
    ASSERT_TRUE(recent.subscribe(stream, node, "pubsub.x", kRecentCallsHistoryItems));
    EXPECT_EQ(20, stream.subscription(0).maximumItems);

    // A failed ASSERT_TRUE leaves only this lambda, not the test, which then goes on to the next
    // delivery. Output is captured because some items below are invalid; its text is not checked
    // here.
    auto deliver = [&](const std::string& id, const std::string& xml) {
        VnMessages::RecordedXml events;
        ASSERT_TRUE(events.parse(xml));
        testing::internal::CaptureStdout();
        recent.itemStart(nullptr, "p", 1, id.data(), id.size());
        events.replay(recent, true);
        testing::internal::GetCapturedStdout();
    };
    deliver("a", mcWithGuids("<recent xmlns=\"{ns}\" direction=\"self\" name=\"one\"/>"));
    // An invalid entry is skipped but its item still counts: the log shows "Ib;C;" with no E
    // between.
    deliver("b", mcWithGuids("<recent xmlns=\"{ns}\" direction=\"up\" name=\"bad\"/>"));
    deliver("c", "<conferenceList xmlns=\"urn:x\"/>");
    deliver("d", mcWithGuids("<recent xmlns=\"{ns}\" direction=\"self\" name=\"two\"/>"));
    EXPECT_TRUE(stream.deliverRetraction(stream.subscription(0), "a"));
    EXPECT_TRUE(stream.deliverPurge(stream.subscription(0)));
    EXPECT_EQ("Ia;Eone;C;Ib;C;Id;Etwo;C;Ra;P;", recent.log());
    // The stream is declared after the receiver and so is destroyed first; the subscription is
    // ended here while both still exist.
    recent.unsubscribe();
    EXPECT_EQ(0u, activeSubscriptions(stream));
}

// Adds the responseComplete callback to a handler, so a test can feed it by hand without sending a
// request.
template <class Handler>
class Requester : public Handler {
public:
    void responseComplete() override { ++completions; }
    int completions = 0;
};

TEST_F(RecentCallMessages, DisconnectInfoRequestAndAnswer) {
    std::string request =
        written([&](TextWriter& w) { writeDisconnectedCallInfo(w, guidOf(kG1)); });
    EXPECT_EQ(mcWithGuids("<disconnectedCallInfo xmlns=\"{ns}\" callGuid=\"{g1}\"/>"), request);
    DisconnectedCallInfoRequestReader reader;
    EXPECT_EQ("", readInto(reader, request));
    vn_guid g;
    ASSERT_TRUE(reader.getRequest(&g));
    EXPECT_EQ(kG1, guidOrNull(g));
    // The unknown attribute is reported, and the request is invalid because callGuid is absent.
    // The success just before must not carry over into getRequest.
    EXPECT_EQ(
        "Unknown attribute guid in disconnected call info request\n",
        readInto(reader, mcWithGuids("<disconnectedCallInfo xmlns=\"{ns}\" guid=\"{g1}\"/>")));
    EXPECT_FALSE(reader.getRequest(&g));
    EXPECT_EQ(
        "Unexpected element when parsing DisconnectedCallInfoRequest\n",
        readInto(reader, mcWithGuids("<disconnectedcallinfo xmlns=\"{ns}\" callGuid=\"{g1}\"/>")));
    EXPECT_FALSE(reader.getRequest(&g));
    std::string ns = kMc;
    // Names are passed with explicit lengths; 20 is the length of "disconnectedCallInfo".
    EXPECT_TRUE(
        isDisconnectedCallInfo(ns.data(), static_cast<int>(ns.size()), "disconnectedCallInfo", 20));

    // Runs through each code up to and including DISCONNECT_REASON_LAST. Two reasons with the same
    // name would fail, since reading that name can give back only one code. Starting got at 99
    // shows that getResult really sets it.
    for (uint32_t reason = 0; reason <= DISCONNECT_REASON_LAST; ++reason) {
        std::string answer =
            written([&](TextWriter& w) { writeDisconnectedCallInfoAnswer(w, reason); });
        EXPECT_EQ(mcWithGuids("<disconnectedCallInfo xmlns=\"{ns}\"><reason>") +
                      disconnectReasonName(reason) + "</reason></disconnectedCallInfo>",
                  answer);
        Requester<DisconnectCallInfoResponseHandler> handler;
        handler.resultReceived(0);
        readInto(handler, answer);
        uint32_t got = 99;
        EXPECT_EQ(0u, handler.getResult(&got));
        EXPECT_EQ(reason, got);
    }
    // An unrecognised reason is not an error: getResult still returns 0 and the reason falls back
    // to 0. Wrong case, a trailing space, overlong text and a foreign namespace all end there.
    // Only the joined "not found" gives 5.
    struct Row {
        std::string xml;
        uint32_t reason;
    } rows[] = {
        {"<disconnectedCallInfo xmlns=\"{ns}\"><reason>Busy</reason></disconnectedCallInfo>", 0},
        {"<disconnectedCallInfo xmlns=\"{ns}\"><reason>busy </reason></disconnectedCallInfo>", 0},
        // Split by a CDATA section: the pieces are joined before comparing.
        {"<disconnectedCallInfo xmlns=\"{ns}\"><reason>not <![CDATA[found]]></reason>"
         "</disconnectedCallInfo>",
         5},
        {"<disconnectedCallInfo xmlns=\"{ns}\"><reason>" + std::string(300, 'x') +
             "</reason></disconnectedCallInfo>",
         0},
        {"<disconnectedCallInfo xmlns=\"urn:x\"><reason>busy</reason></disconnectedCallInfo>", 0},
    };
    for (const Row& row : rows) {
        Requester<DisconnectCallInfoResponseHandler> handler;
        handler.resultReceived(0);
        readInto(handler, mcWithGuids(row.xml));
        uint32_t got = 99;
        EXPECT_EQ(0u, handler.getResult(&got)) << row.xml;
        EXPECT_EQ(row.reason, got) << row.xml;
    }
}

TEST_F(RecentCallMessages, ScheduleRequestsWriteExactText) {
    ConferenceSchedule s{};
    s.startTime = 1700000000;
    s.endTime = 1700003600;
    s.huddletGuid = guidOf(kG3);
    setText(s.name, "Plan <B>");
    setText(s.passcode, "12&34");
    EXPECT_EQ(mcWithGuids("<conferenceSchedule xmlns=\"{ns}\" startTime=\"1700000000\" "
                          "endTime=\"1700003600\" passcode=\"12&amp;34\"><huddlet>{g3}</huddlet>"
                          "<name>Plan &lt;B&gt;</name></conferenceSchedule>"),
              written([&](TextWriter& w) { writeConferenceSchedule(w, s); }));
    // A null GUID removes the whole huddlet element, not just its content; the name "Plan <B>"
    // cannot cause a false match.
    vn_guid_set_null(&s.huddletGuid);
    EXPECT_EQ(std::string::npos,
              written([&](TextWriter& w) { writeConferenceSchedule(w, s); }).find("huddlet"));
    EXPECT_EQ(mcWithGuids("<destroySchedule xmlns=\"{ns}\" guid=\"{g1}\"/>"),
              written([&](TextWriter& w) { writeDestroySchedule(w, guidOf(kG1)); }));
    EXPECT_EQ(mcWithGuids("<removeScheduledParticipant xmlns=\"{ns}\" guid=\"{g2}\"/>"),
              written([&](TextWriter& w) { writeRemoveScheduledParticipant(w, guidOf(kG2)); }));
    AddScheduledParticipant a{};
    a.scheduledGuid = guidOf(kG1);
    setText(a.uri, "a\"b@x");
    a.type = CONTACT_METHOD_EMAIL;
    EXPECT_EQ(mcWithGuids("<addScheduledParticipant xmlns=\"{ns}\" scheduledGuid=\"{g1}\" "
                          "uri=\"a&quot;b@x\" type=\"email\"/>"),
              written([&](TextWriter& w) { writeAddScheduledParticipant(w, a); }));
    // A type for which the writer has no name drops the type attribute and leaves the rest of the
    // request unchanged.
    a.type = 5;
    EXPECT_EQ(mcWithGuids("<addScheduledParticipant xmlns=\"{ns}\" scheduledGuid=\"{g1}\" "
                          "uri=\"a&quot;b@x\"/>"),
              written([&](TextWriter& w) { writeAddScheduledParticipant(w, a); }));

    // The longest texts still fit the request buffer with the longest base.
    ASSERT_TRUE(VnMessages::setBaseUri(std::string(VnMessages::kMaxBaseUriLength, 'u').c_str()));
    setText(s.name, std::string(255, 'n'));
    setText(s.passcode, std::string(15, 'p'));
    VnMessages::RequestBuffer<kScheduleRequestBufferSize> buffer;
    writeConferenceSchedule(buffer, s);
    EXPECT_EQ(VnMessages::VNMSG_OK, buffer.check("conferenceSchedule"));
    // Escaping can make a name too long: the send fails, never cut.
    setText(s.name, std::string(255, '<'));
    // Each < is written as the four characters &lt;, so this name alone takes 255 * 4 = 1020
    // characters. The overflow is remembered by the buffer and comes out in check, which must
    // therefore be consulted before sending.
    VnMessages::RequestBuffer<kScheduleRequestBufferSize> tooLong;
    writeConferenceSchedule(tooLong, s);
    testing::internal::CaptureStdout();
    EXPECT_EQ(VnMessages::VNMSG_E_TOO_LONG, tooLong.check("conferenceSchedule"));
    testing::internal::GetCapturedStdout();
}

TEST_F(RecentCallMessages, ScheduleAnswers) {
    // An answer without a usable guid gives code 2 and a null GUID. An unknown attribute is
    // printed but does no harm to the result. A malformed p:guid does spoil a good guid before it,
    // and is not reported as unknown.
    struct Row {
        std::string xml;
        uint32_t code;
        std::string guid;
        std::string printed;
    } rows[] = {
        {"<scheduling xmlns=\"{ns}\" guid=\"{g1}\"/>", 0, kG1, ""},
        {"<scheduling xmlns=\"{ns}\"/>", 2, "null", ""},
        {"<scheduling xmlns=\"{ns}\" guid=\"{g1}\" when=\"now\"/>", 0, kG1,
         "Unknown attribute when in conference schedule response\n"},
        {"<scheduling xmlns=\"{ns}\" xmlns:p=\"urn:p\" guid=\"{g1}\" p:guid=\"x\"/>", 2, "null",
         ""},
        {"<scheduling xmlns=\"urn:x\" guid=\"{g1}\"/>", 2, "null",
         "Unexpected element when parsing CreateScheduleResponse\n"},
    };
    for (const Row& row : rows) {
        Requester<CreateScheduleResponseHandler> handler;
        handler.resultReceived(0);
        EXPECT_EQ(row.printed, readInto(handler, mcWithGuids(row.xml))) << row.xml;
        // Left unset on purpose of the check below: getResult has to fill it on failure too, since
        // guidOrNull reads it in every row.
        vn_guid g;
        EXPECT_EQ(row.code, handler.getResult(&g)) << row.xml;
        EXPECT_EQ(row.guid, guidOrNull(g)) << row.xml;
    }
    Requester<AddScheduledParticipantResponseHandler> inviting;
    inviting.resultReceived(0);
    EXPECT_EQ("",
              readInto(inviting, mcWithGuids("<inviting xmlns=\"{ns}\" participantGuid=\"{g2}\" "
                                             "x=\"\"/>")));
    vn_guid g;
    EXPECT_EQ(0u, inviting.getResult(&g));
    EXPECT_EQ(kG2, guidOrNull(g));
    Requester<AddScheduledParticipantResponseHandler> bad;
    bad.resultReceived(0);
    readInto(bad, mcWithGuids("<inviting xmlns=\"{ns}\" participantGuid=\"x\"/>"));
    // Unlike the schedule answer, a malformed participantGuid leaves the code at 0, so callers
    // must look at the GUID as well. Here g still held the earlier participant's GUID, and "null"
    // shows it was overwritten.
    EXPECT_EQ(0u, bad.getResult(&g));
    EXPECT_EQ("null", guidOrNull(g));
    Requester<DestroyScheduledResponseHandler> destroy;
    // No resultReceived comes first: a timeout alone completes the request with its own error.
    destroy.timedOut(0);
    EXPECT_EQ(Xmpp::STANZA_ERROR_NO_RESPONSE, destroy.getError());
}

TEST_F(RecentCallMessages, RecentCallsReceiverSurvivesAnItemCutAtAnyPoint) {
    RecentLog recent;
    RecentInvitation r = incoming();
    std::string item = written([&](TextWriter& w) { writeRecent(w, r); });
    VnMessages::RecordedXml events;
    ASSERT_TRUE(events.parse(item));
    // The lambda counts whole reports, meaning an entry directly followed by its completion; an
    // entry without "C;" is not counted. The value returned must equal the number of parse events
    // in the item.
    EXPECT_EQ(events.eventCount(), survivesEveryCut(recent, item, [&] {
                  std::string log = recent.log();
                  size_t n = 0;
                  for (size_t at = log.find("EWeekly <sync>;C;"); at != std::string::npos;
                       at = log.find("EWeekly <sync>;C;", at + 1)) {
                      ++n;
                  }
                  return n;
              }));
}

// A plain counter has no limit like the fixed log of RecentLog, which suits a run with many
// deliveries.
struct CountingRecent : RecentCallsReceiver {
    void entryReceived(const RecentInvitation&) override { ++entries; }
    int entries = 0;
};

TEST_F(RecentCallMessages, RecentCallsReceiverSurvivesMutatedItems) {
    CountingRecent recent;
    RecentInvitation r = incoming();
    // The starting text has an inviter, participants, GUIDs, dates and escapes, so changes to it
    // can reach the handling of each of these.
    survivesMutations(recent, written([&](TextWriter& w) { writeRecent(w, r); }), 1);
}

}  // namespace

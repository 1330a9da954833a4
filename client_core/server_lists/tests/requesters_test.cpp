/*
 * Checks the functions that send management requests as XMPP IQ stanzas: the XML they write, the
 * line printed for the outcome and the report their handler gets. A shared table holds, for each
 * request, the sending call, its exact payload, an answer that succeeds and the expected reports,
 * and several tests run through it under different stream behaviour. The fake stream keeps a sent
 * request until the test delivers a result, an error or a time-out, addressed by order of sending.
 * The remaining tests cover long texts, unexpected answers and three notifications that go out
 * without a response handler.
 */
#include "client_core/server_lists/requesters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client_core/server_lists/tests/list_test_support.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace ClientCore {
namespace VnControl {
namespace {

namespace Mc = VnManagementClientMessages;
namespace Hm = VnHuddletMessages;
using ServerListsTest::guidOf;
using ServerListsTest::guidText;
using ServerListsTest::textOf;

const char kServer[] = "mgmt.example.test";

// Every result interface at once; records what it was told.
class Outcome : public CreateConferenceResponseHandler,
                public ParticipantInviteResponseHandler,
                public GuidResponseHandler,
                public SimpleResponseHandler,
                public CreateHuddletResponseHandler,
                public HuddletMemberAddResponseHandler,
                public ScheduleConferenceResponseHandler,
                public DisconnectInfoResponseHandler {
public:
    // One override serves all the base interfaces that declare the same signature, so a single
    // Outcome can be passed to any send function in the table. The text shows which overload was
    // called: with a GUID, with nothing or with a reason.
    void success(const vn_guid& guid) override { calls.push_back("success " + textOf(guid)); }
    void success() override { calls.push_back("success"); }
    // The reason is read through the pointer without a check, so the requester must pass a valid
    // one even when the answer names no reason; it then points to 0 and gives "success 0".
    void success(const uint32_t* reason) override {
        calls.push_back("success " + std::to_string(*reason));
    }
    void failure(uint32_t code) override { calls.push_back("failure " + std::to_string(code)); }
    std::vector<std::string> calls;
};

using Send = std::function<bool(Outcome*, Xmpp::CommonInterface*)>;

// One row of the table. The strings are compared exactly, so a change of attribute order, of a
// printed word or of the space before "/>" in a payload needs a change here too.
struct Request {
    const char* name;
    Send send;
    std::string payload;        // exactly what goes on the wire
    std::string answer;         // a result payload that succeeds
    std::string successReport;  // handler call for that answer
    std::string successLine;    // printed for it
    std::string failureLine;    // printed for any failure
};

const vn_guid g1 = guidOf(guidText(1));
const vn_guid g2 = guidOf(guidText(2));
const std::string G1 = guidText(1);
const std::string G2 = guidText(2);
// Differs from G1 and G2, so a requester that reported the GUID it sent instead of the one it
// received would fail the comparison.
const std::string R = guidText(0x77);  // the GUID an answer carries
const std::string kMcXmlns = "xmlns=\"urn:vn:service/management_client\"";
const std::string kHd = "xmlns=\"urn:vn:service/huddlet\"";
const std::string kCt = "xmlns=\"urn:vn:service/control\"";

// Builds an empty element with R as its one attribute. The attribute's name is a parameter because
// the answers differ in it: configuredGuid, instanceGuid, participantGuid, activeGuid or plain
// guid.
std::string answer(const std::string& element, const std::string& ns,
                   const std::string& attribute) {
    return "<" + element + " " + ns + " " + attribute + "=\"" + R + "\"/>";
}

// The table is built on the first call and lives until the program ends, so the returned reference
// and the rows in it stay valid across tests.
const std::vector<Request>& requests() {
    static const std::vector<Request> table = [] {
        std::vector<Request> t;
        // The lambdas that need a parameter structure capture it by value, since these locals are
        // gone once the table is built while the lambdas run much later.
        Mc::ConferenceParameters conference{};
        // The name holds characters that XML reserves, so the payload shows the escaping: &
        // becomes &amp; and the angle brackets become &lt; and &gt;.
        snprintf(conference.name, sizeof conference.name, "Plan & <review>");
        conference.uriRequired = true;
        // A GUID set here adds the nested huddlet element. The point-to-point flag was left false
        // by the zero initialisation and is written all the same.
        conference.huddletGuid = g2;
        t.push_back({"conferenceCreate",
                     [conference](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendConferenceCreate(conference, o, x, kServer);
                     },
                     "<conferenceCreate " + kMcXmlns +
                         "><conference name=\"Plan &amp; &lt;review&gt;\" uri-required=\"true\" "
                         "point-to-point=\"false\"><huddlet guid=\"" +
                         G2 + "\" /></conference></conferenceCreate>",
                     answer("creating", kMcXmlns, "configuredGuid"), "success " + R,
                     "Create conference succeeded with GUID " + R + "\n",
                     "Create conference failed\n"});
        // This answer carries no GUID, so an empty result payload is enough for success and the
        // handler's success() without arguments is called. The other rows with an empty answer
        // work the same way.
        t.push_back({"conferenceDestroy",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendConferenceDestroy(g1, o, x, kServer);
                     },
                     "<conferenceDestroy " + kMcXmlns + " configuredGuid=\"" + G1 + "\" />", "",
                     "success", "Destroy conference succeeded\n", "Destroy conference failed\n"});
        // The request names the conference by configuredGuid and the answer returns an
        // instanceGuid; deinstantiate below takes its GUID under that second name.
        t.push_back({"instantiate",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendInstantiate(g1, o, x, kServer);
                     },
                     "<instantiate " + kMcXmlns + " configuredGuid=\"" + G1 + "\" />",
                     answer("instantiating", kMcXmlns, "instanceGuid"), "success " + R,
                     "Instantiate conference succeeded with GUID " + R + "\n",
                     "Instantiate conference failed\n"});
        t.push_back({"deinstantiate",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendDeinstantiate(g1, o, x, kServer);
                     },
                     "<deinstantiate " + kMcXmlns + " instanceGuid=\"" + G1 + "\" />", "",
                     "success", "Deinstantiate conference succeeded\n",
                     "Deinstantiate conference failed\n"});
        // The address type is sent as a word, here "sip", next to the uri. The success line of
        // this request writes "guid" in lower case, unlike the other lines that print one.
        t.push_back({"addConferenceParticipant",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendAddConferenceParticipant(g1, ADDRESS_TYPE_SIP,
                                                             "sip:bob@example.test", o, x, kServer);
                     },
                     "<addConferenceParticipant " + kMcXmlns + " instanceGuid=\"" + G1 +
                         "\" uri=\"sip:bob@example.test\" type=\"sip\"/>",
                     answer("adding", kMcXmlns, "participantGuid"), "success " + R,
                     "Add participant succeeded with guid " + R + "\n",
                     "Add participant failed\n"});
        t.push_back(
            {"removeConferenceParticipant",
             [](Outcome* o, Xmpp::CommonInterface* x) {
                 return sendRemoveConferenceParticipant(g1, o, x, kServer);
             },
             "<removeConferenceParticipant " + kMcXmlns + " participationGuid=\"" + G1 + "\"/>", "",
             "success", "Remove participant succeeded\n", "Remove participant failed\n"});
        // The participant is passed by pointer because it is optional: with a GUID the request
        // carries setFocusParticipantGuid, with null, as in the next row, it carries
        // unsetFocus="true" instead.
        t.push_back({"resourceSetFocus on a participant",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendResourceSetFocus(g1, &g2, o, x, kServer);
                     },
                     "<resourceSetFocus " + kCt + " guid=\"" + G1 +
                         "\" setFocusParticipantGuid=\"" + G2 + "\" />",
                     "", "success", "Focus participant succeeded\n", "Focus participant failed\n"});
        t.push_back({"resourceSetFocus unset",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendResourceSetFocus(g1, nullptr, o, x, kServer);
                     },
                     "<resourceSetFocus " + kCt + " guid=\"" + G1 + "\" unsetFocus=\"true\" />", "",
                     "success", "Focus participant succeeded\n", "Focus participant failed\n"});
        // Audio and video, block and unblock share one pair of lines, so the printed text does not
        // tell which of them was asked for; the payload does.
        const std::string allOk = "Remote mute conference succeeded\n";
        const std::string allFail = "Remote mute conference failed\n";
        // The bool selects "mute" for true and "unmute" for false. The medium the function is not
        // about is sent as "nothing", so audio and video can be changed independently of each
        // other.
        t.push_back({"block all audio",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendBlockAllExceptSelfAudio(g1, true, o, x, kServer);
                     },
                     "<participantRxMediaBlockAllExceptSelf " + kMcXmlns + " conferenceGuid=\"" +
                         G1 + "\" audio=\"mute\" video=\"nothing\"/>",
                     "", "success", allOk, allFail});
        t.push_back({"unblock all video",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendBlockAllExceptSelfVideo(g1, false, o, x, kServer);
                     },
                     "<participantRxMediaBlockAllExceptSelf " + kMcXmlns + " conferenceGuid=\"" +
                         G1 + "\" audio=\"nothing\" video=\"unmute\"/>",
                     "", "success", allOk, allFail});
        const std::string otherOk = "Remote block/unblock participant succeeded\n";
        const std::string otherFail = "Remote block/unblock participant failed\n";
        // The arguments are the conference first and the participant second, while the payload
        // writes them the other way round. Using g1 and g2 makes a swap visible: g2 must end up in
        // participantGuid and g1 in conferenceGuid.
        t.push_back({"unblock another's audio",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendBlockOtherAudio(g1, g2, false, o, x, kServer);
                     },
                     "<participantRxMediaBlockOther " + kMcXmlns + " participantGuid=\"" + G2 +
                         "\" conferenceGuid=\"" + G1 + "\" audio=\"unmute\" video=\"nothing\"/>",
                     "", "success", otherOk, otherFail});
        t.push_back({"block another's video",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendBlockOtherVideo(g1, g2, true, o, x, kServer);
                     },
                     "<participantRxMediaBlockOther " + kMcXmlns + " participantGuid=\"" + G2 +
                         "\" conferenceGuid=\"" + G1 + "\" audio=\"nothing\" video=\"mute\"/>",
                     "", "success", otherOk, otherFail});
        const std::string selfOk = "Remote block/unblock self succeeded\n";
        const std::string selfFail = "Remote block/unblock self failed\n";
        // Takes no participant GUID, in contrast to the block-other requests: the conference is
        // the one GUID in the payload.
        t.push_back({"block own audio",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendBlockSelfAudio(g1, true, o, x, kServer);
                     },
                     "<participantRxMediaBlockSelf " + kMcXmlns + " conferenceGuid=\"" + G1 +
                         "\" audio=\"mute\" video=\"nothing\"/>",
                     "", "success", selfOk, selfFail});
        t.push_back({"unblock own video",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendBlockSelfVideo(g1, false, o, x, kServer);
                     },
                     "<participantRxMediaBlockSelf " + kMcXmlns + " conferenceGuid=\"" + G1 +
                         "\" audio=\"nothing\" video=\"unmute\"/>",
                     "", "success", selfOk, selfFail});
        // Activation is asked for by configuredGuid and answered with an activeGuid, which is the
        // attribute that deactivate sends in the next row.
        t.push_back({"activate",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendActivateResource(g1, o, x, kServer);
                     },
                     "<activate " + kMcXmlns + " configuredGuid=\"" + G1 + "\" />",
                     answer("activating", kMcXmlns, "activeGuid"), "success " + R,
                     "Activate resource succeeded with GUID " + R + "\n",
                     "Activate resource failed\n"});
        t.push_back({"deactivate",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendDeactivateResource(g1, o, x, kServer);
                     },
                     "<deactivate " + kMcXmlns + " activeGuid=\"" + G1 + "\" />", "", "success",
                     "Deactivate resource succeeded\n", "Deactivate resource failed\n"});
        Hm::HuddletCreate create{};
        snprintf(create.name, sizeof create.name, "Team");
        // The presence flag, not the text, decides whether the attribute is written: set with an
        // empty URI it gives uri="". The passcode has no flag set here and is absent from the
        // payload.
        create.uriPresent = true;  // with an empty URI
        create.assignDialIn = true;
        t.push_back(
            {"huddletCreate",
             [create](Outcome* o, Xmpp::CommonInterface* x) {
                 return sendHuddletCreate(create, o, x, kServer);
             },
             "<huddletCreate " + kHd +
                 "><huddlet name=\"Team\" uri=\"\" assignDialIn=\"true\" /></huddletCreate>",
             answer("creating", kHd, "guid"), "success " + R,
             "Create huddlet succeeded with GUID " + R + "\n", "Create huddlet failed\n"});
        t.push_back({"huddletDestroy",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendHuddletDestroy(g1, o, x, kServer);
                     },
                     "<huddletDestroy " + kHd + " guid=\"" + G1 + "\" />", "", "success",
                     "Destroy huddlet succeeded\n", "Destroy huddlet failed\n"});
        Hm::HuddletEdit edit{};
        edit.guid = g1;
        // Again the flag makes the empty text count. The name is left empty and does not appear in
        // the payload, so an edit carries the fields that are to change.
        edit.passcodePresent = true;  // an empty passcode removes it
        t.push_back(
            {"huddletEdit",
             [edit](Outcome* o, Xmpp::CommonInterface* x) {
                 return sendHuddletEdit(edit, o, x, kServer);
             },
             "<huddletEdit " + kHd + "><huddlet guid=\"" + G1 + "\" passcode=\"\" /></huddletEdit>",
             "", "success", "Edit huddlet succeeded\n", "Edit huddlet failed\n"});
        // The answer is empty and the report has no GUID, although adding a conference participant
        // returns one: a member is identified by huddlet GUID and JID, as the remove request below
        // shows.
        t.push_back(
            {"addMember",
             [](Outcome* o, Xmpp::CommonInterface* x) {
                 return sendAddHuddletMember(g1, "carol@example.test", o, x, kServer);
             },
             "<addMember " + kHd + " huddletGuid=\"" + G1 + "\" jid=\"carol@example.test\"/>", "",
             "success", "Add huddlet member succeeded\n", "Add huddlet member failed\n"});
        t.push_back(
            {"removeMember",
             [](Outcome* o, Xmpp::CommonInterface* x) {
                 return sendRemoveHuddletMember(g1, "carol@example.test", o, x, kServer);
             },
             "<removeMember " + kHd + " huddletGuid=\"" + G1 + "\" jid=\"carol@example.test\"/>",
             "", "success", "Remove huddlet member succeeded\n", "Remove huddlet member failed\n"});
        // The one request in the table that prints nothing for success or failure, hence the two
        // empty lines. Its answer carries a word instead of a GUID; "busy" is reported as the
        // number 3.
        t.push_back(
            {"disconnectedCallInfo",
             [](Outcome* o, Xmpp::CommonInterface* x) {
                 return requestDisconnectInfo(g1, o, x, kServer);
             },
             "<disconnectedCallInfo " + kMcXmlns + " callGuid=\"" + G1 + "\"/>",
             "<disconnectedCallInfo " + kMcXmlns + "><reason>busy</reason></disconnectedCallInfo>",
             "success 3", "", ""});
        // The times are written as plain decimal seconds, here 3600 apart. The passcode travels as
        // an attribute but the name as a child element.
        Mc::ConferenceSchedule schedule{};
        schedule.startTime = 1700000000;
        schedule.endTime = 1700003600;
        snprintf(schedule.name, sizeof schedule.name, "Review");
        snprintf(schedule.passcode, sizeof schedule.passcode, "1234");
        t.push_back({"conferenceSchedule",
                     [schedule](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendConferenceSchedule(schedule, o, x, kServer);
                     },
                     "<conferenceSchedule " + kMcXmlns +
                         " startTime=\"1700000000\" endTime=\"1700003600\" "
                         "passcode=\"1234\"><name>Review</name></conferenceSchedule>",
                     answer("scheduling", kMcXmlns, "guid"), "success " + R,
                     "Schedule conference succeeded with GUID " + R + "\n",
                     "Schedule conference failed\n"});
        t.push_back({"destroySchedule",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendDestroySchedule(g1, o, x, kServer);
                     },
                     "<destroySchedule " + kMcXmlns + " guid=\"" + G1 + "\"/>", "", "success",
                     "Destroy scheduled conference succeeded\n",
                     "Destroy scheduled conference failed\n"});
        // The same address-type words apply as for a running conference, but the GUID goes out as
        // scheduledGuid and the printed lines say "Invite" instead of "Add".
        t.push_back({"addScheduledParticipant",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendAddScheduledParticipant(g1, ADDRESS_TYPE_EMAIL,
                                                            "dave@example.test", o, x, kServer);
                     },
                     "<addScheduledParticipant " + kMcXmlns + " scheduledGuid=\"" + G1 +
                         "\" uri=\"dave@example.test\" type=\"email\"/>",
                     answer("inviting", kMcXmlns, "participantGuid"), "success " + R,
                     "Invite participant succeeded with GUID " + R + "\n",
                     "Invite participant failed\n"});
        // Prints the same lines as removeConferenceParticipant, so the two can be told apart by
        // their payloads but not by their output.
        t.push_back({"removeScheduledParticipant",
                     [](Outcome* o, Xmpp::CommonInterface* x) {
                         return sendRemoveScheduledParticipant(g1, o, x, kServer);
                     },
                     "<removeScheduledParticipant " + kMcXmlns + " guid=\"" + G1 + "\"/>", "",
                     "success", "Remove participant succeeded\n", "Remove participant failed\n"});
        return t;
    }();
    return table;
}

// Sends the request on a fresh stream and checks what went out.
class Sent {
public:
    // Sends in the constructor, so a test checks ok before it looks at the stream. Without a
    // handler the request is given a null pointer, which the send functions must accept.
    explicit Sent(const Request& r, bool withHandler = true) {
        ok = r.send(withHandler ? &outcome : nullptr, &stream);
    }
    // Stream and outcome live as long as this object, so the pointers given to the request stay
    // valid while the test delivers its answer.
    bool ok = false;
    XmppTesting::FakeStream stream;
    Outcome outcome;
};

// Returns what the action prints to stdout. GoogleTest allows one capture at a time, so calls to
// this must not be nested; an EXPECT inside the action still counts for the running test.
std::string captured(const std::function<void()>& action) {
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

TEST(RequestersTest, EachSendFunctionWritesItsPayloadAsASet) {
    for (const Request& r : requests()) {
        SCOPED_TRACE(r.name);
        Sent s(r);
        ASSERT_TRUE(s.ok);
        std::vector<XmppTesting::SentIq> sent = s.stream.sent();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(kServer, sent[0].to);
        EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_SET), sent[0].type);
        // The id is checked for its length alone, since its characters are not fixed by the test.
        EXPECT_EQ(16u, sent[0].id.size());
        EXPECT_EQ(r.payload, sent[0].payload);
        EXPECT_NE(nullptr, sent[0].handler);
        captured([&] { EXPECT_TRUE(s.stream.deliverResult(0, r.answer)); });  // nothing leaks
    }
}

// Each outcome reaches the handler once, with its line.
TEST(RequestersTest, EachOutcomeIsReportedOnceWithItsLine) {
    // One way for a request to end. The deliver function gets the row as well, because the
    // successful result needs the answer that fits the request.
    struct Answer {
        const char* what;
        std::function<void(XmppTesting::FakeStream&, const Request&)> deliver;
        std::string report;  // empty: the request's success report
        bool throughStream;  // the fake stream knows the request was answered
    };
    // The failure codes are the same for all requests in the table: 6 for the forbidden error, 1
    // for a time-out and 2 for an answer whose reading breaks off.
    const std::vector<Answer> answers = {
        {"result",
         [](XmppTesting::FakeStream& s, const Request& r) { s.deliverResult(0, r.answer); }, "",
         true},
        {"error answer",
         [](XmppTesting::FakeStream& s, const Request&) {
             s.deliverError(0, Xmpp::STANZA_ERROR_FORBIDDEN);
         },
         "failure 6", true},
        {"time-out", [](XmppTesting::FakeStream& s, const Request&) { s.deliverTimeout(0); },
         "failure 1", true},
        {"stream dropped while reading",
         [](XmppTesting::FakeStream& s, const Request&) {
             // Talks to the handler directly, as if the stream broke off after the result had
             // begun. The fake stream still counts the request as open, so the late-answer check
             // below has to be skipped for this case.
             Xmpp::IqResponseHandler* h = s.sent()[0].handler;
             h->resultReceived(0);
             h->parseAborted();
         },
         "failure 2", false},
    };
    for (const Request& r : requests()) {
        for (const Answer& a : answers) {
            SCOPED_TRACE(std::string(r.name) + ", " + a.what);
            // A fresh stream and outcome for each pair of request and answer, so index 0 is the
            // request under test and no report carries over.
            Sent s(r);
            ASSERT_TRUE(s.ok);
            std::string out = captured([&] { a.deliver(s.stream, r); });
            // An empty report marks the successful answer, whose expected report and line differ
            // by request and come from the table row.
            const bool success = a.report.empty();
            EXPECT_EQ(std::vector<std::string>{success ? r.successReport : a.report},
                      s.outcome.calls);
            EXPECT_EQ(success ? r.successLine : r.failureLine, out);
            // A late answer (after a time-out, say) finds nothing to report to.
            if (a.throughStream) {
                // The first answer used up the request, so the stream finds no handler and returns
                // false.
                EXPECT_FALSE(s.stream.deliverResult(0, r.answer));
            }
            // Counted again after the late answer, which must not have added a second report.
            EXPECT_EQ(1u, s.outcome.calls.size());
        }
    }
}

TEST(RequestersTest, WithoutAHandlerOnlyTheLineIsPrinted) {
    for (const Request& r : requests()) {
        SCOPED_TRACE(r.name);
        // Passes a null handler: the requester must skip the report but still read the answer,
        // since the success line may contain its GUID.
        Sent s(r, false);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(r.successLine, captured([&] { s.stream.deliverResult(0, r.answer); }));
        // The first request has already been answered, so the failure needs a second one on its
        // own stream.
        Sent f(r, false);
        EXPECT_EQ(r.failureLine, captured([&] { f.stream.deliverTimeout(0); }));
    }
}

TEST(RequestersTest, ARefusedRequestReportsNothing) {
    for (const Request& r : requests()) {
        SCOPED_TRACE(r.name);
        XmppTesting::FakeStream stream;
        stream.setAcceptSends(false);
        Outcome outcome;
        // When the stream refuses the send, the false return is the caller's one sign of it: no
        // line is printed and the handler is not called, so the caller must check the result.
        std::string out = captured([&] { EXPECT_FALSE(r.send(&outcome, &stream)); });
        EXPECT_TRUE(out.empty());
        EXPECT_TRUE(outcome.calls.empty());
        EXPECT_TRUE(stream.sent().empty());
        // No stream or no address: refused the same way.
        EXPECT_FALSE(r.send(&outcome, nullptr));
        EXPECT_TRUE(outcome.calls.empty());
    }
}

TEST(RequestersTest, LongTextsAreCutOrRefusedNeverSentCut) {
    XmppTesting::FakeStream stream;
    Outcome outcome;
    // Longer than the 255 characters that are kept of an address or a JID.
    const std::string long300(300, 'a');
    ASSERT_TRUE(sendAddConferenceParticipant(g1, ADDRESS_TYPE_XMPP, long300.c_str(), &outcome,
                                             &stream, kServer));
    ASSERT_TRUE(sendAddHuddletMember(g1, long300.c_str(), &outcome, &stream, kServer));
    ASSERT_TRUE(sendAddScheduledParticipant(g1, ADDRESS_TYPE_PHONE, long300.c_str(), &outcome,
                                            &stream, kServer));
    std::vector<XmppTesting::SentIq> sent = stream.sent();
    ASSERT_EQ(3u, sent.size());
    for (const XmppTesting::SentIq& iq : sent) {
        // The quotes on both sides pin the length: 256 letters would not match, and neither would
        // 254. So the 300 letters were cut to 255 before they were written.
        EXPECT_NE(std::string::npos, iq.payload.find("\"" + std::string(255, 'a') + "\""))
            << iq.payload;
    }
    // Answers the three requests so that they finish, then clears their reports, leaving the list
    // empty for the refusals below.
    for (size_t i = 0; i < sent.size(); ++i) stream.deliverResult(i);
    outcome.calls.clear();
    // 255 characters that each escape to five do not fit 512 bytes: refused.
    const std::string escapes(255, '&');
    std::string out = captured([&] {
        EXPECT_FALSE(sendAddConferenceParticipant(g1, ADDRESS_TYPE_XMPP, escapes.c_str(), &outcome,
                                                  &stream, kServer));
        EXPECT_FALSE(sendRemoveHuddletMember(g1, escapes.c_str(), &outcome, &stream, kServer));
    });
    // Still the three requests from before: a payload that does not fit is dropped whole, not sent
    // in part.
    EXPECT_EQ(3u, stream.sent().size());
    EXPECT_TRUE(outcome.calls.empty());
    // One line for each of the two refused payloads. This differs from a send refused by the
    // stream, which prints nothing.
    EXPECT_EQ(2, std::count(out.begin(), out.end(), '\n')) << out;
}

// Fixes how lenient each request is. Creating and scheduling demand a readable GUID in the
// expected element; inviting and activating accept an empty answer and report the nil GUID; the
// disconnect request reports success in all three of its cases, with reason 0 where none is
// recognised.
TEST(RequestersTest, AnswersThatAreNotTheExpectedElement) {
    struct Case {
        const char* what;
        std::function<bool(Outcome*, Xmpp::CommonInterface*)> send;
        std::string answer;
        std::string report;
        std::string line;
    };
    const std::string nil = "00000000-0000-0000-0000-000000000000";
    const std::vector<Case> cases = {
        {"a create answer whose guid does not parse",
         [](Outcome* o, Xmpp::CommonInterface* x) {
             // A zeroed structure is enough, since this case is about the answer. An unreadable
             // GUID gives failure 2, the same code as an answer that breaks off.
             Hm::HuddletCreate c{};
             return sendHuddletCreate(c, o, x, kServer);
         },
         "<creating " + kHd + " guid=\"nonsense\"/>", "failure 2", "Create huddlet failed\n"},
        {"an empty invite answer is a success with the nil GUID",
         [](Outcome* o, Xmpp::CommonInterface* x) {
             return sendAddConferenceParticipant(g1, 0, "a", o, x, kServer);
         },
         "", "success " + nil, "Add participant succeeded with guid " + nil + "\n"},
        {"an empty activate answer is a success with the nil GUID",
         [](Outcome* o, Xmpp::CommonInterface* x) {
             return sendActivateResource(g1, o, x, kServer);
         },
         "", "success " + nil, "Activate resource succeeded with GUID " + nil + "\n"},
        {"a schedule answer of another element",
         [](Outcome* o, Xmpp::CommonInterface* x) {
             // The answer has the right namespace and a valid GUID but is named creating where
             // scheduling is expected, so the element's name alone makes it fail.
             Mc::ConferenceSchedule c{};
             return sendConferenceSchedule(c, o, x, kServer);
         },
         "<creating " + kMcXmlns + " guid=\"" + R + "\"/>", "failure 2",
         "Schedule conference failed\n"},
        {"a reason that differs by case is none",
         [](Outcome* o, Xmpp::CommonInterface* x) {
             // The reason words are matched with their case: "busy" gives 3 in the table above,
             // "Busy" gives 0.
             return requestDisconnectInfo(g1, o, x, kServer);
         },
         "<disconnectedCallInfo " + kMcXmlns + "><reason>Busy</reason></disconnectedCallInfo>",
         "success 0", ""},
        {"a reason longer than 127 characters is none",
         [](Outcome* o, Xmpp::CommonInterface* x) {
             // The text is "busy" and 200 spaces, 204 characters in all. Being over the limit, it
             // counts as no reason; it is not cut down to a text that might match.
             return requestDisconnectInfo(g1, o, x, kServer);
         },
         "<disconnectedCallInfo " + kMcXmlns + "><reason>busy" + std::string(200, ' ') +
             "</reason></disconnectedCallInfo>",
         "success 0", ""},
        {"a disconnect answer without a reason",
         [](Outcome* o, Xmpp::CommonInterface* x) {
             return requestDisconnectInfo(g1, o, x, kServer);
         },
         "", "success 0", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XmppTesting::FakeStream stream;
        Outcome outcome;
        ASSERT_TRUE(c.send(&outcome, &stream));
        std::string out = captured([&] { stream.deliverResult(0, c.answer); });
        // Comparing with a one-element list also proves that the handler was called exactly once.
        EXPECT_EQ(std::vector<std::string>{c.report}, outcome.calls);
        // Looks for the line within the output, so other printed text is allowed. The disconnect
        // cases have an empty line, which is found in any output, so for them the report is what
        // counts.
        EXPECT_NE(std::string::npos, out.find(c.line)) << out;
    }
}

// These three take no result handler and pass none to the stream. The return value therefore tells
// whether the stanza was handed over, not whether the other side accepted it.
TEST(RequestersTest, CallControlNotificationsGoWithoutARequester) {
    using Notify = bool (*)(const vn_guid&, Xmpp::CommonInterface*, const char*);
    // The three functions share one signature, so a table of function pointers covers them; the
    // string is the element name each must write.
    const std::vector<std::pair<Notify, std::string>> cases = {
        {&sendResourceCancel, "resourceCancel"},
        {&sendResourceRinging, "resourceRinging"},
        {&sendResourceIgnore, "resourceIgnore"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.second);
        XmppTesting::FakeStream stream;
        ASSERT_TRUE(c.first(g1, &stream, "control.example.test"));
        std::vector<XmppTesting::SentIq> sent = stream.sent();
        ASSERT_EQ(1u, sent.size());
        // A different address from kServer, which shows that the stanza goes to the address passed
        // in.
        EXPECT_EQ("control.example.test", sent[0].to);
        EXPECT_EQ(static_cast<uint32_t>(Xmpp::IQ_SET), sent[0].type);
        EXPECT_EQ("<" + c.second + " " + kCt + " guid=\"" + G1 + "\" />", sent[0].payload);
        EXPECT_EQ(nullptr, sent[0].handler);
        // With sending refused, the same call must return false, which is all the caller learns.
        stream.setAcceptSends(false);
        EXPECT_FALSE(c.first(g1, &stream, "control.example.test"));
    }
}

}  // namespace
}  // namespace VnControl
}  // namespace ClientCore

// The join request on the wire and the call services against a fake stream,
// with the call models on top.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/calls_session/call_session.h"
#include "client_core/calls_session/conference_join.h"
#include "client_core/models/contact.h"
#include "client_core/models/tests/models_test_support.h"
#include "client_core/session_api/roster_list_interface.h"
#include "protocols/vn_conference_messages/conference_list_messages.h"
#include "protocols/vn_conference_messages/participant_messages.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace ClientCore {
namespace VnControl {
namespace {

using Models::Testing::numberedGuid;
using Models::Testing::PoppingCall;
using Models::Testing::StringWriter;

// Gives a GUID the text form that the tests look for in payloads and put into the answers they
// make up.
std::string guidText(const vn_guid& guid) {
    StringWriter writer;
    writer.printf("%G", &guid);
    return writer.text;
}

// Writes each callback down as one string in order of arrival, so comparing the vector checks
// kind, value and number of outcomes at once.
class RecordingJoin : public Models::JoinConferenceResponseHandler {
public:
    void joinSucceeded(const vn_guid& participantGuid) override {
        outcomes.push_back("ok " + guidText(participantGuid));
    }
    void joinFailed(uint32_t code) override {
        outcomes.push_back("failed " + std::to_string(code));
    }
    std::vector<std::string> outcomes;
};

constexpr const char* kBridge = "bridge.example.test";

// The URI comes with its own length, which is used here instead of relying on a terminator.
std::string managementNs() {
    const VnMessages::NamespaceUri uri = VnMessages::managementClientNamespace();
    return std::string(uri.text, static_cast<size_t>(uri.length));
}

// Sends three joins over one stream and checks that a null address or passcode leaves its
// attribute out altogether.
TEST(ConferenceJoin, RequestsCarryOnlyWhatIsGiven) {
    XmppTesting::FakeStream stream;
    RecordingJoin join;
    const std::string conference = guidText(numberedGuid(0x11));
    const std::string ns = managementNs();
    struct Case {
        const char* name;
        bool byNumber;
        const char* address;
        const char* passcode;
        // Expected text after the GUID, in wire order: the passcode comes before the uri or
        // numericId, and XML special characters are escaped, so the quote in 12"34 becomes &quot;.
        std::string attributes;
    } cases[] = {
        {"nothing but the GUID", false, nullptr, nullptr, ""},
        {"uri and passcode", false, "room&1@example.test", "12\"34",
         " passcode=\"12&quot;34\" uri=\"room&amp;1@example.test\""},
        {"numeric id", true, "4455", "9", " passcode=\"9\" numericId=\"4455\""},
    };
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool sent = c.byNumber
                              ? sendCallConferenceByNumericId(numberedGuid(0x11), c.address,
                                                              c.passcode, &join, &stream, kBridge)
                              : sendCallConferenceByUri(numberedGuid(0x11), c.address, c.passcode,
                                                        &join, &stream, kBridge);
        ASSERT_TRUE(sent);
        std::vector<XmppTesting::SentIq> iqs = stream.sent();
        // The stream keeps earlier requests, so the case at position index must bring the total to
        // index + 1 and its own request is the last one.
        ASSERT_EQ(iqs.size(), index + 1);
        EXPECT_EQ(iqs[index].to, kBridge);
        EXPECT_EQ(iqs[index].type, ::Xmpp::IQ_GET);
        const std::string& payload = iqs[index].payload;
        EXPECT_NE(payload.find("<callConference"), std::string::npos) << payload;
        // The searched text runs from the GUID to the closing "/>" without a gap, so an unexpected
        // attribute in between makes the search fail. For the first case it is the GUID attribute
        // followed directly by "/>".
        EXPECT_NE(payload.find("configuredGuid=\"" + conference + "\"" + c.attributes + "/>"),
                  std::string::npos)
            << payload;
        ++index;
    }
    // Ends the waiting requests while join still exists; three requests must give three outcomes.
    for (size_t i = 0; i < index; ++i) ASSERT_TRUE(stream.deliverTimeout(i));
    EXPECT_EQ(join.outcomes.size(), index);
}

TEST(ConferenceJoin, TextsTooLongAreRefusedNotCut) {
    XmppTesting::FakeStream stream;
    RecordingJoin join;
    // The limit itself is allowed: kJoinTextMax characters go through and one more is refused, for
    // the address as well as for the passcode.
    const std::string fits(Models::kJoinTextMax, 'a');
    const std::string tooLong(Models::kJoinTextMax + 1, 'a');
    EXPECT_FALSE(sendCallConferenceByUri(numberedGuid(1), tooLong.c_str(), nullptr, &join, &stream,
                                         kBridge));
    EXPECT_FALSE(sendCallConferenceByNumericId(numberedGuid(1), "1", tooLong.c_str(), &join,
                                               &stream, kBridge));
    // A null server is refused just like a text that is too long.
    EXPECT_FALSE(sendCallConferenceByUri(numberedGuid(1), "x", nullptr, &join, &stream, nullptr));
    EXPECT_TRUE(stream.sent().empty());
    EXPECT_TRUE(
        sendCallConferenceByUri(numberedGuid(1), fits.c_str(), nullptr, &join, &stream, kBridge));
    // Each text fits, the request as a whole does not: refused, not cut.
    EXPECT_FALSE(sendCallConferenceByUri(numberedGuid(1), fits.c_str(), fits.c_str(), &join,
                                         &stream, kBridge));
    // Of the five attempts so far only the one with the single fitting text was sent.
    EXPECT_EQ(stream.sent().size(), 1u);
    // Now the stream itself turns the request down, and the sender must pass that on as false
    // without calling the handler.
    stream.setAcceptSends(false);
    EXPECT_FALSE(sendCallConferenceByUri(numberedGuid(1), "x", nullptr, &join, &stream, kBridge));
    EXPECT_TRUE(join.outcomes.empty()) << "nothing is reported for a request that did not go";
    // Index 0 is the one request that went. Its time-out comes after the check for empty outcomes,
    // because a time-out is itself reported to join.
    ASSERT_TRUE(stream.deliverTimeout(0));
}

// Four equal requests end in four ways: a result with a GUID, an error, a time-out and a result
// without payload. The error's code 13 is passed on, a time-out is reported as code 1, and the
// bare result still counts as success, with a value-initialised GUID.
TEST(ConferenceJoin, EachAnswerIsReportedOnce) {
    XmppTesting::FakeStream stream;
    RecordingJoin join;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(
            sendCallConferenceByUri(numberedGuid(1), "u", nullptr, &join, &stream, kBridge));
    }
    const std::string ns = managementNs();
    ASSERT_TRUE(stream.deliverResult(0, "<calling xmlns=\"" + ns + "\" participantGuid=\"" +
                                            guidText(numberedGuid(0x77)) + "\"/>"));
    ASSERT_TRUE(stream.deliverError(1, 13));
    ASSERT_TRUE(stream.deliverTimeout(2));
    ASSERT_TRUE(stream.deliverResult(3));
    EXPECT_EQ(join.outcomes,
              (std::vector<std::string>{"ok " + guidText(numberedGuid(0x77)), "failed 13",
                                        "failed 1", "ok " + guidText(vn_guid{})}));
}

// A call joined through the session: wrong passcode, then the right one.
class CallSessionTest : public Models::Testing::ModelsTest {
protected:
    // The order matters: the stream has to be in parameters before make() builds the user from
    // them, and the session needs that user. The final processAll runs what is already queued, so
    // a test starts with nothing left over from the setup.
    void SetUp() override {
        ModelsTest::SetUp();
        Models::registerCallFactory([](Models::UserModels* u, const Models::CallCreation& c) {
            return static_cast<Models::Call*>(new PoppingCall(u, c));
        });
        parameters.xmppClient = &stream;
        ASSERT_NE(make(), nullptr);
        user->setManagementServer(kBridge);
        session = std::make_unique<CallSession>(user, &stream);
        hub().processAll();
    }
    void TearDown() override {
        // The session was built on user, so it goes before the base class tears its models down.
        session.reset();
        ModelsTest::TearDown();
    }
    // Declared before session, so the stream is destroyed after the session that points to it.
    XmppTesting::FakeStream stream;
    std::unique_ptr<CallSession> session;
};

TEST_F(CallSessionTest, AWrongPasscodeKeepsTheCallForARetry) {
    Models::Call* call = Models::joinConferenceByUri(user, numberedGuid(0x21), "room@x", "0000");
    ASSERT_NE(call, nullptr);
    // The request is out as soon as the join returns, without a processAll in between.
    ASSERT_EQ(stream.sent().size(), 1u);
    EXPECT_NE(stream.sent()[0].payload.find("passcode=\"0000\""), std::string::npos);
    // This error code is the one that asks for another passcode: the call stays in the creating
    // state and is not signalled for destruction, so the same object can try again.
    ASSERT_TRUE(stream.deliverError(0, Models::kJoinAuthenticationFailure));
    hub().processAll();
    EXPECT_EQ(call->getState(), Models::CALL_STATE_CREATING);
    EXPECT_FALSE(call->isDestroySignalled());
    // The retry is a second request with index 1, and that is the one the result below answers.
    ASSERT_TRUE(call->joinConference("1234"));
    ASSERT_EQ(stream.sent().size(), 2u);
    EXPECT_NE(stream.sent()[1].payload.find("passcode=\"1234\""), std::string::npos);
    const std::string ns = managementNs();
    ASSERT_TRUE(stream.deliverResult(1, "<calling xmlns=\"" + ns + "\" participantGuid=\"" +
                                            guidText(numberedGuid(0x22)) + "\"/>"));
    hub().processAll();
    vn_guid active{};
    // The call takes its active GUID from participantGuid in the answer, 0x22, not from the
    // conference GUID 0x21 it was joined with.
    ASSERT_TRUE(call->getActiveGuid(&active));
    EXPECT_EQ(active, numberedGuid(0x22));
    // No control server has been set yet, so the cancel goes to the management server given in
    // SetUp.
    call->leave();
    ASSERT_EQ(stream.sent().size(), 3u);
    EXPECT_NE(stream.sent()[2].payload.find("resourceCancel"), std::string::npos)
        << stream.sent()[2].payload;
    EXPECT_EQ(stream.sent()[2].to, kBridge);
    // From here on the call's requests go to the control server: the third request went to
    // kBridge, the fourth must go to the new address.
    session->setControlServer("control.example.test");
    call->ignore();
    ASSERT_EQ(stream.sent().size(), 4u);
    EXPECT_EQ(stream.sent()[3].to, "control.example.test");
    // The conference goes on the device list and leaves it again.
    Models::DeviceParticipationData participation;
    // Only the active GUID is filled in; it is what ties the entry to the joined call.
    participation.activeGuid = numberedGuid(0x22);
    Models::deviceParticipationAdded(user, participation);
    hub().processAll();
    EXPECT_EQ(call->getState(), Models::CALL_STATE_INVITED);
    // Taking the entry away again must leave no error in the hub, which the last line checks after
    // the queue has run.
    Models::deviceParticipationRemoved(user, numberedGuid(0x22));
    hub().processAll();
    EXPECT_TRUE(hub().takeErrors().empty());
}

// Follows a created call from its request through the server's answer onto the call list, and off
// it when the conference entry is removed.
TEST_F(CallSessionTest, ACreatedCallGoesOnTheList) {
    // This local hides the parameters that SetUp fills for the user; here they describe the new
    // call.
    Models::CallParameters parameters;
    parameters.name = "Stand-up";
    Models::Call* call = Models::createCall(user, parameters);
    ASSERT_NE(call, nullptr);
    // createCall alone is not checked for traffic; after activate exactly one request, carrying
    // the name, must have gone.
    call->activate();
    ASSERT_EQ(stream.sent().size(), 1u);
    EXPECT_NE(stream.sent()[0].payload.find("Stand-up"), std::string::npos);
    StringWriter answer;
    // The answer is made with the protocol's own writer, and its GUID 0x31 is the one used below
    // to remove the entry.
    VnManagementClientMessages::writeConferenceCreating(answer, numberedGuid(0x31));
    ASSERT_TRUE(stream.deliverResult(0, answer.text));
    hub().processAll();
    EXPECT_EQ(call->getState(), Models::CALL_STATE_INACTIVE);
    // With a null enumerator the call serves as a count of the listed calls.
    EXPECT_EQ(user->getCallList()->enumerate(nullptr), 1u);
    Models::conferenceEntryRemoved(user, numberedGuid(0x31));
    hub().processAll();
    EXPECT_EQ(user->getCallList()->enumerate(nullptr), 0u);
}

// The account's own resources the roster reports: the rest are offline.
class OwnResources : public ::ClientCore::Xmpp::RosterListInterface {
public:
    // Does nothing because the roster is a local of the test and is not released through this
    // interface.
    void destroy() override {}
    void setModelLogging(bool) override {}
    bool addToRoster(const char*, const char*) override { return false; }
    bool removeFromRoster(const char*) override { return false; }
    void presenceReceived(const char*, size_t, const char*, size_t, const ::Xmpp::PresenceDetails*,
                          const ::Xmpp::CapsInfo*) override {}
    void enumerateOwnResources(::ClientCore::Xmpp::RosterListEntryEnumerator*) override {}
    void enumerateEntries(::ClientCore::Xmpp::RosterListEntryEnumerator*) override {}
    // The resource comes as pointer and length, so the string is built from both before it is
    // compared. Exactly one name can be online at a time.
    bool isOwnResourceOnline(const char* resource, size_t length) override {
        return std::string(resource, length) == online;
    }
    bool findFullJid(char*, size_t, const char*, size_t, uint32_t, uint32_t) override {
        return false;
    }
    uint64_t getServices(const char*, size_t) override { return 0; }
    // Read at each query, so a test can change who is online between two calls.
    std::string online;
};

// Whether one of the account's clients takes part online is the roster's
// word on its resource; without a roster every one counts.
TEST_F(CallSessionTest, OwnParticipationsCountOnlineAsTheRosterSays) {
    Models::Call* call = Models::joinConferenceByUri(user, numberedGuid(0x41), "room@x", nullptr);
    ASSERT_NE(call, nullptr);
    const std::string ns = managementNs();
    ASSERT_TRUE(stream.deliverResult(0, "<calling xmlns=\"" + ns + "\" participantGuid=\"" +
                                            guidText(numberedGuid(0x42)) + "\"/>"));
    Models::DeviceParticipationData participation;
    // The participant GUID from the join answer links the device entry, and the records reported
    // below, to this call.
    participation.activeGuid = numberedGuid(0x42);
    Models::deviceParticipationAdded(user, participation);
    hub().processAll();
    for (const char* address : {"me@example.test/desk", "me@example.test/phone"}) {
        Models::AddressParticipation record;
        record.address = address;
        // Only the second address contains "phone", so there is one desk and one phone record,
        // both with audio.
        record.phone = std::string(address).find("phone") != std::string::npos;
        record.audio = true;
        user->callParticipationReported(Models::SERVER_OBJECT_EVENT_CALL_PARTICIPATION_ADDED,
                                        numberedGuid(0x42), record);
    }
    hub().processAll();
    // This counts the records whatever their state; the roster affects only the online queries
    // that follow.
    ASSERT_EQ(call->participationCount(), 2u);
    EXPECT_EQ(call->enumerateOnlineParticipations(nullptr), 2u) << "no roster: all online";

    OwnResources roster;
    // With only the desk online the two records split: the count drops from 2 to 1, and the
    // phone's audio no longer counts although its record is still there.
    roster.online = "desk";
    Models::ContactServices contacts;
    contacts.rosterList = &roster;
    user->setContactServices(&contacts);
    EXPECT_EQ(call->enumerateOnlineParticipations(nullptr), 1u);
    EXPECT_FALSE(call->hasOnlinePhoneAudioParticipation());
    // Starts as true so that the false expected below can only come from findParticipation itself.
    bool online = true;
    EXPECT_TRUE(call->findParticipation("me@example.test/phone", nullptr, &online));
    EXPECT_FALSE(online);
    StringWriter dump;
    // The dump runs under the tree lock, which is given back before the next queries on the call.
    Models::TreeLock tree(*user);
    call->dump(&dump);
    tree.unlock();
    EXPECT_NE(dump.text.find("  Offline participation me@example.test/phone\n"), std::string::npos)
        << dump.text;
    // No event is reported and no queue is run: the answer changes because the roster is asked
    // again at each query.
    roster.online = "phone";
    EXPECT_TRUE(call->hasOnlinePhoneAudioParticipation());
    // The user outlives the local contacts and roster, so its pointer to them is cleared before
    // they go out of scope.
    user->setContactServices(nullptr);

    Models::deviceParticipationRemoved(user, numberedGuid(0x42));
    hub().processAll();
}

// Each medium that is not "nothing" goes as a request of its own to the
// management server; a block of another participant names one.
TEST_F(CallSessionTest, MediaBlocksGoOneRequestPerMedium) {
    using VnManagementClientMessages::MEDIA_BLOCK_MUTE;
    using VnManagementClientMessages::MEDIA_BLOCK_NOTHING;
    using VnManagementClientMessages::MEDIA_BLOCK_UNMUTE;
    const vn_guid participant = numberedGuid(0x77);
    // The field sent is the expected return value, not a sign of traffic. With nothing to change
    // the call returns true and sends no request, while a block of another participant without a
    // GUID returns false.
    struct Case {
        const char* name;
        Models::RX_MEDIA_BLOCK kind;
        uint32_t audio, video;
        const vn_guid* participant;
        bool sent;
        std::vector<std::string> elements;  // one per request, in order
    } cases[] = {
        {"all but self, audio muted",
         Models::RX_MEDIA_BLOCK_ALL_EXCEPT_SELF,
         MEDIA_BLOCK_MUTE,
         MEDIA_BLOCK_NOTHING,
         nullptr,
         true,
         {"participantRxMediaBlockAllExceptSelf"}},
        {"other, both",
         Models::RX_MEDIA_BLOCK_OTHER,
         MEDIA_BLOCK_UNMUTE,
         MEDIA_BLOCK_MUTE,
         &participant,
         true,
         {"participantRxMediaBlockOther", "participantRxMediaBlockOther"}},
        {"other without a participant",
         Models::RX_MEDIA_BLOCK_OTHER,
         MEDIA_BLOCK_MUTE,
         MEDIA_BLOCK_NOTHING,
         nullptr,
         false,
         {}},
        {"self, video unmuted",
         Models::RX_MEDIA_BLOCK_SELF,
         MEDIA_BLOCK_NOTHING,
         MEDIA_BLOCK_UNMUTE,
         nullptr,
         true,
         {"participantRxMediaBlockSelf"}},
        {"nothing at all",
         Models::RX_MEDIA_BLOCK_SELF,
         MEDIA_BLOCK_NOTHING,
         MEDIA_BLOCK_NOTHING,
         nullptr,
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requests pile up over the cases, so each case looks only at those after this mark. The
        // five cases add 1, 2, 0, 1 and 0 requests.
        const size_t before = stream.sent().size();
        EXPECT_EQ(
            session->sendRxMediaBlock(c.kind, numberedGuid(0x55), c.audio, c.video, c.participant),
            c.sent);
        const std::vector<XmppTesting::SentIq> iqs = stream.sent();
        ASSERT_EQ(iqs.size(), before + c.elements.size());
        for (size_t i = 0; i < c.elements.size(); ++i) {
            const XmppTesting::SentIq& iq = iqs[before + i];
            EXPECT_EQ(iq.to, kBridge);
            EXPECT_NE(iq.payload.find("<" + c.elements[i]), std::string::npos) << iq.payload;
            EXPECT_NE(iq.payload.find(guidText(numberedGuid(0x55))), std::string::npos);
            // The participant's GUID is looked for only where the case names one; the conference
            // GUID 0x55 must be in every request.
            if (c.participant) {
                EXPECT_NE(iq.payload.find(guidText(participant)), std::string::npos);
            }
        }
        // The audio request comes first and carries the audio action.
        if (c.elements.size() == 2) {
            // The search is for "unmute" because "mute" is part of it and would be found in both
            // requests. Audio is unmuted and video muted, so the word must be in the first and
            // missing from the second.
            EXPECT_NE(iqs[before].payload.find("unmute"), std::string::npos) << iqs[before].payload;
            EXPECT_EQ(iqs[before + 1].payload.find("unmute"), std::string::npos)
                << iqs[before + 1].payload;
        }
    }
    // No management server: nothing goes.
    user->setManagementServer("");
    // Four requests have gone by now, and neither of the two refused calls below may add a fifth.
    const size_t before = stream.sent().size();
    EXPECT_FALSE(session->sendRxMediaBlock(Models::RX_MEDIA_BLOCK_SELF, numberedGuid(0x55),
                                           MEDIA_BLOCK_MUTE, MEDIA_BLOCK_MUTE, nullptr));
    EXPECT_FALSE(session->sendRemoveConferenceParticipant(participant));
    EXPECT_EQ(stream.sent().size(), before);
    // Nothing awaits the answers: time-outs let their requests go.
    for (size_t i = 0; i < before; ++i) stream.deliverTimeout(i);
}

}  // namespace
}  // namespace VnControl
}  // namespace ClientCore

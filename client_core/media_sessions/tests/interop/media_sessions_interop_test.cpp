// Media sessions against the call-bridge simulator: a client that said
// hello offers its media; the bridge answers with a Jingle description and,
// once the client advertises its streams, selects them; the client applies
// both. An answer that another account sends for the same session is
// refused.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "client_core/media_sessions/media_message_handler.h"
#include "client_core/media_sessions/media_session.h"
#include "client_core/session_api/tests/fake_media_factory.h"
#include "common/text_utils/text_writer.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_messages_interop/requester.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/bridge_sign_in/bridge_sign_in.h"
#include "tools/test_support/bridge_sim_fixture.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/wait_for.h"

namespace {

namespace Vc = ClientCore::VnControl;

const char kScenario[] = R"({
  "users": [ { "name": "alice", "display": "Alice Liddell" },
             { "name": "bob", "display": "Bob Builder" } ]
})";
// Fixed, so that bob can later name the very session alice offered.
const char kSession[] = "5d6e7f80-91a2-4b3c-8d4e-5f60718293a4";

// Turns callbacks into text lines that a test can search for. They arrive on the worker thread
// while the test thread polls, so the vector is touched only under m_mutex.
class Owner : public Vc::MediaSessionEventHandler {
public:
    void sessionConnected() override { add("connected"); }
    // One letter per stream, with a dash where it is not selected: audio and main video without
    // extended video give "selected am-", the text offerAndWaitForSelection waits for.
    bool streamsSelected(bool audio, bool mainVideo, bool extendedVideo) override {
        add(std::string("selected ") + (audio ? "a" : "-") + (mainVideo ? "m" : "-") +
            (extendedVideo ? "e" : "-"));
        return true;
    }
    void sessionFailed(int32_t code) override { add("failed " + std::to_string(code)); }
    void mediaFailed(bool) override { add("mediaFailed"); }
    // Compares whole lines, so a search for "failed 1" is not satisfied by "failed 10".
    bool has(const std::string& event) {
        VnStdLock hold(m_mutex);
        return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
    }
    std::vector<std::string> events() {
        VnStdLock hold(m_mutex);
        return m_events;
    }

private:
    void add(const std::string& event) {
        VnStdLock hold(m_mutex);
        m_events.push_back(event);
    }
    VnStdMutex m_mutex;
    std::vector<std::string> m_events VN_GUARDED_BY(m_mutex);  // worker thread
};

class MediaSessionsInterop : public ::testing::Test {
protected:
    // The simulator is started once and shared by the suite's tests, while the clients, the module
    // and the session belong to a fixture object made anew for each test.
    static void SetUpTestSuite() {
        XmppTest::initialiseProcess();
        s_service = new TestSupport::BridgeSimFixture();
        ASSERT_TRUE(
            s_service->startScenarios("vn-media-", {kScenario}, &XmppTest::trustCertificates))
            << s_service->error();
    }
    static void TearDownTestSuite() {
        delete s_service;
        s_service = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(nullptr, s_service);
        bridge = s_service->bridgeJid();
        ASSERT_EQ("", TestSupport::signInWithHello(*s_service, 1, alice));
        registration =
            alice.client->registerIqRequestHandler(&handler, VnMessages::mediaNamespace().text);
        ASSERT_NE(nullptr, registration);
    }
    // GoogleTest runs this even when SetUp stopped at a failed assertion, hence the null checks.
    // The session and the handler registration use alice's client, so both go before she signs
    // out.
    void TearDown() override {
        if (session) session->destroy(true);
        if (registration) alice.client->unregisterIqRequestHandler(registration);
        alice.signOut();
        bob.signOut();
    }
    // Offers and waits for the bridge's answer and selection to be applied.
    void offerAndWaitForSelection() {
        Vc::MediaSessionParameters parameters;
        parameters.receiveBandwidth = 2000000;
        parameters.clientName = "desko";
        vn_guid guid{};
        vn_guid_from_string(&guid, kSession);
        session = module.findOrCreateMediaSession(parameters, guid, alice.client, bridge.c_str(),
                                                  nullptr, &owner, &factory, 0);
        ASSERT_NE(nullptr, session);
        session->advertiseStreams(true, true, false);
        // The test itself tells each fake RTP session's owner that gathering is over, once for
        // audio and once for video.
        factory.audioRtp()->owner->candidateGatheringComplete(factory.audioRtp());
        factory.videoRtp()->owner->candidateGatheringComplete(factory.videoRtp());
        // Waits until the remote description was applied exactly once, the selection was reported
        // and the video sender got its multiplex id. A failed ASSERT leaves only this function, so
        // callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(TestSupport::waitFor(
            [&] {
                return factory.log.count("applyRemote 2") == 1 && owner.has("selected am-") &&
                       factory.log.count("mainVideoTx sendWithMultiplexId 8") == 1;
            },
            std::chrono::seconds(20)))
            << s_service->log();
    }
    std::string dump() {
        FixedTextBuffer<32768> text;
        module.dumpMediaSessions(&text, &factory);
        return std::string(text.text(), text.usedLength());
    }

    static TestSupport::BridgeSimFixture* s_service;
    std::string bridge;
    XmppTest::TestClient alice, bob;
    // Declaration order matters, as members are destroyed in reverse: the handler, which was given
    // a pointer to the module, goes first, then the module, and only then the owner and factory
    // that were passed to its session.
    MediaTesting::FakeMediaFactory factory;
    Owner owner;
    Vc::MediaSessionModule module{true, true, true};
    Vc::MediaMessageHandler handler{alice.client, &module};
    Xmpp::IqHandlerRegistration* registration = nullptr;
    Vc::MediaSessionInterface* session = nullptr;
};

TestSupport::BridgeSimFixture* MediaSessionsInterop::s_service = nullptr;

TEST_F(MediaSessionsInterop, TheBridgeAnswersTheOfferAndSelectsTheAdvertisedStreams) {
    ASSERT_NO_FATAL_FAILURE(offerAndWaitForSelection());
    // The wait did not look at the audio sender, so it is checked here; a count of 1 also rules
    // out a repeated send.
    EXPECT_EQ(1u, factory.log.count("audioTx sendWithMultiplexId 7"));
    EXPECT_FALSE(owner.has("failed 1"));
    const std::string text = dump();
    EXPECT_NE(std::string::npos, text.find("Session offers sent 1 response 1, pending 0"));
    EXPECT_NE(std::string::npos, text.find("Session answers received 1"));
    EXPECT_NE(std::string::npos, text.find("Selections received 1"));
    EXPECT_NE(std::string::npos, text.find("-- Remote session description --"));
    // The bridge heard the offer and sent both of its requests.
    const std::string log = s_service->log();
    EXPECT_NE(std::string::npos, log.find("sessionAnswer to "));
    EXPECT_NE(std::string::npos, log.find("streamSelection to "));
}

TEST_F(MediaSessionsInterop, AnAnswerFromAnotherAccountIsRefused) {
    // The genuine exchange runs first, so the session exists and its answer counter already stands
    // at 1. The refusal below therefore cannot come from the session being unknown.
    ASSERT_NO_FATAL_FAILURE(offerAndWaitForSelection());
    ASSERT_EQ("", TestSupport::signInAs(*s_service, 2, bob));
    char aliceJid[512] = {};
    // The full JID includes the resource, so bob's request is routed to this connected client and
    // its handler instead of being handled by the server on behalf of the account.
    const size_t length = alice.client->getFullJid(aliceJid, sizeof aliceJid);
    ASSERT_GT(length, 0u);
    // Bob plays the bridge: a sessionAnswer for Alice's session.
    SessionDescription* description = factory.createSessionDescription(nullptr, 0, nullptr, 0);
    VnMessages::RequestBuffer<VnMediaMessages::kSessionOfferBufferSize> payload;
    vn_guid guid{};
    vn_guid_from_string(&guid, kSession);
    // The answer struct carries only a pointer to the description, so the payload has to be
    // written before the description is destroyed.
    VnMediaMessages::writeSessionAnswer(payload, VnMediaMessages::SessionAnswer{guid, description});
    SessionDescription::destroy(description);
    auto outcome =
        VnInterop::request<VnMediaMessages::SessionAnswerResponseHandler, VnInterop::NoData>(
            *bob.client, std::string(aliceJid, length), Xmpp::IQ_SET, payload, "sessionAnswer");
    ASSERT_TRUE(outcome && outcome->wait());
    // After the refusal the dump must still show one answer. The newline in the search text below
    // ends the number, so a count of 10 would not pass for 1.
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, outcome->code());
    // The handler refused it before answering: nothing was queued.
    EXPECT_NE(std::string::npos, dump().find("Session answers received 1\n"));
}

}  // namespace

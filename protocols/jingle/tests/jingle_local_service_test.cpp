// Two signed-in clients on the local XMPP service (prosody, started here)
// carry a Jingle call: initiate, accept, terminate.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "protocols/jingle/jingle_stack.h"
#include "protocols/jingle/tests/jingle_test_support.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "tools/test_support/local_service.h"

namespace {

using Xmpp::Jingle::CallInformation;
using Xmpp::Jingle::JingleStack;

// Builds a description with one audio stream on the loopback address, with RTCP on the port after
// RTP, for example 7000 and 7001. The caller owns the result and has to pass it to
// SessionDescription::destroy.
SessionDescription* audioOffer(uint16_t port) {
    SessionDescription* d = SessionDescription::create();
    MediaDescription* m = MediaDescription::create();
    m->mediaType = MEDIA_TYPE_AUDIO;
    MediaDescription::setMediaKind(m, MEDIA_KIND_RTP);
    std::strcpy(m->label, "audio");
    // The length 9 counts the characters of the address text without its terminator.
    ip_address_parse(&m->address, "127.0.0.1", 9);
    m->port = port;
    m->block.rtp.rtcpPort = uint16_t(port + 1);
    MediaDescription::addCodec(m, MediaCodec::create(0));
    MediaDescription::addCodec(m, MediaCodec::create(8));
    SessionDescription::addMedia(d, m);
    return d;
}

// Copies the JID out of the local buffer using the returned length, so the string stays usable
// after the buffer is gone.
std::string fullJid(XmppTest::TestClient& client) {
    char jid[Xmpp::Jingle::kJidSize];
    size_t n = client->getFullJid(jid, sizeof(jid));
    return std::string(jid, n);
}

// The server's log, shown when signing in fails.
std::string serverLog(const TestSupport::LocalService& service) {
    std::string text;
    TestSupport::runCommand("tail -n 20 " + service.folder() + "/prosody/prosody.log", &text);
    return text;
}

// Runs one call from end to end, with each side's provider recording the events its stack reports.
// Every step on one side is followed by a wait on the other, since the stanzas travel through the
// server and arrive later.
TEST(JingleOverLocalService, TwoSignedInClientsInitiateAcceptAndTerminate) {
    XmppTest::initialiseProcess();
    TestSupport::LocalService service;
    ASSERT_TRUE(service.start()) << service.error();
    // The service's CA has to be trusted before either client signs in to it.
    ASSERT_TRUE(XmppTest::trustCertificates(service.value("CA_FILE")));
    const std::string domain = service.value("DOMAIN");
    const uint16_t port = uint16_t(service.port("C2S_PORT"));

    XmppTest::TestClient alice, bob;
    alice.configure(service.value("USER1") + "@" + domain, service.value("PASS1"), "127.0.0.1",
                    port);
    bob.configure(service.value("USER2") + "@" + domain, service.value("PASS2"), "127.0.0.1", port);
    // The streamed log is read only when the assertion fails, so a successful run does not start
    // the tail command.
    ASSERT_TRUE(alice.signIn()) << serverLog(service);
    ASSERT_TRUE(bob.signIn()) << serverLog(service);
    const std::string aliceJid = fullJid(alice);
    const std::string bobJid = fullJid(bob);
    // A full JID has its resource after a slash. The checks below compare full JIDs, so a bare one
    // would make them meaningless.
    ASSERT_NE(aliceJid.find('/'), std::string::npos);
    ASSERT_NE(bobJid.find('/'), std::string::npos);

    JingleTest::RecordingProvider aliceProvider, bobProvider;
    // Bob's provider is given Alice's full JID, resource included, so this can be filled in only
    // after she has signed in.
    bobProvider.allowedPeers.push_back(aliceJid);
    {
        // The inner block ends the life of both stacks before the clients sign out, and the
        // providers, declared outside it, outlive the stacks that point to them.
        JingleStack aliceStack(alice.client, &aliceProvider, 4, 4, nullptr, nullptr);
        JingleStack bobStack(bob.client, &bobProvider, 4, 4, nullptr, nullptr);
        ASSERT_TRUE(aliceStack.ok());
        ASSERT_TRUE(bobStack.ok());

        // The custom deleter frees the description even when a failed ASSERT leaves the test
        // early.
        std::unique_ptr<SessionDescription, void (*)(SessionDescription*)> offer(
            audioOffer(7000), SessionDescription::destroy);
        CallInformation info{};
        // The struct was zeroed above, so copying at most one byte less than the field leaves it
        // terminated.
        std::strncpy(info.localJid, aliceJid.c_str(), sizeof(info.localJid) - 1);
        uint32_t aliceCall = aliceStack.initiateCall(bobJid.c_str(), &info, nullptr, offer.get());
        ASSERT_NE(aliceCall, 0u);
        // Bob's handle exists only once his stack has reported the offer, so the wait must come
        // before lastIncomingHandle.
        ASSERT_TRUE(bobProvider.waitFor("newSessionDescription"));
        EXPECT_EQ(bobProvider.lastMediaCount(), 1u);
        uint32_t bobCall = bobProvider.lastIncomingHandle();
        CallInformation bobInfo;
        // Starts as true so that the later check for false proves that getCallInformation wrote
        // it.
        bool outgoing = true;
        ASSERT_TRUE(bobStack.getCallInformation(bobCall, &bobInfo, &outgoing));
        EXPECT_EQ(std::string(bobInfo.remoteJid), aliceJid);
        EXPECT_EQ(std::string(bobInfo.localJid), bobJid);
        EXPECT_FALSE(outgoing);

        std::unique_ptr<SessionDescription, void (*)(SessionDescription*)> answer(
            audioOffer(7100), SessionDescription::destroy);
        // Giving Bob's call a local description is what accepts it; Alice's provider then reports
        // callAccepted and her call is active.
        ASSERT_TRUE(bobStack.setSessionDescription(bobCall, answer.get()));
        ASSERT_TRUE(aliceProvider.waitFor("callAccepted"));
        EXPECT_EQ(aliceStack.callState(aliceCall), Xmpp::Jingle::CALL_ACTIVE);

        ASSERT_TRUE(aliceStack.endCall(aliceCall, Xmpp::Jingle::REASON_SUCCESS));
        // Waiting for the event first makes sure that Alice's termination has reached Bob before
        // his call state is read.
        ASSERT_TRUE(bobProvider.waitFor("callEnded 13"));
        EXPECT_EQ(bobStack.callState(bobCall), Xmpp::Jingle::CALL_ENDED);
        // The call ended by the other side still has a usable handle, and Bob ends it on his side
        // too.
        ASSERT_TRUE(bobStack.endCall(bobCall, Xmpp::Jingle::REASON_SUCCESS));
    }
    // Both clients are expected to be still signed in after the call and the destruction of their
    // stacks, so that each can sign out normally.
    EXPECT_TRUE(alice.signOut());
    EXPECT_TRUE(bob.signOut());
}

}  // namespace

// Sign-in and client operations against the local prosody (STARTTLS
// required, PLAIN over TLS, roster, presence, messages, pubsub component),
// with dnsmasq serving the SRV record where the real SRV path must run.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/ip_address/ip_address.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/roster.h"
#include "protocols/xmpp/socket/socket_network.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "protocols/xmpp_interop/service_fixture.h"
#include "tools/test_support/dns_setting.h"
#include "tools/test_support/local_service.h"

namespace {

using XmppTest::TestClient;
using XmppTest::XmppService;

// GoogleTest builds a new fixture for each test, so every test has its own service object. It is
// started by the test itself, which lets the DNS-only tests run without prosody.
class ClientInterop : public testing::Test {
protected:
    void startService(bool trust = true) { ASSERT_TRUE(service.start(trust)) << service.error(); }
    // Signs a client in at the literal loopback address.
    void signIn(TestClient& client, int user) {
        client.configure(service.jid(user), service.password(user), "127.0.0.1",
                         static_cast<uint16_t>(service.port()));
        ASSERT_TRUE(client.signIn()) << "user " << user;
    }
    static std::string fullJid(TestClient& client) {
        char buffer[400];
        size_t n = client->getFullJid(buffer, sizeof buffer);
        // The returned length may reach or exceed the buffer size; the text is then limited to the
        // 399 characters that fit before the terminator.
        return std::string(buffer, n < sizeof buffer ? n : sizeof buffer - 1);
    }

    XmppService service;
};

TEST_F(ClientInterop, SignsInThroughTheSrvRecord) {
    startService();
    ASSERT_TRUE(service.startDns(
        {"host-record=xmpp." + service.domain() + ",127.0.0.1", service.srvRecord()}))
        << service.error();
    TestClient client;
    // No host is given, so the client has to find the server through the SRV record and then the
    // address record of its target.
    client.configure(service.jid(1), service.password(1));
    // The client reports its connection on standard output. The capture ends before the first
    // assertion, so a failure cannot leave it running and can show the text.
    testing::internal::CaptureStdout();
    bool up = client.signIn();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(up) << out;
    EXPECT_NE(out.find("XMPP connected to 127.0.0.1:" + std::to_string(service.port())),
              std::string::npos)
        << out;
    char resource[64];
    EXPECT_GT(client->getResource(resource, sizeof resource), 0u);
    IpAddress server;
    client->getServerAddress(&server);
    char text[IP_ADDRESS_STRING_SIZE];
    size_t n = ip_address_to_string(text, sizeof text, &server);
    EXPECT_EQ(std::string(text, n), "127.0.0.1");
    // TLS came first, and the password never went out in the traffic log's view
    // before it.
    std::string sent = client.traffic.sentText();
    size_t tls = sent.find("<starttls");
    size_t auth = sent.find("mechanism=\"PLAIN\"");
    ASSERT_NE(tls, std::string::npos);
    ASSERT_NE(auth, std::string::npos);
    // Both positions are in the same string of sent data, so the smaller one went out first.
    EXPECT_LT(tls, auth);
    // The client is expected to sign in without the separate session request that older XMPP
    // servers asked for.
    EXPECT_EQ(sent.find("xmpp-session"), std::string::npos);
}

TEST_F(ClientInterop, SignsInAtAHostNameThroughItsAddressRecord) {
    startService();
    // Serves an address record and no SRV record: a configured host name must be resolved
    // directly, with the configured port.
    ASSERT_TRUE(service.startDns({"host-record=xmpp." + service.domain() + ",127.0.0.1"}))
        << service.error();
    TestClient client;
    client.configure(service.jid(1), service.password(1), "xmpp." + service.domain(),
                     static_cast<uint16_t>(service.port()));
    // Switched on before signing in, since the lines checked below are printed during the lookup.
    client->setDnsTrace(true);
    testing::internal::CaptureStdout();
    bool up = client.signIn();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(up) << out;
    EXPECT_NE(
        out.find("DNS trace: resolving \"xmpp." + service.domain() + "\" for XMPP connection"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("DNS trace: got result 127.0.0.1:" + std::to_string(service.port()) +
                       " for XMPP connection"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("DNS trace: lookup complete for XMPP connection"), std::string::npos) << out;
}

TEST_F(ClientInterop, SignsInAtALiteralAddressWithoutDns) {
    startService();
    // No DNS server at all: any lookup would fail the sign-in.
    TestSupport::ScopedDnsServer noDns("127.0.0.1:1");
    TestClient client;
    signIn(client, 1);
}

TEST_F(ClientInterop, FetchesTheRosterAndReceivesItsPushes) {
    startService();
    TestClient alice, bob;
    // Created before signing in, so the handler is in place when the first roster arrives.
    Xmpp::RosterInterface* roster = alice->createRoster(&alice.events.roster);
    ASSERT_NE(roster, nullptr);
    // Ends the roster through destroy() instead of delete. Being declared after alice, it runs
    // before her client is destroyed, also when an assertion leaves the test early.
    std::unique_ptr<Xmpp::RosterInterface, void (*)(Xmpp::RosterInterface*)> ending(
        roster, [](Xmpp::RosterInterface* r) { r->destroy(); });
    signIn(alice, 1);
    signIn(bob, 2);
    // Subscription requests reach available resources only.
    alice->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
    bob->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
    ASSERT_TRUE(alice->sendPresenceStatus());
    ASSERT_TRUE(bob->sendPresenceStatus());
    // An empty list proves something only once the roster is complete, so the completion is
    // awaited first.
    EXPECT_TRUE(alice.events.waitFor([&] { return alice.events.rosterCompletions > 0; }));
    EXPECT_TRUE(alice.events.rosterItems.empty());
    // alice asks for bob's presence: a push with the pending request, then,
    // once bob agrees, a push with the subscription.
    const std::string aliceJid = service.jid(1), bobJid = service.jid(2);
    ASSERT_TRUE(alice->sendPresenceSubscribe(bobJid.data(), bobJid.size(), nullptr, 0));
    EXPECT_TRUE(alice.events.waitFor([&] {
        return !alice.events.rosterPending.empty() && alice.events.rosterPending[0] == bobJid;
    }));
    // bob must have received the request before he can answer it; approving earlier would race
    // with its delivery.
    ASSERT_TRUE(bob.events.waitFor([&] { return !bob.events.subscriptionRequests.empty(); }));
    ASSERT_TRUE(bob->sendPresenceSubscribed(aliceJid.data(), aliceJid.size(), nullptr, 0, true));
    // Reads the list without locking, because it is used as a waitFor check, which already holds
    // the observer's mutex.
    auto hasBob = [&] {
        for (auto& item : alice.events.rosterItems)
            if (item.first == bobJid && item.second == Xmpp::ROSTER_SUBSCRIPTION_TO) return true;
        return false;
    };
    EXPECT_TRUE(alice.events.waitFor(hasBob));
    ASSERT_TRUE(alice.signOut());
    // A new sign-in fetches the stored item.
    alice.events.locked([&] {
        // Without this, the item and completion from the first sign-in would satisfy the last
        // wait. signIn itself resets just the connection results.
        alice.events.rosterItems.clear();
        alice.events.rosterCompletions = 0;
    });
    ASSERT_TRUE(alice.signIn());
    EXPECT_TRUE(
        alice.events.waitFor([&] { return alice.events.rosterCompletions > 0 && hasBob(); }));
}

TEST_F(ClientInterop, PresenceOfOneUserReachesTheOther) {
    startService();
    TestClient alice, bob;
    signIn(alice, 1);
    signIn(bob, 2);
    // alice is available before bob subscribes, so there is a current presence for the server to
    // pass on once she agrees.
    alice->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "here");
    ASSERT_TRUE(alice->sendPresenceStatus());
    bob->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
    ASSERT_TRUE(bob->sendPresenceStatus());
    // bob asks to see alice's presence; alice agrees.
    std::string aliceJid = service.jid(1), bobJid = service.jid(2);
    ASSERT_TRUE(bob->sendPresenceSubscribe(aliceJid.data(), aliceJid.size(), nullptr, 0));
    ASSERT_TRUE(alice.events.waitFor([&] {
        return !alice.events.subscriptionRequests.empty() &&
               alice.events.subscriptionRequests[0] == bobJid;
    }));
    ASSERT_TRUE(alice->sendPresenceSubscribed(bobJid.data(), bobJid.size(), nullptr, 0, true));
    EXPECT_TRUE(bob.events.waitFor([&] {
        // Looks for alice anywhere in the list, since other presences may arrive before hers.
        for (auto& jid : bob.events.presences)
            if (jid == aliceJid) return true;
        return false;
    }));
}

TEST_F(ClientInterop, ChatMessagesGoBothWays) {
    startService();
    TestClient alice, bob;
    signIn(alice, 1);
    signIn(bob, 2);
    // Neither client has announced presence here, so the messages are addressed to the full JIDs,
    // which name the exact connection.
    std::string aliceFull = fullJid(alice), bobFull = fullJid(bob);
    // The markup characters check that the body is escaped on sending and restored on receipt. The
    // length passed below leaves out the terminating zero.
    const char hello[] = "hello <bob> & co";
    ASSERT_TRUE(alice->sendMessage(bobFull.data(), bobFull.size(), Xmpp::CHAT_TYPE_CHAT, hello,
                                   sizeof hello - 1));
    ASSERT_TRUE(bob.events.waitFor([&] { return !bob.events.messages.empty(); }));
    EXPECT_EQ(bob.events.messages[0].body, hello);
    // The sender is compared as a full JID, so the resource has to come through as well.
    EXPECT_EQ(bob.events.messages[0].from, aliceFull);
    const char reply[] = "hi alice";
    ASSERT_TRUE(bob->sendMessage(aliceFull.data(), aliceFull.size(), Xmpp::CHAT_TYPE_CHAT, reply,
                                 sizeof reply - 1));
    ASSERT_TRUE(alice.events.waitFor([&] { return !alice.events.messages.empty(); }));
    EXPECT_EQ(alice.events.messages[0].body, reply);
    EXPECT_EQ(alice.events.messages[0].from, bobFull);
}

// Collects pubsub items: their ids and the text inside them.
class ItemRecorder : public Xmpp::PubSubReceiverHandler {
public:
    // Borrows the observer's mutex and wake-up, so that waitFor on that observer can watch the
    // items. The observer must outlive this object.
    explicit ItemRecorder(XmppTest::SignInObserver* wake) : m_wake(wake) {}
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char*, size_t, const char* id,
                   size_t idLength) override {
        // Starts the entry with the id and a colon; the text is added as it arrives. An item "one"
        // holding a note with the text "first" ends as "one:first".
        m_wake->locked([&] { m_current = std::string(id ? id : "", idLength) + ":"; });
    }
    // Element names are left out of the entry, so the comparison depends on the id and the text
    // alone.
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {}
    void characters(const char* text, int length) override {
        // A parser may deliver one text in several calls, so each part is appended.
        m_wake->locked([&] { m_current.append(text, static_cast<size_t>(length)); });
    }
    // The entry becomes visible only when it is complete, so a waiting test does not see half an
    // item.
    void endDocument() override {
        m_wake->locked([&] {
            items.push_back(m_current);
            m_wake->notify();
        });
    }
    void parseAborted() override {}
    // Does not lock: call it from a waitFor check, which holds the observer's mutex.
    bool has(const std::string& entry) {
        for (auto& i : items)
            if (i == entry) return true;
        return false;
    }
    std::vector<std::string> items;  // "id:text", under the observer's mutex

private:
    XmppTest::SignInObserver* m_wake;  // not owned
    std::string m_current;
};

TEST_F(ClientInterop, PubSubItemOfOneUserReachesTheOther) {
    startService();
    TestClient alice, bob;
    signIn(alice, 1);
    signIn(bob, 2);
    const std::string server = "pubsub." + service.domain();
    Xmpp::PubSubNodeConfig config;
    // Leaves room for both items, so the second does not push out the first.
    config.maximumItems = 10;
    Xmpp::PubSubSenderInterface* sender =
        alice->createPubSubSender(server.c_str(), "vn-interop", &config, false, false);
    ASSERT_NE(sender, nullptr);
    const char first[] = "<note xmlns='urn:example:note'>first</note>";
    ASSERT_TRUE(sender->publishItem(first, sizeof first - 1, "one"));
    ItemRecorder items(&bob.events);
    // The node exists once its first item can be fetched.
    Xmpp::PubSubReceiverRegistrationInterface* registration = nullptr;
    bool fetched = false;
    // Publishing and subscribing use different connections, so their order at the server is open.
    // Up to ten attempts of 2 seconds each give the first item time to arrive.
    for (int attempt = 0; attempt < 10 && !fetched; ++attempt) {
        registration = bob->subscribePubSub(&items, "vn-interop", server.c_str(), -1);
        ASSERT_NE(registration, nullptr);
        fetched = bob.events.waitFor([&] { return items.has("one:first"); }, 2000);
        // Ends the failed registration before the next attempt, so that the recorder is not
        // registered twice.
        if (!fetched) bob->unsubscribePubSub(registration, false);
    }
    ASSERT_TRUE(fetched);
    // A subscription that reached the server before alice's first item had
    // made the node was refused: subscribe again now that the node exists.
    // The items answer comes after the subscription's on the same stream.
    bob->unsubscribePubSub(registration, false);
    // Removes the entry from the loop above, so the next wait proves that the new subscription
    // delivered the item.
    bob.events.locked([&] { items.items.clear(); });
    registration = bob->subscribePubSub(&items, "vn-interop", server.c_str(), -1);
    ASSERT_NE(registration, nullptr);
    ASSERT_TRUE(bob.events.waitFor([&] { return items.has("one:first"); }));
    const char second[] = "<note xmlns='urn:example:note'>second</note>";
    ASSERT_TRUE(sender->publishItem(second, sizeof second - 1, "two"));
    EXPECT_TRUE(bob.events.waitFor([&] { return items.has("two:second"); }));
    // The recorder is destroyed before bob's client, as it was declared later, so the registration
    // to it is ended here.
    bob->unsubscribePubSub(registration, true);
    sender->release();
}

TEST_F(ClientInterop, SignsInAgainAfterTheServerRestarts) {
    startService();
    TestClient alice;
    signIn(alice, 1);
    ASSERT_TRUE(service.stopServer()) << service.error();
    uint32_t reason = 0;
    ASSERT_TRUE(alice.events.waitDown(&reason));
    // prosody says it is shutting down before it closes.
    EXPECT_EQ(reason, Xmpp::DISCONNECT_SYSTEM_SHUTDOWN);
    // While it is away, a sign-in finds the port closed.
    alice.events.locked([&] { alice.events.downs.clear(); });
    // Calls connect directly, because signIn would report just that it failed and this test needs
    // the reason.
    alice->connect(true);
    ASSERT_TRUE(alice.events.waitDown(&reason));
    EXPECT_EQ(reason, Xmpp::DISCONNECT_CONNECTION_REFUSED);
    ASSERT_TRUE(service.startServer()) << service.error();
    ASSERT_TRUE(alice.signIn());
    // Taken after the new sign-in, since the resource may differ from the earlier one.
    std::string self = fullJid(alice);
    const char text[] = "to myself";
    ASSERT_TRUE(
        alice->sendMessage(self.data(), self.size(), Xmpp::CHAT_TYPE_CHAT, text, sizeof text - 1));
    // A message to oneself has to go out and come back, which shows the new connection working in
    // both directions.
    EXPECT_TRUE(alice.events.waitFor([&] { return !alice.events.messages.empty(); }));
}

TEST_F(ClientInterop, WrongPasswordEndsAsAuthenticationFailure) {
    startService();
    TestClient alice;
    alice.configure(service.jid(1), "not-the-password", "127.0.0.1",
                    static_cast<uint16_t>(service.port()));
    testing::internal::CaptureStdout();
    // The sign-in is expected to fail, so the test waits for the disconnection and its reason
    // instead of using signIn.
    alice->connect(true);
    uint32_t reason = 0;
    bool down = alice.events.waitDown(&reason);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(down);
    EXPECT_EQ(reason, 7u);
    EXPECT_NE(out.find("Authentication failed"), std::string::npos) << out;
    // The connection must not have been reported as up at any moment before the refusal.
    EXPECT_EQ(alice.events.ups, 0);
}

TEST_F(ClientInterop, OverlongCredentialsFailLocallyWithoutSendingThem) {
    startService();
    // "alice": the PLAIN message holds 2 + 5 + password bytes, at most 128.
    struct Case {
        size_t passwordLength;
        bool sent;
    };
    // 2 + 5 + 121 = 128 just fits, 122 makes 129 and is the first length too long, and 127 makes
    // 134.
    for (Case c : {Case{121, true}, Case{122, false}, Case{127, false}}) {
        SCOPED_TRACE(c.passwordLength);
        TestClient alice;
        alice.configure(service.jid(1), std::string(c.passwordLength, 'p'), "127.0.0.1",
                        static_cast<uint16_t>(service.port()));
        testing::internal::CaptureStdout();
        alice->connect(true);
        uint32_t reason = 0;
        bool down = alice.events.waitDown(&reason);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(down);
        // The reason is the same whether the server refused the password or the client stopped by
        // itself, so the output and the traffic below tell the two apart.
        EXPECT_EQ(reason, 7u);
        // Both sides are booleans: the local error must be missing exactly when the credentials
        // were sent.
        EXPECT_EQ(out.find("auth buffer too small for plain auth") == std::string::npos, c.sent)
            << out;
        EXPECT_EQ(alice.traffic.sentText().find("<auth") != std::string::npos, c.sent);
        EXPECT_EQ(out.find("Authentication failed") != std::string::npos, c.sent) << out;
    }
}

TEST_F(ClientInterop, MissingSrvRecordEndsWithReason2) {
    // A second service object used for DNS alone; prosody is not started in this test.
    XmppService dnsOnly;
    // The DNS server runs but knows just an unrelated host, so the lookup ends without a usable
    // SRV record.
    ASSERT_TRUE(dnsOnly.startDns({"host-record=other.example.test,127.0.0.1"})) << dnsOnly.error();
    TestClient alice;
    alice.configure("alice@nosrv.test", "alicepass");
    testing::internal::CaptureStdout();
    alice->connect(true);
    uint32_t reason = 0;
    bool down = alice.events.waitDown(&reason);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(down);
    EXPECT_EQ(reason, Xmpp::DISCONNECT_NO_DNS_RECORDS);
    EXPECT_NE(out.find("No DNS SRV records for _xmpp-client._tcp.nosrv.test\n"), std::string::npos)
        << out;
}

TEST_F(ClientInterop, EveryAddressRefusingEndsWithReason3) {
    // Nothing is expected to listen on ports picked as free, so connecting to them is refused at
    // once instead of timing out.
    int closed1 = TestSupport::freeLoopbackPort(), closed2 = TestSupport::freeLoopbackPort();
    XmppService dnsOnly;
    ASSERT_TRUE(dnsOnly.startDns(
        {"host-record=a.refuse.test,127.0.0.1", "host-record=b.refuse.test,127.0.0.1",
         "srv-host=_xmpp-client._tcp.refuse.test,a.refuse.test," + std::to_string(closed1) + ",0,5",
         "srv-host=_xmpp-client._tcp.refuse.test,b.refuse.test," + std::to_string(closed2) +
             ",1,5"}))
        << dnsOnly.error();
    TestClient alice;
    alice.configure("alice@refuse.test", "alicepass");
    testing::internal::CaptureStdout();
    alice->connect(true);
    uint32_t reason = 0;
    bool down = alice.events.waitDown(&reason);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(down);
    EXPECT_EQ(reason, Xmpp::DISCONNECT_CONNECTION_REFUSED);
    // Priority order: the priority-0 target first.
    size_t first = out.find("XMPP failed connection to 127.0.0.1:" + std::to_string(closed1));
    size_t second = out.find("XMPP failed connection to 127.0.0.1:" + std::to_string(closed2));
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(second, std::string::npos) << out;
    // The records end in ",0,5" and ",1,5": with equal weights, the lower priority number decides
    // which is tried first.
    EXPECT_LT(first, second);
}

TEST_F(ClientInterop, AcceptedBadCertificateSignsIn) {
    startService(false);  // its certificate is not trusted here
    TestClient alice;
    // Set before signing in, because the question comes during the TLS handshake and the observer
    // answers it from this value.
    alice.events.certificateAnswer = 1;
    signIn(alice, 1);
    // One question for the whole sign-in: the accepted certificate is not questioned again.
    ASSERT_EQ(alice.events.certificateFailures.size(), 1u);
    // The second value is the status passed with the failure; zero would mean that no problem was
    // named.
    EXPECT_NE(alice.events.certificateFailures[0].second, 0u);
}

TEST_F(ClientInterop, RejectedBadCertificateEndsWithReason4) {
    startService(false);
    TestClient alice;
    alice.events.certificateAnswer = 0;
    alice.configure(service.jid(1), service.password(1), "127.0.0.1",
                    static_cast<uint16_t>(service.port()));
    alice->connect(true);
    uint32_t reason = 0;
    ASSERT_TRUE(alice.events.waitDown(&reason));
    EXPECT_EQ(reason, Xmpp::DISCONNECT_TLS_FAILED);
    EXPECT_EQ(alice.events.certificateFailures.size(), 1u);
    // The credentials must stay unsent when the certificate is rejected.
    EXPECT_EQ(alice.traffic.sentText().find("<auth"), std::string::npos);
}

TEST_F(ClientInterop, UnansweredCertificateQuestionTimesOutAsARefusal) {
    startService(false);
    // certificateAnswer is left alone, so the observer does not reply, and the short limit ends
    // the question without a long wait.
    Xmpp::setTlsTimeouts(0, 300);
    TestClient alice;
    alice.configure(service.jid(1), service.password(1), "127.0.0.1",
                    static_cast<uint16_t>(service.port()));
    alice->connect(true);
    uint32_t reason = 0;
    bool down = alice.events.waitDown(&reason);
    // Put back before the first assertion: the setting is not tied to this client, and a failing
    // test would otherwise leave the short limit to later ones.
    Xmpp::setTlsTimeouts(0, 0);
    ASSERT_TRUE(down);
    EXPECT_EQ(reason, Xmpp::DISCONNECT_TLS_FAILED);
    EXPECT_EQ(alice.events.certificateFailures.size(), 1u);
    EXPECT_EQ(alice.events.ups, 0);
    EXPECT_EQ(alice.traffic.sentText().find("<auth"), std::string::npos);
}

TEST_F(ClientInterop, UnansweredCertificateQuestionIsARefusal) {
    startService(false);
    TestClient alice;
    alice.configure(service.jid(1), service.password(1), "127.0.0.1",
                    static_cast<uint16_t>(service.port()));
    alice->connect(true);
    // Waits until the question has been asked, so the sign-out hits a handshake that is held up by
    // it and not an earlier stage.
    ASSERT_TRUE(alice.events.waitFor([&] { return !alice.events.certificateFailures.empty(); }));
    // Nobody answers; the user closes the sign-in.
    ASSERT_TRUE(alice.signOut());
    // Closing with the question open must count as a refusal: no connection reported and no
    // credentials sent.
    EXPECT_EQ(alice.events.ups, 0);
    EXPECT_EQ(alice.traffic.sentText().find("<auth"), std::string::npos);
}

}  // namespace

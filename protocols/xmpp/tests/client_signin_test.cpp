// Sign-in in memory: the client over a transport the test plays, so that
// what a hostile server offers can be scripted byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "protocols/xmpp/client.h"
#include "protocols/xmpp/tests/xmpp_test_support.h"

using namespace XmppTest;

namespace {

// The factory is a plain function: it hands the stream and its transport
// to the running test through these.
Xmpp::Common* g_stream = nullptr;
// Overwritten with each new client, so it names the transport of the latest one only.
MemoryNetwork* g_network = nullptr;

// Runs while the client is being created, which is when both pointers are set.
Xmpp::Network* memoryTransport(Xmpp::Common* stream, MemoryAllocator*) {
    g_stream = stream;
    g_network = new MemoryNetwork();
    return g_network;
}

const char kTlsNs[] = "urn:ietf:params:xml:ns:xmpp-tls";
// Offers no STARTTLS, so a client meeting this must either send its password in the clear or give
// up.
const std::string kPlainOnly =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>PLAIN</mechanism></mechanisms></stream:features>";
const std::string kBindOnly =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/></stream:features>";

// A client together with the stream and transport under it. The test speaks for the server through
// feed() and reads the client's side from net and events.
class MemoryClient {
public:
    explicit MemoryClient(bool allowPlain) {
        Xmpp::ClientOptions options;
        options.network = memoryTransport;
        options.allowPlainConnection = allowPlain;
        client = Xmpp::createClient(&events, nullptr, 100, options);
        // Copied straight after createClient(), before another client can replace the globals.
        stream = g_stream;
        net = g_network;
        client->setJid("alice@example.com");
        client->setPassword("secret");
    }
    // Runs before the members are destroyed, so events is still there if ending the client reports
    // something.
    ~MemoryClient() { client->destroy(); }
    // Connects and plays the server's first stream header.
    void open() {
        client->connect(true);
        // The transport makes no real connection, so the test reports it as up itself, before any
        // server bytes go in.
        stream->notifyConnect();
        feed(kServerHeader);
    }
    bool feed(const std::string& text) { return stream->input(text.data(), text.size()); }
    bool sentContains(const std::string& text) {
        // Looks into each sent piece separately, so text split over two pieces is not found.
        for (const std::string& s : net->sent())
            if (s.find(text) != std::string::npos) return true;
        return false;
    }

    EventLog events;
    Xmpp::ClientInterface* client = nullptr;
    Xmpp::Common* stream = nullptr;
    MemoryNetwork* net = nullptr;
};

// A server offering only bind, no STARTTLS and no SASL mechanism.
TEST(ClientSignIn, BindOnlyServerGetsNoSession) {
    // Both settings must end without a session, but for different reasons: with plain refused, the
    // missing STARTTLS already ends it.
    struct Case {
        bool allowPlain;
        uint32_t reason;
    } cases[] = {{false, Xmpp::DISCONNECT_TLS_FAILED}, {true, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allowPlain);
        MemoryClient m(c.allowPlain);
        testing::internal::CaptureStdout();
        m.open();
        EXPECT_FALSE(m.feed(kBindOnly));
        // The capture is closed before the first ASSERT, which leaves the test on failure; gtest
        // allows only one stdout capture at a time, and the next round opens another.
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(m.events.downs.size(), 1u) << out;
        EXPECT_EQ(m.events.downs[0], c.reason);
        EXPECT_EQ(m.events.ups, 0);
        EXPECT_FALSE(m.sentContains("<iq"));
        EXPECT_FALSE(m.sentContains("<presence"));
        EXPECT_EQ(out.find("Handshake complete"), std::string::npos);
    }
}

TEST(ClientSignIn, PlainCredentialsGoOnlyOverTlsOrWhenPlainIsAllowed) {
    for (bool allowPlain : {false, true}) {
        SCOPED_TRACE(allowPlain);
        MemoryClient m(allowPlain);
        testing::internal::CaptureStdout();
        m.open();
        m.feed(kPlainOnly);
        testing::internal::GetCapturedStdout();
        // The two checks mirror each other: with plain allowed the mechanism is sent and the
        // connection stays up; without it nothing of the kind is sent and the connection goes
        // down.
        EXPECT_EQ(m.sentContains("mechanism=\"PLAIN\""), allowPlain);
        EXPECT_EQ(m.events.downs.empty(), allowPlain);
    }
}

// Signs in over plain with SASL, up to the bind request; returns its id.
std::string upToBind(MemoryClient& m) {
    // Works only for a client that allows plain, as the server played here never offers STARTTLS.
    m.open();
    m.feed(kPlainOnly);
    m.feed("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
    // XMPP restarts the stream after SASL succeeds, so the server sends a second header and a new
    // set of features.
    m.feed(kServerHeader);
    m.feed(kBindOnly);
    // The bind request is the last thing sent at this point, so its id is read from there.
    std::string bind = m.net->last();
    return attributeOf(bind, "id");
}

// The three replies carry the right id and the same jid, so the type attribute alone decides
// whether the client comes up.
TEST(ClientSignIn, OnlyAResultWithTheRequestsIdBinds) {
    struct Case {
        const char* name;
        std::string reply;  // %s: the request's id
        bool up;
    } cases[] = {
        {"result", "<iq type='result' id='%s'>", true},
        {"error type", "<iq type='error' id='%s'>", false},
        {"no type", "<iq id='%s'>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryClient m(true);
        testing::internal::CaptureStdout();
        std::string id = upToBind(m);
        // Also catches a bind request that was never sent, whose id would not have this length.
        ASSERT_EQ(id.size(), 16u);
        std::string reply = c.reply;
        reply.replace(reply.find("%s"), 2, id);
        m.feed(reply +
               "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@example.com/r</jid>"
               "</bind></iq>");
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(m.events.ups, c.up ? 1 : 0) << out;
        if (!c.up) {
            ASSERT_EQ(m.events.downs.size(), 1u);
            EXPECT_EQ(m.events.downs[0], 7u);
            EXPECT_NE(out.find("Bind failure"), std::string::npos);
        }
    }
}

TEST(ClientSignIn, AFloodOfUnexpectedElementsLogsOneLinePerStream) {
    MemoryClient m(true);
    testing::internal::CaptureStdout();
    upToBind(m);
    std::string flood;
    // 20000 elements of 4 bytes make 80,000 bytes, passed in as one input.
    for (int i = 0; i < 20000; ++i) flood += "<a/>";
    EXPECT_TRUE(m.feed(flood));
    std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "Unexpected element a received when expecting bind response\n";
    size_t first = out.find(line);
    ASSERT_NE(first, std::string::npos) << out.substr(0, 300);
    // Searching from one past the first match finds any second copy of the line.
    EXPECT_EQ(out.find(line, first + 1), std::string::npos);
    // Catches other repeated output too: the line has 59 characters, so one per element would be
    // over a million.
    EXPECT_LT(out.size(), 2000u);
}

TEST(ClientSignIn, StartTlsIsTakenWhenOffered) {
    MemoryClient m(false);
    testing::internal::CaptureStdout();
    m.open();
    m.feed(std::string("<stream:features><starttls xmlns='") + kTlsNs + "'/></stream:features>");
    m.feed(std::string("<proceed xmlns='") + kTlsNs + "'/>");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(m.sentContains("<starttls"));
    EXPECT_TRUE(m.events.downs.empty());
    // The server has agreed, but the test reports no finished handshake, so the stream stays in
    // this state.
    EXPECT_EQ(m.stream->state(), Xmpp::RS_TLS_REQUESTED);
}

// At the end of the process the threads of an ended connection are joined;
// a connection still up is left to end with its threads.
TEST(ClientSignIn, WaitingUntilIdleReachesTheTransportOnlyOnceTheConnectionEnded) {
    MemoryClient m(true);
    m.open();
    // Compared with a baseline, so waits made while connecting do not matter.
    const int before = m.net->idleWaits;
    m.client->waitUntilIdle();
    EXPECT_EQ(m.net->idleWaits, before);
    // Ends the connection from the transport's side; only after this does the same call reach the
    // transport, and exactly once.
    m.stream->transportClosed(Xmpp::DISCONNECT_ORDERLY);
    m.client->waitUntilIdle();
    EXPECT_EQ(m.net->idleWaits, before + 1);
}

}  // namespace

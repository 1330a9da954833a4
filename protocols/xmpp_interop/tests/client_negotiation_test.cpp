// Sign-in negotiation against scripted servers: what real servers will not
// do (compression, PLAIN without TLS, bad or unexpected input). The scripted
// servers speak no TLS, so most clients here are made with plain
// connections allowed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "protocols/xmpp/socket/socket_network.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "protocols/xmpp_interop/fake_server.h"

namespace {

using XmppTest::FakeServer;
using XmppTest::plainAllowed;
using XmppTest::TestClient;

// This list offers compression and no mechanisms, so a client that gets it has nothing to
// authenticate with yet. It must settle compression first and meets the mechanisms on the stream
// that follows.
const char kCompressionFeatures[] =
    "<stream:features><compression xmlns='http://jabber.org/features/compress'>"
    "<method>zlib</method></compression></stream:features>";
// The session feature is offered as optional on purpose:
// StreamHeaderNamesTheDomainAndNoSessionIsRequested signs in with this list and then checks that
// the client never asked for a session.
const char kBindFeatures[] =
    "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'><optional/></session>"
    "</stream:features>";
const char kCompressed[] = "<compressed xmlns='http://jabber.org/protocol/compress'/>";
const char kPlainFeatures[] =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>PLAIN</mechanism></mechanisms></stream:features>";
const char kSuccess[] = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";

// Takes the PLAIN auth the client sends after `features`, answers success
// and offers bind (with `bindFeatures`) on the restarted stream.
bool authenticate(FakeServer& s, const std::string& features = kPlainFeatures,
                  const std::string& bindFeatures = kBindFeatures, const char* id = "s2") {
    // The caller must already have read the client's first stream header, because this write
    // answers it. A false return means the script should stop, as the exchange did not get as far
    // as the bind offer.
    if (!s.write(FakeServer::header() + features)) return false;
    if (!s.readUntil("</auth>")) return false;
    if (!s.write(kSuccess)) return false;
    // After success the client opens a new stream on the same connection, so the bind offer has to
    // wait for that second header and carries a header of its own with a different id.
    if (!s.readUntil("<stream:stream")) return false;
    return s.write(FakeServer::header(id) + bindFeatures);
}

// The value of attribute `name` in the last text read.
std::string attribute(const std::string& text, const std::string& name) {
    // Searches from the end, so the last match wins, and expects double quotes, which is how the
    // client writes its attributes. In <iq id="b1"> the match for id is at 4; adding the name and
    // the two characters =" gives 8, the closing quote is at 10, and the result is the 2
    // characters b1. A missing attribute gives an empty string.
    size_t at = text.rfind(name + "=\"");
    if (at == std::string::npos) return {};
    at += name.size() + 2;
    return text.substr(at, text.find('"', at) - at);
}

// Reads the bind request and answers it with the given id and JID.
bool answerBind(FakeServer& s, const std::string& jid, bool rightId = true) {
    // Waiting for the end tag means the whole request, id included, is in lastRead() when the id
    // is looked up. Nothing is read after that, so a caller can still take the id from lastRead()
    // once this returns.
    if (!s.readUntil("</iq>")) return false;
    std::string id = rightId ? attribute(s.lastRead(), "id") : "not-the-bind-id";
    return s.write("<iq type='result' id='" + id +
                   "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" + jid +
                   "</jid></bind></iq>");
}

// Answers the client's stream end and waits for it to close.
void finish(FakeServer& s) {
    // The end tag is sent only in reply to the client's own, but the wait for the close happens
    // either way, so the script does not drop the connection before the client does.
    if (s.readUntil("</stream:stream>")) s.write("</stream:stream>");
    s.waitForClose();
}

// The fixed seed gives the same text on each run. Random letters carry about 4.7 bits each, so
// 40000 of them still need some 23000 bytes when compressed, and lower case letters need no
// escaping in XML.
std::string randomText(size_t length) {
    std::mt19937 generator(7);
    std::string text(length, 'a');
    for (char& c : text) c = static_cast<char>('a' + generator() % 26);
    return text;
}

// The client is made without plainAllowed(), and the server offers PLAIN but no STARTTLS. The
// client has to give up by itself: the script sends nothing more and just waits for the close.
TEST(ClientNegotiation, PlainWithoutTlsSendsNoCredentialsAndEndsWithReason4) {
    FakeServer server;
    server.run([](FakeServer& s) {
        if (!s.readUntil("<stream:stream")) return;
        s.write(FakeServer::header() +
                "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                "<mechanism>PLAIN</mechanism></mechanisms></stream:features>");
        s.waitForClose();
    });
    TestClient client;
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    client->connect(true);
    uint32_t reason = 0;
    ASSERT_TRUE(client.events.waitDown(&reason));
    EXPECT_EQ(reason, Xmpp::DISCONNECT_TLS_FAILED);
    // Joining first lets the script run to the client's close, so the searches below cover the
    // whole conversation and not just what had arrived when the client reported the end.
    ASSERT_TRUE(server.join());
    std::string wire = server.wire();
    EXPECT_NE(wire.find("<stream:stream"), std::string::npos);
    EXPECT_EQ(wire.find("<auth"), std::string::npos) << wire;
    // The password is looked for as plain text and in the form PLAIN would send it. Those 16 bytes
    // encode to 22 characters and two padding signs; the padding is left out of the search.
    EXPECT_EQ(wire.find("alicepass"), std::string::npos);
    // base64 of "\0alice\0alicepass"
    EXPECT_EQ(wire.find("AGFsaWNlAGFsaWNlcGFzcw"), std::string::npos);
    EXPECT_EQ(client.events.ups, 0);
}

// A server that answers STARTTLS with proceed and then says nothing.
TEST(ClientNegotiation, SilenceAfterProceedEndsWithTheHandshakeTimeOut) {
    // The time-outs are set through a static call and not on a client, so they are in place before
    // the client connects. They go back to zeros once the connection is down, when no handshake
    // needs them, so that later tests do not inherit them.
    Xmpp::setTlsTimeouts(300, 0);
    FakeServer server;
    server.run([](FakeServer& s) {
        if (!s.readUntil("<stream:stream")) return;
        s.write(FakeServer::header() +
                "<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
                "</stream:features>");
        if (!s.readUntil("<starttls")) return;
        // The client now starts a TLS handshake that nobody answers. The connection stays open, so
        // neither an error nor a close can end the attempt, and the time-out has to.
        s.write("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
        s.waitForClose();
    });
    TestClient client;
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    client->connect(true);
    uint32_t reason = 0;
    ASSERT_TRUE(client.events.waitDown(&reason));
    Xmpp::setTlsTimeouts(0, 0);
    EXPECT_EQ(reason, Xmpp::DISCONNECT_TLS_FAILED);
    EXPECT_EQ(client.events.ups, 0);
    // The client closed the connection: the server's script ended.
    ASSERT_TRUE(server.join());
    EXPECT_EQ(server.wire().find("<auth"), std::string::npos);
}

TEST(ClientNegotiation, CompressedStreamCarriesA40000ByteStanzaBothWays) {
    const std::string body = randomText(40000);
    // Filled on the server's thread and read by the test after join(), which is what makes the
    // unlocked access sound. It is declared before the server because the script holds a reference
    // to it.
    std::string fromClient;
    FakeServer server;
    server.run([&](FakeServer& s) {
        if (!s.readUntil("<stream:stream")) return;
        // Three streams follow one another on this connection: the first settles compression, s2
        // authenticates and s3 binds. Each step ends with the client sending a new stream header,
        // which the script must await before it answers.
        s.write(FakeServer::header() + kCompressionFeatures);
        if (!s.readUntil("</compress>")) return;
        s.write(kCompressed);
        // The order matters: the compressed element is the last thing sent as plain text, and both
        // directions are compressed after it. Switching first would compress the very answer that
        // tells the client to start inflating.
        s.startCompression();
        if (!s.readUntil("<stream:stream")) return;
        if (!s.write(FakeServer::header("s2") + kPlainFeatures)) return;
        if (!s.readUntil("</auth>") || !s.write(kSuccess)) return;
        if (!s.readUntil("<stream:stream")) return;
        s.write(FakeServer::header("s3") + kBindFeatures);
        if (!answerBind(s, "alice@example.test/desk")) return;
        // Compressed, this is far more than one read and one inflate area.
        s.writeCompressedInPieces(
            "<message from='bob@example.test/x' to='alice@example.test' "
            "type='chat'><body>" +
                body + "</body></message>",
            7);
        // Compresses to a few hundred bytes: one read fills the inflate area
        // several times over.
        s.write("<message from='bob@example.test/x' to='alice@example.test' type='chat'><body>" +
                std::string(40000, 'z') + "</body></message>");
        // Copied at once, because lastRead() holds the latest read and the wait for the stream end
        // below would replace it.
        if (s.readUntil("</message>")) fromClient = s.lastRead();
        s.readUntil("</stream:stream>");
        s.write("</stream:stream>");
        s.waitForClose();
    });
    TestClient client(plainAllowed());
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    ASSERT_TRUE(client.signIn());
    char resource[64];
    client->getResource(resource, sizeof resource);
    EXPECT_STREQ(resource, "desk");
    ASSERT_TRUE(client.events.waitFor([&] { return !client.events.messages.empty(); }));
    // The second message may still be arriving while these checks run. Adding it can move the
    // elements of the vector, so the first one is looked at under the lock.
    client.events.locked([&] {
        EXPECT_EQ(client.events.messages[0].from, "bob@example.test/x");
        EXPECT_EQ(client.events.messages[0].body, body);
    });
    ASSERT_TRUE(client.events.waitFor([&] { return client.events.messages.size() == 2; }));
    EXPECT_EQ(client.events.messages[1].body, std::string(40000, 'z'));
    std::string to = "bob@example.test";
    ASSERT_TRUE(
        client->sendMessage(to.data(), to.size(), Xmpp::CHAT_TYPE_CHAT, body.c_str(), body.size()));
    ASSERT_TRUE(client.signOut());
    ASSERT_TRUE(server.join());
    EXPECT_NE(fromClient.find("<body>" + body + "</body>"), std::string::npos);
    // The wire carried compressed bytes: the text never appears there.
    EXPECT_EQ(server.wire().find(body.substr(0, 100)), std::string::npos);
    // The client's own traffic record holds the text as it was before compression, so the body is
    // found here although it is absent from the wire.
    EXPECT_NE(client.traffic.sentText().find(body), std::string::npos);
    EXPECT_EQ(client.events.downs.front(), Xmpp::DISCONNECT_ORDERLY);
}

TEST(ClientNegotiation, GarbageAfterCompressionStartsEndsWithReason5) {
    FakeServer server;
    server.run([](FakeServer& s) {
        if (!s.readUntil("<stream:stream")) return;
        s.write(FakeServer::header() + kCompressionFeatures);
        if (!s.readUntil("</compress>")) return;
        s.write(kCompressed);
        s.startCompression();
        // Waiting for the new header shows that the client has switched to compression, so the raw
        // text below reaches its inflater and not its XML parser.
        if (!s.readUntil("<stream:stream")) return;
        // writeRaw bypasses the server's compressor. The text cannot pass as a zlib header: its
        // first byte, 't', is 0x74, whose low four bits are 4, while zlib requires 8 there for
        // deflate.
        s.writeRaw("this is not a zlib stream at all, just text");
        s.waitForClose();
    });
    TestClient client(plainAllowed());
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    client->connect(true);
    uint32_t reason = 0;
    ASSERT_TRUE(client.events.waitDown(&reason));
    EXPECT_EQ(reason, Xmpp::DISCONNECT_INFLATE_FAILED);
    EXPECT_EQ(client.events.ups, 0);
}

TEST(ClientNegotiation, RefusedCompressionGoesOnWithoutIt) {
    FakeServer server;
    server.run([](FakeServer& s) {
        if (!s.readUntil("<stream:stream")) return;
        // Compression and PLAIN are offered together, so after the refusal the client already
        // knows a mechanism it can use and needs no second feature list.
        s.write(FakeServer::header() +
                "<stream:features><compression xmlns='http://jabber.org/features/compress'>"
                "<method>zlib</method></compression><mechanisms "
                "xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
                "</mechanisms></stream:features>");
        if (!s.readUntil("</compress>")) return;
        s.write("<failure xmlns='http://jabber.org/protocol/compress'><setup-failed/></failure>");
        // No stream header is awaited between the refusal and the auth: a refused compression
        // leaves the current stream in use, and the restart comes only after success.
        if (!s.readUntil("</auth>") || !s.write(kSuccess)) return;
        if (!s.readUntil("<stream:stream")) return;
        s.write(FakeServer::header("s2") + kBindFeatures);
        if (!answerBind(s, "alice@example.test/r1")) return;
        finish(s);
    });
    TestClient client(plainAllowed());
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    ASSERT_TRUE(client.signIn());
    char resource[64];
    client->getResource(resource, sizeof resource);
    EXPECT_STREQ(resource, "r1");
}

// Plain connections are allowed here, so the missing TLS cannot be what ends the attempt. The
// cause left is that neither offered mechanism is PLAIN, and the client must stop without sending
// an auth element.
TEST(ClientNegotiation, MechanismsWithoutPlainEndAsAuthenticationFailure) {
    FakeServer server;
    server.run([](FakeServer& s) {
        if (!s.readUntil("<stream:stream")) return;
        s.write(FakeServer::header() +
                "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                "<mechanism>SCRAM-SHA-1</mechanism><mechanism>EXTERNAL</mechanism>"
                "</mechanisms></stream:features>");
        s.waitForClose();
    });
    TestClient client(plainAllowed());
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    client->connect(true);
    uint32_t reason = 0;
    ASSERT_TRUE(client.events.waitDown(&reason));
    EXPECT_EQ(reason, 7u);
    ASSERT_TRUE(server.join());
    EXPECT_EQ(server.wire().find("<auth"), std::string::npos);
}

// Where the server closes, and the reason the client reports.
struct CloseCase {
    const char* name;
    // Empty means the server closes without sending anything. Text with a complete feature list
    // makes the server wait for the client's auth before it closes.
    const char* sendBeforeClose;
};

TEST(ClientNegotiation, ServerClosingMidNegotiationEndsWithReason3) {
    const CloseCase cases[] = {
        {"before the header", ""},
        {"after the header",
         "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
         "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>"},
        {"inside the features",
         "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
         "xmlns:stream='http://etherx.jabber.org/streams' "
         "version='1.0'><stream:features><bind xmlns='urn:ietf:params:"},
        {"waiting for the authentication result",
         "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
         "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'><stream:features>"
         "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
         "</mechanisms></stream:features>"},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server;
        const std::string send = c.sendBeforeClose;
        // Picks out the last case by its content. The third case opens the features but is cut off
        // inside an attribute value, so it has no end tag and the server closes straight after
        // sending it.
        const bool waitForAuth = send.find("</stream:features>") != std::string::npos;
        server.run([&](FakeServer& s) {
            if (!s.readUntil("<stream:stream")) return;
            if (!send.empty()) s.write(send);
            if (waitForAuth) s.readUntil("</auth>");
            s.close();
        });
        TestClient client(plainAllowed());
        client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
        client->connect(true);
        uint32_t reason = 0;
        ASSERT_TRUE(client.events.waitDown(&reason));
        // The same reason is expected in all four cases, although the connection itself was made
        // each time: a close before sign-in is complete counts as a refused connection.
        EXPECT_EQ(reason, Xmpp::DISCONNECT_CONNECTION_REFUSED);
        EXPECT_EQ(client.events.ups, 0);
        // The script refers to locals of this pass, so it must have ended before the next pass
        // destroys them.
        ASSERT_TRUE(server.join());
    }
}

TEST(ClientNegotiation, UnexpectedElementsArePrintedAndIgnored) {
    FakeServer server;
    server.run([](FakeServer& s) {
        if (!s.readUntil("<stream:stream")) return;
        // The surprise element stands directly in the stream, ahead of the features. On the second
        // stream a mechanism is nested in an unknown feature, where it must not be taken for an
        // offer to authenticate again.
        if (!authenticate(
                s, std::string("<surprise xmlns='urn:example'>x</surprise>") + kPlainFeatures,
                "<stream:features><unknown-feature xmlns='urn:example'><mechanism>PLAIN"
                "</mechanism></unknown-feature><bind "
                "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><required/></bind>"
                "</stream:features>"))
            return;
        if (!s.readUntil("</iq>")) return;
        std::string id = attribute(s.lastRead(), "id");
        // The presence goes out in the same write ahead of the bind result, so the client meets it
        // while it is still waiting for that result and must go on to accept the IQ behind it.
        s.write("<presence from='example.test'/><iq type='result' id='" + id +
                "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@example.test/r2"
                "</jid></bind></iq>");
        finish(s);
    });
    TestClient client(plainAllowed());
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    // The complaints are printed during sign-in, so the capture surrounds that call. It is ended
    // before the first assertion, so a failed sign-in can show the output and does not leave
    // stdout captured.
    testing::internal::CaptureStdout();
    bool up = client.signIn();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(up) << out;
    EXPECT_NE(out.find("Got bad element start surprise in stream state"), std::string::npos) << out;
    EXPECT_NE(out.find("Unexpected element presence received when expecting bind response"),
              std::string::npos)
        << out;
    char resource[64];
    client->getResource(resource, sizeof resource);
    EXPECT_STREQ(resource, "r2");
}

TEST(ClientNegotiation, BindReplyWithWrongIdIsReportedAndIgnored) {
    FakeServer server;
    server.run([](FakeServer& s) {
        if (!s.readUntil("<stream:stream") || !authenticate(s)) return;
        if (!answerBind(s, "alice@example.test/wrong", false)) return;
        // The bind request is still the last text read, so its real id can be taken from it now,
        // after the answer with the wrong id has gone out. The client must still be waiting for
        // this second answer.
        std::string id = attribute(s.lastRead(), "id");
        s.write("<iq type='result' id='" + id +
                "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>alice@example.test/r3"
                "</jid></bind></iq>");
        finish(s);
    });
    TestClient client(plainAllowed());
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    testing::internal::CaptureStdout();
    bool up = client.signIn();
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(up) << out;
    EXPECT_NE(out.find("Unexpected IQ response received with wrong ID to bind"), std::string::npos)
        << out;
    EXPECT_NE(out.find("Handshake complete: logged on as alice@example.test/r3"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("example.test/wrong"), std::string::npos) << out;
}

TEST(ClientNegotiation, OverlongBoundResourceLeavesTheResourceEmpty) {
    FakeServer server;
    const std::string longResource(64, 'r');
    server.run([&](FakeServer& s) {
        if (!s.readUntil("<stream:stream") || !authenticate(s)) return;
        if (!answerBind(s, "alice@example.test/" + longResource)) return;
        finish(s);
    });
    TestClient client(plainAllowed());
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    ASSERT_TRUE(client.signIn());
    char full[400];
    // The resource of 64 characters is dropped whole and not cut short, so the full JID ends at
    // the slash. Sign-in succeeds all the same.
    size_t n = client->getFullJid(full, sizeof full);
    EXPECT_EQ(std::string(full, n), "alice@example.test/");
}

TEST(ClientNegotiation, StreamHeaderNamesTheDomainAndNoSessionIsRequested) {
    FakeServer server;
    server.run([](FakeServer& s) {
        if (!s.readUntil("<stream:stream") || !authenticate(s)) return;
        if (!answerBind(s, "alice@example.test/r4")) return;
        s.readUntil("</stream:stream>");
        s.write("</stream:stream>");
        s.waitForClose();
    });
    TestClient client(plainAllowed());
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    ASSERT_TRUE(client.signIn());
    ASSERT_TRUE(client.signOut());
    ASSERT_TRUE(server.join());
    std::string text = server.text();
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?><stream:stream "
                         "xmlns:stream=\"http://etherx.jabber.org/streams\" version=\"1.0\" "
                         "xmlns=\"jabber:client\" to=\"example.test\">",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("<bind xmlns=\"urn:ietf:params:xml:ns:xmpp-bind\"/>"), std::string::npos);
    EXPECT_EQ(text.find("xmpp-session"), std::string::npos);
    EXPECT_NE(text.find("</stream:stream>"), std::string::npos);
}

TEST(SocketNetworkQueue, PiecewiseIqIsNeverInterleavedWithAPresenceQueuedMeanwhile) {
    std::string order;
    FakeServer server;
    server.run([&](FakeServer& s) {
        if (!s.readUntil("<stream:stream") || !authenticate(s)) return;
        if (!answerBind(s, "alice@example.test/q")) return;
        // Reading up to the presence collects whatever the client sent before it. Had the presence
        // overtaken the IQ, this text would stop short of the IQ's end tag and the search for it
        // below would fail.
        if (s.readUntil("<presence")) order = s.lastRead();
        finish(s);
    });
    TestClient client(plainAllowed());
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    ASSERT_TRUE(client.signIn());
    const char id[] = "piecewise-iq-0001";
    // The IQ stays open from here until endIq, and the handle ties the payload pieces to it.
    // Lengths are passed without the terminating zero, hence the sizeof less one.
    uint32_t handle = client->startIqToServer(id, sizeof id - 1, Xmpp::IQ_GET, nullptr, 0);
    ASSERT_NE(handle, 0u);
    const char open[] = "<query xmlns='jabber:iq:version'>";
    ASSERT_TRUE(client->writeIqPayload(handle, open, sizeof open - 1));
    client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
    // Sent on purpose between the two payload pieces. The call succeeds while the IQ is still
    // open, but the presence must be held back until endIq, or it would land inside the query
    // element.
    ASSERT_TRUE(client->sendPresenceStatus());
    const char close[] = "</query>";
    ASSERT_TRUE(client->writeIqPayload(handle, close, sizeof close - 1));
    ASSERT_TRUE(client->endIq(handle));
    ASSERT_TRUE(client.signOut());
    ASSERT_TRUE(server.join());
    // The search for the end tag starts at this IQ's id, so the end of another IQ before it cannot
    // be taken for it. If the id is missing, the start is npos, nothing is found and the assertion
    // fails.
    size_t iqEnd = order.find("</iq>", order.find(id));
    ASSERT_NE(iqEnd, std::string::npos) << order;
    // The presence (the end of what was read) follows the IQ's last piece.
    EXPECT_GT(order.find("<presence"), iqEnd) << order;
    EXPECT_NE(order.find("<query xmlns='jabber:iq:version'></query></iq>"), std::string::npos)
        << order;
    // Taken after sign-out and join(), when the queue should have drained: as many records sent as
    // queued, each started group ended, and no group left open or at the head.
    Xmpp::NetworkStatistics stats;
    client->getNetworkStats(&stats);
    EXPECT_EQ(stats.createdMarker, 1u);
    EXPECT_GE(stats.groupsStarted, 1u);
    EXPECT_EQ(stats.groupsStarted, stats.groupsEnded);
    EXPECT_EQ(stats.recordsQueued, stats.recordsSent);
    EXPECT_EQ(stats.groupInProgress, 0u);
    EXPECT_EQ(stats.headGroup, 0u);
}

}  // namespace

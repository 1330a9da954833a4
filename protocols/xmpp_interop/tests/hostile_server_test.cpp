// Scripted hostile servers over a real connection: what the client takes
// before it ends the stream, counted by the test itself, and what it says.
#include <gtest/gtest.h>

#include <string>

#include "protocols/xmpp/socket/src/zlib_stream.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "protocols/xmpp_interop/fake_server.h"

namespace {

using XmppTest::FakeServer;
using XmppTest::plainAllowed;
using XmppTest::TestClient;

TEST(HostileServer, AStreamThatInflatesWithoutBoundEndsWithReason5) {
    size_t wireWritten = 0;
    FakeServer server;
    server.run([&](FakeServer& s) {
        if (!s.readUntil("<stream:stream")) return;
        s.write(FakeServer::header() +
                "<stream:features><compression xmlns='http://jabber.org/features/compress'>"
                "<method>zlib</method></compression></stream:features>");
        if (!s.readUntil("</compress>")) return;
        s.write("<compressed xmlns='http://jabber.org/protocol/compress'/>");
        s.startCompression();
        if (!s.readUntil("<stream:stream")) return;
        s.write(FakeServer::header("s2"));
        // 1 MB of empty elements deflates to about a kilobyte; offer 200 MB.
        std::string megabyte;
        while (megabyte.size() < 1024 * 1024) megabyte += "<a/>";
        for (int i = 0; i < 200; ++i) {
            if (!s.write(megabyte)) break;
            wireWritten += 1;
        }
        s.waitForClose();
    });
    TestClient client(plainAllowed());
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    testing::internal::CaptureStdout();
    client->connect(true);
    uint32_t reason = 0;
    bool down = client.events.waitDown(&reason);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(down);
    EXPECT_EQ(reason, Xmpp::DISCONNECT_INFLATE_FAILED);
    ASSERT_TRUE(server.join());
    // What the client inflated (its traffic log sees every inflated byte)
    // stays under the bound, far below what was offered.
    size_t inflated = client.traffic.receivedText().size();
    EXPECT_LT(inflated, 200u * 1024 * 1024);
    EXPECT_LE(inflated, Xmpp::ZlibStreamPair::kInflateAllowance + 64u * 1024 * 1024);
    EXPECT_GT(wireWritten, 0u);
    // One line for all those unexpected elements.
    const std::string line = "Got bad element start a in stream state\n";
    EXPECT_EQ(out.find(line), out.rfind(line)) << out.substr(0, 400);
    EXPECT_NE(out.find("XMPP inflate ratio exceeded"), std::string::npos) << out.substr(0, 400);
    // Once the stream gave up, nothing more the server sent was inflated.
    EXPECT_EQ(out.find("XMPP inflate failed"), std::string::npos) << out.substr(0, 400);
}

TEST(HostileServer, AnOversizedStanzaGetsAStreamErrorBeforeTheClose) {
    std::string fromClient;
    FakeServer server;
    server.run([&](FakeServer& s) {
        if (!s.readUntil("<stream:stream")) return;
        s.write(FakeServer::header() +
                "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                "<mechanism>PLAIN</mechanism></mechanisms></stream:features>");
        if (!s.readUntil("</auth>")) return;
        // A body that never ends, in many writes.
        s.write("<message from='bob@example.test/x'><body>");
        std::string chunk(64 * 1024, 'b');
        for (int i = 0; i < 64; ++i)
            if (!s.write(chunk)) break;
        if (s.readUntil("</stream:stream>")) fromClient = s.lastRead();
        s.waitForClose();
    });
    TestClient client(plainAllowed());
    client.configure("alice@example.test", "alicepass", "127.0.0.1", server.port());
    testing::internal::CaptureStdout();
    client->connect(true);
    uint32_t reason = 0;
    bool down = client.events.waitDown(&reason);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(down);
    EXPECT_EQ(reason, Xmpp::DISCONNECT_STREAM_ERROR);
    ASSERT_TRUE(server.join());
    EXPECT_NE(fromClient.find("<stream:error><policy-violation "
                              "xmlns=\"urn:ietf:params:xml:ns:xmpp-streams\"/></stream:error>"),
              std::string::npos)
        << fromClient;
    EXPECT_LE(client.traffic.receivedText().size(), 2u * 1024 * 1024);
}

}  // namespace

#include "protocols/vn_messages_interop/tests/interop_fixture.h"

#include <csignal>

#include "protocols/vn_messages_common/vn_namespaces.h"

namespace InteropTest {

void TwoClients::SetUpTestSuite() {
    // A TLS link that answers the server while the socket is closing writes
    // to a dead peer; an application ignores SIGPIPE, so the tests do too.
    std::signal(SIGPIPE, SIG_IGN);
}

void TwoClients::SetUp() {
    ASSERT_TRUE(VnMessages::setBaseUri(kBaseUri));
    ASSERT_TRUE(xmppService.start()) << xmppService.error();
    const uint16_t port = static_cast<uint16_t>(xmppService.port());
    // The service is the pubsub component's admin, so it may create any node.
    service.configure(xmppService.jid(1), xmppService.password(1), "127.0.0.1", port);
    client.configure(xmppService.jid(2), xmppService.password(2), "127.0.0.1", port);
    ASSERT_TRUE(client.signIn()) << "client";
    ASSERT_TRUE(service.signIn()) << "service";
    clientJid = fullJid(client);
    serviceJid = fullJid(service);
    pubsubServer = "pubsub." + xmppService.domain();
}

std::string TwoClients::fullJid(XmppTest::TestClient& who) {
    char buffer[400];
    size_t n = who->getFullJid(buffer, sizeof buffer);
    return std::string(buffer, n < sizeof buffer ? n : sizeof buffer - 1);
}

vn_guid makeGuid() {
    vn_guid guid;
    EXPECT_EQ(0, vn_guid_create(&guid));
    return guid;
}

std::string guidText(const vn_guid& guid) {
    char out[VN_GUID_STRING_SIZE];
    VN_GUID_TO_STRING(out, &guid);
    return out;
}

}  // namespace InteropTest

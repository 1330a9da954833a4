// Two of our clients signed in to a local prosody started for the test:
// `client` plays the conferencing client, `service` the service's side (and
// is the admin of the pubsub component, so it may create any node).
// Values with quotes, ampersands, apostrophes, markup characters and
// non-ASCII UTF-8 travel through the server, which re-serialises them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/xmpp_interop/client_fixture.h"
#include "protocols/xmpp_interop/service_fixture.h"

namespace InteropTest {

constexpr const char* kBaseUri = "urn:vn:interop";
// Every character the XML escaping touches, and UTF-8 of two, three and four bytes.
constexpr const char* kTricky = "O'Brien & \"Sons\" <Łódź> € 😀";

class TwoClients : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;

    static std::string fullJid(XmppTest::TestClient& client);

    XmppTest::XmppService xmppService;  // destroyed last: after both clients
    XmppTest::TestClient client;
    XmppTest::TestClient service;
    std::string clientJid;
    std::string serviceJid;
    std::string pubsubServer;  // the local service's pubsub component
};

vn_guid makeGuid();
std::string guidText(const vn_guid& guid);

template <typename F>
std::string written(F&& write) {
    FixedTextBuffer<32768> buffer;
    write(static_cast<TextWriter&>(buffer));
    EXPECT_FALSE(buffer.truncated());
    return std::string(buffer.text(), buffer.usedLength());
}

template <size_t N>
void setText(char (&field)[N], const std::string& text) {
    snprintf(field, N, "%s", text.c_str());
}

}  // namespace InteropTest

// The account's requests: huddlet address queries and low-traffic mode.
#include <gtest/gtest.h>

#include "client_core/models/tests/models_test_support.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace ClientCore {
namespace Models {
namespace Testing {
namespace {

// Checks what the account's requests put on the wire and when they are refused. A fake stream
// stands in for the XMPP client and keeps each IQ with its address, type, payload and handler,
// while a handler with empty methods takes the place of the caller. The management server set in
// SetUp is the address of the huddlet queries, so forgetting it makes them fail. Low-traffic mode
// is seen through the recorded service calls instead of the stream.
class RequestsTest : public ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        parameters.xmppClient = &stream;
        ASSERT_NE(make(), nullptr);
        user->setManagementServer("bridge@example.test");
    }
    XmppTesting::FakeStream stream;
};

// The queries' answers are the caller's; these tests only send.
class NoAnswer : public ::Xmpp::IqResponseHandler {
public:
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {}
    void endDocument() override {}
    void parseAborted() override {}
    void responseComplete() override {}
};

TEST_F(RequestsTest, HuddletAddressQueriesGoToTheManagementServer) {
    vn_guid huddlet{};
    huddlet.data1 = 0x01020304;
    StringWriter guid;
    guid.printf("%G", &huddlet);
    struct Case {
        const char* name;
        bool hint;
        // Null leaves the huddletGuid attribute out of the payload.
        const vn_guid* huddlet;
        const char* text;
        std::string payload;
    };
    // Other tests of this program may have set another base URI.
    const std::string ns = VnMessages::huddletNamespace().text;
    const Case cases[] = {
        {"hint for a new huddlet", true, nullptr, "team&co",
         "<uriQuery xmlns=\"" + ns +
             "\"><uri uri=\"team&amp;co\" "
             "uriIsHint=\"true\" /></uriQuery>"},
        {"exact for a known huddlet", false, &huddlet, "team",
         "<uriQuery xmlns=\"" + ns + "\" huddletGuid=\"" + guid.text +
             "\"><uri uri=\"team\" uriIsHint=\"false\" /></uriQuery>"},
    };
    NoAnswer handler;
    size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool sent = c.hint ? user->queryHuddletUriHint(c.text, c.huddlet, &handler)
                                 : user->queryHuddletUri(c.text, c.huddlet, &handler);
        ASSERT_TRUE(sent);
        std::vector<XmppTesting::SentIq> iqs = stream.sent();
        // The stream's list grows over the cases and is not cleared: after the second case it
        // holds two IQs, and index picks the new one.
        ASSERT_EQ(iqs.size(), index + 1);
        const XmppTesting::SentIq& iq = iqs[index++];
        EXPECT_EQ(iq.to, "bridge@example.test");
        EXPECT_EQ(iq.type, ::Xmpp::IQ_GET);
        EXPECT_EQ(iq.id.size(), ::Xmpp::kIqIdLength);
        EXPECT_EQ(iq.payload, c.payload);
        EXPECT_EQ(iq.handler, &handler);
    }
}

TEST_F(RequestsTest, AQueryThatCannotBeSentWholeIsNotSent) {
    NoAnswer handler;
    // 255 characters is the longest address accepted; the first case below is one longer.
    const std::string longest(255, 'a');
    EXPECT_TRUE(user->queryHuddletUri(longest.c_str(), nullptr, &handler));
    struct Case {
        const char* name;
        // Length is also limited after escaping: 200 ampersands pass the 255 limit, but each
        // becomes "&amp;", which makes 1000 characters.
        std::string text;
    } cases[] = {
        {"longer than an address field", std::string(256, 'a')},
        {"too long once escaped", std::string(200, '&')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(user->queryHuddletUri(c.text.c_str(), nullptr, &handler));
    }
    user->destroyAllModels(1);  // forgets the management server
    EXPECT_FALSE(user->queryHuddletUriHint("team", nullptr, &handler));
    // The one IQ is the 255-character query; the refused ones left nothing on the stream.
    EXPECT_EQ(stream.sent().size(), 1u);
}

TEST_F(RequestsTest, LowTrafficStopsKeepalivesAndBackRestartsThem) {
    // Discards the calls recorded while the tree was made, so the comparison sees the two switches
    // alone.
    services.take();
    user->setLowTraffic(true);
    user->setLowTraffic(false);
    EXPECT_EQ(services.take(), (std::vector<std::string>{"keepalive 0", "keepalive 30"}));
}

}  // namespace
}  // namespace Testing
}  // namespace Models
}  // namespace ClientCore

/*
 * Checks how a stream describes itself to other XMPP entities, how it reads their descriptions,
 * and how its pings tell a live connection from a dead one. Most tests feed XML text to a
 * StreamFixture's stream, then look at the last stanza it sent or at what a handler recorded. A
 * reply to the stream's own request has to carry the id the stream chose, so those tests first
 * read that id back from the sent stanza. Features and DiscoReplies play the application's side:
 * one contributes feature names, the other records callbacks.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "protocols/xmpp/service_discovery.h"
#include "protocols/xmpp/tests/xmpp_test_support.h"

using namespace XmppTest;

namespace {

// Computes the expected value independently of the code under test. The 20 digest bytes become 28
// base64 characters plus the terminator EVP_EncodeBlock writes, so 64 bytes are ample and the
// result can be read as a C string.
std::string base64Sha1(const std::string& text) {
    unsigned char digest[20];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha1(), nullptr);
    unsigned char out[64];
    EVP_EncodeBlock(out, digest, 20);
    return reinterpret_cast<char*>(out);
}

struct Features : Xmpp::ServiceDiscoveryFeatureProvider {
    std::vector<std::string> names;
    void provideFeatures(Xmpp::ServiceDiscoveryInterface* d, Xmpp::FeatureCollector* c) override {
        for (auto& n : names) d->addFeature(n.c_str(), c);
    }
};

// Info replies replace what was recorded before, while items, failures and completions add up over
// the handler's life, so a test that sends two queries sees running totals.
struct DiscoReplies : Xmpp::ServiceDiscoveryResponseHandler {
    void infoReceived(const char* from, size_t fromLength, const char*, size_t,
                      const Xmpp::DiscoIdentity* ids, uint32_t idCount, const char (*features)[128],
                      uint32_t featureCount) override {
        infoFrom.assign(from, fromLength);
        identities.assign(ids, ids + idCount);
        this->features.clear();
        for (uint32_t i = 0; i < featureCount; ++i) this->features.push_back(features[i]);
    }
    void itemReceived(const char*, size_t, const char*, size_t, const char* jid, size_t jidLength,
                      const char*, size_t, const char*, size_t) override {
        // Building a std::string from a null pointer is undefined, so a missing jid is recorded as
        // a visible marker instead.
        items.emplace_back(jid ? std::string(jid, jidLength) : "<null>");
    }
    void queryFailed() override { ++failures; }
    void itemsComplete(const char*, size_t, const char*, size_t) override { ++itemsDone; }
    std::string infoFrom;
    std::vector<Xmpp::DiscoIdentity> identities;
    std::vector<std::string> features, items;
    int failures = 0, itemsDone = 0;
};

}  // namespace

TEST(EntityCaps, GeneralHashMatchesTheXep0115Example) {
    Xmpp::DiscoIdentity id{"client", "pc", "Exodus 0.9.1", 0};
    // Deliberately not in sorted order: the published hash covers caps, disco#info, disco#items,
    // muc, so it comes out only if the order given here does not matter.
    const char features[4][128] = {
        "http://jabber.org/protocol/muc", "http://jabber.org/protocol/disco#info",
        "http://jabber.org/protocol/caps", "http://jabber.org/protocol/disco#items"};
    uint8_t digest[20];
    Xmpp::computeCapsHash(digest, 1, &id, 1, features, 4);
    unsigned char out[64];
    EVP_EncodeBlock(out, digest, 20);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "QgayPKawpkPSDYmwT/WM94uAlu0=");
}

TEST(EntityCaps, OwnVerHashesIdentityAndSortedFeatures) {
    StreamFixture f;
    f.stream->serviceDiscovery().addIdentity("client", "pc", "Exodus 0.9.1");
    Features provider;
    provider.names = {"http://jabber.org/protocol/muc", "a:sorts-first"};
    auto* handle = f.stream->addFeatureProvider(&provider, false);
    // The empty place between the two slashes is the identity's language, which is not set. The
    // provider's two names are sorted in among the stream's own three, so one lands first and the
    // other just before ping.
    std::string expected = base64Sha1(
        "client/pc//Exodus 0.9.1<a:sorts-first<http://jabber.org/protocol/caps<"
        "http://jabber.org/protocol/disco#info<http://jabber.org/protocol/muc<urn:xmpp:ping<");
    EXPECT_EQ(f.stream->serviceDiscovery().currentVer(), expected);
    f.stream->setPresenceStatus(Xmpp::SHOW_AVAILABLE, nullptr);
    EXPECT_EQ(f.stream->net()->last(),
              "<presence><c xmlns=\"http://jabber.org/protocol/caps\" hash=\"sha-1\" "
              "node=\"http://desko.example\" ver=\"" +
                  expected + "\"/></presence>");
    // The provider is declared after the fixture and so is destroyed before it; unregistering here
    // keeps the stream from holding a pointer to a dead object.
    f.stream->removeFeatureProvider(handle, false);
}

TEST(ServiceDiscovery, InfoAnsweredOnlyForTheCurrentNodeAndVer) {
    StreamFixture f;
    f.stream->serviceDiscovery().addIdentity("client", "pc", "Desk");
    // Read after addIdentity, because the hash covers the identity and would differ without it.
    std::string ver = f.stream->serviceDiscovery().currentVer();
    std::string node = std::string("http://desko.example#") + ver;
    f.stream->feed(
        "<iq type='get' id='d1' from='p@x/r' to='user@example.com/desk'>"
        "<query xmlns='http://jabber.org/protocol/disco#info' node='" +
        node + "'/></iq>");
    EXPECT_EQ(f.stream->net()->last(),
              "<iq from=\"user@example.com/desk\" to=\"p@x/r\" id=\"d1\" type=\"result\">"
              "<query xmlns=\"http://jabber.org/protocol/disco#info\" node=\"" +
                  node +
                  "\"><identity category=\"client\" type=\"pc\" name=\"Desk\"/>"
                  "<feature var=\"http://jabber.org/protocol/caps\"/>"
                  "<feature var=\"http://jabber.org/protocol/disco#info\"/>"
                  "<feature var=\"urn:xmpp:ping\"/></query></iq>");
    f.stream->feed(
        "<iq type='get' id='d2' from='p@x/r'><query "
        "xmlns='http://jabber.org/protocol/disco#info' "
        "node='http://desko.example#oldoldoldoldoldoldoldoldold='/></iq>");
    EXPECT_NE(f.stream->net()->last().find("<item-not-found"), std::string::npos);
    // The id shows that the error answers this second request and is not left over from the first.
    EXPECT_EQ(attributeOf(f.stream->net()->last(), "id"), "d2");
}

TEST(ServiceDiscovery, ItemsRequestsAreServiceUnavailable) {
    StreamFixture f;
    f.stream->feed(
        "<iq type='get' id='d1' from='p@x/r'>"
        "<query xmlns='http://jabber.org/protocol/disco#items'/></iq>");
    EXPECT_NE(f.stream->net()->last().find("<service-unavailable"), std::string::npos);
}

TEST(ServiceDiscovery, ReplyKeepsFourIdentitiesAndTwentyFourFeatures) {
    StreamFixture f;
    DiscoReplies replies;
    // Lengths are passed beside the texts: 15 for the address, 3 for the node. The ampersand in
    // the node checks that attribute values are escaped on the way out.
    ASSERT_TRUE(f.stream->sendDiscoInfoQuery("svc.example.com", 15, "n&1", 3, &replies));
    std::string sent = f.stream->net()->last();
    EXPECT_NE(
        sent.find("<query xmlns=\"http://jabber.org/protocol/disco#info\" node=\"n&amp;1\"/>"),
        std::string::npos);
    std::string body = "<query xmlns='http://jabber.org/protocol/disco#info'>";
    // Six identities and thirty features are offered, more than the four and twenty-four that are
    // kept; the surplus is dropped and the reply is still delivered.
    for (int i = 0; i < 6; ++i)
        body += "<identity category='client' type='phone' name='n" + std::to_string(i) + "'/>";
    for (int i = 0; i < 30; ++i) body += "<feature var='f" + std::to_string(i) + "'/>";
    body += "</query>";
    f.stream->feed("<iq type='result' id='" + attributeOf(sent, "id") +
                   "' from='svc.example.com'>" + body + "</iq>");
    EXPECT_EQ(replies.infoFrom, "svc.example.com");
    ASSERT_EQ(replies.identities.size(), 4u);
    EXPECT_EQ(replies.identities[0].clientType, Xmpp::CLIENT_TYPE_PHONE);
    EXPECT_EQ(replies.features.size(), 24u);
}

TEST(ServiceDiscovery, ErrorAndCutOffRepliesReportQueryFailed) {
    StreamFixture f;
    DiscoReplies replies;
    ASSERT_TRUE(f.stream->sendDiscoItemsQuery("svc", 3, nullptr, 0, &replies));
    std::string id = attributeOf(f.stream->net()->last(), "id");
    f.stream->feed("<iq type='error' id='" + id +
                   "' from='svc'><error type='cancel'>"
                   "<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    EXPECT_EQ(replies.failures, 1);
    ASSERT_TRUE(f.stream->sendDiscoItemsQuery("svc", 3, nullptr, 0, &replies));
    id = attributeOf(f.stream->net()->last(), "id");
    // The iq and query are left open on purpose. The item is reported as soon as its own element
    // ends, and the query is still pending when the transport closes, which brings the failure
    // count from 1 to 2.
    f.stream->feed("<iq type='result' id='" + id +
                   "' from='svc'>"
                   "<query xmlns='http://jabber.org/protocol/disco#items'><item jid='a.svc'/>");
    EXPECT_EQ(replies.items, (std::vector<std::string>{"a.svc"}));
    f.stream->transportClosed(Xmpp::DISCONNECT_CONNECTION_REFUSED);
    EXPECT_EQ(replies.failures, 2);
}

TEST(ServiceDiscovery, ServiceTableHoldsSixtyFour) {
    // Static storage outlives the fixture, so the names stay valid for as long as the stream
    // exists.
    StreamFixture f;
    // caps, disco#info, disco#items and ping are present already.
    static char names[64][32];
    uint64_t last = 0;
    // Starting at 4 makes each name's number equal its place in the table, and so its bit:
    // "urn:s:5" gets bit 5, and the last, "urn:s:63", gets bit 63.
    for (int i = 4; i < 64; ++i) {
        snprintf(names[i], sizeof names[i], "urn:s:%d", i);
        last = f.stream->addService(names[i], i % 2 == 0);
    }
    EXPECT_EQ(last, uint64_t(1) << 63);
    testing::internal::CaptureStdout();
    // All 64 bits of the mask are in use, so a further service gets 0, which matches nothing.
    EXPECT_EQ(f.stream->addService("urn:one-too-many", true), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Too many services being configured\n");
    const char query[2][128] = {"urn:xmpp:ping", "urn:s:5"};
    // Ping is the fourth of the services present from the start, hence bit 3.
    EXPECT_EQ(f.stream->matchServices(query, 2), (uint64_t(1) << 3) | (uint64_t(1) << 5));
}

TEST(Ping, ReceivedPingIsAnsweredWithAnEmptyResult) {
    StreamFixture f;
    f.stream->feed("<iq type='get' id='p1' from='example.com'><ping xmlns='urn:xmpp:ping'/></iq>");
    EXPECT_EQ(f.stream->net()->last(), "<iq to=\"example.com\" id=\"p1\" type=\"result\"/>");
}

TEST(Ping, UnansweredKeepaliveDropsTheConnection) {
    StreamFixture f;
    f.stream->setKeepalivePing(true);
    for (int i = 0; i < 14; ++i) f.stream->keepaliveTick();
    size_t before = f.stream->net()->count();
    // The fifteenth tick adds exactly one stanza, the ping to the server.
    f.stream->keepaliveTick();
    ASSERT_EQ(f.stream->net()->count(), before + 1);
    std::string ping = f.stream->net()->last();
    EXPECT_EQ(attributeOf(ping, "to"), "example.com");
    EXPECT_NE(ping.find("<ping xmlns=\"urn:xmpp:ping\"/>"), std::string::npos);
    // The scan takes the time as an argument, so the ping expires without any real waiting.
    f.stream->timeoutScan(f.stream->fakeNow + 15001);
    EXPECT_EQ(f.stream->net()->drops, 1);
}

TEST(Ping, AnsweredNetworkChangedPingKeepsTheConnection) {
    StreamFixture f;
    ASSERT_TRUE(f.stream->networkChanged());
    std::string id = attributeOf(f.stream->net()->last(), "id");
    f.stream->feed("<iq type='result' id='" + id + "' from='example.com'/>");
    // The same scan as in the unanswered case, but the reply has already taken the request out of
    // the pending ones, so nothing is left to expire.
    f.stream->timeoutScan(f.stream->fakeNow + 15001);
    EXPECT_EQ(f.stream->net()->drops, 0);
    EXPECT_EQ(f.stream->pendingRequestCount(), 0u);
}

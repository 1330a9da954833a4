// The conference information receiver on a fake stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client_core/vn_control/conference_info_receiver.h"
#include "client_core/vn_control/tests/session_fakes.h"
#include "common/text_utils/text_writer.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace {

namespace Mc = VnManagementClientMessages;
using namespace ClientCore::VnControl;
using SessionTest::StringWriter;

constexpr char kInfoServer[] = "pubsub.example";

class RecordingInfo : public ConferenceInfoEventHandler {
public:
    void conferenceInfoReceived(const Mc::ConferenceInfo& info) override {
        names.push_back(info.name);
    }
    std::vector<std::string> names;
};

// Builds one item with an inner element for each name. With ns given, the outer element is written
// by hand in that namespace, to make an item the receiver must ignore.
std::string infoItem(std::vector<std::string> names, const char* ns = nullptr) {
    StringWriter w;
    if (ns)
        w.writeString((std::string("<conferenceInfo xmlns=\"") + ns + "\">").c_str());
    else
        Mc::writeConferenceInfoStart(w, "bridge.example");
    for (const std::string& name : names) {
        Mc::ConferenceInfo info;
        info.clear();
        // Cuts a name that is too long for the fixed array and still ends it with a zero.
        snprintf(info.name, sizeof info.name, "%s", name.c_str());
        Mc::writeConferenceInfo(w, info);
    }
    Mc::writeConferenceInfoEnd(w);
    return w.text;
}

// Only the first field differs, so a small number is enough to tell two conferences apart.
vn_guid conferenceGuid(uint32_t n) {
    vn_guid guid{};
    guid.data1 = n;
    return guid;
}

// Rebuilds the expected node name independently of the receiver: base address, path, conference
// id, then "/info". The 40 bytes hold the 36 characters of an id and its terminating zero.
std::string nodeOf(const char* path, uint32_t n) {
    char text[40];
    const vn_guid g = conferenceGuid(n);
    VN_GUID_TO_STRING(text, &g);
    return std::string(VnMessages::baseUri()) + path + "/" + text + "/info";
}

bool deliver(XmppTesting::FakeStream& stream, const std::string& payload,
             const char* from = kInfoServer) {
    // Uses the newest subscription, since subscribing again adds an entry instead of reviving the
    // old one. The result is false if that entry has ended or the payload does not parse; it does
    // not tell whether the receiver accepted the item.
    XmppTesting::Subscription& s = stream.subscription(stream.subscriptionCount() - 1);
    if (!s.active()) return false;
    s.receiver->itemStart(&s, from, strlen(from), "current", 7);
    Xml::XmlParser parser;
    parser.setClient(s.receiver);
    return parser.parse(payload.data(), static_cast<int>(payload.size()), true);
}

// The second argument picks the node: true gives configured_conferences, false gives conferences.
// Low traffic ends the subscription, and leaving it makes a new one for the same node.
TEST(ConferenceInfoReceiver, ConfiguredConferencesUseTheirOwnNodeAgainAfterLowTraffic) {
    XmppTesting::FakeStream stream;
    RecordingInfo info;
    ConferenceInfoReceiverInterface* r =
        createConferenceInfoReceiver(conferenceGuid(3), true, &info, &stream, kInfoServer, false);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(stream.subscriptionCount(), 1u);
    EXPECT_EQ(stream.subscription(0).node, nodeOf("/management/configured_conferences", 3));
    EXPECT_EQ(stream.subscription(0).server, kInfoServer);
    EXPECT_EQ(stream.subscription(0).maximumItems, 0);
    r->setLowTraffic(false);
    EXPECT_EQ(stream.subscriptionCount(), 1u) << "already subscribed";
    r->setLowTraffic(true);
    EXPECT_FALSE(stream.subscription(0).active());
    r->setLowTraffic(false);
    ASSERT_EQ(stream.subscriptionCount(), 2u);
    EXPECT_EQ(stream.subscription(1).node, stream.subscription(0).node);
    // Destroying a receiver that is still subscribed must end its subscription.
    destroyConferenceInfoReceiver(r);
    EXPECT_FALSE(stream.subscription(1).active());

    r = createConferenceInfoReceiver(conferenceGuid(4), false, &info, &stream, kInfoServer, true);
    EXPECT_EQ(stream.subscriptionCount(), 2u) << "low traffic: not subscribed";
    // The first subscription of this receiver is the third on the stream, hence index 2.
    r->setLowTraffic(false);
    EXPECT_EQ(stream.subscription(2).node, nodeOf("/management/conferences", 4));
    destroyConferenceInfoReceiver(r);
}

TEST(ConferenceInfoReceiver, ReportsEachInnerElementFromTheNamedServiceOnly) {
    XmppTesting::FakeStream stream;
    RecordingInfo info;
    ConferenceInfoReceiverInterface* r =
        createConferenceInfoReceiver(conferenceGuid(3), false, &info, &stream, kInfoServer, false);
    ASSERT_TRUE(deliver(stream, infoItem({"First", "Second"})));
    EXPECT_EQ(info.names, (std::vector<std::string>{"First", "Second"}));
    info.names.clear();
    // Both deliveries succeed as parsing, because a wrong sender or namespace is no parse error;
    // the proof is that no name is recorded.
    ASSERT_TRUE(deliver(stream, infoItem({"Forged"}), "mallory.example"));
    ASSERT_TRUE(deliver(stream, infoItem({"Elsewhere"}, "urn:other")));
    EXPECT_TRUE(info.names.empty());
    // A cut item leaves the receiver idle; the next one is read.
    XmppTesting::Subscription& s = stream.subscription(0);
    const std::string cut = infoItem({"Cut"});
    // Stops half way through the item, so neither "Cut" nor anything left over from it may show up
    // with the next item.
    stream.deliverCutItem(s, "current", cut, cut.size() / 2);
    ASSERT_TRUE(deliver(stream, infoItem({"After"})));
    EXPECT_EQ(info.names, std::vector<std::string>{"After"});
    destroyConferenceInfoReceiver(r);
}

}  // namespace

// The device list against a fake stream: queries per resource, reporting
// after the answer, sweeps, foreign publishers, failed queries retried.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client_core/calls_session/device_list.h"
#include "client_core/calls_session/device_list_models.h"
#include "client_core/models/tests/models_test_support.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace ClientCore {
namespace VnControl {
namespace {

using Models::Testing::numberedGuid;
using Models::Testing::PoppingCall;
using Models::Testing::StringWriter;
using VnControlMessages::ResourceListEntry;

// Feeds a DeviceList with items, query answers, timeouts and subscription ends through a fake XMPP
// stream, and checks the events it reports and the queries it sends. A devices item is a full
// list: new resources are queried and normally reported once answered, and missing ones are swept.
// A connections item adds links to the entry of their source. Answers are addressed by the query's
// index in stream.sent(), so tests wait with sentCount before delivering one. The last test puts
// DeviceListModels behind the list and follows an invitation into the call models.
constexpr const char* kOwnPublisher = "pubsub.example";  // the fake stream's

// Builds the device entry number n. The same n with another version is the same resource with a
// changed media description, which makes the list query it again.
ResourceListEntry participation(uint32_t n, uint32_t version) {
    ResourceListEntry entry{};
    entry.type = VnControlMessages::RESOURCE_TYPE_CONFERENCE_PARTICIPATION;
    entry.parameters.conferenceParticipation.conferenceGuid = numberedGuid(n, 9);
    snprintf(entry.name, sizeof entry.name, "Conference %u", n);
    entry.guid = numberedGuid(n);
    // Must be formed as in infoAnswer: the list compares the two. participation(1, 2) answered by
    // infoAnswer(1) counts as outdated and is asked again.
    entry.mediaDescriptionGuid = numberedGuid(version, 7);
    return entry;
}

// An empty vector still gives a valid item that names nothing, which sweeps the list. The
// "control.example" written here is the address that queries go to, and is separate from the
// publisher the list checks.
std::string devicesItem(const std::vector<ResourceListEntry>& entries) {
    StringWriter writer;
    VnControlMessages::writeResourcesStart(writer, "control.example");
    for (const ResourceListEntry& entry : entries)
        VnControlMessages::writeResourceListEntry(writer, entry);
    VnControlMessages::writeResourcesEnd(writer);
    return writer.text;
}

std::string infoAnswer(uint32_t version) {
    // Zeroed apart from the version, so the answer names no streams. It does not name the resource
    // either, which is why one text can answer any query for that version.
    VnControlMessages::ResourceInfo info{};
    info.version = numberedGuid(version, 7);
    StringWriter writer;
    VnControlMessages::writeResourceInfo(writer, info);
    return writer.text;
}

// Keeps the events as text in the order they came, so a test can compare a whole sequence. The
// mutex allows events to arrive on another thread than the one that takes them.
class Recorder : public DeviceListEventHandler {
public:
    void listFrom(const char* publisher) override { add("from " + std::string(publisher)); }
    void entryAdded(const DeviceEntry& e) override { add("added " + std::to_string(e.guid.data1)); }
    void entryRemoved(const DeviceEntry& e) override {
        add("removed " + std::to_string(e.guid.data1));
    }
    void entryChanged(const DeviceEntry& e) override {
        add("changed " + std::to_string(e.guid.data1));
    }
    std::vector<std::string> take() {
        VnStdLock hold(m_mutex);
        std::vector<std::string> out;
        // The swap empties the record under the lock, so a later take() returns just what happened
        // since this one.
        out.swap(m_events);
        return out;
    }

private:
    void add(const std::string& text) {
        VnStdLock hold(m_mutex);
        m_events.push_back(text);
    }
    VnStdMutex m_mutex;
    std::vector<std::string> m_events VN_GUARDED_BY(m_mutex);
};

bool sentCount(XmppTesting::FakeStream& stream, size_t count) {
    // At least count, so extra queries do not fail the wait; where the exact number matters, a
    // test checks it separately.
    return stream.waitSent(
        [count](const std::vector<XmppTesting::SentIq>& sent) { return sent.size() >= count; });
}

TEST(DeviceList, TwoHundredDevicesGiveTwoHundredQueriesAndAreSwept) {
    XmppTesting::FakeStream stream;
    Recorder recorder;
    DeviceList list(&recorder, &stream, kOwnPublisher);
    // The order matters to the tests below: subscription 0 is the devices node, subscription 1 the
    // connections node.
    ASSERT_EQ(stream.subscriptionCount(), 2u);
    EXPECT_NE(stream.subscription(1).node.find("/management/connections"), std::string::npos);
    XmppTesting::Subscription& devices = stream.subscription(0);
    EXPECT_NE(devices.node.find("/control/resources"), std::string::npos);

    std::vector<ResourceListEntry> entries;
    for (uint32_t n = 1; n <= 200; ++n) entries.push_back(participation(n, 1));
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem(entries)));
    ASSERT_TRUE(sentCount(stream, 200));
    EXPECT_EQ(list.entryCount(), 200u);
    EXPECT_EQ(list.reportedCount(), 0u) << "nothing is reported before its query is answered";
    const std::vector<XmppTesting::SentIq> sent = stream.sent();
    ASSERT_EQ(sent.size(), 200u);
    EXPECT_EQ(sent[0].to, "control.example");
    EXPECT_EQ(sent[0].type, ::Xmpp::IQ_GET);
    EXPECT_NE(sent[0].payload.find("resourceQuery"), std::string::npos);
    EXPECT_EQ(recorder.take(), std::vector<std::string>{"from control.example"});
    // Index i is the i-th query sent. Every entry has version 1, so the same answer fits all of
    // them and none is asked again.
    for (size_t i = 0; i < 200; ++i) ASSERT_TRUE(stream.deliverResult(i, infoAnswer(1)));
    EXPECT_EQ(list.reportedCount(), 200u);
    EXPECT_EQ(recorder.take().size(), 200u);

    // The same item again: changes, no query.
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem(entries)));
    // 200 "changed" events this time: a known entry is reported again even when its version is the
    // same, but it costs no query.
    EXPECT_EQ(recorder.take().size(), 200u);
    EXPECT_EQ(list.queriesSent(), 200u);
    EXPECT_EQ(stream.sent().size(), 200u);

    // A shorter item removes what it no longer names.
    entries.resize(150);
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem(entries)));
    std::vector<std::string> events = recorder.take();
    // Counts by prefix, since the entries that stay may report changes in the same batch; rfind
    // with position 0 matches at the start of the text only.
    EXPECT_EQ(std::count_if(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("removed", 0) == 0; }),
              50);
    EXPECT_EQ(list.entryCount(), 150u);
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({})));
    EXPECT_EQ(list.entryCount(), 0u);
}

TEST(DeviceList, BothNodesAreAnnouncedWhileTheListLives) {
    XmppTesting::FakeStream stream;
    Recorder recorder;
    {
        // The inner scope ends the list while the stream lives on, so its clean-up can be checked
        // afterwards.
        DeviceList list(&recorder, &stream, kOwnPublisher);
        const std::vector<std::string> features = stream.features();
        ASSERT_EQ(features.size(), 2u);
        EXPECT_EQ(features[0], stream.subscription(0).node + "+notify");
        EXPECT_EQ(features[1], stream.subscription(1).node + "+notify");
    }
    EXPECT_EQ(stream.providerCount(), 0u);
    // One removal for two features: the list registers a single provider that announces both
    // nodes.
    EXPECT_EQ(stream.providerRemovals(), 1u);
}

TEST(DeviceList, AnotherPublishersItemIsIgnored) {
    XmppTesting::FakeStream stream;
    Recorder recorder;
    DeviceList list(&recorder, &stream, "someone.else@example");
    ASSERT_TRUE(
        stream.deliverItem(stream.subscription(0), "current", devicesItem({participation(1, 1)})));
    // The item is well formed and was delivered; the publisher alone rules it out. The empty
    // record shows that not even listFrom is called.
    EXPECT_EQ(list.entryCount(), 0u);
    EXPECT_TRUE(recorder.take().empty());
}

TEST(DeviceList, AFailedQueryIsAskedAgainOnTheNextChange) {
    XmppTesting::FakeStream stream;
    Recorder recorder;
    DeviceList list(&recorder, &stream, kOwnPublisher);
    XmppTesting::Subscription& devices = stream.subscription(0);
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({participation(1, 1)})));
    ASSERT_TRUE(sentCount(stream, 1));
    // Fails the first query. The entry stays in the list, unreported and without an answer.
    ASSERT_TRUE(stream.deliverTimeout(0));
    EXPECT_EQ(list.reportedCount(), 0u);
    // The version is still 1, so it is the failed query that causes the second one; an answered
    // entry would not be asked again here.
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({participation(1, 1)})));
    ASSERT_TRUE(sentCount(stream, 2));
    // The description changed while the query ran: the answer asks again.
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({participation(1, 2)})));
    // Answers version 1 while the list already names version 2. The entry is reported with what
    // came, and a third query goes out for the new description.
    ASSERT_TRUE(stream.deliverResult(1, infoAnswer(1)));
    EXPECT_EQ(list.reportedCount(), 1u);
    ASSERT_TRUE(sentCount(stream, 3));
    ASSERT_TRUE(stream.deliverResult(2, infoAnswer(2)));
    // Three items and a timeout give just three events: the publisher is named once, the version 1
    // answer adds the entry, and the version 2 answer changes it.
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{"from control.example", "added 1", "changed 1"}));
}

// The media sessions' far-end directory: nothing for an unknown resource,
// an entry without streams until its query is answered, then the answer's
// streams; a swept participation is gone.
TEST(DeviceList, TheAnsweredStreamsAreTheMediaSessionsDirectory) {
    XmppTesting::FakeStream stream;
    Recorder recorder;
    DeviceList list(&recorder, &stream, kOwnPublisher);
    // The same object through its other interface, as the media sessions would use it.
    FarEndStreamDirectory& directory = list;
    XmppTesting::Subscription& devices = stream.subscription(0);
    // Starts as true, so the false checked below must have been written by the lookup. It is set
    // to true again before the next lookup for the same reason.
    bool hasInfo = true;
    VnControlMessages::ResourceInfo found{};
    EXPECT_FALSE(directory.findResourceInfo(numberedGuid(1), &hasInfo, &found));
    EXPECT_FALSE(hasInfo);
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({participation(1, 1)})));
    ASSERT_TRUE(sentCount(stream, 1));
    hasInfo = true;
    EXPECT_TRUE(directory.findResourceInfo(numberedGuid(1), &hasInfo, &found));
    EXPECT_FALSE(hasInfo) << "no query answered yet";

    VnControlMessages::ResourceInfo info{};
    // Equal to the version in participation(1, 1), so the answer is current and no further query
    // follows from it.
    info.version = numberedGuid(1, 7);
    info.mainAudio.streamGuid = numberedGuid(5, 3);
    info.mainVideo.streamGuid = numberedGuid(6, 3);
    info.mainVideo.controlMuxIdPresent = true;
    info.mainVideo.controlMuxId = 12;
    StringWriter writer;
    VnControlMessages::writeResourceInfo(writer, info);
    ASSERT_TRUE(stream.deliverResult(0, writer.text));
    ASSERT_TRUE(directory.findResourceInfo(numberedGuid(1), &hasInfo, &found));
    EXPECT_TRUE(hasInfo);
    EXPECT_TRUE(found.mainAudio.streamGuid == info.mainAudio.streamGuid);
    EXPECT_TRUE(found.mainVideo.streamGuid == info.mainVideo.streamGuid);
    EXPECT_TRUE(found.mainVideo.controlMuxIdPresent);
    EXPECT_EQ(found.mainVideo.controlMuxId, 12u);
    // The answer left this stream out, and it comes back as a null GUID rather than as leftover
    // data.
    EXPECT_TRUE(vn_guid_null(&found.extendedVideo.streamGuid));
    EXPECT_FALSE(directory.findResourceInfo(numberedGuid(2), &hasInfo, &found));

    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({})));
    EXPECT_FALSE(directory.findResourceInfo(numberedGuid(1), &hasInfo, &found));
}

TEST(DeviceList, AParticipationSweptBeforeItsAnswerIsReportedBegunAndEnded) {
    XmppTesting::FakeStream stream;
    Recorder recorder;
    DeviceList list(&recorder, &stream, kOwnPublisher);
    XmppTesting::Subscription& devices = stream.subscription(0);
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({participation(1, 1)})));
    ASSERT_TRUE(sentCount(stream, 1));
    // Sweeps the entry while its query is still open. The sweep then reports both events, "added"
    // first, so the handler gets no removal for an entry it has not heard of.
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({})));
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{"from control.example", "added 1", "removed 1"}));
    // The late answer finds nothing and reports nothing.
    ASSERT_TRUE(stream.deliverResult(0, infoAnswer(1)));
    EXPECT_TRUE(recorder.take().empty());
    EXPECT_EQ(list.entryCount(), 0u);
}

TEST(DeviceList, AnOrderlyEndRemovesEverythingAnotherKeepsIt) {
    XmppTesting::FakeStream stream;
    Recorder recorder;
    DeviceList list(&recorder, &stream, kOwnPublisher);
    XmppTesting::Subscription& devices = stream.subscription(0);
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({participation(1, 1)})));
    ASSERT_TRUE(sentCount(stream, 1));
    ASSERT_TRUE(stream.deliverResult(0, infoAnswer(1)));
    // A nonzero reason keeps the entries; 0, the orderly end, sweeps them just as an empty item
    // would.
    devices.receiver->subscriptionEnded(3);
    EXPECT_EQ(list.entryCount(), 1u);
    devices.receiver->subscriptionEnded(0);
    EXPECT_EQ(list.entryCount(), 0u);
    EXPECT_EQ(recorder.take(),
              (std::vector<std::string>{"from control.example", "added 1", "removed 1"}));
}

std::string connectionsItem(
    const std::vector<VnManagementClientMessages::ConnectionListEntry>& all) {
    StringWriter writer;
    VnManagementClientMessages::writeConnectionsStart(writer, "control.example");
    for (const auto& entry : all) VnManagementClientMessages::writeConnection(writer, entry);
    VnManagementClientMessages::writeConnectionsEnd(writer);
    return writer.text;
}

// Source and sink use the same numbering as participation(), so source 5 belongs to the entry of
// participation(5, ...). The connection's own GUID takes a different second argument, which keeps
// it apart from the resources.
VnManagementClientMessages::ConnectionListEntry connection(uint32_t n, uint32_t source,
                                                           uint32_t sink) {
    VnManagementClientMessages::ConnectionListEntry entry{};
    entry.guid = numberedGuid(n, 3);
    entry.sourceActiveGuid = numberedGuid(source);
    entry.sinkActiveGuid = numberedGuid(sink);
    entry.parameters.main = true;
    return entry;
}

class ConnectionCounter : public Recorder {
public:
    void entryChanged(const DeviceEntry& e) override {
        // The base class locks and releases its own mutex before this one is taken, so the two are
        // not held together. Additions do not touch lastConnections, just changes do.
        Recorder::entryChanged(e);
        VnStdLock hold(mutex);
        lastConnections = e.connections.size();
    }
    VnStdMutex mutex;
    size_t lastConnections VN_GUARDED_BY(mutex) = 0;
};

TEST(DeviceList, ConnectionsMergeIntoTheirSourceAndAreSwept) {
    XmppTesting::FakeStream stream;
    ConnectionCounter recorder;
    DeviceList list(&recorder, &stream, kOwnPublisher);
    XmppTesting::Subscription& devices = stream.subscription(0);
    XmppTesting::Subscription& connections = stream.subscription(1);
    // A connection from a resource the devices node has not named yet: a
    // placeholder, never queried nor reported, that a devices sweep keeps.
    ASSERT_TRUE(stream.deliverItem(connections, "current",
                                   connectionsItem({connection(1, 5, 6), connection(2, 5, 7)})));
    // Both connections start at 5, so they share one placeholder; the sinks 6 and 7 get no entries
    // of their own.
    EXPECT_EQ(list.entryCount(), 1u);
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({})));
    EXPECT_EQ(list.entryCount(), 1u);
    EXPECT_TRUE(stream.sent().empty());
    EXPECT_EQ(list.reportedCount(), 0u);
    // The devices node names it: queried, then reported with its connections.
    ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({participation(5, 1)})));
    ASSERT_TRUE(sentCount(stream, 1));
    ASSERT_TRUE(stream.deliverResult(0, infoAnswer(1)));
    EXPECT_EQ(recorder.take(), (std::vector<std::string>{"from control.example", "added 5"}));
    // A connections item without connection 2 drops it (a change).
    ASSERT_TRUE(stream.deliverItem(connections, "current", connectionsItem({connection(1, 5, 6)})));
    std::vector<std::string> events = recorder.take();
    ASSERT_FALSE(events.empty());
    // Checks the last event alone, so earlier changes from the same item do not matter.
    EXPECT_EQ(events.back(), "changed 5");
    {
        // The block releases the lock before subscriptionEnded below, whose change event takes the
        // same mutex; holding it there could deadlock.
        VnStdLock hold(recorder.mutex);
        EXPECT_EQ(recorder.lastConnections, 1u);
    }
    // An orderly end of the stream drops the connections too.
    connections.receiver->subscriptionEnded(0);
    VnStdLock hold(recorder.mutex);
    EXPECT_EQ(recorder.lastConnections, 0u);
}

// The device list feeding the call models: an invitation appears as an
// invited call once its query is answered and ends when the list drops it.
class DeviceListModelsTest : public Models::Testing::ModelsTest {
protected:
    void SetUp() override {
        ModelsTest::SetUp();
        Models::registerCallFactory([](Models::UserModels* u, const Models::CallCreation& c) {
            return static_cast<Models::Call*>(new PoppingCall(u, c));
        });
        // Set before make(), which builds the user's models from these parameters.
        parameters.xmppClient = &stream;
        ASSERT_NE(make(), nullptr);
        user->setManagementServer("bridge.example.test");
        hub().processAll();
    }
    XmppTesting::FakeStream stream;
};

TEST_F(DeviceListModelsTest, AnInvitationBecomesAnInvitedCallAndEnds) {
    CallSession calls(user, &stream);
    // The feed is created before the list and outlives it, because the list, in its inner scope,
    // reports to it.
    DeviceListModels feed(user, &calls);
    {
        DeviceList list(&feed, &stream, kOwnPublisher);
        XmppTesting::Subscription& devices = stream.subscription(0);
        ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({participation(5, 1)})));
        ASSERT_TRUE(sentCount(stream, 1));
        hub().processAll();
        // The hub has run, so a call would already be visible: the entry is known but its query is
        // still open.
        EXPECT_EQ(user->getCallList()->enumerate(nullptr), 0u) << "not before the answer";
        ASSERT_TRUE(stream.deliverResult(0, infoAnswer(1)));
        hub().processAll();
        struct Get : Models::ServerObjectListEnumerator {
            Models::Call* call = nullptr;
            // The cast gives null for an object that is not a call, which the ASSERT_NE below
            // catches before get.call is used.
            void visit(Models::ServerObject* o) override { call = dynamic_cast<Models::Call*>(o); }
        } get;
        ASSERT_EQ(user->getCallList()->enumerate(&get), 1u);
        ASSERT_NE(get.call, nullptr);
        EXPECT_EQ(get.call->getState(), Models::CALL_STATE_INVITED);
        // The name comes from the list entry; infoAnswer carries none.
        EXPECT_EQ(get.call->getName(), "Conference 5");
        // Declining goes to the device list's publisher.
        get.call->ignore();
        // Index 0 is the resource query and index 1 the decline, which goes to "control.example"
        // and not to the management server named in SetUp.
        ASSERT_EQ(stream.sent().size(), 2u);
        EXPECT_EQ(stream.sent()[1].to, "control.example");
        EXPECT_NE(stream.sent()[1].payload.find("resourceIgnore"), std::string::npos);
        // The call's end is driven by the device list: an item that no longer names the entry
        // takes the call out of the call list.
        ASSERT_TRUE(stream.deliverItem(devices, "current", devicesItem({})));
        hub().processAll();
        EXPECT_EQ(user->getCallList()->enumerate(nullptr), 0u);
    }
    EXPECT_TRUE(hub().takeErrors().empty());
}

}  // namespace
}  // namespace VnControl
}  // namespace ClientCore

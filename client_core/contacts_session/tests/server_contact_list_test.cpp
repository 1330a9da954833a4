/*
 * Tests the server's contact list against a fake XMPP stream. Contacts arrive as items of a pubsub
 * node and must come out as changed and removed events, while add, modify and remove calls must
 * leave as IQ requests to the server's address. The items are written with the same message code
 * that defines the contact format, so no XML is spelled out here. The recorder is emptied by each
 * take, so every comparison covers only the latest steps.
 */
#include "client_core/contacts_session/server_contact_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/text_utils/text_writer.h"
#include "protocols/xmpp/iq.h"
#include "protocols/xmpp/testing/fake_stream.h"

namespace ClientCore {
namespace VnControl {
namespace {

using VnManagementClientMessages::ContactEntry;

// A GUID in text form has 36 characters; the buffer's 37th byte is for the terminator.
std::string text(const vn_guid& guid) {
    char out[37] = {};
    vn_guid_format(out, &guid);
    return std::string(out, 36);
}

// Sets the first and the last byte from n, so that different numbers differ at both ends and sort
// in the order of n. For n = 1 the bytes are 0x11 and 0x01.
vn_guid guidNumber(uint8_t n) {
    vn_guid guid{};
    memset(&guid, 0, sizeof guid);
    reinterpret_cast<uint8_t*>(&guid)[15] = n;
    reinterpret_cast<uint8_t*>(&guid)[0] = static_cast<uint8_t>(0x10 + n);
    return guid;
}

class Recorder : public ContactListEventHandler {
public:
    void contactChanged(const ContactEntry& entry) override {
        events.push_back("changed " + text(entry.guid) + " " + entry.details.display);
    }
    void contactRemoved(const vn_guid& guid) override { events.push_back("removed " + text(guid)); }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }
    std::vector<std::string> events;
};

// Builds a contact with one contact method; only GUID and display name vary. The name is copied
// without a length check, so it must fit the field.
ContactEntry entryOf(const vn_guid& guid, const char* display) {
    ContactEntry entry{};
    entry.guid = guid;
    strcpy(entry.details.display, display);
    strcpy(entry.details.first, "Ann");
    entry.details.methodCount = 1;
    entry.details.methods[0].type = 1;
    strcpy(entry.details.methods[0].label, "Tavrin");
    strcpy(entry.details.methods[0].address, "ann@example.com");
    return entry;
}

std::string itemOf(const ContactEntry& entry) {
    FixedTextBuffer<4096> out;
    VnManagementClientMessages::writeContact(out, entry);
    return out.text();
}

class ServerContactListTest : public ::testing::Test {
protected:
    void SetUp() override {
        list.reset(createContactList(&recorder, &stream));
        ASSERT_TRUE(list);
        // Creating the list must subscribe to exactly one node, which node() then takes from index
        // 0.
        ASSERT_EQ(1u, stream.subscriptionCount());
    }
    XmppTesting::Subscription& node() { return stream.subscription(0); }
    void deliver(const vn_guid& guid, const char* display) {
        // The GUID is both the item's id and part of its content. A failed assertion here ends
        // only this helper, not the test that called it.
        ASSERT_TRUE(stream.deliverItem(node(), text(guid), itemOf(entryOf(guid, display))));
    }

    XmppTesting::FakeStream stream;
    Recorder recorder;
    // Declared last and so destroyed first, while the stream and the recorder it points to still
    // exist.
    std::unique_ptr<ContactListInterface> list;
};

TEST_F(ServerContactListTest, ReportsItemsRetractionsAndPurges) {
    const vn_guid a = guidNumber(1), b = guidNumber(2), c = guidNumber(3);
    EXPECT_NE(std::string::npos, node().node.find("/client/contacts"));
    deliver(b, "Bea");
    deliver(a, "Ann");
    deliver(a, "Ann Again");  // the same item twice: reported twice, remembered once
    EXPECT_EQ(
        (std::vector<std::string>{"changed " + text(b) + " Bea", "changed " + text(a) + " Ann",
                                  "changed " + text(a) + " Ann Again"}),
        recorder.take());
    // A retraction is passed on even for a contact that never arrived; the list does not filter it
    // by what it remembers.
    ASSERT_TRUE(stream.deliverRetraction(node(), text(c)));  // never received
    EXPECT_EQ((std::vector<std::string>{"removed " + text(c)}), recorder.take());
    // A purge names no items, so the list reports each GUID it remembers, once and in GUID order:
    // a before b, although b arrived first. The second purge finds nothing left.
    ASSERT_TRUE(stream.deliverPurge(node()));
    EXPECT_EQ((std::vector<std::string>{"removed " + text(a), "removed " + text(b)}),
              recorder.take());
    ASSERT_TRUE(stream.deliverPurge(node()));
    EXPECT_TRUE(recorder.take().empty());
}

TEST_F(ServerContactListTest, SubscriptionEndClearsOnlyWhenOrderly) {
    const vn_guid a = guidNumber(1);
    deliver(a, "Ann");
    recorder.take();
    // A nonzero reason keeps the remembered contacts for a later session; only reason 0 reports
    // them as removed.
    node().receiver->subscriptionEnded(3);
    EXPECT_TRUE(recorder.take().empty());
    node().receiver->subscriptionEnded(0);
    EXPECT_EQ((std::vector<std::string>{"removed " + text(a)}), recorder.take());
}

TEST_F(ServerContactListTest, RequestsGoToTheServerOnlyOnceItIsKnown) {
    const vn_guid a = guidNumber(7);
    ContactEntry entry = entryOf(a, "Ann");
    // Without a server address there is no one to send to, so all three calls return false and
    // leave no request behind.
    EXPECT_FALSE(list->addContact(entry.details, nullptr));
    EXPECT_FALSE(list->modifyContact(entry));
    EXPECT_FALSE(list->removeContact(a));
    EXPECT_TRUE(stream.sent().empty());

    list->setServerAddress("bridge.example.com");
    struct Request {
        const char* label;
        std::function<bool()> send;
        const char* element;
    };
    const std::vector<Request> requests = {
        {"add", [&] { return list->addContact(entry.details, nullptr); }, "addContact"},
        {"modify", [&] { return list->modifyContact(entry); }, "modifyContact"},
        {"remove", [&] { return list->removeContact(a); }, "removeContact"},
    };
    // Each call must add exactly one request, so the request of step i is found at index i.
    for (size_t i = 0; i < requests.size(); ++i) {
        ASSERT_TRUE(requests[i].send()) << requests[i].label;
        std::vector<XmppTesting::SentIq> sent = stream.sent();
        ASSERT_EQ(i + 1, sent.size());
        EXPECT_EQ("bridge.example.com", sent[i].to) << requests[i].label;
        EXPECT_EQ(static_cast<uint32_t>(::Xmpp::IQ_SET), sent[i].type);
        EXPECT_EQ(16u, sent[i].id.size());
        EXPECT_NE(std::string::npos, sent[i].payload.find(requests[i].element)) << sent[i].payload;
    }
    EXPECT_NE(std::string::npos, stream.sent()[2].payload.find(text(a)));

    // When the stream refuses the send, the call passes that on as false.
    stream.setAcceptSends(false);
    EXPECT_FALSE(list->removeContact(a));
    // Sending is allowed again before the address is cleared, so the last false can only come from
    // the missing address.
    stream.setAcceptSends(true);
    list->setServerAddress(nullptr);
    EXPECT_FALSE(list->removeContact(a));
}

TEST_F(ServerContactListTest, DeletingUnsubscribesAndWithdrawsTheFeature) {
    EXPECT_EQ(1u, stream.providerCount());
    bool announced = false;
    for (const std::string& feature : stream.features())
        announced = announced || feature.find("/client/contacts+notify") != std::string::npos;
    // The "+notify" suffix is how a client asks, through its announced features, to be sent a
    // node's events.
    EXPECT_TRUE(announced);
    // Deleting the list must undo both steps of its creation. The stream keeps the ended
    // subscription in its list, so it can still be checked at index 0.
    list.reset();
    EXPECT_FALSE(stream.subscription(0).active());
    EXPECT_EQ(0u, stream.providerCount());
}

}  // namespace
}  // namespace VnControl
}  // namespace ClientCore

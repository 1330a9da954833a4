// The user's contacts live on a node of the user's own account (its personal
// eventing service): a second sign-in of the client's account publishes,
// changes, retracts and purges contacts; the contact list receiver of the
// client reports each, in order.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "protocols/vn_contact_messages/contact_messages.h"
#include "protocols/vn_messages_interop/event_log.h"
#include "protocols/vn_messages_interop/tests/interop_fixture.h"
#include "protocols/vn_messages_interop/tests/list_recorder.h"
#include "protocols/vn_messages_interop/tests/pubsub_scenario.h"

namespace {

using namespace VnManagementClientMessages;
using InteropTest::guidText;
using InteropTest::kTricky;
using InteropTest::makeGuid;
using InteropTest::PubSubScenario;
using InteropTest::PubSubStep;
using InteropTest::setText;
using InteropTest::text;

class PubSubContactsInterop : public InteropTest::TwoClients {};

// The receiver's subscribing constructor subscribes before a derived list
// exists, so an item that arrives at once would call a pure virtual. The
// recorder uses the unsubscribed form and subscribes (and announces the
// notify feature) itself once it is whole, to the same node.
class ContactRecorder : public ContactListReceiver {
public:
    ContactRecorder(Xmpp::CommonInterface& xmpp, VnInterop::EventLog& log)
        : m_xmpp(xmpp), log(log) {
        m_registration =
            xmpp.subscribePubSub(this, InteropTest::node(kContactsNodePath).c_str(), nullptr, -1);
        m_feature = xmpp.addFeatureProvider(this, true);
    }
    ~ContactRecorder() override { stop(); }
    void stop() {
        if (m_registration) m_xmpp.unsubscribePubSub(m_registration, true);
        if (m_feature) m_xmpp.removeFeatureProvider(m_feature, true);
        m_registration = nullptr;
        m_feature = nullptr;
    }
    bool started() const { return m_registration != nullptr && m_feature != nullptr; }

    void contactReceived(const ContactEntry& entry) override {
        log.add("contact " + text([&](TextWriter& w) { writeContact(w, entry); }));
    }
    void contactRetracted(const vn_guid& guid) override { log.add("retracted " + guidText(guid)); }
    void contactsCleared() override { log.add("cleared"); }

private:
    Xmpp::CommonInterface& m_xmpp;  // the client's stream, outlives the recorder
    Xmpp::PubSubReceiverRegistrationInterface* m_registration = nullptr;
    Xmpp::FeatureProviderRegistration* m_feature = nullptr;

public:
    VnInterop::EventLog& log;  // owned by the test
};

ContactEntry contact(const std::string& display) {
    ContactEntry e{};
    e.guid = makeGuid();
    setText(e.details.first, "Zoë");
    setText(e.details.last, "O'Neil & \"Sons\"");
    setText(e.details.display, display);
    setText(e.details.jobTitle, "<Head> of tests");
    setText(e.details.organisation, "Acme & Søn");
    e.details.methodCount = 4;
    e.details.methods[0] = {CONTACT_METHOD_XMPP, "work's", "zoë@example.test"};
    e.details.methods[1] = {CONTACT_METHOD_SIP, "desk & \"room\"", "sip:zoe&1@example.test"};
    e.details.methods[2] = {CONTACT_METHOD_PHONE, "<mobile>", "+44 20 7946 0000"};
    e.details.methods[3] = {CONTACT_METHOD_EMAIL, "€ home", "zoe@example.test"};
    return e;
}

PubSubStep contactItem(const ContactEntry& e) {
    PubSubStep step;
    step.itemId = guidText(e.guid);
    step.payload = text([&](TextWriter& w) { writeContact(w, e); });
    step.expected = {"contact " + step.payload};
    return step;
}

TEST_F(PubSubContactsInterop, ContactListReportsAdditionsChangesRemovalsAndTheClearing) {
    // The client's account signed in a second time publishes to its own node.
    XmppTest::TestClient ownDevice;
    ownDevice.configure(xmppService.jid(2), xmppService.password(2), "127.0.0.1",
                        static_cast<uint16_t>(xmppService.port()));
    ASSERT_TRUE(ownDevice.signIn());

    ContactEntry first = contact(kTricky), second = contact("Bob <&>");
    ContactEntry changed = first;
    setText(changed.details.display, "Zoë — new name");
    changed.details.methodCount = 2;
    PubSubScenario s;
    s.node = InteropTest::node(kContactsNodePath);
    s.first = contactItem(first);
    s.second = contactItem(second);
    s.change = contactItem(changed);
    s.removal.itemId = s.second.itemId;
    s.removal.expected = {"retracted " + s.second.itemId};
    s.purge.expected = {"cleared"};

    VnInterop::EventLog log;
    // The server learns of the client's interest from its presence, and asks
    // for its features, after the subscription: the first item is published
    // again until a live copy arrives.
    s.warmUp = [&](Xmpp::PubSubSenderInterface& sender) {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const size_t before = log.snapshot().size();
            if (!sender.publishItem(s.first.payload.data(), s.first.payload.size(),
                                    s.first.itemId.c_str())) {
                return false;
            }
            if (log.waitForCount(before + 1, 2000)) return true;
        }
        return false;
    };
    std::unique_ptr<ContactRecorder> receiver;
    InteropTest::runPubSubScenario(
        *ownDevice.client, *client.client, s,
        [&] {
            receiver.reset(new ContactRecorder(*client.client, log));
            // Live items of the account's own node go to the resources whose
            // presence announces the node's notify feature, as the client's does.
            client->setPresenceStatus(Xmpp::SHOW_AVAILABLE, "");
            return receiver->started() && client->sendPresenceStatus();
        },
        [&] { receiver->stop(); }, log);
}

}  // namespace

/*
 * Confirms server-side state from a test by polling or by a single exchange. The item probe
 * repeats subscribe, wait and unsubscribe until the wanted id appears in its log or time runs out.
 * The round trip sends one discovery query and waits on the shared outcome that its requester
 * completes.
 */
#include "protocols/vn_messages_interop/node_probe.h"

#include <chrono>
#include <string>

#include "protocols/vn_messages_interop/event_log.h"
#include "protocols/vn_messages_interop/requester.h"
#include "protocols/xmpp/pubsub.h"

namespace VnInterop {

namespace {

// Logs the id of every item that starts.
class ItemIds : public Xmpp::PubSubReceiverHandler {
public:
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char*, size_t, const char* id,
                   size_t idLength) override {
        ids.add(std::string(id ? id : "", id ? idLength : 0));
    }
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {}
    void endDocument() override {}
    void parseAborted() override {}
    EventLog ids;
};

// One attempt's wait: long enough for a loopback round trip, short enough
// that a refused subscription is retried soon.
constexpr int kAttemptMs = 1500;

}  // namespace

bool waitForItem(Xmpp::CommonInterface& xmpp, const char* server, const char* node,
                 const char* itemId, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    ItemIds probe;
    // The deadline is tested only between attempts: with 20000 ms, an attempt begun at 19500 may
    // still wait its full 1500 and end near 21000.
    while (std::chrono::steady_clock::now() < deadline) {
        Xmpp::PubSubReceiverRegistrationInterface* registration =
            xmpp.subscribePubSub(&probe, node, server, -1);
        if (!registration) return false;
        const bool found = probe.ids.waitForEntry(itemId, kAttemptMs);
        // Runs before either exit from the attempt, because the registration refers to a probe
        // that lives on this stack frame.
        xmpp.unsubscribePubSub(registration, true);
        if (found) return true;
    }
    return false;
}

bool roundTrip(Xmpp::CommonInterface& xmpp, const char* server, int timeoutMs) {
    VnMessages::RequestBuffer<128> query;
    query.writeString("<query xmlns=\"http://jabber.org/protocol/disco#info\"/>");
    auto outcome = request<VnMessages::OutcomeResponseHandler, NoData>(
        xmpp, server ? server : "", Xmpp::IQ_GET, query, "disco#info");
    // A null outcome means nothing was sent. The outcome's code is not read, so an error reply
    // counts as an answer too.
    return outcome && outcome->wait(timeoutMs);
}

}  // namespace VnInterop

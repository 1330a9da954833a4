/*
 * Follows the account's recent-call list on an XMPP publish-subscribe node and hands decoded
 * records to a handler. The factory builds the receiver, and start() then registers the node's
 * notify feature and subscribes. The stream drives the parse callbacks: itemStart checks the
 * sender and keeps the item id, the element callbacks feed a reader, and the close of a record's
 * outermost element delivers it. Low-traffic mode ends the subscription and withholds the feature
 * until it is switched off again.
 */
#include "client_core/server_lists/recent_list.h"

#include <atomic>
#include <string>

#include "client_core/server_lists/src/server_fed_list.h"

namespace ClientCore {
namespace VnControl {

namespace Mc = VnManagementClientMessages;

class VnRecentListReceiver : public RecentListInterface,
                             public Xmpp::PubSubReceiverHandler,
                             public Xmpp::ServiceDiscoveryFeatureProvider {
public:
    // IDLE ignores element and text events, GOT_ITEM waits for a record's outermost element, and
    // IN_ENTRY passes events to the reader until that element closes.
    enum ReceiverState {
        RECEIVER_STATE_IDLE = 0,
        RECEIVER_STATE_GOT_ITEM = 1,
        RECEIVER_STATE_IN_ENTRY = 2,
    };

    VnRecentListReceiver(RecentListEventHandler* handler, Xmpp::CommonInterface* xmpp)
        : m_handler(handler), m_xmpp(xmpp) {
        size_t length = VnMessages::nodeName(m_node, sizeof m_node, Mc::kRecentCallsNodePath);
        // The length must leave room for the terminator in the 300 bytes: 299 fits, 300 does not.
        // A name that does not fit is neither subscribed to nor advertised.
        m_nodeFits = length < sizeof m_node;
        m_feature = std::string(m_node) + "+notify";
    }

    // Registers once the object is whole, so no item reaches a part-made one.
    void start() {
        m_features = m_xmpp->addFeatureProvider(this, true);
        subscribe();
    }

    ~VnRecentListReceiver() override {
        if (m_features) m_xmpp->removeFeatureProvider(m_features, true);
        // An owner that forgot to end the subscription must not leave the
        // stream calling a deleted receiver.
        if (m_registration) m_xmpp->unsubscribePubSub(m_registration, false);
    }

    void setLowTraffic(bool on) override {
        if (on == m_lowTraffic.load()) return;
        m_lowTraffic.store(on);
        if (on) {
            // Clearing the pointer keeps the destructor from unsubscribing a second time and lets
            // a later switch back subscribe again.
            if (m_registration) {
                m_xmpp->unsubscribePubSub(m_registration, false);
                m_registration = nullptr;
            }
        } else if (!m_registration) {
            subscribe();
        }
    }

    // ---- Xmpp::PubSubReceiverHandler ----
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char* from, size_t fromLength,
                   const char* id, size_t idLength) override {
        // A record still open from the previous item is aborted before the new one begins.
        if (m_state == RECEIVER_STATE_IN_ENTRY) m_reader.parseAborted();
        m_state = RECEIVER_STATE_IDLE;
        // The state is already IDLE here, so the content of an item from another account is
        // ignored by the callbacks below.
        if (!::Xmpp::isFromOwnAccount(*m_xmpp, from, fromLength)) {
            vn_stdout_printf("Received %*.*s's recent call; todo: make sure this doesn't happen\n",
                             static_cast<int>(fromLength), static_cast<int>(fromLength), from);
            return;
        }
        m_itemId.assign(id ? id : "", id ? idLength : 0);
        m_state = RECEIVER_STATE_GOT_ITEM;
    }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        if (m_state == RECEIVER_STATE_GOT_ITEM) {
            m_state = RECEIVER_STATE_IN_ENTRY;
            m_depth = 0;
        }
        if (m_state != RECEIVER_STATE_IN_ENTRY) return;
        ++m_depth;
        m_reader.startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
    }
    void characters(const char* text, int length) override {
        if (m_state == RECEIVER_STATE_IN_ENTRY) m_reader.characters(text, length);
    }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        if (m_state != RECEIVER_STATE_IN_ENTRY) return;
        m_reader.endElement(ns, nsLength, name, nameLength);
        // Depth tells the record's own end tag from nested ones. For an element holding one child
        // it runs 1, 2, 1, 0, and only the 0 completes the record. The state then returns to
        // GOT_ITEM, so a further outermost element in the same item becomes another record under
        // the same id.
        if (--m_depth > 0) return;
        m_reader.endDocument();
        if (m_reader.getEntry(&m_record)) m_handler->recentCallReceived(m_itemId.c_str(), m_record);
        m_state = RECEIVER_STATE_GOT_ITEM;
    }
    void endDocument() override {
        if (m_state == RECEIVER_STATE_IN_ENTRY) {
            // Ended inside a record: a broken item, dropped like a cut one.
            parseAborted();
            return;
        }
        if (m_state == RECEIVER_STATE_GOT_ITEM) m_state = RECEIVER_STATE_IDLE;
    }
    void parseAborted() override {
        if (m_state == RECEIVER_STATE_IN_ENTRY) m_reader.parseAborted();
        m_state = RECEIVER_STATE_IDLE;
    }

    // ---- Xmpp::ServiceDiscoveryFeatureProvider ----
    void provideFeatures(Xmpp::ServiceDiscoveryInterface* discovery,
                         Xmpp::FeatureCollector* collector) override {
        // A notify feature asks for the node's items to be pushed, so it is withheld while the
        // subscription is off.
        if (!m_lowTraffic.load() && m_nodeFits) discovery->addFeature(m_feature.c_str(), collector);
    }

private:
    void subscribe() {
        if (!m_nodeFits) return;
        m_registration =
            m_xmpp->subscribePubSub(this, m_node, nullptr, Mc::kRecentCallsHistoryItems);
    }

    std::string m_itemId;
    ReceiverState m_state = RECEIVER_STATE_IDLE;
    uint32_t m_depth = 0;
    Mc::RecentInvitationListEntryReader m_reader;
    // The factory rejects null, and endElement relies on that.
    RecentListEventHandler* m_handler;  // not owned
    std::atomic<bool> m_lowTraffic{false};
    Xmpp::CommonInterface* m_xmpp;  // not owned
    Xmpp::PubSubReceiverRegistrationInterface* m_registration = nullptr;
    Xmpp::FeatureProviderRegistration* m_features = nullptr;
    Mc::RecentInvitation m_record{};
    char m_node[300] = {};
    bool m_nodeFits = false;
    std::string m_feature;
};

RecentListInterface* createRecentListReceiver(RecentListEventHandler* handler,
                                              Xmpp::CommonInterface* xmpp) {
    if (!handler || !xmpp) return nullptr;
    auto* receiver = new VnRecentListReceiver(handler, xmpp);
    receiver->start();
    return receiver;
}

}  // namespace VnControl
}  // namespace ClientCore

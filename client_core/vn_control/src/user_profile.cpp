/*
 * Subscribes to the user profile node over pub/sub and passes each accepted profile to a
 * UserProfileEventHandler. An item arrives as itemStart, then parser events that feed m_reader,
 * then endDocument, which decides whether the profile is reported. The sender check from itemStart
 * and the root element check from startElement are only remembered on the way and applied at that
 * end. The owner turns the subscription off and on with setLowTraffic, and the "+notify" feature
 * is advertised only while low traffic is off.
 */
#include "client_core/vn_control/user_profile.h"

#include <atomic>
#include <cassert>
#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/service_discovery.h"

namespace ClientCore {
namespace VnControl {

namespace Mc = VnManagementClientMessages;

namespace {

// Works without a lock because its state is split by thread: m_registration belongs to the owner's
// thread, the item state to the receive thread, and the atomic m_lowTraffic is the one changing
// value that provideFeatures reads.
class VnUserProfileReceiver : public Xmpp::PubSubReceiverHandler,
                              public Xmpp::ServiceDiscoveryFeatureProvider,
                              public UserProfileInterface {
public:
    VnUserProfileReceiver(UserProfileEventHandler* handler, Xmpp::CommonInterface* client)
        : m_handler(handler), m_client(client) {
        // The order matters: the feature text is built from the node name, and both must be ready
        // before this object is handed to the client, which may then call it.
        VnMessages::nodeName(m_node, sizeof m_node, kUserProfileNodePath);
        vn_snprintf(m_feature, sizeof m_feature, "%s+notify", m_node);
        m_registration = m_client->subscribePubSub(this, m_node, nullptr, 0);
        m_featureHandle = m_client->addFeatureProvider(this, true);
    }
    ~VnUserProfileReceiver() override {
        // The owner ends the subscription first (setLowTraffic(true)).
        assert(!m_registration);
        if (m_registration) m_client->unsubscribePubSub(m_registration, false);
        if (m_featureHandle) m_client->removeFeatureProvider(m_featureHandle, true);
    }

    // UserProfileInterface (owner's thread)
    void setLowTraffic(bool lowTraffic) override {
        // Set before the subscription changes, so that a discovery answer made meanwhile already
        // follows the new mode. Repeating the same mode does nothing more, while a subscribe that
        // returned null is tried again at the next call with false.
        m_lowTraffic = lowTraffic;
        if (lowTraffic && m_registration) {
            m_client->unsubscribePubSub(m_registration, true);
            m_registration = nullptr;
        } else if (!lowTraffic && !m_registration) {
            m_registration = m_client->subscribePubSub(this, m_node, nullptr, 0);
        }
    }

    // Xmpp::ServiceDiscoveryFeatureProvider (any thread, discovery's lock held)
    void provideFeatures(Xmpp::ServiceDiscoveryInterface* discovery,
                         Xmpp::FeatureCollector* collector) override {
        if (!m_lowTraffic) discovery->addFeature(m_feature, collector);
    }

    // Xmpp::PubSubReceiverHandler (receive thread)
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char* from, size_t fromLength,
                   const char*, size_t) override {
        m_depth = 0;
        m_isProfile = false;
        // An item from elsewhere is still parsed to its end, but endDocument drops it.
        m_trusted = ::Xmpp::isFromOwnAccount(*m_client, from, fromLength);
        if (!m_trusted) {
            // The length is given as the precision because the sender comes as pointer and length,
            // so printing must not rely on a terminating zero.
            vn_stdout_printf("Ignoring user profile item from %*.*s\n",
                             static_cast<int>(fromLength), static_cast<int>(fromLength),
                             from ? from : "");
        }
    }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        // Only the root element decides the kind of item; a userProfile nested deeper does not
        // count. The length is compared first, so memcmp never reads past a shorter name.
        if (m_depth++ == 0) {
            m_isProfile =
                VnMessages::namespaceIs(ns, nsLength, VnMessages::managementClientNamespace()) &&
                nameLength == 11 && memcmp(name, "userProfile", 11) == 0;
        }
        m_reader.startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
    }
    void characters(const char* text, int length) override { m_reader.characters(text, length); }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        if (m_depth > 0) --m_depth;
        m_reader.endElement(ns, nsLength, name, nameLength);
    }
    void endDocument() override {
        Mc::UserProfile profile{};
        const bool parsed = m_reader.getProfile(&profile);
        m_reader.endDocument();
        // A well-formed profile is not enough: the sender and the root element must have passed
        // too.
        const bool take = parsed && m_trusted && m_isProfile;
        // Cleared before the handler runs, so no verdict carries over to the next item.
        m_trusted = false;
        m_isProfile = false;
        m_depth = 0;
        if (!take) return;
        profile.defaultMissingPermissions();
        m_handler->userProfileChanged(profile);
    }
    // A cut item is dropped without a report, and the same state is cleared as at a normal end.
    void parseAborted() override {
        m_reader.parseAborted();
        m_trusted = false;
        m_isProfile = false;
        m_depth = 0;
    }
    void subscriptionEnded(uint32_t) override {}

private:
    Mc::UserProfileReader m_reader;
    std::atomic<bool> m_lowTraffic{false};     // read by provideFeatures on any thread
    UserProfileEventHandler* const m_handler;  // the user models' side; outlives this
    Xmpp::CommonInterface* const m_client;     // outlives this
    Xmpp::PubSubReceiverRegistrationInterface* m_registration = nullptr;
    Xmpp::FeatureProviderRegistration* m_featureHandle = nullptr;
    char m_node[256] = {};
    // Holds the longest node name, 255 characters, plus the 7 of "+notify" and the terminating
    // zero: 263 bytes.
    char m_feature[270] = {};
    // Receive thread only: the item being read.
    int m_depth = 0;
    bool m_isProfile = false;
    bool m_trusted = false;
};

}  // namespace

// The caller owns the result and must call setLowTraffic(true) before deleting it. Returns null if
// either argument is null.
UserProfileInterface* createUserProfileReceiver(UserProfileEventHandler* handler,
                                                Xmpp::CommonInterface* client) {
    if (!handler || !client) return nullptr;
    return new VnUserProfileReceiver(handler, client);
}

}  // namespace VnControl
}  // namespace ClientCore

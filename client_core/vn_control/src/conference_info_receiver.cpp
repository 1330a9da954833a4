/*
 * Receives one conference's information from a pubsub node and passes each complete result to the
 * call model's handler. The models' thread subscribes and unsubscribes through setLowTraffic,
 * while the receive thread drives a small state machine over the item's XML and lets
 * ConferenceInfoParser read the inner element. The two sides use separate locks. Ending goes
 * through destroyConferenceInfoReceiver, which unsubscribes before it deletes.
 */
#include "client_core/vn_control/conference_info_receiver.h"

#include <cstring>

#include "common/text_utils/text_writer.h"
#include "common/text_utils/vn_printf.h"
#include "platform/annotations/annotated_mutex.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_namespaces.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/pubsub.h"

namespace ClientCore {
namespace VnControl {

namespace Mc = VnManagementClientMessages;

namespace {

// Expects a conferenceInfo element inside another: the outer moves m_state from 1 to 2, the inner
// from 2 to 3, and the inner's end reports the result and returns to 2. Other elements around the
// inner one are counted in m_depth but otherwise ignored.
class ConferenceInfoReceiver : public ConferenceInfoReceiverInterface,
                               public Xmpp::PubSubReceiverHandler {
public:
    ConferenceInfoReceiver(const vn_guid& guid, bool configured,
                           ConferenceInfoEventHandler* handler, Xmpp::CommonInterface& stream,
                           const char* server)
        : m_handler(handler), m_stream(stream) {
        vn_snprintf(m_server, sizeof m_server, "%s", server);
        char base[VnMessages::kMaxBaseUriLength + 64];
        VnMessages::nodeName(
            base, sizeof base,
            configured ? "/management/configured_conferences" : "/management/conferences");
        TextBuffer<char> node(m_node, sizeof m_node);
        node.printf("%s/%G/%s", base, &guid, "info");
    }
    ~ConferenceInfoReceiver() override {
        // Reached only through destroyConferenceInfoReceiver, which ends the
        // subscription first; a callback in progress is waited out.
        VnStdLock hold(m_lock);
    }

    // Models' thread.
    void setLowTraffic(bool lowTraffic) override {
        // Repeating a call with the same value does nothing, as m_registration shows whether a
        // subscription exists. If subscribing gave null, the next call with false tries again.
        VnStdLock control(m_controlLock);
        if (lowTraffic && m_registration) {
            m_stream.unsubscribePubSub(m_registration, true);
            m_registration = nullptr;
        } else if (!lowTraffic && !m_registration) {
            m_registration = m_stream.subscribePubSub(this, m_node, m_server, 0);
        }
    }

    // Receive thread.
    void itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char* from, size_t fromLength,
                   const char*, size_t) override {
        VnStdLock hold(m_lock);
        if (!::Xmpp::isExpectedSender(from, fromLength, m_server, strlen(m_server))) {
            vn_stdout_printf("Conference information from %.*s, not %s: dropped\n",
                             static_cast<int>(fromLength), from ? from : "", m_server);
            // State 0 makes the element callbacks ignore the rest of this item, until the next
            // itemStart.
            m_state = 0;
            return;
        }
        m_state = 1;
        m_depth = 0;
    }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override {
        VnStdLock hold(m_lock);
        if (m_state == 0) return;
        // Only the outer element's namespace is tested here; the inner one is known by name and
        // depth.
        if (m_state == 1 && m_depth == 0 && isInfo(name, nameLength) &&
            VnMessages::namespaceIs(ns, nsLength, VnMessages::managementClientNamespace())) {
            m_state = 2;
        } else if (m_state == 2 && m_depth == 1 && isInfo(name, nameLength)) {
            m_state = 3;
            // A fresh parser keeps values of an earlier item out of this one.
            m_parser = Mc::ConferenceInfoParser();
            m_parser.startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
        } else if (m_state == 3) {
            m_parser.startElement(ns, nsLength, name, nameLength, attributes, attributeCount);
        }
        ++m_depth;
    }
    void characters(const char*, int) override {}
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        VnStdLock hold(m_lock);
        if (m_state == 0) return;
        // Undoes the increment before comparing, so an element sees the same depth at its end as
        // at its start: 0 for the outer, 1 for the inner. A conferenceInfo nested deeper therefore
        // does not end the inner one.
        --m_depth;
        if (m_state == 2 && m_depth == 0 && isInfo(name, nameLength)) {
            m_state = 1;
        } else if (m_state == 3) {
            m_parser.endElement(ns, nsLength, name, nameLength);
            if (m_depth == 1 && isInfo(name, nameLength)) {
                Mc::ConferenceInfo info;
                // The handler runs with m_lock held, so it must not destroy this receiver from
                // inside the call: the destructor takes the same lock. Nothing is reported when
                // getInfo returns false.
                if (m_parser.getInfo(&info)) m_handler->conferenceInfoReceived(info);
                m_state = 2;
            }
        }
    }
    void endDocument() override {
        VnStdLock hold(m_lock);
        m_state = 0;
    }
    void parseAborted() override {
        VnStdLock hold(m_lock);
        // An inner element cut off midway is not reported, since the report is made only at its
        // end.
        if (m_state == 3) m_parser.parseAborted();
        m_state = 0;
    }

private:
    static bool isInfo(const char* name, int length) {
        return VnMessages::nameIs(name, length, "conferenceInfo");
    }

    ConferenceInfoEventHandler* const m_handler;  // the call model's; outlives this
    Xmpp::CommonInterface& m_stream;              // outlives this
    char m_server[256] = {};
    char m_node[400] = {};

    // Serialises the models' calls (held across subscribe and unsubscribe,
    // never on the receive thread).
    VnStdMutex m_controlLock;
    Xmpp::PubSubReceiverRegistrationInterface* m_registration VN_GUARDED_BY(m_controlLock) =
        nullptr;

    // Held by every receive-thread callback, so that destruction waits for
    // one in progress.
    VnStdMutex m_lock;
    int m_state VN_GUARDED_BY(m_lock) = 0;  // 0 idle, 1 item, 2 outer, 3 inner
    int32_t m_depth VN_GUARDED_BY(m_lock) = 0;
    Mc::ConferenceInfoParser m_parser VN_GUARDED_BY(m_lock);
};

}  // namespace

ConferenceInfoReceiverInterface* createConferenceInfoReceiver(
    const vn_guid& conferenceGuid, bool configured, ConferenceInfoEventHandler* handler,
    ::Xmpp::CommonInterface* stream, const char* pubsubServer, bool lowTraffic) {
    if (!handler || !stream || !pubsubServer || !*pubsubServer || vn_guid_null(&conferenceGuid))
        return nullptr;
    auto* receiver =
        new ConferenceInfoReceiver(conferenceGuid, configured, handler, *stream, pubsubServer);
    // Subscribes after construction, because the receive thread may call the object as soon as the
    // subscription exists.
    if (!lowTraffic) receiver->setLowTraffic(false);
    return receiver;
}

void destroyConferenceInfoReceiver(ConferenceInfoReceiverInterface* receiver) {
    if (!receiver) return;
    // Ends the subscription first, so that no new callback starts on an object being deleted; the
    // destructor then waits for one still running.
    receiver->setLowTraffic(true);
    delete receiver;
}

}  // namespace VnControl
}  // namespace ClientCore

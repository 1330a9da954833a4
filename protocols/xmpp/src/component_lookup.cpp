/*
 * Searches a server for entities that fit a category, type and feature, an empty filter fitting
 * anything. start asks the stream's domain for its disco info; an answer that shows an
 * instant-messaging server with item discovery leads to an items query, and the valid items are
 * reported or asked for their own info in turn. One count of outstanding queries ties the
 * callbacks together: when it falls back to zero, the handler gets lookupComplete.
 */
#include <cassert>
#include <cstring>

#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/src/component_lookup_impl.h"
#include "protocols/xmpp/src/xmpp_util.h"

namespace Xmpp {

static void copyFilter(char* field, size_t size, const char* text) {
    Detail::copyTruncated(field, size, text ? text : "", text ? std::strlen(text) : 0);
}

ComponentLookup::ComponentLookup(CommonInterface* stream, ComponentLookupResponseHandler* handler,
                                 const char* category, const char* type, const char* feature)
    : m_handler(handler), m_stream(stream) {
    copyFilter(m_category, sizeof m_category, category);
    copyFilter(m_type, sizeof m_type, type);
    copyFilter(m_feature, sizeof m_feature, feature);
}

ComponentLookup::~ComponentLookup() {
    // Counted queries were given this object as their handler, so it must outlive them.
    // requestDone lowers the count before lookupComplete, so deletion there passes.
    assert(m_requestsAwaiting == 0);
}

bool ComponentLookup::start() {
    char domain[257];
    size_t n = m_stream->getDomain(domain, sizeof domain);
    if (n >= sizeof domain) n = sizeof domain - 1;
    // Counted before sending, so that an answer arriving before the call returns finds its query
    // counted.
    ++m_requestsAwaiting;
    if (!m_stream->sendDiscoInfoQuery(domain, n, nullptr, 0, this)) {
        --m_requestsAwaiting;
        return false;
    }
    return true;
}

void ComponentLookup::infoReceived(const char* from, size_t fromLength, const char* node,
                                   size_t nodeLength, const DiscoIdentity* identities,
                                   uint32_t identityCount, const char (*features)[128],
                                   uint32_t featureCount) {
    bool matches = !m_category[0] && !m_type[0];
    bool server = false;
    for (uint32_t i = 0; i < identityCount; ++i) {
        const DiscoIdentity& d = identities[i];
        // Category and type must fit within one identity; two identities that each fit half do not
        // match.
        if ((!m_category[0] || !std::strcmp(d.category, m_category)) &&
            (!m_type[0] || !std::strcmp(d.type, m_type)))
            matches = true;
        if (!std::strcmp(d.category, "server") && !std::strcmp(d.type, "im")) server = true;
    }
    if (!m_feature[0] && matches) m_handler->componentFound(from, fromLength);
    for (uint32_t i = 0; i < featureCount; ++i) {
        if (server && !std::strcmp(features[i], "http://jabber.org/protocol/disco#items")) {
            ++m_requestsAwaiting;
            if (!m_stream->sendDiscoItemsQuery(from, fromLength, node, nodeLength, this)) {
                --m_requestsAwaiting;
                m_handler->requestFailed();
            }
        } else if (m_feature[0] && matches && !std::strcmp(features[i], m_feature)) {
            m_handler->componentFound(from, fromLength);
        }
    }
    // Comes last so that follow-up queries are already counted: with one items query sent, the
    // count goes 1, 2, 1 and the lookup stays open.
    requestDone();
}

void ComponentLookup::itemReceived(const char*, size_t, const char*, size_t, const char* itemJid,
                                   size_t itemJidLength, const char*, size_t, const char* itemNode,
                                   size_t itemNodeLength) {
    if (!itemJid || validateJid(itemJid, itemJidLength, false) == JID_INVALID)
        return;  // not an address we can report or query
    if (!m_category[0] && !m_type[0] && !m_feature[0]) {
        m_handler->componentFound(itemJid, itemJidLength);
        return;
    }
    ++m_requestsAwaiting;
    if (!m_stream->sendDiscoInfoQuery(itemJid, itemJidLength, itemNode, itemNodeLength, this)) {
        --m_requestsAwaiting;
        m_handler->requestFailed();
    }
}

void ComponentLookup::queryFailed() {
    requestDone();
}

void ComponentLookup::itemsComplete(const char*, size_t, const char*, size_t) {
    requestDone();
}

void ComponentLookup::requestDone() {
    // The test for zero keeps a surplus call from wrapping the unsigned count.
    if (m_requestsAwaiting && --m_requestsAwaiting == 0)
        m_handler->lookupComplete();  // may delete this
}

}  // namespace Xmpp

/*
 * Answers disco#info queries about this client, sends disco queries to others and hands each reply
 * to the handler given with the query, and computes the entity capabilities hash that presence
 * advertises. A request goes from requestStarted() through startElement() to answerInfo(); a reply
 * goes from resultReceived() through startElement() to endDocument(). m_state, m_current and the
 * reply buffers serve one stanza at a time, while the identity, services and providers are guarded
 * by m_mutex. The hash and the info answer both draw their features from gatherFeatures(), so a
 * new feature source belongs there.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/data_structures/vn_codecs.h"
#include "protocols/xmpp/src/common.h"

namespace Xmpp {

using Detail::Lock;
using Detail::nameIs;

const char kCapsNamespace[] = "http://jabber.org/protocol/caps";
const char kDiscoInfoNamespace[] = "http://jabber.org/protocol/disco#info";
const char kDiscoItemsNamespace[] = "http://jabber.org/protocol/disco#items";
// A constant of the product; only node#ver of this node is answered in full.
const char kCapsNode[] = "http://desko.example";

// The comparison is exact and case-sensitive; a missing identity or a category other than "client"
// gives CLIENT_TYPE_UNKNOWN.
CLIENT_TYPE clientTypeFromIdentity(const DiscoIdentity* identity) {
    if (!identity || std::strcmp(identity->category, "client") != 0) return CLIENT_TYPE_UNKNOWN;
    if (!std::strcmp(identity->type, "phone")) return CLIENT_TYPE_PHONE;
    if (!std::strcmp(identity->type, "handheld")) return CLIENT_TYPE_HANDHELD;
    if (!std::strcmp(identity->type, "web")) return CLIENT_TYPE_WEB;
    if (!std::strcmp(identity->type, "pc")) return CLIENT_TYPE_PC;
    return CLIENT_TYPE_UNKNOWN;
}

namespace {

// Owns one digest context for a single hash: add() feeds the text without its terminator, and
// after finish() nothing more may be added.
struct Sha1 {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    Sha1() { EVP_DigestInit_ex(context, EVP_sha1(), nullptr); }
    ~Sha1() { EVP_MD_CTX_free(context); }
    void add(const char* text) { EVP_DigestUpdate(context, text, std::strlen(text)); }
    void finish(uint8_t digest[20]) {
        unsigned int n = 0;
        EVP_DigestFinal_ex(context, digest, &n);
    }
};

// strcmp compares bytes as unsigned values, which is the octet order the capabilities hash
// requires whatever the locale.
bool byteLess(const char* a, const char* b) {
    return std::strcmp(a, b) < 0;
}

}  // namespace

// Hashes the text that entity capabilities (XEP-0115) define. An identity client, pc, Desk with
// the features b and a gives "client/pc//Desk<a<b<"; the empty part between the two slashes is the
// language. A hashKind other than 1 leaves digest untouched, so the caller must not read it then.
void computeCapsHash(uint8_t digest[20], uint32_t hashKind, const DiscoIdentity* identities,
                     uint32_t identityCount, const char (*features)[128], uint32_t featureCount) {
    if (hashKind != 1) return;
    // The limits match the pointer arrays below. What is cut is the end of the caller's list,
    // before sorting.
    if (identityCount > 16) {
        std::printf("Truncated identities when calculating hash\n");
        identityCount = 16;
    }
    if (featureCount > 64) {
        std::printf("Truncated features when calculating hash\n");
        featureCount = 64;
    }
    // Pointers are sorted rather than the entries, so the caller's arrays keep their order.
    const DiscoIdentity* ids[16];
    for (uint32_t i = 0; i < identityCount; ++i) ids[i] = &identities[i];
    std::sort(ids, ids + identityCount, [](const DiscoIdentity* a, const DiscoIdentity* b) {
        int c = std::strcmp(a->category, b->category);
        return c ? c < 0 : std::strcmp(a->type, b->type) < 0;
    });
    const char* names[64];
    for (uint32_t i = 0; i < featureCount; ++i) names[i] = features[i];
    std::sort(names, names + featureCount, byteLess);
    Sha1 sha;
    for (uint32_t i = 0; i < identityCount; ++i) {
        sha.add(ids[i]->category);
        sha.add("/");
        sha.add(ids[i]->type);
        sha.add("//");
        sha.add(ids[i]->name);
        sha.add("<");
    }
    for (uint32_t i = 0; i < featureCount; ++i) {
        sha.add(names[i]);
        sha.add("<");
    }
    sha.finish(digest);
}

// The order fixes the service bits: caps gets 1, disco#info 2 and disco#items 4. disco#items is
// not listed, so it can be matched in a peer's features but is not announced as one of ours.
ServiceDiscovery::ServiceDiscovery(Common* stream) : m_stream(stream) {
    addService(kCapsNamespace, true);
    addService(kDiscoInfoNamespace, true);
    addService(kDiscoItemsNamespace, false);
}

// Frees the registration records, not the providers they point to. A pointer returned by
// addFeatureProvider() must not be used after this.
ServiceDiscovery::~ServiceDiscovery() {
    while (m_providers) {
        FeatureProviderRegistration* r = m_providers;
        m_providers = r->next;
        delete r;
    }
}

// Registers for disco#info alone; the disco#items namespace is used just for queries we send.
void ServiceDiscovery::registerHandler() {
    m_registration = m_stream->registerIqRequestHandler(this, kDiscoInfoNamespace);
}

void ServiceDiscovery::unregisterHandler() {
    if (m_registration) m_stream->unregisterIqRequestHandler(m_registration);
    m_registration = nullptr;
}

// The first identity stays and a later one is refused; computeVer() needs exactly one.
void ServiceDiscovery::addIdentity(const char* category, const char* type, const char* name) {
    Lock lock(m_mutex);
    if (m_identityCount >= 1) {
        std::printf("Too many identities being configured\n");
        return;
    }
    m_identityCategory = category;
    m_identityType = type;
    m_identityName = name;
    m_identityCount = 1;
}

// A service's bit is its position, so the fourth one added gets 8. The limit of 64 is the width of
// the mask, and the 0 returned when full adds nothing to a mask.
uint64_t ServiceDiscovery::addService(const char* ns, bool listed) {
    Lock lock(m_mutex);
    if (m_serviceCount >= 64) {
        std::printf("Too many services being configured\n");
        return 0;
    }
    uint64_t bit = uint64_t(1) << m_serviceCount;
    m_services[m_serviceCount++] = Service{bit, ns, listed};
    return bit;
}

// Returns the bits of the services found among names. The names are fixed fields of 128 bytes, so
// strncmp stops at the field's end, and the length test keeps a longer namespace from matching on
// its first 128 bytes.
uint64_t ServiceDiscovery::matchServices(const char (*names)[128], uint32_t count) {
    Lock lock(m_mutex);
    uint64_t mask = 0;
    for (uint32_t s = 0; s < m_serviceCount; ++s)
        for (uint32_t i = 0; i < count; ++i)
            if (strncmp(m_services[s].ns, names[i], 128) == 0 &&
                std::strlen(m_services[s].ns) < 128)
                mask |= m_services[s].bit;
    return mask;
}

// Adds at the head, so providers are asked newest first. The returned pointer is what
// removeFeatureProvider() takes.
FeatureProviderRegistration* ServiceDiscovery::addFeatureProvider(
    ServiceDiscoveryFeatureProvider* provider) {
    Lock lock(m_mutex);
    FeatureProviderRegistration* r =
        new FeatureProviderRegistration{provider, nullptr, m_providers};
    if (m_providers) m_providers->previous = r;
    m_providers = r;
    return r;
}

// Accepts null. The registration is deleted here, so its pointer must not be passed a second time.
void ServiceDiscovery::removeFeatureProvider(FeatureProviderRegistration* r) {
    if (!r) return;
    Lock lock(m_mutex);
    if (r->previous)
        r->previous->next = r->next;
    else if (m_providers == r)
        m_providers = r->next;
    if (r->next) r->next->previous = r->previous;
    delete r;
}

// Works in two modes: with a writer the feature goes straight out as XML, otherwise it is copied
// into the scratch space and its address noted in names. Thanks to the copy, the provider's string
// need only last for the call.
void ServiceDiscovery::addFeature(const char* feature, FeatureCollector* c) {
    if (!feature || !c) return;
    if (c->writer) {
        c->writer->raw("<feature var=\"").escaped(feature).raw("\"/>");
        return;
    }
    if (c->count >= c->capacity) {
        std::printf("Feature list full\n");
        return;
    }
    size_t n = std::strlen(feature);
    // The terminator needs room too. Names of 128 characters or more are refused, as they would
    // not fit the 128-byte feature fields used elsewhere.
    if (n + 1 > c->scratchLeft || n >= 128) {
        std::printf("Scratch buffer full\n");
        return;
    }
    std::memcpy(c->scratch, feature, n + 1);
    c->names[c->count++] = c->scratch;
    c->scratch += n + 1;
    c->scratchLeft -= n + 1;
}

// Takes no lock itself: the caller holds m_mutex, as currentVer(), writeCapsElement() and
// answerInfo() do, so providers are also called with it held. The returned count stays 0 in writer
// mode.
uint32_t ServiceDiscovery::gatherFeatures(FeatureCollector& c) {
    for (uint32_t s = 0; s < m_serviceCount; ++s)
        if (m_services[s].listed) addFeature(m_services[s].ns, &c);
    for (FeatureProviderRegistration* r = m_providers; r; r = r->next)
        r->provider->provideFeatures(this, &c);
    return c.count;
}

// Leaves out empty when no identity is set, and answerInfo() relies on that. The caller must hold
// m_mutex.
bool ServiceDiscovery::computeVer(char out[29]) {
    out[0] = 0;
    if (m_identityCount != 1) return false;
    char scratch[1024];
    const char* names[64];
    FeatureCollector c{scratch, sizeof scratch, nullptr, names, 64, 0, nullptr};
    uint32_t count = gatherFeatures(c);
    // Sorting makes the hash independent of the order in which services and providers were added.
    std::sort(names, names + count, byteLess);
    Sha1 sha;
    sha.add(m_identityCategory);
    sha.add("/");
    sha.add(m_identityType);
    sha.add("//");
    sha.add(m_identityName);
    sha.add("<");
    for (uint32_t i = 0; i < count; ++i) {
        sha.add(names[i]);
        sha.add("<");
    }
    uint8_t digest[20];
    sha.finish(digest);
    // The 20 digest bytes become 28 base64 characters, 7 groups of 4 with padding, which with the
    // terminator fill the 29 bytes of out.
    size_t n = vn_base64_encode(out, 28, digest, sizeof digest);
    out[n] = 0;
    return true;
}

// The result of computeVer() can be ignored, since without an identity it leaves an empty string.
std::string ServiceDiscovery::currentVer() {
    Lock lock(m_mutex);
    char ver[29];
    computeVer(ver);
    return ver;
}

void ServiceDiscovery::writeCapsElement(Detail::StanzaBuffer& writer) {
    Lock lock(m_mutex);
    char ver[29];
    computeVer(ver);
    writer.raw("<c xmlns=\"").raw(kCapsNamespace).raw("\" hash=\"sha-1\" node=\"");
    // ver goes in unescaped because base64 has no characters that are special in XML.
    writer.raw(kCapsNode).raw("\" ver=\"").raw(ver).raw("\"/>");
}

// The handler's address travels as the request's value and comes back through resultReceived(),
// setError() or timedOut(), so the handler must live until the query ends.
bool ServiceDiscovery::sendQuery(bool items, const char* to, size_t toLength, const char* node,
                                 size_t nodeLength, ServiceDiscoveryResponseHandler* handler) {
    char text[1024];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<query xmlns=\"").raw(items ? kDiscoItemsNamespace : kDiscoInfoNamespace);
    // The namespace's closing quote comes with the next piece, either here or at the end of the
    // element; adding one above would double it.
    if (node && nodeLength) b.raw("\" node=\"").escaped(node, nodeLength);
    b.raw("\"/>");
    // The handler is not called in this case; the return value alone tells the caller.
    if (b.overflowed()) return false;
    char id[kIqIdLength];
    generateIqId(id, sizeof id);
    return m_stream->sendIq(to, toLength, id, sizeof id, IQ_GET, b.text(), b.length(),
                            static_cast<IqResponseHandler*>(this),
                            reinterpret_cast<uintptr_t>(handler));
}

void ServiceDiscovery::requestStarted() {
    m_state = 1;
}

void ServiceDiscovery::answerInfo(const Xml::XmlAttribute* attributes, int count) {
    const char *from, *to, *id;
    size_t fromLength, toLength, idLength;
    m_stream->getCurrentStanza(&from, &fromLength, &to, &toLength, nullptr, &id, &idLength);
    const Xml::XmlAttribute* node = Detail::findAttribute(attributes, count, "node");
    Lock lock(m_mutex);
    if (node) {
        char ver[29];
        computeVer(ver);
        size_t capsLength = sizeof kCapsNode - 1;
        size_t n = static_cast<size_t>(node->valueLength);
        // An empty ver, when no identity is set, matches no node. The length is tested before the
        // memcmp calls, so they stay within the attribute's value.
        bool current = ver[0] && n == capsLength + 1 + std::strlen(ver) &&
                       std::memcmp(node->value, kCapsNode, capsLength) == 0 &&
                       std::memcmp(node->value + capsLength + 1, ver, std::strlen(ver)) == 0;
        // A node that names another ver, such as one from before a feature was added, is answered
        // with item-not-found instead of a list that would not fit its hash.
        if (!current) {
            m_stream->sendIqError(to, toLength, from, fromLength, id, idLength,
                                  STANZA_ERROR_ITEM_NOT_FOUND);
            return;
        }
    }
    char text[2048];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<query xmlns=\"").raw(kDiscoInfoNamespace);
    // The node asked about is repeated, so that the asker can tell which query this answers.
    if (node) b.raw("\" node=\"").escaped(node->value, static_cast<size_t>(node->valueLength));
    b.raw("\">");
    if (m_identityCount)
        b.raw("<identity category=\"")
            .escaped(m_identityCategory)
            .raw("\" type=\"")
            .escaped(m_identityType)
            .raw("\" name=\"")
            .escaped(m_identityName)
            .raw("\"/>");
    // With just the writer set, addFeature() writes into b at once, so the scratch size and the
    // limit on names do not apply.
    FeatureCollector c{nullptr, 0, nullptr, nullptr, 0, 0, &b};
    gatherFeatures(c);
    b.raw("</query>");
    if (b.overflowed()) {
        m_stream->log("disco#info answer too long for %zu bytes", sizeof text);
        return;
    }
    // The request's to becomes the sender and its from the recipient.
    m_stream->sendIqFrom(to, toLength, from, fromLength, id, idLength, IQ_RESULT, b.text(),
                         b.length(), nullptr, 0);
}

void ServiceDiscovery::resultReceived(uintptr_t value) {
    IqResponseHandler::resultReceived(value);
    m_current = reinterpret_cast<ServiceDiscoveryResponseHandler*>(value);
    // A query sent without a handler has nobody to tell, so state 0 makes the parser skip its
    // reply.
    m_state = m_current ? 2 : 0;
}

void ServiceDiscovery::setError(uintptr_t value, uint32_t, uint32_t, const char*) {
    // The response side is shared by every query; nothing to remember.
    auto* handler = reinterpret_cast<ServiceDiscoveryResponseHandler*>(value);
    // With m_current cleared, a later endDocument() or parseAborted() for the same stanza does not
    // report the failure again.
    m_state = 0;
    m_current = nullptr;
    if (handler) handler->queryFailed();
}

// Leaves m_state and m_current alone, since they belong to the stanza being parsed and not to the
// query that ran out of time.
void ServiceDiscovery::timedOut(uintptr_t value) {
    auto* handler = reinterpret_cast<ServiceDiscoveryResponseHandler*>(value);
    if (handler) handler->queryFailed();
}

void ServiceDiscovery::startElement(const char* ns, int nsLength, const char* name, int nameLength,
                                    const Xml::XmlAttribute* attributes, int count) {
    // A negative length would turn into a huge size_t, so it counts as no namespace.
    size_t nsn = nsLength > 0 ? static_cast<size_t>(nsLength) : 0;
    // 1 is a request awaiting its query element, 2 a reply awaiting one, 4 the inside of an info
    // reply and 5 that of an items reply. Other states skip the element.
    switch (m_state) {
        case 1:
            if (nameIs(name, nameLength, "query") &&
                Detail::textEquals(ns, nsn, kDiscoInfoNamespace, std::strlen(kDiscoInfoNamespace)))
                answerInfo(attributes, count);
            return;
        case 2: {
            bool info =
                Detail::textEquals(ns, nsn, kDiscoInfoNamespace, std::strlen(kDiscoInfoNamespace));
            bool items = Detail::textEquals(ns, nsn, kDiscoItemsNamespace,
                                            std::strlen(kDiscoItemsNamespace));
            if (!nameIs(name, nameLength, "query") || (!info && !items)) return;
            // These buffers are shared by successive replies, so what the last one left is dropped
            // before the first child is read.
            m_queryNode[0] = 0;
            m_replyIdentityCount = 0;
            m_featureCount = 0;
            if (const Xml::XmlAttribute* a = Detail::findAttribute(attributes, count, "node"))
                Detail::copyTruncated(m_queryNode, sizeof m_queryNode, a->value,
                                      static_cast<size_t>(a->valueLength));
            m_state = info ? 4 : 5;
            return;
        }
        case 4:
            // Identities beyond 4 and features beyond 24 are dropped without notice, so
            // infoReceived() may get a shortened list.
            if (nameIs(name, nameLength, "identity") && m_replyIdentityCount < 4) {
                DiscoIdentity& d = m_identities[m_replyIdentityCount++];
                d = DiscoIdentity{};
                if (auto* a = Detail::findAttribute(attributes, count, "category"))
                    Detail::copyTruncated(d.category, sizeof d.category, a->value,
                                          static_cast<size_t>(a->valueLength));
                if (auto* a = Detail::findAttribute(attributes, count, "type"))
                    Detail::copyTruncated(d.type, sizeof d.type, a->value,
                                          static_cast<size_t>(a->valueLength));
                if (auto* a = Detail::findAttribute(attributes, count, "name"))
                    Detail::copyTruncated(d.name, sizeof d.name, a->value,
                                          static_cast<size_t>(a->valueLength));
                d.clientType = clientTypeFromIdentity(&d);
            } else if (nameIs(name, nameLength, "feature") && m_featureCount < 24) {
                char* f = m_features[m_featureCount++];
                f[0] = 0;
                if (auto* a = Detail::findAttribute(attributes, count, "var"))
                    Detail::copyTruncated(f, 128, a->value, static_cast<size_t>(a->valueLength));
            }
            return;
        case 5:
            // Items are passed on one by one instead of being collected, so their number has no
            // limit here. A missing attribute arrives as null with length 0.
            if (nameIs(name, nameLength, "item") && m_current) {
                const char* from;
                size_t fromLength;
                m_stream->getCurrentStanza(&from, &fromLength, nullptr, nullptr, nullptr, nullptr,
                                           nullptr);
                auto* jid = Detail::findAttribute(attributes, count, "jid");
                auto* itemName = Detail::findAttribute(attributes, count, "name");
                auto* node = Detail::findAttribute(attributes, count, "node");
                auto len = [](const Xml::XmlAttribute* a) {
                    return a ? static_cast<size_t>(a->valueLength) : 0;
                };
                m_current->itemReceived(from, fromLength, m_queryNode, std::strlen(m_queryNode),
                                        jid ? jid->value : nullptr, len(jid),
                                        itemName ? itemName->value : nullptr, len(itemName),
                                        node ? node->value : nullptr, len(node));
            }
            return;
        default:
            return;
    }
}

void ServiceDiscovery::endDocument() {
    uint32_t state = m_state;
    ServiceDiscoveryResponseHandler* handler = m_current;
    // Cleared before the handler is called, so that the stanza is finished with whatever the
    // handler does. A request also ends here, with no handler to tell.
    m_state = 0;
    m_current = nullptr;
    if (!handler) return;
    const char* from;
    size_t fromLength;
    m_stream->getCurrentStanza(&from, &fromLength, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (state == 4)
        handler->infoReceived(from, fromLength, m_queryNode, std::strlen(m_queryNode), m_identities,
                              m_replyIdentityCount, m_features, m_featureCount);
    else if (state == 5)
        handler->itemsComplete(from, fromLength, m_queryNode, std::strlen(m_queryNode));
    else if (state == 2)
        handler->queryFailed();  // a result without a query element answers nothing
}

// States below 2 belong to a request or to no stanza at all, where no query is waiting for an
// outcome.
void ServiceDiscovery::parseAborted() {
    // A reply cut off by the transport closing still ends the query.
    ServiceDiscoveryResponseHandler* handler = m_state >= 2 ? m_current : nullptr;
    m_state = 0;
    m_current = nullptr;
    if (handler) handler->queryFailed();
}

}  // namespace Xmpp

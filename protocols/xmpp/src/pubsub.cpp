// Pubsub receivers (subscribe, items replies, resubscription) and senders
// (create, configure, publish, retract, purge, delete, affiliations).
#include <cassert>
#include <cstdio>
#include <cstring>

#include "protocols/xmpp/src/common.h"
#include "protocols/xmpp/src/pubsub_impl.h"

namespace Xmpp {

using Detail::Lock;
using Detail::nameIs;

// Used as it stands for subscribing, fetching, creating, publishing and retracting; the requests
// that manage an existing node append "#owner" to it.
const char kPubSubNamespace[] = "http://jabber.org/protocol/pubsub";

// Null is stored as empty text. An empty m_server later selects the stream's own server as the
// destination.
static size_t copyName(char* field, size_t size, const char* text) {
    return Detail::copyTruncated(field, size, text ? text : "", text ? std::strlen(text) : 0);
}

// ---- receiver registration ----

PubSubReceiverRegistration::PubSubReceiverRegistration(Common* stream,
                                                       PubSubReceiverHandler* receiver,
                                                       const char* node, const char* server,
                                                       int32_t maximumItems)
    : m_receiver(receiver), m_maximumItems(maximumItems), m_stream(stream) {
    copyName(m_node, sizeof m_node, node);
    copyName(m_server, sizeof m_server, server);
}

bool PubSubReceiverRegistration::nodeIs(const char* node, size_t length) const {
    return Detail::textEquals(m_node, std::strlen(m_node), node, length);
}

// A maximumItems of -1 leaves max_items out and so sets no limit; 10 gives max_items="10". True
// means only that the request was sent: the items arrive later through startElement and
// endElement.
bool PubSubReceiverRegistration::fetchItems(int32_t maximumItems) {
    char text[1024];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<pubsub xmlns=\"").raw(kPubSubNamespace).raw("\"><items node=\"").escaped(m_node);
    if (maximumItems == -1)
        b.raw("\" /></pubsub>");
    else
        b.format("\" max_items=\"%u\"/></pubsub>", static_cast<unsigned>(maximumItems));
    if (b.overflowed()) return false;
    char id[kIqIdLength];
    generateIqId(id, sizeof id);
    // Count first: the reply may complete on the receive thread before
    // the send returns.
    m_references.fetch_add(1);
    bool sent = m_server[0] ? m_stream->sendIq(m_server, std::strlen(m_server), id, sizeof id,
                                               IQ_GET, b.text(), b.length(), this, 0)
                            : m_stream->sendIqToServer(id, sizeof id, IQ_GET, b.text(), b.length(),
                                                       this, 0);
    // No reply will come for a failed send, so the reference counted for it is given back here
    // instead of in responseComplete.
    if (!sent) dropReference();
    return sent;
}

// Sends nothing for a receiver without a server. The request has no response handler, so it takes
// no reference and a refusal is not reported to the receiver.
void PubSubReceiverRegistration::subscribe(bool unsubscribe) {
    if (!m_server[0]) return;
    char jid[322];
    size_t n = m_stream->getFullJid(jid, sizeof jid);
    // A full JID that does not fit is left out rather than sent cut short, since a shortened one
    // would name a different address.
    if (n >= sizeof jid) n = 0;
    char text[1024];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<pubsub xmlns=\"")
        .raw(kPubSubNamespace)
        .raw(unsubscribe ? "\"><unsubscribe node=\"" : "\"><subscribe node=\"");
    b.escaped(m_node).raw("\" jid=\"").escaped(jid, n).raw("\"/></pubsub>");
    if (b.overflowed()) return;
    char id[kIqIdLength];
    generateIqId(id, sizeof id);
    m_stream->sendIq(m_server, std::strlen(m_server), id, sizeof id, IQ_SET, b.text(), b.length(),
                     nullptr, 0);
}

void PubSubReceiverRegistration::resubscribe() {
    subscribe(false);
    // Zero asks for the subscription alone, without fetching the items already on the node.
    if (m_maximumItems != 0) fetchItems(m_maximumItems);
}

void PubSubReceiverRegistration::streamEnded(uint32_t reason) {
    // A reply cut off by the end of the stream must not leave its state behind for the first reply
    // on the next one.
    m_parseState = 0;
    m_depth = 0;
    if (m_receiver) m_receiver->subscriptionEnded(reason);
}

void PubSubReceiverRegistration::release() {
    dropReference();
}

void PubSubReceiverRegistration::detachFromStream() {
    // Cleared before release, which may free this object. If a pending reply still holds a
    // reference, the parse methods see the null receiver and deliver nothing.
    m_receiver = nullptr;
    release();
}

void PubSubReceiverRegistration::resultReceived(uintptr_t value) {
    IqResponseHandler::resultReceived(value);
    m_parseState = 0;
    m_depth = 0;
}

// Follows the reply with m_parseState: 0 outside, 1 in pubsub, 2 in items, 3 in an item. For
// pubsub, items, item, entry the state goes 0, 1, 2, 3, and entry then raises m_depth to 1.
// Elements that do not fit the current state are skipped, and only content inside an item reaches
// the receiver as elements.
void PubSubReceiverRegistration::startElement(const char* ns, int nsLength, const char* name,
                                              int nameLength, const Xml::XmlAttribute* attributes,
                                              int count) {
    if (!m_receiver) return;
    switch (m_parseState) {
        case 0:
            if (nameIs(name, nameLength, "pubsub") &&
                Detail::textEquals(ns, nsLength > 0 ? static_cast<size_t>(nsLength) : 0,
                                   kPubSubNamespace, sizeof kPubSubNamespace - 1))
                m_parseState = 1;
            return;
        case 1:
            if (nameIs(name, nameLength, "items")) m_parseState = 2;
            return;
        case 2:
            if (nameIs(name, nameLength, "item")) {
                m_parseState = 3;
                // m_depth counts the elements open inside this item, not the item itself, so
                // endElement can tell the item's own end tag by a depth of 0.
                m_depth = 0;
                const char* from;
                size_t fromLength;
                m_stream->getCurrentStanza(&from, &fromLength, nullptr, nullptr, nullptr, nullptr,
                                           nullptr);
                const Xml::XmlAttribute* id = Detail::findAttribute(attributes, count, "id");
                // An item without an id is still reported, with a null id and length 0.
                m_receiver->itemStart(this, from, fromLength, id ? id->value : nullptr,
                                      id ? static_cast<size_t>(id->valueLength) : 0);
            }
            return;
        case 3:
            ++m_depth;
            m_receiver->startElement(ns, nsLength, name, nameLength, attributes, count);
            return;
        default:
            return;
    }
}

void PubSubReceiverRegistration::characters(const char* text, int length) {
    if (m_receiver && m_parseState == 3) m_receiver->characters(text, length);
}

// Undoes the steps of startElement. With one entry in the item, its end tag lowers m_depth from 1
// to 0 and is passed on; the next end tag finds 0, so it closes the item and ends the document for
// the receiver.
void PubSubReceiverRegistration::endElement(const char* ns, int nsLength, const char* name,
                                            int nameLength) {
    if (!m_receiver) return;
    switch (m_parseState) {
        case 3:
            if (m_depth == 0) {
                m_receiver->endDocument();
                m_parseState = 2;
            } else {
                --m_depth;
                m_receiver->endElement(ns, nsLength, name, nameLength);
            }
            return;
        case 2:
            if (nameIs(name, nameLength, "items")) {
                m_parseState = 1;
                // Called once the items element closes, also when it held no item, so the receiver
                // learns that the list is finished.
                m_receiver->itemsComplete();
            }
            return;
        case 1:
            if (nameIs(name, nameLength, "pubsub")) m_parseState = 0;
            return;
        default:
            return;
    }
}

void PubSubReceiverRegistration::parseAborted() {
    // The receiver hears of the abort only if it was in the middle of an item; between items it
    // has no open document to discard.
    if (m_receiver && m_parseState == 3) m_receiver->parseAborted();
    m_parseState = 0;
    IqResponseHandler::parseAborted();
}

void PubSubReceiverRegistration::responseComplete() {
    // Gives back the reference that fetchItems counted. This may be the last one, so nothing may
    // touch the object afterwards.
    dropReference();
}

// Returns null without a receiver or node, or when memory runs out. The caller ends a registration
// with unsubscribePubSub.
PubSubReceiverRegistrationInterface* Common::subscribePubSub(PubSubReceiverHandler* receiver,
                                                             const char* node, const char* server,
                                                             int32_t maximumItems) {
    if (!receiver || !node) return nullptr;
    auto* r =
        new (std::nothrow) PubSubReceiverRegistration(this, receiver, node, server, maximumItems);
    if (!r) return nullptr;
    Lock lock(m_handlerMutex);
    // On a stream not yet established nothing is sent here; the registration is only linked into
    // the list. The lock covers both the test and the linking.
    if (m_connection.load() >= RS_ESTABLISHED) r->resubscribe();
    r->m_next = m_receivers;
    if (m_receivers) m_receivers->m_previous = r;
    m_receivers = r;
    return r;
}

// Unlinks the registration and silences its receiver under the locks, then sends the optional
// unsubscribe request and drops the owner's reference. The handle must not be used after this
// call.
void Common::unsubscribePubSub(PubSubReceiverRegistrationInterface* handle, bool send) {
    auto* r = static_cast<PubSubReceiverRegistration*>(handle);
    if (!r) return;
    {
        Lock handlers(m_handlerMutex);
        // Without a previous entry, the list head moves only if it really is this registration, so
        // one that is not linked leaves the list alone.
        if (r->m_previous)
            r->m_previous->m_next = r->m_next;
        else if (m_receivers == r)
            m_receivers = r->m_next;
        if (r->m_next) r->m_next->m_previous = r->m_previous;
        r->m_previous = r->m_next = nullptr;
        // Taken while m_handlerMutex is held; code that needs both must take them in this order or
        // risk a deadlock.
        Lock current(m_currentMutex);
        // A message being parsed may be going to this registration right now. Its receiver is told
        // to drop an item in progress, and clearing m_currentEvent takes the registration out of
        // the rest of the message.
        if (isMessageState(m_stanza.load()) && m_currentEvent == r) {
            if (r->m_receiver && m_stanza.load() == SS_EVENT_ITEM) r->m_receiver->parseAborted();
            m_currentEvent = nullptr;
        }
        r->m_receiver = nullptr;
    }
    if (send) r->subscribe(true);
    // Must stay last: the request above still reads the node and server names, and release may
    // free them.
    r->release();
}

// ---- sender ----

static void writeConfigureForm(Detail::StanzaBuffer& b, const PubSubNodeConfig& c,
                               const char* node) {
    // A null node is for the form inside a create request, where the create element already names
    // the node; reconfiguring must name it here.
    if (node)
        b.raw("<configure node=\"")
            .escaped(node)
            .raw("\"><x xmlns=\"jabber:x:data\" type=\"submit\">");
    else
        b.raw("<configure><x xmlns=\"jabber:x:data\" type=\"submit\">");
    b.raw(
        "<field var=\"FORM_TYPE\" type=\"hidden\"><value>http://jabber.org/protocol/"
        "pubsub#node_config</value></field>");
    static const char* const access[] = {"open", "presence", "roster", "whitelist"};
    b.raw("<field var=\"pubsub#access_model\"><value>")
        .raw(c.accessModel < 4 ? access[c.accessModel] : "")
        .raw("</value></field>");
    b.format("<field var=\"pubsub#max_items\"><value>%u</value></field>", c.maximumItems);
    // Persistence follows from the item limit: maximumItems 10 sends max_items 10 and
    // persist_items 1, while 0 sends 0 for both.
    b.format("<field var=\"pubsub#persist_items\"><value>%c</value></field>",
             c.maximumItems ? '1' : '0');
    b.format("<field var=\"pubsub#purge_offline\"><value>%c</value></field>",
             c.purgeOffline ? '1' : '0');
    // Unlike the other switches, this field appears only when it is on, so a server that does not
    // know it is not sent it by default.
    if (c.destroyOffline)
        b.format("<field var=\"pubsub#destroy_offline\"><value>%c</value></field>", '1');
    static const char* const sendLast[] = {"never", "on_sub", "on_sub_and_presence"};
    b.raw("<field var=\"pubsub#send_last_published_item\"><value>")
        .raw(c.sendLastPublishedItem < 3 ? sendLast[c.sendLastPublishedItem] : "")
        .raw("</value></field>");
    b.format("<field var=\"pubsub#notify_retract\"><value>%c</value></field>",
             c.notifyRetract ? '1' : '0');
    b.raw("</x></configure>");
}

// Only stores the settings and sends nothing; start does that once the object is complete. Without
// a config the node is taken to exist, so m_created is set and createNodeIfDue does nothing.
PubSubSender::PubSubSender(Common* stream, const char* server, const char* node,
                           const PubSubNodeConfig* config, bool reconfigureIfExists, bool)
    : m_stream(stream) {
    copyName(m_node, sizeof m_node, node);
    copyName(m_server, sizeof m_server, server);
    if (config) {
        m_config = *config;
        m_reconfigureIfExists = reconfigureIfExists;
    } else {
        m_config = PubSubNodeConfig{0, 0, false, false, 0, false, false};
        m_created = true;  // nothing to create
    }
}

// Recreating takes two steps: a tracked delete here, then the create from responseComplete when
// the reply arrives. If the delete could not be sent, m_created is cleared so that a later
// createNodeIfDue creates the node.
void PubSubSender::start(bool alwaysRecreate) {
    if (alwaysRecreate) {
        m_recreatePending = sendDelete(true);
        if (!m_recreatePending) m_created = false;
        return;
    }
    createNodeIfDue();
}

// A tracked request names this object as response handler and holds a reference until
// responseComplete. An untracked one reports only whether it was sent.
bool PubSubSender::send(const char* payload, size_t length, bool tracked) {
    char id[kIqIdLength];
    generateIqId(id, sizeof id);
    // Counted before sending, because the reply may complete on another thread before the send
    // returns.
    if (tracked) m_references.fetch_add(1);
    bool sent = m_server[0] ? m_stream->sendIq(m_server, std::strlen(m_server), id, sizeof id,
                                               IQ_SET, payload, length, tracked ? this : nullptr, 0)
                            : m_stream->sendIqToServer(id, sizeof id, IQ_SET, payload, length,
                                                       tracked ? this : nullptr, 0);
    if (!sent && tracked) dropReference();
    return sent;
}

void PubSubSender::createNodeIfDue() {
    // Does nothing if the create was already sent, a delete is still awaiting its reply or the
    // stream is not up, so it can be called repeatedly.
    if (m_created || m_recreatePending || !m_stream->isEstablished()) return;
    char text[1024];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<pubsub xmlns=\"").raw(kPubSubNamespace).raw("\"><create node=\"").escaped(m_node);
    b.raw("\"/>");
    writeConfigureForm(b, m_config, nullptr);
    b.raw("</pubsub>");
    if (b.overflowed()) return;
    // Set when the request is sent, not when the server agrees; a failed send leaves it false for
    // another try. The reply is tracked only if a conflict should lead to reconfiguring.
    if (send(b.text(), b.length(), m_reconfigureIfExists)) m_created = true;
}

bool PubSubSender::sendDelete(bool tracked) {
    char text[4096];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<pubsub xmlns=\"").raw(kPubSubNamespace).raw("#owner\"><delete node=\"");
    b.escaped(m_node).raw("\"/></pubsub>");
    return !b.overflowed() && send(b.text(), b.length(), tracked);
}

// A new config replaces the stored one even if sending then fails; null sends the stored one
// again, as responseComplete does after a conflict.
bool PubSubSender::configureNode(const PubSubNodeConfig* config) {
    if (config) m_config = *config;
    char text[4096];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<pubsub xmlns=\"").raw(kPubSubNamespace).raw("#owner\">");
    writeConfigureForm(b, m_config, m_node);
    b.raw("</pubsub>");
    return !b.overflowed() && send(b.text(), b.length(), false);
}

void PubSubSender::getNodeConfig(PubSubNodeConfig* out) {
    // A copy of the settings held locally; the server is not asked.
    if (out) *out = m_config;
}

// Empties the node but keeps it and its configuration, unlike sendDelete.
bool PubSubSender::purgeNode() {
    char text[1024];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<pubsub xmlns=\"").raw(kPubSubNamespace).raw("#owner\"><purge node=\"");
    b.escaped(m_node).raw("\" /></pubsub>");
    return !b.overflowed() && send(b.text(), b.length(), false);
}

bool PubSubSender::retractItem(const char* itemId, bool notify) {
    char text[1024];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<pubsub xmlns=\"").raw(kPubSubNamespace).raw("\"><retract node=\"").escaped(m_node);
    b.raw("\"");
    if (notify) b.raw(" notify=\"true\"");
    // A null itemId is sent as an empty id.
    b.raw("><item id=\"").escaped(itemId ? itemId : "").raw("\"/></retract></pubsub>");
    return !b.overflowed() && send(b.text(), b.length(), false);
}

// Maps the two flags to one affiliation: both give "publisher", mayPublish alone "publish-only",
// isMember alone "member". Neither gives "none", which removeAffiliation uses to take an entry
// away.
bool PubSubSender::setAffiliation(const char* jid, bool mayPublish, bool isMember) {
    const char* value = mayPublish && isMember ? "publisher"
                        : mayPublish           ? "publish-only"
                        : isMember             ? "member"
                                               : "none";
    char text[2048];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<pubsub xmlns=\"").raw(kPubSubNamespace).raw("#owner\"><affiliations node=\"");
    b.escaped(m_node).raw("\"><affiliation jid=\"").escaped(jid ? jid : "");
    b.raw("\" affiliation=\"").raw(value).raw("\"/></affiliations></pubsub>");
    return !b.overflowed() && send(b.text(), b.length(), false);
}

bool PubSubSender::removeAffiliation(const char* jid) {
    return setAffiliation(jid, false, false);
}

// Opens a publish request that stays open until endPublish, so the payload can be written in
// pieces. A sender can have one open at a time. Without an itemId the id is left out and the
// server assigns one.
bool PubSubSender::beginPublish(const char* itemId) {
    assert(m_sendHandle == 0);
    if (m_sendHandle != 0) return false;
    char id[kIqIdLength];
    generateIqId(id, sizeof id);
    uint32_t handle = m_server[0] ? m_stream->startIqRequest(m_server, std::strlen(m_server), id,
                                                             sizeof id, IQ_SET, nullptr, 0)
                                  : m_stream->startIqToServer(id, sizeof id, IQ_SET, nullptr, 0);
    if (!handle) return false;
    char text[1024];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<pubsub xmlns=\"").raw(kPubSubNamespace).raw("\"><publish node=\"").escaped(m_node);
    if (itemId)
        b.raw("\"><item id=\"").escaped(itemId).raw("\">");
    else
        b.raw("\"><item>");
    m_sendHandle = handle;
    // The request is already open at this point, so a failure has to end it and clear the handle,
    // or the next beginPublish would be refused.
    if (b.overflowed() || !m_stream->writeIqPayload(handle, b.text(), b.length())) {
        m_stream->endIq(handle);
        m_sendHandle = 0;
        return false;
    }
    return true;
}

// The text goes into the stanza as it is, so it must already be well-formed XML; pieces are joined
// in call order.
bool PubSubSender::writePublishPayload(const char* text, size_t length) {
    assert(m_sendHandle != 0);
    if (!m_sendHandle || !text) return false;
    // Zero stands for "measure it", so such text must end with a zero byte.
    if (length == 0) length = std::strlen(text);
    return m_stream->writeIqPayload(m_sendHandle, text, length);
}

bool PubSubSender::endPublish() {
    assert(m_sendHandle != 0);
    if (!m_sendHandle) return false;
    static const char tail[] = "</item></publish></pubsub>";
    bool written = m_stream->writeIqPayload(m_sendHandle, tail, sizeof tail - 1);
    // Ended even if the closing tags could not be written, so the stream's request does not stay
    // open; the result is true only if both steps worked.
    bool ended = m_stream->endIq(m_sendHandle);
    m_sendHandle = 0;
    return written && ended;
}

bool PubSubSender::publishItem(const char* payload, size_t payloadLength, const char* itemId) {
    if (!beginPublish(itemId)) return false;
    // A length of 0 publishes an empty item. Skipping the write also keeps writePublishPayload
    // from taking 0 as a request to measure the text.
    if (payloadLength && !writePublishPayload(payload, payloadLength)) {
        // Called only to close the request and clear the handle; the publish is reported as failed
        // whatever it returns.
        endPublish();
        return false;
    }
    return endPublish();
}

void PubSubSender::responseComplete() {
    // The reply to the delete came. An error is not looked at, so a node that did not exist before
    // is created as well.
    if (m_recreatePending) {
        m_recreatePending = false;
        m_created = false;
        createNodeIfDue();
    } else if (m_reconfigureIfExists && m_errorCode == STANZA_ERROR_CONFLICT) {
        // The node already existed, so the settings that the create carried are applied to it in a
        // separate request.
        configureNode(nullptr);
    }
    // Last, since it may free this object.
    dropReference();
}

void PubSubSender::release() {
    // Sent untracked, because nobody is left to act on the reply.
    if (m_config.deleteNodeOnRelease) sendDelete(false);
    {
        Lock lock(m_stream->m_handlerMutex);
        // link points at the pointer that leads to the current sender, so the head and later
        // entries are unlinked the same way without a previous pointer.
        for (PubSubSender** link = &m_stream->m_senders; *link; link = &(*link)->m_next)
            if (*link == this) {
                *link = m_next;
                break;
            }
    }
    // A tracked request still waiting for its reply holds its own reference, so the object lives
    // on until responseComplete.
    dropReference();
}

void PubSubSender::releaseAndDeleteNode() {
    m_config.deleteNodeOnRelease = true;
    release();
}

PubSubSenderInterface* Common::createPubSubSender(const char* server, const char* node,
                                                  const PubSubNodeConfig* config,
                                                  bool reconfigureIfExists, bool alwaysRecreate) {
    // The two options contradict each other: one keeps an existing node and changes its settings,
    // the other deletes it first.
    assert(!(alwaysRecreate && reconfigureIfExists));
    if (!node) return nullptr;
    Lock lock(m_handlerMutex);
    auto* s = new (std::nothrow)
        PubSubSender(this, server, node, config, reconfigureIfExists, alwaysRecreate);
    if (!s) return nullptr;
    // Runs with m_handlerMutex held and before the sender is linked, so code that walks the list
    // under that lock finds only started senders.
    s->start(alwaysRecreate);
    s->m_next = m_senders;
    m_senders = s;
    return s;
}

// Differs from createPubSubSender only in taking the server as the last argument.
PubSubSenderInterface* Common::createPubSubSenderOn(const char* node,
                                                    const PubSubNodeConfig* config,
                                                    bool reconfigureIfExists, bool alwaysRecreate,
                                                    const char* server) {
    return createPubSubSender(server, node, config, reconfigureIfExists, alwaysRecreate);
}

}  // namespace Xmpp

// Presence and message stanzas of the stream core: reading them in the
// receive machine, delivering them, and writing the own presence,
// subscription presences and chat messages.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/data_structures/vn_utf8.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/src/common.h"
#include "protocols/xmpp/src/pubsub_impl.h"

namespace Xmpp {

using Detail::Lock;
using Detail::nameIs;

// Splits incoming stanzas into a start step, which sets the receive state and hands the attributes
// to m_presence or m_message, and a deliver step, which passes on the handler set at that moment.
// Outgoing presences are built in a stack buffer and queued whole, or not at all if they do not
// fit. A chat message is streamed in parts, so its body is not bound by a buffer. The own show and
// status are kept under m_presenceMutex, so they can be sent again later.
void Common::startPresence(const Xml::XmlAttribute* attributes, int count) {
    setStanza(SS_PRESENCE);
    m_presence.start(attributes, count);
}

void Common::deliverPresence() {
    m_presence.deliver(m_presenceHandler.load());
}

// Reads a message only if a message handler or a receiver is registered. Otherwise it returns
// before the state changes to SS_MESSAGE.
void Common::startMessage(const Xml::XmlAttribute* attributes, int count) {
    releaseCurrent();  // no IQ payload is open here
    bool wanted = m_messageHandler.load() != nullptr;
    if (!wanted) {
        Lock lock(m_handlerMutex);
        wanted = m_receivers != nullptr;
    }
    if (!wanted) return;  // the message is not read
    setStanza(SS_MESSAGE);
    // A bad one is read to its end but delivers nothing, events included.
    m_message.start(attributes, count);
    // Clears the event left by an earlier stanza so that it is not taken for part of this message.
    // The flag spares the lock when no event was set.
    if (m_eventMaybeSet) {
        Lock lock(m_currentMutex);
        m_currentEvent = nullptr;
        m_eventMaybeSet = false;
    }
}

// The handler can be null here, either because only receivers are registered or because it was
// removed after the message began.
void Common::deliverMessage() {
    m_message.deliver(m_messageHandler.load());
}

// ---- writing ----

bool Common::sendWhole(const char* text, size_t length) {
    return m_network && m_network->queueMessage(text, length, QUEUE_KIND_STANZA);
}

// "to", "id" and "type" are always written, as empty attributes when the pointer is null. An
// overflow sends nothing, since a cut stanza would break the XML of the whole stream.
bool Common::sendPresence(const char* to, size_t toLength, const char* id, size_t idLength,
                          const char* type) {
    char text[512];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<presence ");
    if (!m_stanzaFrom.empty())
        b.raw("from=\"").escaped(m_stanzaFrom.data(), m_stanzaFrom.size()).raw("\" ");
    b.raw("to=\"").escaped(to ? to : "", to ? toLength : 0).raw("\" ");
    b.raw("id=\"").escaped(id ? id : "", id ? idLength : 0).raw("\" ");
    b.raw("type=\"").escaped(type ? type : "").raw("\" />");
    if (b.overflowed()) {
        log("Presence too long for %zu bytes", sizeof text);
        return false;
    }
    return sendWhole(b.text(), b.length());
}

bool Common::sendPresenceProbe(const char* to, size_t toLength, const char* id, size_t idLength) {
    return sendPresence(to, toLength, id, idLength, "probe");
}
bool Common::sendPresenceSubscribe(const char* to, size_t toLength, const char* id,
                                   size_t idLength) {
    return sendPresence(to, toLength, id, idLength, "subscribe");
}
bool Common::sendPresenceSubscribed(const char* to, size_t toLength, const char* id,
                                    size_t idLength, bool accept) {
    return sendPresence(to, toLength, id, idLength, accept ? "subscribed" : "unsubscribed");
}

// Leaves m_show and m_status alone, so a later sendPresenceStatus announces the former state
// again.
bool Common::sendUnavailablePresence() {
    static const char text[] = "<presence type=\"unavailable\"/>";
    if (m_stanzaFrom.empty()) return sendWhole(text, sizeof text - 1);
    char addressed[512];
    Detail::StanzaBuffer b(addressed, sizeof addressed);
    b.raw("<presence from=\"").escaped(m_stanzaFrom.data(), m_stanzaFrom.size());
    b.raw("\" type=\"unavailable\"/>");
    return !b.overflowed() && sendWhole(b.text(), b.length());
}

void Common::setPresenceStatus(uint32_t show, const char* status) {
    // Held until the presence is queued. If it were released after the copy, two threads could
    // store their states in one order and send them in the other, leaving the server with the
    // older one.
    Lock presence(m_presenceMutex);
    m_show = show;
    Detail::copyTruncated(m_status, sizeof m_status, status ? status : "",
                          status ? std::strlen(status) : 0);
    // The result is ignored on purpose of keeping the state: if sending fails, sendPresenceStatus
    // can send the stored values later.
    sendOwnPresence();
}

bool Common::sendPresenceStatus() {
    Lock presence(m_presenceMutex);
    return sendOwnPresence();
}

// The caller must hold m_presenceMutex, as both callers here do; this method reads m_show and
// m_status without locking.
bool Common::sendOwnPresence() {
    if (m_show == SHOW_NONE) return false;
    char text[1024];
    Detail::StanzaBuffer b(text, sizeof text);
    if (m_stanzaFrom.empty())
        b.raw("<presence>");
    else
        b.raw("<presence from=\"").escaped(m_stanzaFrom.data(), m_stanzaFrom.size()).raw("\">");
    if (m_show != SHOW_AVAILABLE) {
        // Indexed by m_show, so the order must follow the SHOW_ values: 1 gives "xa", 3 gives
        // "dnd" and 5 gives "chat". The bound keeps larger values from reading past the table.
        static const char* const shows[] = {"", "xa", "away", "dnd", "", "chat"};
        b.raw("<show>").raw(m_show <= 5 ? shows[m_show] : "").raw("</show>");
    }
    if (m_status[0]) b.raw("<status>").escaped(m_status).raw("</status>");
    m_discovery.writeCapsElement(b);
    b.raw("</presence>");
    if (b.overflowed()) {
        log("Own presence too long for %zu bytes", sizeof text);
        return false;
    }
    return sendWhole(b.text(), b.length());
}

void Common::setPresenceEventHandler(PresenceEventHandler* handler) {
    m_presenceHandler.store(handler);
}
void Common::setMessageEventHandler(MessageEventHandler* handler) {
    m_messageHandler.store(handler);
}

// Returns true only if the head, all body pieces and the end were accepted by the network.
bool Common::sendMessage(const char* from, size_t fromLength, const char* to, size_t toLength,
                         uint32_t messageType, const char* body, size_t bodyLength) {
    (void)bodyLength;  // the body is read up to its terminator
    if (m_connection.load() < RS_ESTABLISHED || !m_network || !to || !body) return false;
    char head[1024];
    Detail::StanzaBuffer b(head, sizeof head);
    b.raw("<message ");
    if (!from || !fromLength) {
        from = m_stanzaFrom.data();
        fromLength = m_stanzaFrom.size();
    }
    if (fromLength) b.raw("from=\"").escaped(from, fromLength).raw("\" ");
    b.raw("to=\"").escaped(to, toLength).raw("\" type=\"");
    static const char* const types[] = {"normal", "chat", "error", "groupchat", "headline"};
    if (messageType < 5) b.raw(types[messageType]);
    b.raw("\"><body>");
    // Checked before startMessage, so there is no open message to end when the addresses are too
    // long.
    if (b.overflowed()) return false;
    uint32_t group = m_network->startMessage(b.text(), b.length());
    if (!group) return false;
    size_t length = std::strlen(body);
    bool ok = true;
    // A body of 2500 bytes goes out as pieces of 1024, 1024 and 452. The loop stops at the first
    // piece that is refused.
    for (size_t done = 0; done < length && ok;) {
        // Escape in pieces; a piece of 1024 source bytes never grows past 6x.
        size_t n = length - done < 1024 ? length - done : 1024;
        std::string piece;
        Detail::appendEscaped(piece, body + done, n);
        ok = m_network->appendMessage(group, piece.data(), piece.size());
        done += n;
    }
    static const char tail[] = "</body></message>";
    // Runs even after a refused piece, because the message is already open and has to be closed;
    // the result is then still false.
    bool ended = m_network->endMessage(group, tail, sizeof tail - 1);
    return ok && ended;
}

}  // namespace Xmpp

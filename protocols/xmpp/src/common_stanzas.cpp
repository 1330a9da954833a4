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

void MessageText::append(const char* text, size_t n, const char* what, Common* stream) {
    if (cut) return;
    size_t take = n;
    if (length + n > kMaxMessageTextBytes) {
        // The longest prefix that ends on a character boundary.
        size_t room = kMaxMessageTextBytes - length;
        size_t leading = 0, trailing = 0;
        vn_utf8_trim_partial(&leading, &trailing, text, room);
        take = room - trailing;
        cut = true;
        stream->log("Message %s cut at %zu bytes", what, length + take);
    }
    if (take == 0) return;
    if (length + take > capacity) {
        size_t want = capacity ? capacity * 2 : 256;
        while (want < length + take) want *= 2;
        if (want > kMaxMessageTextBytes) want = kMaxMessageTextBytes;
        char* grown = static_cast<char*>(std::realloc(data, want));
        if (!grown) {
            cut = true;
            return;
        }
        data = grown;
        capacity = want;
    }
    std::memcpy(data + length, text, take);
    length += take;
}

char* MessageText::release() {
    char* d = data;
    data = nullptr;
    length = capacity = 0;
    cut = false;
    return d;
}

void MessageText::clear() {
    std::free(data);
    data = nullptr;
    length = capacity = 0;
    cut = false;
}

void Common::startPresence(const Xml::XmlAttribute* attributes, int count) {
    m_stanza = SS_PRESENCE;
    m_presenceFrom[0] = m_presenceId[0] = m_show_text[0] = m_statusText[0] = 0;
    m_priorityText[0] = m_capsNode[0] = m_capsVer[0] = 0;
    m_capsSha1 = false;
    m_presenceType = 0;
    static const Detail::AttributeName names[] = {{"from", 4}, {"id", 2}, {"type", 4}};
    const Xml::XmlAttribute* found[3];
    Detail::findAttributes(attributes, count, names, found);
    bool ok =
        Detail::copyField(m_presenceFrom, sizeof m_presenceFrom, found[0], &m_presenceFromLength);
    ok = Detail::copyField(m_presenceId, sizeof m_presenceId, found[1], &m_presenceIdLength) && ok;
    if (const Xml::XmlAttribute* t = found[2]) {
        if (nameIs(t->value, t->valueLength, "subscribe"))
            m_presenceType = 2;
        else if (nameIs(t->value, t->valueLength, "unavailable"))
            m_presenceType = 3;
        else
            m_presenceType = 1;
    }
    if (ok && m_presenceFromLength &&
        validateJid(m_presenceFrom, m_presenceFromLength, false) == JID_INVALID)
        ok = false;
    if (!ok) log("Ignoring presence with bad from or id");
    m_presenceValid = ok;
}

void Common::deliverPresence() {
    PresenceEventHandler* handler = m_presenceHandler.load();
    if (!handler || !m_presenceValid) return;
    if (m_presenceType == 0 || m_presenceType == 3) {
        PresenceDetails details;
        if (m_presenceType == 3)
            details.show = SHOW_NONE;
        else if (!std::strcmp(m_show_text, "away"))
            details.show = SHOW_AWAY;
        else if (!std::strcmp(m_show_text, "chat"))
            details.show = SHOW_CHAT;
        else if (!std::strcmp(m_show_text, "dnd"))
            details.show = SHOW_DND;
        else if (!std::strcmp(m_show_text, "xa"))
            details.show = SHOW_XA;
        else
            details.show = SHOW_AVAILABLE;
        details.priority = 0;
        {
            // Signed 8-bit decimal; anything else counts as 0.
            const char* p = m_priorityText;
            bool negative = *p == '-';
            if (*p == '-' || *p == '+') ++p;
            int value = 0;
            bool ok = *p != 0;
            for (; *p && ok; ++p) {
                if (*p < '0' || *p > '9')
                    ok = false;
                else
                    value = value * 10 + (*p - '0');
                if (value > 128) ok = false;
            }
            if (negative) value = -value;
            if (ok && value >= -128 && value <= 127) details.priority = static_cast<int8_t>(value);
        }
        details.status = m_statusText;
        CapsInfo caps{m_capsSha1, m_capsNode, m_capsVer};
        const char* bare = nullptr;
        size_t bareLength = 0;
        const char* resource = nullptr;
        size_t resourceLength = 0;
        const char* slash =
            static_cast<const char*>(std::memchr(m_presenceFrom, '/', m_presenceFromLength));
        bare = m_presenceFrom;
        bareLength = m_presenceFromLength;
        if (slash) {
            bareLength = static_cast<size_t>(slash - m_presenceFrom);
            resource = slash + 1;
            resourceLength = m_presenceFromLength - bareLength - 1;
        }
        handler->presenceReceived(bare, bareLength, resource, resourceLength, &details, &caps);
    } else if (m_presenceType == 2) {
        handler->subscriptionRequest(m_presenceFrom, m_presenceFromLength, m_presenceId,
                                     m_presenceIdLength);
    }
}

void Common::startMessage(const Xml::XmlAttribute* attributes, int count) {
    releaseCurrent();  // no IQ payload is open here
    bool wanted = m_messageHandler.load() != nullptr;
    if (!wanted) {
        Lock lock(m_handlerMutex);
        wanted = m_receivers != nullptr;
    }
    if (!wanted) return;  // the message is not read
    m_stanza = SS_MESSAGE;
    m_body.clear();
    m_subject.clear();
    m_thread.clear();
    m_timeStamp = static_cast<int64_t>(std::time(nullptr));
    m_messageType = CHAT_TYPE_NORMAL;
    m_chatState = CHAT_STATE_NONE;
    static const Detail::AttributeName names[] = {{"from", 4}, {"to", 2}, {"id", 2}, {"type", 4}};
    const Xml::XmlAttribute* found[4];
    Detail::findAttributes(attributes, count, names, found);
    bool ok =
        Detail::copyField(m_messageFrom, sizeof m_messageFrom, found[0], &m_messageFromLength);
    ok = Detail::copyField(m_messageTo, sizeof m_messageTo, found[1], &m_messageToLength) && ok;
    ok = Detail::copyField(m_messageId, sizeof m_messageId, found[2], &m_messageIdLength) && ok;
    if (const Xml::XmlAttribute* t = found[3]) {
        static const char* const types[] = {"chat", "error", "groupchat", "headline"};
        for (uint32_t i = 0; i < 4; ++i)
            if (nameIs(t->value, t->valueLength, types[i])) m_messageType = i + 1;
    }
    if (ok && m_messageFromLength &&
        validateJid(m_messageFrom, m_messageFromLength, false) == JID_INVALID)
        ok = false;
    if (!ok) {
        // Read to its end but deliver nothing, events included.
        log("Ignoring message with bad from, to or id");
        m_stanza = SS_MESSAGE;
    }
    m_messageValid = ok;
    Lock lock(m_currentMutex);
    m_currentEvent = nullptr;
}

void Common::deliverMessage() {
    MessageEventHandler* handler = m_messageHandler.load();
    if (handler && m_messageValid && m_chatState != CHAT_STATE_NONE)
        handler->chatStateReceived(m_messageFrom, m_messageFromLength, m_chatState);
    if (handler && m_messageValid && m_body.data) {
        size_t bodyLength = m_body.length, subjectLength = m_subject.length,
               threadLength = m_thread.length;
        char* body = m_body.release();
        char* subject = m_subject.release();
        char* thread = m_thread.release();
        handler->messageReceived(m_messageFrom, m_messageFromLength, m_messageTo, m_messageToLength,
                                 m_messageId, m_messageIdLength, m_messageType, body, bodyLength,
                                 subject, subjectLength, thread, threadLength, m_timeStamp);
        return;
    }
    m_body.clear();
    m_subject.clear();
    m_thread.clear();
}

static bool parseDigits(const char* text, size_t length, int* out) {
    int v = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *out = v;
    return true;
}

int64_t parseDelayStamp(const char* text, size_t length) {
    if (!text || length < 20 || text[10] != 'T') return 0;
    int year, month, day, hour, minute, second;
    if (!parseDigits(text, 4, &year) || !parseDigits(text + 5, 2, &month) ||
        !parseDigits(text + 8, 2, &day) || !parseDigits(text + 11, 2, &hour) ||
        !parseDigits(text + 14, 2, &minute) || !parseDigits(text + 17, 2, &second))
        return 0;
    int offset = 0;
    bool zone = false;
    for (size_t i = 19; i < length; ++i) {
        char c = text[i];
        if (c == 'Z') {
            zone = true;
            break;
        }
        if (c == '+' || c == '-') {
            int h, m;
            if (i + 6 > length || !parseDigits(text + i + 1, 2, &h) ||
                !parseDigits(text + i + 4, 2, &m))
                return 0;
            offset = h * 60 + m;
            if (c == '-') offset = -offset;
            zone = true;
            break;
        }
    }
    if (!zone) return 0;
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    int64_t seconds = static_cast<int64_t>(timegm(&t));
    return seconds - static_cast<int64_t>(offset) * 60;
}

// ---- writing ----

bool Common::sendWhole(const char* text, size_t length) {
    return m_network && m_network->queueMessage(text, length, QUEUE_KIND_STANZA);
}

bool Common::sendPresence(const char* to, size_t toLength, const char* id, size_t idLength,
                          const char* type) {
    char text[512];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<presence ").raw("to=\"").escaped(to ? to : "", to ? toLength : 0).raw("\" ");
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

bool Common::sendUnavailablePresence() {
    static const char text[] = "<presence type=\"unavailable\"/>";
    return sendWhole(text, sizeof text - 1);
}

void Common::setPresenceStatus(uint32_t show, const char* status) {
    m_show = show;
    Detail::copyTruncated(m_status, sizeof m_status, status ? status : "",
                          status ? std::strlen(status) : 0);
    sendPresenceStatus();
}

bool Common::sendPresenceStatus() {
    if (m_show == SHOW_NONE) return false;
    char text[1024];
    Detail::StanzaBuffer b(text, sizeof text);
    b.raw("<presence>");
    if (m_show != SHOW_AVAILABLE) {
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

bool Common::sendMessage(const char* from, size_t fromLength, const char* to, size_t toLength,
                         uint32_t messageType, const char* body, size_t bodyLength) {
    (void)bodyLength;  // the body is read up to its terminator
    if (m_connection.load() < RS_ESTABLISHED || !m_network || !to || !body) return false;
    char head[1024];
    Detail::StanzaBuffer b(head, sizeof head);
    b.raw("<message ");
    if (from && fromLength) b.raw("from=\"").escaped(from, fromLength).raw("\" ");
    b.raw("to=\"").escaped(to, toLength).raw("\" type=\"");
    static const char* const types[] = {"normal", "chat", "error", "groupchat", "headline"};
    if (messageType < 5) b.raw(types[messageType]);
    b.raw("\"><body>");
    if (b.overflowed()) return false;
    uint32_t group = m_network->startMessage(b.text(), b.length());
    if (!group) return false;
    size_t length = std::strlen(body);
    bool ok = true;
    for (size_t done = 0; done < length && ok;) {
        // Escape in pieces; a piece of 1024 source bytes never grows past 6x.
        size_t n = length - done < 1024 ? length - done : 1024;
        std::string piece;
        Detail::appendEscaped(piece, body + done, n);
        ok = m_network->appendMessage(group, piece.data(), piece.size());
        done += n;
    }
    static const char tail[] = "</body></message>";
    bool ended = m_network->endMessage(group, tail, sizeof tail - 1);
    return ok && ended;
}

}  // namespace Xmpp

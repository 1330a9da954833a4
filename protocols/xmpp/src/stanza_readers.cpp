/*
 * Turns the attributes, child elements and text of one XMPP presence or message stanza into calls
 * on an event handler. Each reader keeps the state of a single stanza: start() resets it and
 * checks the addressing, child() maps an element to a slot, text() adds character data to that
 * slot, and deliver() reports the result. They must run in that order, since deliver() reads what
 * the others left behind. Presence text goes into fixed member buffers, while message text grows
 * on the heap in MessageText up to a byte limit. A stanza with bad addressing is still read
 * through, but its valid flag stops deliver() from calling the handler.
 */
#include "protocols/xmpp/src/stanza_readers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/data_structures/vn_utf8.h"
#include "protocols/xmpp/jid.h"
#include "protocols/xmpp/src/common.h"
#include "protocols/xmpp/src/service_discovery_impl.h"
#include "protocols/xmpp/src/xmpp_util.h"

namespace Xmpp {

using Detail::nameIs;

// Adds one piece of text, which may be any slice of the whole. Once cut is set, later pieces are
// dropped, so the stored bytes are always an unbroken prefix of what arrived. No terminator is
// written; length alone marks the end.
void MessageText::append(const char* text, size_t n, const char* what, Common* stream) {
    if (cut) return;
    size_t take = n;
    if (length + n > kMaxMessageTextBytes) {
        // The longest prefix that ends on a character boundary.
        size_t room = kMaxMessageTextBytes - length;
        // trailing receives the bytes of a character split by the limit. If a 3-byte character has
        // only 2 bytes inside room, trailing is 2 and both are left out. leading is required by
        // the call but not used.
        size_t leading = 0, trailing = 0;
        vn_utf8_trim_partial(&leading, &trailing, text, room);
        take = room - trailing;
        cut = true;
        stream->log("Message %s cut at %zu bytes", what, length + take);
    }
    if (take == 0) return;
    if (length + take > capacity) {
        // Capacity starts at 256 and doubles until the text fits: with 200 bytes stored and 400
        // arriving, 256 becomes 512, then 1024. Clamping to the limit still leaves enough space,
        // because take was already reduced to what fits under it.
        size_t want = capacity ? capacity * 2 : 256;
        while (want < length + take) want *= 2;
        if (want > kMaxMessageTextBytes) want = kMaxMessageTextBytes;
        char* grown = static_cast<char*>(std::realloc(data, want));
        if (!grown) {
            // A failed realloc leaves the old block intact, so the text gathered so far stays
            // usable and only the rest is lost.
            cut = true;
            return;
        }
        data = grown;
        capacity = want;
    }
    std::memcpy(data + length, text, take);
    length += take;
}

// Hands the malloc-family block to the caller, who must now free it, and resets the object for
// reuse. The result is null if nothing was stored. Read length before calling, as it is zeroed
// here.
char* MessageText::release() {
    char* d = data;
    data = nullptr;
    length = capacity = 0;
    cut = false;
    return d;
}

void MessageText::clear() {
    if (data) std::free(data);  // mostly null: the text went to the handler
    data = nullptr;
    length = capacity = 0;
    cut = false;
}

// Resets every field, so nothing from the previous presence shows through. m_type becomes 0 with
// no type attribute, 2 for "subscribe", 3 for "unavailable" and 1 for any other value, which
// deliver() passes over silently.
void PresenceReader::start(const Xml::XmlAttribute* attributes, int count) {
    m_from[0] = m_id[0] = m_show[0] = m_status[0] = 0;
    m_priority[0] = m_capsNode[0] = m_capsVer[0] = 0;
    m_showLength = m_statusLength = m_priorityLength = 0;
    m_capsSha1 = false;
    m_type = 0;
    Detail::StanzaAddressing found;
    Detail::findAddressing(attributes, count, &found);
    bool ok = Detail::copyField(m_from, sizeof m_from, found.from, &m_fromLength);
    // The call stands left of && so that it runs even when an earlier copy failed; swapping the
    // operands would leave m_id and its length unset.
    ok = Detail::copyField(m_id, sizeof m_id, found.id, &m_idLength) && ok;
    if (const Xml::XmlAttribute* t = found.type) {
        if (nameIs(t->value, t->valueLength, "subscribe"))
            m_type = 2;
        else if (nameIs(t->value, t->valueLength, "unavailable"))
            m_type = 3;
        else
            m_type = 1;
    }
    // An empty from is accepted; only one that is present has to be a valid JID.
    if (ok && m_fromLength && validateJid(m_from, m_fromLength, false) == JID_INVALID) ok = false;
    if (!ok) m_stream->log("Ignoring presence with bad from or id");
    m_valid = ok;
}

// Tells the caller which field the element's text belongs to. The capabilities element "c" carries
// its data in attributes, so they are copied here and NONE makes text() ignore its content.
PresenceReader::Field PresenceReader::child(const char* ns, int nsLength, const char* name,
                                            int nameLength, const Xml::XmlAttribute* attributes,
                                            int count) {
    if (nameIs(name, nameLength, "show")) return SHOW;
    if (nameIs(name, nameLength, "status")) return STATUS;
    if (nameIs(name, nameLength, "priority")) return PRIORITY;
    if (nameIs(name, nameLength, "c") &&
        Detail::textEquals(ns, static_cast<size_t>(nsLength), kCapsNamespace,
                           std::strlen(kCapsNamespace))) {
        const Xml::XmlAttribute* a = Detail::findAttribute(attributes, count, "hash");
        m_capsSha1 = a && nameIs(a->value, a->valueLength, "sha-1");
        a = Detail::findAttribute(attributes, count, "node");
        if (a)
            Detail::copyTruncated(m_capsNode, sizeof m_capsNode, a->value,
                                  static_cast<size_t>(a->valueLength));
        a = Detail::findAttribute(attributes, count, "ver");
        if (a)
            Detail::copyTruncated(m_capsVer, sizeof m_capsVer, a->value,
                                  static_cast<size_t>(a->valueLength));
    }
    return NONE;
}

void PresenceReader::text(Field field, const char* text, size_t n) {
    if (field == NONE) return;
    char* target = field == SHOW ? m_show : field == STATUS ? m_status : m_priority;
    size_t size = field == SHOW     ? sizeof m_show
                  : field == STATUS ? sizeof m_status
                                    : sizeof m_priority;
    size_t& used = field == SHOW     ? m_showLength
                   : field == STATUS ? m_statusLength
                                     : m_priorityLength;
    // Text may come in several pieces, so each is written after the last one, into the space that
    // remains. Adding the returned count keeps the lengths right when a piece is truncated.
    used += Detail::copyTruncated(target + used, size - used, text, n);
}

void PresenceReader::deliver(PresenceEventHandler* handler) {
    if (!handler || !m_valid) return;
    if (m_type == 0 || m_type == 3) {
        PresenceDetails details;
        if (m_type == 3)
            details.show = SHOW_NONE;
        else if (nameIs(m_show, static_cast<int>(m_showLength), "away"))
            details.show = SHOW_AWAY;
        else if (nameIs(m_show, static_cast<int>(m_showLength), "chat"))
            details.show = SHOW_CHAT;
        else if (nameIs(m_show, static_cast<int>(m_showLength), "dnd"))
            details.show = SHOW_DND;
        else if (nameIs(m_show, static_cast<int>(m_showLength), "xa"))
            details.show = SHOW_XA;
        else
            details.show = SHOW_AVAILABLE;
        details.priority = 0;
        {
            // Signed 8-bit decimal; anything else counts as 0.
            const char* p = m_priority;
            bool negative = *p == '-';
            if (*p == '-' || *p == '+') ++p;
            int value = 0;
            // An empty string or a lone sign has no digits and so is rejected.
            bool ok = *p != 0;
            for (; *p && ok; ++p) {
                if (*p < '0' || *p > '9')
                    ok = false;
                else
                    value = value * 10 + (*p - '0');
                // 128 has to pass here because "-128" is valid; the range check after negation
                // then refuses a plain "128". Stopping above 128 also keeps long digit strings
                // from overflowing value.
                if (value > 128) ok = false;
            }
            if (negative) value = -value;
            if (ok && value >= -128 && value <= 127) details.priority = static_cast<int8_t>(value);
        }
        details.status = m_status;
        CapsInfo caps{m_capsSha1, m_capsNode, m_capsVer};
        const char* bare = nullptr;
        size_t bareLength = 0;
        const char* resource = nullptr;
        size_t resourceLength = 0;
        // Splits at the first slash, so a resource may contain slashes itself. For "a@b/c" the
        // bare length is 3 and the resource length is 5 - 3 - 1 = 1. Without a slash, resource
        // stays null. Both pointers refer into m_from, so bare is bounded by its length, not by a
        // terminator, and the next start() overwrites them.
        const char* slash = static_cast<const char*>(std::memchr(m_from, '/', m_fromLength));
        bare = m_from;
        bareLength = m_fromLength;
        if (slash) {
            bareLength = static_cast<size_t>(slash - m_from);
            resource = slash + 1;
            resourceLength = m_fromLength - bareLength - 1;
        }
        handler->presenceReceived(bare, bareLength, resource, resourceLength, &details, &caps);
    } else if (m_type == 2) {
        handler->subscriptionRequest(m_from, m_fromLength, m_id, m_idLength);
    }
}

void MessageReader::start(const Xml::XmlAttribute* attributes, int count) {
    m_body.clear();
    m_subject.clear();
    m_thread.clear();
    // Arrival time is the default; a delay child with a stamp replaces it in child().
    m_timeStamp = static_cast<int64_t>(std::time(nullptr));
    // A missing or unknown type attribute leaves the message as normal.
    m_type = CHAT_TYPE_NORMAL;
    m_chatState = CHAT_STATE_NONE;
    Detail::StanzaAddressing found;
    Detail::findAddressing(attributes, count, &found);
    bool ok = Detail::copyField(m_from, sizeof m_from, found.from, &m_fromLength);
    ok = Detail::copyField(m_to, sizeof m_to, found.to, &m_toLength) && ok;
    ok = Detail::copyField(m_id, sizeof m_id, found.id, &m_idLength) && ok;
    if (const Xml::XmlAttribute* t = found.type) {
        // Each name written out, so that its compare is inline.
        if (nameIs(t->value, t->valueLength, "chat"))
            m_type = CHAT_TYPE_CHAT;
        else if (nameIs(t->value, t->valueLength, "error"))
            m_type = CHAT_TYPE_ERROR;
        else if (nameIs(t->value, t->valueLength, "groupchat"))
            m_type = CHAT_TYPE_GROUPCHAT;
        else if (nameIs(t->value, t->valueLength, "headline"))
            m_type = CHAT_TYPE_HEADLINE;
    }
    if (ok && m_fromLength && validateJid(m_from, m_fromLength, false) == JID_INVALID) ok = false;
    if (!ok) {
        // Read to its end but deliver nothing, events included.
        m_stream->log("Ignoring message with bad from, to or id");
    }
    m_valid = ok;
}

MessageReader::Part MessageReader::child(const char* ns, int nsLength, const char* name,
                                         int nameLength, const Xml::XmlAttribute* attributes,
                                         int count) {
    if (nameIs(name, nameLength, "body")) return BODY;
    if (nameIs(name, nameLength, "subject")) return SUBJECT;
    if (nameIs(name, nameLength, "thread")) return THREAD;
    if (nameIs(name, nameLength, "delay")) {
        const Xml::XmlAttribute* a = Detail::findAttribute(attributes, count, "stamp");
        // An unreadable stamp yields 0, and that 0 replaces the arrival time.
        if (a) m_timeStamp = parseDelayStamp(a->value, static_cast<size_t>(a->valueLength));
        return DELAY;
    }
    if (Detail::textEquals(ns, static_cast<size_t>(nsLength),
                           "http://jabber.org/protocol/chatstates", 37)) {
        // The state is the index plus one, so "composing" gives 4. The order of this array
        // therefore has to match the numeric chat state values. An unknown name leaves the state
        // as it was.
        static const char* const states[] = {"active", "inactive", "gone", "composing", "paused"};
        for (uint32_t i = 0; i < 5; ++i)
            if (nameIs(name, nameLength, states[i])) m_chatState = i + 1;
        return OTHER;
    }
    static const char kEventNamespace[] = "http://jabber.org/protocol/pubsub#event";
    if (nameIs(name, nameLength, "event") &&
        Detail::textEquals(ns, static_cast<size_t>(nsLength), kEventNamespace,
                           sizeof kEventNamespace - 1))
        return EVENT;
    return OTHER;
}

// Text for DELAY, EVENT and OTHER is discarded.
void MessageReader::text(Part part, const char* text, size_t n) {
    if (part == BODY)
        m_body.append(text, n, "body", m_stream);
    else if (part == SUBJECT)
        m_subject.append(text, n, "subject", m_stream);
    else if (part == THREAD)
        m_thread.append(text, n, "thread", m_stream);
}

void MessageReader::clear() {
    m_body.clear();
    m_subject.clear();
    m_thread.clear();
}

// A chat state is reported first and needs no body. messageReceived() is called only if some body
// text was stored; otherwise subject and thread are freed unreported.
void MessageReader::deliver(MessageEventHandler* handler) {
    if (handler && m_valid && m_chatState != CHAT_STATE_NONE)
        handler->chatStateReceived(m_from, m_fromLength, m_chatState);
    if (handler && m_valid && m_body.data) {
        // The lengths must be saved first, because release() zeroes them. Ownership of the three
        // blocks then passes to the handler; subject and thread may be null with length 0.
        size_t bodyLength = m_body.length, subjectLength = m_subject.length,
               threadLength = m_thread.length;
        char* body = m_body.release();
        char* subject = m_subject.release();
        char* thread = m_thread.release();
        handler->messageReceived(m_from, m_fromLength, m_to, m_toLength, m_id, m_idLength, m_type,
                                 body, bodyLength, subject, subjectLength, thread, threadLength,
                                 m_timeStamp);
        return;
    }
    m_body.clear();
    m_subject.clear();
    m_thread.clear();
}

// Accepts digits only, with no sign or spaces, and writes the output only on success. There is no
// overflow check, so it suits short fixed-width fields such as the 2 and 4 digits used below.
static bool parseDigits(const char* text, size_t length, int* out) {
    int v = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    *out = v;
    return true;
}

// Converts a stamp of the form YYYY-MM-DDThh:mm:ss, with optional fraction and a required zone, to
// Unix seconds. The shortest form, ending in Z, is 20 characters, which makes the fixed offsets
// below readable. Returns 0 on failure.
int64_t parseDelayStamp(const char* text, size_t length) {
    if (!text || length < 20 || text[10] != 'T') return 0;
    int year, month, day, hour, minute, second;
    if (!parseDigits(text, 4, &year) || !parseDigits(text + 5, 2, &month) ||
        !parseDigits(text + 8, 2, &day) || !parseDigits(text + 11, 2, &hour) ||
        !parseDigits(text + 14, 2, &minute) || !parseDigits(text + 17, 2, &second))
        return 0;
    int offset = 0;
    bool zone = false;
    // Scans from just after the seconds, stepping over any fraction until Z or a signed offset
    // appears.
    for (size_t i = 19; i < length; ++i) {
        char c = text[i];
        if (c == 'Z') {
            zone = true;
            break;
        }
        if (c == '+' || c == '-') {
            int h, m;
            // An offset such as "+02:00" takes six characters counting the sign, and all of them
            // must lie within length.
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
    // timegm() reads the fields as UTC, whereas mktime() would apply the machine's local zone. The
    // offset is then subtracted: 12:00:00+02:00 gives offset 120, so 7200 seconds come off and the
    // result is 10:00:00 UTC.
    int64_t seconds = static_cast<int64_t>(timegm(&t));
    return seconds - static_cast<int64_t>(offset) * 60;
}

}  // namespace Xmpp

/*
 * Builds and parses the XML of a huddlet message board: posting, deleting, fetching stored
 * messages and receiving live items. The write functions append markup to a TextWriter, and
 * elements that carry text come as a start and an end call with the escaped text between them. The
 * readers are fed parser events, track state and depth to know which element is open, and hand
 * messages on through callbacks such as messageStart and messageText instead of collecting the
 * text. HuddletWallReceiver does the same for pubsub items and also owns a subscription, which
 * must end before the object is gone. sendPostRequest joins the writers into one streamed IQ.
 */
#include "protocols/vn_huddlet_messages/huddlet_board_messages.h"

#include <cstring>

#include "common/data_structures/vn_number_parse.h"
#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"
#include "protocols/vn_huddlet_messages/src/huddlet_namespace.h"
#include "protocols/vn_huddlet_messages/src/strict_guid.h"
#include "protocols/xmpp/common_interface.h"
#include "protocols/xmpp/iq.h"

namespace VnHuddletMessages {

using VnMessages::AttributeRule;
using VnMessages::elementIs;
using VnMessages::nameIs;

namespace {

// The position is the protocol value less one: "participant" at index 1 has the value 2.
// Reordering the names changes what parseSenderType and senderTypeName return.
const char* const kSenderTypeNames[] = {"member", "participant", "lync", "api"};
// Here the position is the value itself, so "deleteRange" is 3 and the order has to agree with the
// MESSAGE_TYPE constants.
const char* const kMessageTypeNames[] = {"normal", "edited", "deleted", "deleteRange"};

// Signed decimal with at least one digit (the base parser takes "-" as 0).
bool parseS64(const char* data, int length, int64_t* out) {
    // The length is tested first so that data[0] is not read for an empty value, and so that a
    // negative length does not reach the cast to size_t, where it would become huge.
    if (length <= 0 || (length == 1 && data[0] == '-')) return false;
    int64_t value = 0;
    if (!vn_parse_s64(&value, data, static_cast<size_t>(length))) return false;
    *out = value;
    return true;
}

// Decimal only. As in parseS64, *out is written on success alone, so the caller picks the fallback
// for a bad value.
bool parseU64(const char* data, int length, uint64_t* out) {
    uint64_t value = 0;
    if (length <= 0 || !vn_parse_u64_radix(&value, data, static_cast<size_t>(length), 10)) {
        return false;
    }
    *out = value;
    return true;
}

// The attributes of a message element; a value that does not parse leaves
// its field as cleared, without a line.
void readMessageAttributes(HuddletMessage& m, const Xml::XmlAttribute* attributes, int count,
                           bool withId) {
    // Attributes may come in any order and unknown names are skipped. An absent attribute leaves
    // its field alone, so the caller has to clear the message first.
    for (int i = 0; i < count; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        const char* v = a.value;
        int vl = a.valueLength;
        if (nameIs(a.name, a.nameLength, "from")) {
            VnMessages::copyText(m.from, v, vl);
        } else if (nameIs(a.name, a.nameLength, "displayName")) {
            VnMessages::copyText(m.displayName, v, vl);
        } else if (withId && nameIs(a.name, a.nameLength, "id")) {
            // Read for fetched messages only. A wall item passes withId as false, since its id
            // comes from the pubsub item and an id attribute must not replace it.
            if (!parseGuidStrict(v, vl, &m.id)) vn_guid_set_null(&m.id);
        } else if (nameIs(a.name, a.nameLength, "timestamp")) {
            if (!parseS64(v, vl, &m.timestamp)) m.timestamp = 0;
        } else if (nameIs(a.name, a.nameLength, "index")) {
            if (!parseU64(v, vl, &m.index)) m.index = 0;
        } else if (nameIs(a.name, a.nameLength, "rangeStart")) {
            if (!parseU64(v, vl, &m.rangeStart)) m.rangeStart = 0;
        } else if (nameIs(a.name, a.nameLength, "rangeEnd")) {
            if (!parseU64(v, vl, &m.rangeEnd)) m.rangeEnd = 0;
        } else if (nameIs(a.name, a.nameLength, "firstMessage")) {
            m.firstMessage = VnMessages::valueIsTrue(a);
        } else if (nameIs(a.name, a.nameLength, "senderType")) {
            // A negative length counts as 0, which equals the length of no known name and so ends
            // in the fallback value.
            m.senderType = parseSenderType(v, static_cast<size_t>(vl > 0 ? vl : 0));
        } else if (nameIs(a.name, a.nameLength, "type")) {
            m.type = parseMessageType(v, static_cast<size_t>(vl > 0 ? vl : 0));
        }
    }
}

// The pieces after the id (or after the type, for a live item).
void writeMessageTail(TextWriter& w, const HuddletMessage& m) {
    // Optional attributes are left out at their cleared value, which gives the same record when
    // read back. The final '>' closes the start tag, so message text can follow directly.
    w.printf(" timestamp=\"%L64i\"%s", m.timestamp, m.firstMessage ? " firstMessage=\"true\"" : "");
    if (m.displayName[0] != '\0') {
        w.writeString(" displayName=\"");
        VnMessages::writeEscaped(w, m.displayName);
        w.writeChar('"');
    }
    // A sender type outside 1 to 4 has no name, and the attribute is then left out.
    if (const char* sender = senderTypeName(m.senderType)) {
        w.printf(" senderType=\"%s\"", sender);
    }
    // Zero stands for "not set" in both range fields. The reader yields 0 for an absent attribute,
    // so nothing is lost by skipping it.
    if (m.rangeStart != 0) w.printf(" rangeStart=\"%L64u\"", m.rangeStart);
    if (m.rangeEnd != 0) w.printf(" rangeEnd=\"%L64u\"", m.rangeEnd);
    w.printf(" index=\"%L64u\">", m.index);
}

void writeMessageHead(TextWriter& w, const HuddletMessage& m) {
    // Leaves the start tag open, so that writeMessage can add the id before writeMessageTail
    // closes the tag.
    w.writeString("<message from=\"");
    VnMessages::writeEscaped(w, m.from);
    w.writeString("\" type=\"");
    // A value above 3 has no name and results in type="", which parseMessageType reads as normal.
    if (const char* type = messageTypeName(m.type)) w.writeString(type);
    w.writeChar('"');
}

}  // namespace

// Ignores case and returns the index plus one: "API" matches index 3 and gives 4. Null text, a
// different length or an unknown name gives SENDER_TYPE_NONE.
uint32_t parseSenderType(const char* text, size_t length) {
    for (uint32_t i = 0; i < 4; ++i) {
        size_t n = strlen(kSenderTypeNames[i]);
        if (text && length == n &&
            vn_string_compare_nocase_lengths(text, length, kSenderTypeNames[i], n) == 0) {
            return i + 1;
        }
    }
    return SENDER_TYPE_NONE;
}

// Inverse of parseSenderType: 4 gives "api". The range test comes before the subtraction is used,
// so 0 cannot wrap around into a bad index.
const char* senderTypeName(uint32_t value) {
    return (value >= 1 && value <= 4) ? kSenderTypeNames[value - 1] : nullptr;
}

// Case matters here, unlike for sender types: "deleted" gives 2, while "Deleted" matches nothing
// and falls back to normal.
uint32_t parseMessageType(const char* text, size_t length) {
    for (uint32_t i = 0; i < 4; ++i) {
        size_t n = strlen(kMessageTypeNames[i]);
        // The lengths must be equal before memcmp runs, which keeps it inside both strings and
        // stops a mere prefix such as "delete" from matching "deleted".
        if (text && length == n && memcmp(text, kMessageTypeNames[i], n) == 0) return i;
    }
    return MESSAGE_TYPE_NORMAL;
}

// Zero is a named type here, so null is returned only above 3.
const char* messageTypeName(uint32_t value) {
    return value <= 3 ? kMessageTypeNames[value] : nullptr;
}

// Gives readMessageAttributes its starting point. The readers reuse one message object, so a field
// forgotten here would carry over from the previous message.
void HuddletMessage::clear() {
    vn_guid_set_null(&id);
    firstMessage = false;
    type = MESSAGE_TYPE_NORMAL;
    from[0] = '\0';
    displayName[0] = '\0';
    timestamp = 0;
    index = 0;
    senderType = SENDER_TYPE_NONE;
    rangeStart = 0;
    rangeEnd = 0;
}

// ---- Matchers ----

bool isMessagesElement(const char* n, int nl, const char* name, int length) {
    // The namespace goes into the match along with the local name; huddletNs() is asked on each
    // call rather than kept.
    return elementIs(n, nl, name, length, huddletNs(), "messages");
}
bool isPostRequest(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, huddletNs(), "postRequest");
}
bool isDeleteMessageRequest(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, huddletNs(), "deleteMessageRequest");
}
bool isGetMessages(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, huddletNs(), "getMessages");
}

// ---- Writers ----

void writePostRequest(TextWriter& w, const HuddletMessagePost& post) {
    // Leaves the element open: the escaped text and then the end tag have to follow.
    VnMessages::writeRootStart(w, "postRequest", huddletNs());
    w.printf(" huddlet=\"%G\"", &post.huddlet);
    // A null GUID means "not given" for both optional ids, and HuddletMessagePostRequestReader
    // returns a null GUID when the attribute is absent.
    if (!vn_guid_null(&post.messageId)) w.printf(" messageId=\"%G\"", &post.messageId);
    if (!vn_guid_null(&post.responseTo)) w.printf(" responseTo=\"%G\"", &post.responseTo);
    w.writeChar('>');
}

void writePostRequestEnd(TextWriter& w) {
    w.writeString("</postRequest>");
}

// Escapes the text and passes it on in pieces of at most kPostTextPieceSize bytes, so text of any
// length needs only a fixed buffer. Stops with false as soon as one piece is refused; pieces
// already handed over are not taken back.
bool writePostText(const char* text, size_t length, PostTextPieceFunction piece, void* context) {
    FixedTextBuffer<kPostTextPieceSize + 1> out;
    FixedTextBuffer<16> one;  // the escaped form of one character
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '\0') continue;  // never valid in XML
        one.clear();
        one.writeXmlEscapedN(text + i, 1);
        // Flushes before the escaped form would overflow, so an entity is not split between
        // pieces. With 2 bytes left, '&' needs 5 as "&amp;": the collected piece goes out first
        // and the entity starts the next one.
        if (out.usedLength() + one.usedLength() > kPostTextPieceSize) {
            if (!piece(context, out.text(), out.usedLength())) return false;
            out.clear();
        }
        out.writeString(one.text());
    }
    // Sends the remainder. Empty text never reaches the callback and still counts as success.
    if (out.usedLength() > 0) return piece(context, out.text(), out.usedLength());
    return true;
}

void writePostRequestResponse(TextWriter& w, const vn_guid& messageId) {
    VnMessages::writeGuidRoot(w, "postRequestResponse", huddletNs(), "id", messageId, " />");
}

void writeDeleteMessageRequest(TextWriter& w, const HuddletMessageDelete& request) {
    VnMessages::writeRootStart(w, "deleteMessageRequest", huddletNs());
    w.printf(" huddlet=\"%G\"", &request.huddlet);
    // Written only when true; the request reader starts from false, so absence says the same.
    if (request.deleteAll) w.writeString(" deleteAll=\"true\"");
    w.writeString("/>");
}

void writeDeleteMessageResponse(TextWriter& w) {
    VnMessages::writeRootStart(w, "deleteMessageResponse", huddletNs());
    w.writeString("/>");
}

void writeGetMessages(TextWriter& w, const HuddletMessageGet& request) {
    VnMessages::writeRootStart(w, "getMessages", huddletNs());
    w.printf(" huddlet=\"%G\"", &request.huddlet);
    // Without a last message the attribute is dropped, while maxMessages is written whatever its
    // value.
    if (!vn_guid_null(&request.lastMessage)) {
        w.printf(" lastMessage=\"%G\"", &request.lastMessage);
    }
    w.printf(" maxMessages=\"%u\" />", request.maxMessages);
}

void writeFetching(TextWriter& w, const vn_guid& sessionId) {
    VnMessages::writeGuidRoot(w, "fetching", huddletNs(), "sessionId", sessionId, "/>");
}

// Opens the batch; the messages follow, then writeMessagesEnd.
void writeMessagesStart(TextWriter& w, const HuddletMessageBatch& batch) {
    VnMessages::writeRootStart(w, "messages", huddletNs());
    w.printf(" sessionId=\"%G\"", &batch.sessionId);
    if (batch.failure) w.writeString(" failure=\"true\"");
    // A failed batch is also marked as complete. With failure true and sessionComplete false both
    // attributes are written, so a receiver that looks only at sessionComplete still learns that
    // no more will come.
    if (batch.sessionComplete || batch.failure) w.writeString(" sessionComplete=\"true\"");
    w.writeChar('>');
}

void writeMessagesEnd(TextWriter& w) {
    w.writeString("</messages>");
}

// Form used inside a messages batch, with the id between type and timestamp. The escaped text and
// writeMessageEnd have to follow.
void writeMessage(TextWriter& w, const HuddletMessage& m) {
    writeMessageHead(w, m);
    w.printf(" id=\"%G\"", &m.id);
    writeMessageTail(w, m);
}

void writeMessageEnd(TextWriter& w) {
    w.writeString("</message>");
}

// Form for a live item. It carries no id attribute, because HuddletWallReceiver takes the id from
// the pubsub item around it.
void writeWallMessage(TextWriter& w, const HuddletMessage& m) {
    writeMessageHead(w, m);
    writeMessageTail(w, m);
}

void writeWallMessageEnd(TextWriter& w) {
    w.writeString("</message>");
}

namespace {
// Context for sendPostPiece. It lives on the stack of sendPostRequest, which is enough because
// writePostText makes its calls before it returns.
struct PostSend {
    Xmpp::CommonInterface* xmpp;
    uint32_t handle;
};
bool sendPostPiece(void* context, const char* data, size_t length) {
    PostSend* send = static_cast<PostSend*>(context);
    return send->xmpp->writeIqPayload(send->handle, data, length);
}
}  // namespace

// Streams one IQ set: start tag, text in pieces, end tag, then endIq. A null `to` addresses the
// server. VNMSG_OK means that endIq succeeded, not that the post was answered.
int sendPostRequest(Xmpp::CommonInterface& xmpp, const char* to, const HuddletMessagePost& post,
                    const char* text, size_t textLength) {
    // Null text is allowed with length 0 and makes an empty post; with a length, writePostText
    // would read through the null pointer.
    if (text == nullptr && textLength > 0) return VnMessages::VNMSG_E_INVALID;
    // The start tag is small: the base URI is bounded and GUIDs are fixed.
    FixedTextBuffer<512> start;
    writePostRequest(start, post);
    // Checked before the IQ is started, so a start tag that was cut short leaves no open stanza
    // behind.
    if (start.truncated()) return VnMessages::VNMSG_E_TOO_LONG;
    char id[Xmpp::kIqIdLength];
    Xmpp::generateIqId(id, sizeof id);
    uint32_t handle =
        to ? xmpp.startIqRequest(to, strlen(to), id, sizeof id, Xmpp::IQ_SET, nullptr, 0)
           : xmpp.startIqToServer(id, sizeof id, Xmpp::IQ_SET, nullptr, 0);
    if (handle == 0) return VnMessages::VNMSG_E_SEND_FAILED;
    PostSend send{&xmpp, handle};
    static const char kEnd[] = "</postRequest>";
    // The chain stops at the first failure, so no later part is written after a lost one. sizeof
    // counts the terminating null of kEnd, 15 for 14 characters, hence the minus one.
    if (!xmpp.writeIqPayload(handle, start.text(), start.usedLength()) ||
        !writePostText(text, textLength, sendPostPiece, &send) ||
        !xmpp.writeIqPayload(handle, kEnd, sizeof kEnd - 1)) {
        return VnMessages::VNMSG_E_SEND_FAILED;
    }
    return xmpp.endIq(handle) ? VnMessages::VNMSG_OK : VnMessages::VNMSG_E_SEND_FAILED;
}

// ---- fetching ----

void FetchingReader::startElement(const char*, int, const char* name, int length,
                                  const Xml::XmlAttribute* attributes, int attributeCount) {
    // Goes by the local name alone and at any depth. The session id is null when the attribute is
    // absent or does not parse.
    if (!nameIs(name, length, "fetching")) return;
    vn_guid_set_null(&m_sessionId);
    if (const Xml::XmlAttribute* session =
            VnMessages::findAttribute(attributes, attributeCount, "sessionId")) {
        if (!parseGuidStrict(session->value, session->valueLength, &m_sessionId)) {
            vn_guid_set_null(&m_sessionId);
        }
    }
}

// ---- messages ----

void HuddletMessageGetResponseReader::startElement(const char* n, int nl, const char* name,
                                                   int length, const Xml::XmlAttribute* attributes,
                                                   int attributeCount) {
    // Counted before anything else, also for ignored elements, so that the count stays in step
    // with endElement. The root has depth 1.
    ++m_depth;
    if (m_state == PARSE_STATE_IDLE) {
        // Only a matching root leaves the idle state. Below a foreign root the depth is already
        // past 1, so its whole content is passed over.
        if (m_depth != 1 || !isMessagesElement(n, nl, name, length)) return;
        vn_guid_set_null(&m_batch.sessionId);
        m_batch.sessionComplete = false;
        m_batch.failure = false;
        for (int i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            if (nameIs(a.name, a.nameLength, "sessionId")) {
                if (!parseGuidStrict(a.value, a.valueLength, &m_batch.sessionId)) {
                    vn_guid_set_null(&m_batch.sessionId);
                }
            } else if (nameIs(a.name, a.nameLength, "failure")) {
                // A "false" failure is no failure.
                m_batch.failure = VnMessages::valueIsTrueNocase(a);
            } else if (nameIs(a.name, a.nameLength, "sessionComplete")) {
                m_batch.sessionComplete = VnMessages::valueIsTrueNocase(a);
            }
        }
        m_state = IN_MESSAGES;
        messagesStart(m_batch);
        return;
    }
    // A message element nested in a message is not started again, since the state is then
    // IN_MESSAGE; its text counts as text of the outer one.
    if (m_state == IN_MESSAGES && nameIs(name, length, "message")) {
        m_message.clear();
        readMessageAttributes(m_message, attributes, attributeCount, true);
        m_state = IN_MESSAGE;
        // Remembers which end tag closes the message. With messages at depth 1 and message at 2, a
        // child element ends at 3 and leaves the message open.
        m_messageDepth = m_depth;
        messageStart(m_message);
    }
}

void HuddletMessageGetResponseReader::characters(const char* text, int length) {
    // Forwards each run of text as it arrives, so messageText can be called several times for one
    // message, or not at all for an empty one. Text between messages is dropped.
    if (m_state == IN_MESSAGE && length > 0) messageText(text, length);
}

void HuddletMessageGetResponseReader::endElement(const char*, int, const char*, int) {
    // An end without a start is ignored, which keeps the depth from falling below zero.
    if (m_depth == 0) return;
    // Compared before the decrement, because m_depth still counts the element that is closing.
    if (m_state == IN_MESSAGE && m_depth == m_messageDepth) {
        m_state = IN_MESSAGES;
        messageEnd();
    } else if (m_state == IN_MESSAGES && m_depth == 1) {
        m_state = PARSE_STATE_IDLE;
    }
    --m_depth;
}

// ---- Wall receiver ----

HuddletWallReceiver::HuddletWallReceiver(const vn_guid& huddlet, Xmpp::CommonInterface* xmpp,
                                         const char* server, bool noHistory)
    : m_huddlet(huddlet), m_noHistory(noHistory), m_xmpp(xmpp) {
    // An empty m_server later makes setSubscription pass null as the server. The xmpp pointer is
    // only stored, and it has to stay valid as long as a subscription exists, since the destructor
    // may use it.
    if (server) vn_string_copy_n(m_server, sizeof m_server, server, strlen(server));
}

HuddletWallReceiver::~HuddletWallReceiver() {
    // The owner ends the subscription first; should it not, the stream must
    // still never call a receiver that is gone.
    if (m_registration != nullptr) {
        vn_stdout_printf("Huddlet wall receiver destroyed while subscribed; unsubscribing\n");
        unsubscribe();
    }
}

// Builds "<uri>/<guid>/messageBoard" and returns the length from vn_snprintf, which the caller
// compares with the buffer size to notice a cut name.
size_t HuddletWallReceiver::nodeName(char* out, size_t size) const {
    VnMessages::NamespaceUri uri = huddletNs();
    return static_cast<size_t>(
        vn_snprintf(out, size, "%s/%G/%s", uri.text, &m_huddlet, "messageBoard"));
}

// Ends the subscription when `end` is true, otherwise makes sure there is one. Subscribing while
// subscribed reports success without a second registration, and a failed attempt can be repeated.
bool HuddletWallReceiver::setSubscription(bool end) {
    if (end) {
        if (m_registration != nullptr) {
            m_xmpp->unsubscribePubSub(m_registration, true);
            m_registration = nullptr;
        }
        return true;
    }
    if (m_registration != nullptr) return true;
    if (m_xmpp == nullptr) return false;
    char node[VnMessages::kMaxBaseUriLength + 64];
    // A result as long as the buffer means the name was cut, and a cut name would address a
    // different node. The 64 extra bytes are for the slashes, the GUID, "messageBoard" and the
    // terminator.
    if (nodeName(node, sizeof node) >= sizeof node) return false;
    // Without history no stored items are requested; otherwise up to kWallHistoryItems.
    m_registration = m_xmpp->subscribePubSub(this, node, m_server[0] ? m_server : nullptr,
                                             m_noHistory ? 0 : kWallHistoryItems);
    return m_registration != nullptr;
}

// May be called repeatedly: the registration is cleared after it ends, so the destructor does not
// end it a second time.
void HuddletWallReceiver::unsubscribe() {
    if (m_registration == nullptr) return;
    m_xmpp->unsubscribePubSub(m_registration, false);
    m_registration = nullptr;
}

// Opens an item and restarts the depth count. A missing or malformed id does not reject the item;
// its messages are then reported with a null id.
void HuddletWallReceiver::itemStart(Xmpp::PubSubReceiverRegistrationInterface*, const char*, size_t,
                                    const char* id, size_t idLength) {
    m_state = RECEIVER_STATE_ITEM;
    m_depth = 0;
    vn_guid_set_null(&m_messageId);
    // The upper bound is tested before the cast to int, so a very large idLength cannot turn into
    // a small or negative number.
    if (id == nullptr || idLength > 37 ||
        !parseGuidStrict(id, static_cast<int>(idLength), &m_messageId)) {
        vn_guid_set_null(&m_messageId);
    }
}

void HuddletWallReceiver::startElement(const char*, int, const char* name, int length,
                                       const Xml::XmlAttribute* attributes, int attributeCount) {
    // Events outside an item are not counted; endElement leaves under the same condition, which
    // keeps the depth balanced.
    if (m_state == RECEIVER_STATE_IDLE) return;
    ++m_depth;
    if (m_state == RECEIVER_STATE_ITEM && nameIs(name, length, "message")) {
        // clear() also nulls the id, so the item's id has to be set after it.
        m_message.clear();
        m_message.id = m_messageId;
        readMessageAttributes(m_message, attributes, attributeCount, false);
        m_state = RECEIVER_STATE_MESSAGE;
        m_messageDepth = m_depth;
        messageStart(m_message);
    }
}

void HuddletWallReceiver::characters(const char* text, int length) {
    if (m_state == RECEIVER_STATE_MESSAGE && length > 0) messageText(text, length);
}

void HuddletWallReceiver::endElement(const char*, int, const char*, int) {
    if (m_state == RECEIVER_STATE_IDLE || m_depth == 0) return;
    if (m_state == RECEIVER_STATE_MESSAGE && m_depth == m_messageDepth) {
        // Closing the message only returns to the item. Completion is reported once for the whole
        // item, from endDocument.
        m_state = RECEIVER_STATE_ITEM;
    }
    --m_depth;
}

// Resets the state before itemComplete, so the callback finds the receiver idle. It is called even
// for an item that held no message element.
void HuddletWallReceiver::endDocument() {
    bool inItem = m_state != RECEIVER_STATE_IDLE;
    m_state = RECEIVER_STATE_IDLE;
    m_depth = 0;
    if (inItem) itemComplete();
}

// A cut-off item gets no itemComplete, although messageStart and some text may already have been
// reported. What they delivered is final only after itemComplete.
void HuddletWallReceiver::parseAborted() {
    if (m_state != RECEIVER_STATE_IDLE) {
        vn_stdout_printf("Dropping huddlet message board item cut off\n");
    }
    m_state = RECEIVER_STATE_IDLE;
    m_depth = 0;
}

// ---- Service side ----

void HuddletMessagePostRequestReader::startElement(const char* n, int nl, const char* name,
                                                   int length, const Xml::XmlAttribute* attributes,
                                                   int attributeCount) {
    // Takes the depth before counting, so the root sees 0. endDocument and parseAborted set the
    // count back to 0; one of them has to come before the next payload.
    int depth = m_depth++;
    if (depth != 0 || !isPostRequest(n, nl, name, length)) return;
    if (m_inValidMessage) {
        // Cannot happen with one root per payload; end the open one cleanly.
        postEnd(false);
        m_inValidMessage = false;
    }
    vn_guid_set_null(&m_post.huddlet);
    vn_guid_set_null(&m_post.messageId);
    vn_guid_set_null(&m_post.responseTo);
    bool huddletPresent = false;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        // Selects which field the value goes to. It stays null for an unknown attribute, which is
        // then skipped.
        vn_guid* field = nullptr;
        if (nameIs(a.name, a.nameLength, "huddlet")) {
            field = &m_post.huddlet;
            huddletPresent = true;
        } else if (nameIs(a.name, a.nameLength, "messageId")) {
            field = &m_post.messageId;
        } else if (nameIs(a.name, a.nameLength, "responseTo")) {
            field = &m_post.responseTo;
        }
        if (field && !parseGuidStrict(a.value, a.valueLength, field)) {
            vn_guid_set_null(field);
        }
    }
    // Presence decides, not the value: a huddlet attribute that does not parse still starts the
    // post, with a null GUID. Without the attribute the request produces no callbacks.
    if (huddletPresent) {
        m_inValidMessage = true;
        postStart(m_post);
    }
}

void HuddletMessagePostRequestReader::characters(const char* text, int length) {
    if (m_inValidMessage && length > 0) postText(text, length);
}

// Only a payload that ran to its end gives postEnd(true). The flag is cleared first, so a later
// parseAborted cannot end the same post again.
void HuddletMessagePostRequestReader::endDocument() {
    m_depth = 0;
    if (m_inValidMessage) {
        m_inValidMessage = false;
        postEnd(true);
    }
}

// Closes an open post with false, so the receiver knows that the text it got so far is incomplete.
void HuddletMessagePostRequestReader::parseAborted() {
    m_depth = 0;
    if (m_inValidMessage) {
        m_inValidMessage = false;
        postEnd(false);
    }
}

namespace {
const AttributeRule kDeleteRules[] = {
    VN_ATTRIBUTE(Guid, HuddletMessageDelete, huddlet, "huddlet").error(),
    VN_ATTRIBUTE(FlagNocase, HuddletMessageDelete, deleteAll, "deleteAll"),
};
}  // namespace

void HuddletMessageDeleteRequestReader::startElement(const char* n, int nl, const char* name,
                                                     int length,
                                                     const Xml::XmlAttribute* attributes,
                                                     int attributeCount) {
    // Only the root is read; children are counted for the sake of endElement and otherwise
    // ignored.
    if (m_depth++ != 0) return;
    if (!isDeleteMessageRequest(n, nl, name, length)) {
        m_error = true;
        return;
    }
    // Errors and values of an earlier request are wiped before the attributes are read, so an
    // absent deleteAll means false.
    m_error = false;
    vn_guid_set_null(&m_request.huddlet);
    m_request.deleteAll = false;
    VnMessages::AttributeResult result =
        readAttributesStrict(m_request, kDeleteRules, attributes, attributeCount, nullptr);
    if (result.error) m_error = true;
}

void HuddletMessageDeleteRequestReader::endElement(const char*, int, const char*, int) {
    if (m_depth > 0) --m_depth;
}

// On an error both outputs are left untouched, so they must not be used after a false return.
bool HuddletMessageDeleteRequestReader::getResult(vn_guid* huddlet, bool* deleteAll) const {
    if (m_error) return false;
    *huddlet = m_request.huddlet;
    *deleteAll = m_request.deleteAll;
    return true;
}

namespace {
// None of these rules is marked with error(), and the reader drops the result: absent attributes
// simply keep their defaults.
const AttributeRule kGetRules[] = {
    VN_ATTRIBUTE(Guid, HuddletMessageGet, huddlet, "huddlet"),
    VN_ATTRIBUTE(Guid, HuddletMessageGet, lastMessage, "lastMessage"),
    VN_ATTRIBUTE(U32, HuddletMessageGet, maxMessages, "maxMessages"),
};
}  // namespace

void HuddletMessageGetRequestReader::startElement(const char* n, int nl, const char* name,
                                                  int length, const Xml::XmlAttribute* attributes,
                                                  int attributeCount) {
    // No depth is tracked, so a matching element is taken wherever it stands, and the record is
    // reset each time one is found.
    if (!isGetMessages(n, nl, name, length)) return;
    m_request = HuddletMessageGet{};
    vn_guid_set_null(&m_request.huddlet);
    vn_guid_set_null(&m_request.lastMessage);
    readAttributesStrict(m_request, kGetRules, attributes, attributeCount, nullptr);
}

void PostRequestResponseReader::startElement(const char* n, int nl, const char* name, int length,
                                             const Xml::XmlAttribute* attributes,
                                             int attributeCount) {
    if (!elementIs(n, nl, name, length, huddletNs(), "postRequestResponse")) return;
    // Set to null before the search, so a response without an id does not keep the one from an
    // earlier response.
    vn_guid_set_null(&m_messageId);
    if (const Xml::XmlAttribute* id = VnMessages::findAttribute(attributes, attributeCount, "id")) {
        if (!parseGuidStrict(id->value, id->valueLength, &m_messageId)) {
            vn_guid_set_null(&m_messageId);
        }
    }
}

}  // namespace VnHuddletMessages

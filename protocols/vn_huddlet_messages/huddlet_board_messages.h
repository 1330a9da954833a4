// Huddlet message boards (huddlet namespace): posting, deleting and paging
// through a board's messages, and the receiver of a board's live messages.
//
// The client writes postRequest, deleteMessageRequest and getMessages, reads
// the fetching answer with HuddletMessageGetRequestResponseHandler, the
// service's messages requests with HuddletMessageGetResponseReader and the
// live items with HuddletWallReceiver. The other writers and readers are the
// service's side (tests, local service).
//
// Pattern: protocols/vn_messages_common/vn_message_reading.h. Readers and the
// receiver run on the XMPP receive thread; writers on any thread. Readers
// never fail a payload: malformed values leave their fields cleared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/vn_messages_common/vn_response_handler.h"
#include "protocols/xmpp/pubsub.h"

namespace Xmpp {
class CommonInterface;
}

namespace VnHuddletMessages {

constexpr uint32_t kDeleteMessageRequestBufferSize = 256;
constexpr uint32_t kGetMessagesBufferSize = 1024;
// postRequest's text is escaped and sent in pieces of at most this size.
constexpr size_t kPostTextPieceSize = 1024;
// Live items asked for when subscribing to a board (none with no history).
constexpr int32_t kWallHistoryItems = 20;

enum MessageType : uint32_t {
    MESSAGE_TYPE_NORMAL = 0,
    MESSAGE_TYPE_EDITED = 1,
    MESSAGE_TYPE_DELETED = 2,
    MESSAGE_TYPE_DELETE_RANGE = 3,
};

enum SenderType : uint32_t {
    SENDER_TYPE_NONE = 0,
    SENDER_TYPE_MEMBER = 1,
    SENDER_TYPE_PARTICIPANT = 2,
    SENDER_TYPE_LYNC = 3,
    SENDER_TYPE_API = 4,
};

// Case-insensitive; 0 when none matches.
uint32_t parseSenderType(const char* text, size_t length);
// Name of 1..4; null otherwise.
const char* senderTypeName(uint32_t value);
// Exact; MESSAGE_TYPE_NORMAL when none matches.
uint32_t parseMessageType(const char* text, size_t length);
// Name of 0..3; null otherwise.
const char* messageTypeName(uint32_t value);

// One message of a board; its text is the message element's content and is
// handed on as it arrives, not stored here.
struct HuddletMessage {
    vn_guid id;
    bool firstMessage;
    uint32_t type;  // MessageType
    char from[100];
    char displayName[201];
    int64_t timestamp;
    uint64_t index;
    uint32_t senderType;  // SenderType
    uint64_t rangeStart;  // 0: not given
    uint64_t rangeEnd;    // 0: not given

    void clear();
};

struct HuddletMessageBatch {
    vn_guid sessionId;
    bool sessionComplete;
    bool failure;
};

struct HuddletMessageGet {
    vn_guid huddlet;
    vn_guid lastMessage;  // null: not given
    uint32_t maxMessages;
};

struct HuddletMessagePost {
    vn_guid huddlet;
    vn_guid messageId;   // null: not given
    vn_guid responseTo;  // null: not given
};

struct HuddletMessageDelete {
    vn_guid huddlet;
    bool deleteAll;
};

// ---- Element matchers (huddlet namespace, exact) ----
bool isMessagesElement(const char* ns, int nsLength, const char* name, int nameLength);
bool isPostRequest(const char* ns, int nsLength, const char* name, int nameLength);
bool isDeleteMessageRequest(const char* ns, int nsLength, const char* name, int nameLength);
bool isGetMessages(const char* ns, int nsLength, const char* name, int nameLength);

// ---- Writers ----
void writePostRequest(TextWriter& writer, const HuddletMessagePost& post);
void writePostRequestEnd(TextWriter& writer);
// The message text escaped in pieces of at most kPostTextPieceSize bytes,
// each handed to piece(context, data, length) in order; false as soon as a
// piece is refused. A piece never ends inside an escape.
typedef bool (*PostTextPieceFunction)(void* context, const char* data, size_t length);
bool writePostText(const char* text, size_t length, PostTextPieceFunction piece, void* context);
void writePostRequestResponse(TextWriter& writer, const vn_guid& messageId);
void writeDeleteMessageRequest(TextWriter& writer, const HuddletMessageDelete& request);
void writeDeleteMessageResponse(TextWriter& writer);
void writeGetMessages(TextWriter& writer, const HuddletMessageGet& request);
void writeFetching(TextWriter& writer, const vn_guid& sessionId);
void writeMessagesStart(TextWriter& writer, const HuddletMessageBatch& batch);
void writeMessagesEnd(TextWriter& writer);
// A message of a messages request (with "id"); the caller writes the text
// escaped (VnMessages::writeEscaped) between the start and the end.
void writeMessage(TextWriter& writer, const HuddletMessage& message);
void writeMessageEnd(TextWriter& writer);
// A live message item (no "id": the item id carries it).
void writeWallMessage(TextWriter& writer, const HuddletMessage& message);
void writeWallMessageEnd(TextWriter& writer);

// Sends postRequest as one IQ set (no response handler) to `to` (null: the
// account's server): start tag, the text escaped in pieces, end tag.
// VNMSG_E_SEND_FAILED when the stream refused any piece (the IQ is then
// not completed).
int sendPostRequest(Xmpp::CommonInterface& xmpp, const char* to, const HuddletMessagePost& post,
                    const char* text, size_t textLength);

// ---- Client side ----

// Reads fetching (local name only) in the getMessages answer.
class FetchingReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    const vn_guid& sessionId() const { return m_sessionId; }

private:
    vn_guid m_sessionId{};
};

class HuddletMessageGetRequestResponseHandler
    : public VnMessages::PayloadResponseHandler<FetchingReader> {
public:
    // The fetch session (null when missing or malformed); the error code.
    uint32_t getResult(vn_guid* sessionId) const {
        *sessionId = m_reader.sessionId();
        return m_errorCode;
    }
};

// Reads a messages request and hands its pieces to the derived reader. The
// derived reader's endDocument and parseAborted call resetState().
class HuddletMessageGetResponseReader : public Xml::XmlParserClient {
public:
    virtual void messagesStart(const HuddletMessageBatch& batch) = 0;
    virtual void messageStart(const HuddletMessage& message) = 0;
    virtual void messageText(const char* text, int length) = 0;
    virtual void messageEnd() = 0;

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;

protected:
    enum ParseState { PARSE_STATE_IDLE = 0, IN_MESSAGES = 1, IN_MESSAGE = 2 };
    void resetState() {
        m_state = PARSE_STATE_IDLE;
        m_depth = 0;
    }
    int state() const { return m_state; }

private:
    int m_state = PARSE_STATE_IDLE;
    int m_depth = 0;         // elements open below the payload's start
    int m_messageDepth = 0;  // depth of the open message
    HuddletMessageBatch m_batch{};
    HuddletMessage m_message{};
};

// Follows one board's live messages. Owner: the client session layer, which
// subscribes with setSubscription(false) and ends the subscription before
// destroying it; the XMPP interface must outlive the receiver. Callbacks on
// the XMPP receive thread.
class HuddletWallReceiver : public Xmpp::PubSubReceiverHandler {
public:
    enum ReceiverState {
        RECEIVER_STATE_IDLE = 0,
        RECEIVER_STATE_ITEM = 1,
        RECEIVER_STATE_MESSAGE = 2
    };

    // server: the publish-subscribe server's JID (cut at 255 bytes).
    HuddletWallReceiver(const vn_guid& huddlet, Xmpp::CommonInterface* xmpp, const char* server,
                        bool noHistory);
    ~HuddletWallReceiver() override;
    HuddletWallReceiver(const HuddletWallReceiver&) = delete;
    HuddletWallReceiver& operator=(const HuddletWallReceiver&) = delete;

    virtual void messageStart(const HuddletMessage& message) = 0;
    virtual void messageText(const char* text, int length) = 0;
    virtual void itemComplete() = 0;

    // false: subscribe (nothing when subscribed already); true: end the
    // subscription (sending unsubscribe). False when subscribing failed.
    bool setSubscription(bool end);
    // Ends the subscription without sending unsubscribe.
    void unsubscribe();
    bool subscribed() const { return m_registration != nullptr; }
    // The board's node: namespace URI "/" GUID "/messageBoard". Returns the
    // full length (>= size when cut).
    size_t nodeName(char* out, size_t size) const;

    void itemStart(Xmpp::PubSubReceiverRegistrationInterface* registration, const char* from,
                   size_t fromLength, const char* id, size_t idLength) override;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;

    ReceiverState state() const { return m_state; }

private:
    ReceiverState m_state = RECEIVER_STATE_IDLE;
    int m_depth = 0;         // elements open in the current item
    int m_messageDepth = 0;  // depth of the open message
    vn_guid m_messageId{};
    vn_guid m_huddlet{};
    bool m_noHistory = false;
    Xmpp::PubSubReceiverRegistrationInterface* m_registration = nullptr;
    Xmpp::CommonInterface* m_xmpp = nullptr;  // not owned
    char m_server[256] = {};
    HuddletMessage m_message{};
};

// ---- Service side ----

// postRequest: hands the post, its text and its completion to the derived
// reader.
class HuddletMessagePostRequestReader : public Xml::XmlParserClient {
public:
    virtual void postStart(const HuddletMessagePost& post) = 0;
    virtual void postText(const char* text, int length) = 0;
    // completed: the payload ended normally (false: it was cut off).
    virtual void postEnd(bool completed) = 0;

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endDocument() override;
    void parseAborted() override;

private:
    bool m_inValidMessage = false;
    int m_depth = 0;
    HuddletMessagePost m_post{};
};

class HuddletMessageDeleteRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_depth = 0; }
    void parseAborted() override { m_depth = 0; }
    bool getResult(vn_guid* huddlet, bool* deleteAll) const;

private:
    HuddletMessageDelete m_request{};
    int m_depth = 0;
};

class HuddletMessageGetRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getResult(HuddletMessageGet* out) const {
        *out = m_request;
        return true;
    }

private:
    HuddletMessageGet m_request{};
};

// The service-side reading of postRequestResponse (the client sends
// postRequest without a handler).
class PostRequestResponseReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    const vn_guid& messageId() const { return m_messageId; }

private:
    vn_guid m_messageId{};
};

class PostRequestResponseHandler
    : public VnMessages::PayloadResponseHandler<PostRequestResponseReader> {
public:
    uint32_t getResult(vn_guid* messageId) const {
        *messageId = m_reader.messageId();
        return m_errorCode;
    }
};

}  // namespace VnHuddletMessages

// IQ requests and server-request handlers of an XMPP stream.
//
// IqResponseHandler is the base of every requester: it is made by its sender,
// handed to an IQ send (Xmpp::CommonInterface::sendIq...) with a request value,
// deleted by the sender when the send fails, and otherwise completes exactly
// once in responseComplete(), where it reports and usually deletes itself.
// Results, errors, payload callbacks and parseAborted arrive on the stream's
// receive thread; timedOut (and the responseComplete after it) on the XMPP
// housekeeping thread.
//
// IqRequestHandler is the base of every handler of server requests for one
// payload namespace (registered with registerIqRequestHandler). All of its
// callbacks run on the receive thread; the payload arrives through the parser
// client slots and endDocument() marks the request complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/xml/xml_parser.h"

namespace Xmpp {

enum IqType : uint32_t { IQ_GET = 0, IQ_SET = 1, IQ_RESULT = 2, IQ_ERROR = 3 };

enum StanzaErrorType : uint32_t {
    STANZA_ERROR_TYPE_NONE = 0,
    STANZA_ERROR_TYPE_AUTH = 1,
    STANZA_ERROR_TYPE_CANCEL = 2,
    STANZA_ERROR_TYPE_CONTINUE = 3,
    STANZA_ERROR_TYPE_MODIFY = 4,
    STANZA_ERROR_TYPE_WAIT = 5,
};

// 0 is success; 1 and 2 are the stream's own failures; 3.. are RFC 6120
// conditions in alphabetical order (23 unused).
enum StanzaErrorCondition : uint32_t {
    STANZA_ERROR_NONE = 0,
    STANZA_ERROR_NO_RESPONSE = 1,
    STANZA_ERROR_STREAM_ABORTED = 2,
    STANZA_ERROR_BAD_REQUEST = 3,
    STANZA_ERROR_CONFLICT = 4,
    STANZA_ERROR_FEATURE_NOT_IMPLEMENTED = 5,
    STANZA_ERROR_FORBIDDEN = 6,
    STANZA_ERROR_GONE = 7,
    STANZA_ERROR_INTERNAL_SERVER_ERROR = 8,
    STANZA_ERROR_ITEM_NOT_FOUND = 9,
    STANZA_ERROR_JID_MALFORMED = 10,
    STANZA_ERROR_NOT_ACCEPTABLE = 11,
    STANZA_ERROR_NOT_ALLOWED = 12,
    STANZA_ERROR_NOT_AUTHORIZED = 13,
    STANZA_ERROR_POLICY_VIOLATION = 14,
    STANZA_ERROR_RECIPIENT_UNAVAILABLE = 15,
    STANZA_ERROR_REDIRECT = 16,
    STANZA_ERROR_REGISTRATION_REQUIRED = 17,
    STANZA_ERROR_REMOTE_SERVER_NOT_FOUND = 18,
    STANZA_ERROR_REMOTE_SERVER_TIMEOUT = 19,
    STANZA_ERROR_RESOURCE_CONSTRAINT = 20,
    STANZA_ERROR_SERVICE_UNAVAILABLE = 21,
    STANZA_ERROR_SUBSCRIPTION_REQUIRED = 22,
    STANZA_ERROR_UNDEFINED = 23,  // an error reply whose condition we do not know
    STANZA_ERROR_UNEXPECTED_REQUEST = 24,
};

// Condition element name of a code ("bad-request" ...), null outside the table.
const char* stanzaErrorConditionName(uint32_t condition);

class IqResponseHandler : public virtual Xml::XmlParserClient {
public:
    IqResponseHandler() = default;
    ~IqResponseHandler() override;

    // A result arrived (its payload follows through the parser slots).
    virtual void resultReceived(uintptr_t requestValue);
    // An error reply's error element has been read.
    virtual void setError(uintptr_t requestValue, uint32_t errorType, uint32_t condition,
                          const char* text);
    // No answer within the stream's request time-out (housekeeping thread).
    virtual void timedOut(uintptr_t requestValue);
    // Called exactly once, last.
    virtual void responseComplete() = 0;

    void endDocument() override;
    void parseAborted() override;
    // Requesters that read no payload need not override this.
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {}

    uint32_t errorCode() const { return m_errorCode; }
    uint32_t errorDetail() const { return m_errorDetail; }
    const std::string& errorText() const { return m_errorText; }

protected:
    uint32_t m_errorCode = STANZA_ERROR_NONE;
    uint32_t m_errorDetail = 0;
    std::string m_errorText;
};

class IqRequestHandler : public virtual Xml::XmlParserClient {
public:
    ~IqRequestHandler() override = default;
    // The stream was established (each time).
    virtual void streamUp() {}
    // The stream ended with an Xmpp::DISCONNECT_REASON.
    virtual void streamDown(uint32_t reason) { (void)reason; }
    // A get or set for this handler's namespace starts; its payload follows.
    // The request's addressing is available through getCurrentStanza.
    virtual void requestStarted() = 0;
};

// Opaque registration of an IqRequestHandler on one stream.
struct IqHandlerRegistration;

// Writes n random characters of the base64 alphabet (no terminator).
// Every sender makes 16-character ids.
void generateIqId(char* buffer, size_t n);
constexpr size_t kIqIdLength = 16;
// Longest id of a received IQ that the stream takes (what getCurrentStanza
// gives): servers use long ids (75 characters and more for capability
// queries), and whoever keeps one to answer later needs this much room.
constexpr size_t kMaxIqIdLength = 255;

}  // namespace Xmpp

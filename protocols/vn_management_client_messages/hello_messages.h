// Hello, pre-hello, keepalive and TURN-server messages of the
// management-client namespace: records, writers, readers and response
// handlers for both ends (the client sends the four requests as IQ gets and
// reads the answers; the other writers and request readers serve the
// service's side and the tests).
//
// Pattern (see protocols/vn_messages_common/vn_message_reading.h): a record,
// a write<Element> function, a reader per element (made once, reused, each
// matching root clears the record), a response handler per answer (the
// client's requesters derive from it and implement responseComplete).
// Readers run on the XMPP receive thread; writers on any thread.
#pragma once

#include <cstdint>

#include "platform/ip_address/ip_address.h"
#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_response_handler.h"

namespace VnManagementClientMessages {

// Request buffer sizes of the client's requests.
constexpr uint32_t kClientPreHelloBufferSize = 256;
constexpr uint32_t kClientHelloBufferSize = 256;
constexpr uint32_t kClientKeepaliveBufferSize = 256;
constexpr uint32_t kTurnServerRequestBufferSize = 256;
// The protocol version the client states in clientHello.
constexpr uint32_t kClientProtocolVersion = 1;

struct HelloRequest {
    uint32_t protocol;
    uint32_t nextKeepalive;  // seconds
};

struct HelloResponse {
    uint32_t protocol;
    uint32_t minProtocol;
    bool guest;
    char pubsubServer[256];
    char pubsubNode[256];
    char first[100];
    char last[100];
    char display[100];
    uint32_t lastHelloTime;
    uint32_t failedCount;
    char lastHelloJid[322];
    bool expectProfile;
};

struct PreHelloTurnServer {
    vn_guid id;
    char address[201];
    uint16_t port;
    bool hasRoundTripTime;
    uint32_t roundTripTimeMs;  // 10000 when absent
};

struct PreHelloHost {
    IpAddress address;
    uint16_t port;
};

struct PreHelloResponse {
    static constexpr uint32_t kMaxTurnServers = 10;
    static constexpr uint32_t kMaxHosts = 4;
    bool always;
    bool never;
    PreHelloTurnServer turnServers[kMaxTurnServers];
    uint32_t turnServerCount;
    PreHelloHost hosts[kMaxHosts];
    uint32_t hostCount;
    uint32_t score;

    // Flags, score and counts; entries are reset one by one as they arrive.
    void clear();
};

struct TurnServer {
    vn_guid guid;
    char ip[100];
    char server_address[100];
    uint16_t port;
    char username[256];
    char password[256];
};

struct TurnServerList {
    static constexpr uint32_t kMaxServers = 16;
    TurnServer servers[kMaxServers];
    uint32_t count;
};

// ---- Element matchers (management-client namespace, exact) ----
bool isClientPreHello(const char* ns, int nsLength, const char* name, int nameLength);
bool isClientHello(const char* ns, int nsLength, const char* name, int nameLength);
bool isClientKeepalive(const char* ns, int nsLength, const char* name, int nameLength);
bool isTurnServerRequest(const char* ns, int nsLength, const char* name, int nameLength);

// ---- Writers ----
void writeClientPreHello(TextWriter& writer);
void writeClientHello(TextWriter& writer, const HelloRequest& request);
void writeClientKeepalive(TextWriter& writer, uint32_t nextKeepalive);
void writeTurnServerRequest(TextWriter& writer);
void writeClientPreHelloResponse(TextWriter& writer, const PreHelloResponse& response);
void writeClientHelloResponse(TextWriter& writer, const HelloResponse& response);
// turnServerResponse in three calls: the start carries the first server's
// attributes on the root when the list is not empty.
void writeTurnServerResponseStart(TextWriter& writer, const TurnServerList& list);
void writeTurnServer(TextWriter& writer, const TurnServer& server);
void writeTurnServerResponseEnd(TextWriter& writer);
// Start, every server, end.
void writeTurnServerResponse(TextWriter& writer, const TurnServerList& list);

// ---- Request readers (the service's side) ----

class PreHelloRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool succeeded() const { return !m_error; }
};

class HelloRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_depth = 0; }
    void parseAborted() override { m_depth = 0; }
    bool getRequest(HelloRequest* out) const;

private:
    HelloRequest m_request{};
    int m_depth = 0;  // 0: idle; 1: inside clientHello; deeper: ignored children
};

class KeepaliveRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getRequest(uint32_t* nextKeepalive) const;

private:
    uint32_t m_nextKeepalive = 0;
};

class TurnServerRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char*, int, const char*, int, const Xml::XmlAttribute*, int) override {}
    bool succeeded() const { return true; }
};

// ---- Answer readers (the XML side of the response handlers) ----

class PreHelloResponseReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_depth = 0; }
    void parseAborted() override { m_depth = 0; }
    const PreHelloResponse& record() const { return m_response; }

private:
    PreHelloResponse m_response{};
    int m_depth = 0;
    bool m_inResponse = false;
};

class HelloResponseReader : public VnMessages::ReaderBase {
public:
    enum ParseState { PARSE_STATE_IDLE, IN_RESPONSE, IN_NAME, IN_DISPLAY, IN_FIRST, IN_LAST };
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_state = PARSE_STATE_IDLE; }
    void parseAborted() override { m_state = PARSE_STATE_IDLE; }
    const HelloResponse& record() const { return m_response; }

private:
    HelloResponse m_response{};
    ParseState m_state = PARSE_STATE_IDLE;
};

class TurnServerResponseReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_depth = 0; }
    void parseAborted() override { m_depth = 0; }
    const TurnServerList& record() const { return m_list; }
    // An unbalanced end, an incomplete server or a malformed GUID.
    bool malformed() const { return m_error; }

private:
    enum ServerOutcome { SERVER_EMPTY, SERVER_COMPLETE, SERVER_INCOMPLETE };
    ServerOutcome readServer(TurnServer& server, const Xml::XmlAttribute* attributes, int count);

    TurnServerList m_list{};
    int m_depth = 0;
    bool m_inResponse = false;
    bool m_rootServer = false;
    bool m_childRead = false;
};

// ---- Response handlers (the client's side) ----

class PreHelloResponseHandler : public VnMessages::PayloadResponseHandler<PreHelloResponseReader> {
public:
    uint32_t getResult(PreHelloResponse* out) const {
        *out = m_reader.record();
        return m_errorCode;
    }
};

class HelloResponseHandler : public VnMessages::PayloadResponseHandler<HelloResponseReader> {
public:
    uint32_t getResult(HelloResponse* out) const {
        *out = m_reader.record();
        return m_errorCode;
    }
};

class KeepaliveResponseHandler : public VnMessages::OutcomeResponseHandler {};

class TurnServerResponseHandler
    : public VnMessages::PayloadResponseHandler<TurnServerResponseReader> {
public:
    uint32_t getResult(TurnServerList* out) const {
        *out = m_reader.record();
        return m_errorCode;
    }
};

}  // namespace VnManagementClientMessages

// Call, resource and connection requests of the management-client namespace:
// joining a configured conference (callConference / calling), configured
// resources (resourceCreate / creating, resourceModify, resourceDestroy with
// their nested sip or rdp parameters), connections between resources
// (connectionCreate / connectionCreating, connectionDestroy,
// resourceConnectionConfigure, the nested connectionParameters) and the
// connection elements that are the items of the service's connection list.
//
// Readers of nested elements are owned by the caller and handed to the
// reader of the enclosing element at construction (they must outlive it).
// Pattern and threads: as hello_messages.h.
#pragma once

#include <cstdint>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_layout.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_response_handler.h"

namespace VnManagementClientMessages {

constexpr uint32_t kCallConferenceBufferSize = 512;
constexpr uint32_t kResourceRequestBufferSize = 1024;    // resource create, modify, destroy
constexpr uint32_t kConnectionRequestBufferSize = 1024;  // connection create, destroy, configure

struct CallConferenceRequest {
    vn_guid configuredGuid;
    char passcode[200];
    char uri[200];  // the client fills uri or numericId
    char numericId[200];
};

struct SipConnectionParameters {
    char uri[256];
    uint32_t numScreens;  // 1 unless given
};

struct RdpConnectParameters {
    char hostname[64];
    char username[64];
    char password[64];
};

enum ResourceType : uint32_t { RESOURCE_TYPE_SIP = 0, RESOURCE_TYPE_RDP = 1 };

// Room for either parameter record; the type says which one counts.
struct ResourceParameters {
    SipConnectionParameters sip;  // type 0
    RdpConnectParameters rdp;     // type 1
};

struct ResourceCreateRequest {
    uint32_t type;  // ResourceType
    char name[256];
    ResourceParameters parameters;
};

struct ResourceModifyRequest {
    vn_guid guid;
    uint32_t type;
    char name[256];
    ResourceParameters parameters;
};

struct ResourceConnectionParameters {
    VnMessages::Layout layout;  // 0 for none
    bool main;
    bool presentation;
    bool audioMute;
    bool videoMute;
    bool alwaysCombineStreams;
};

struct ConnectionCreateRequest {
    vn_guid sourceGuid;
    vn_guid sinkGuid;
    ResourceConnectionParameters parameters;
};

struct ConnectionConfigureRequest {
    vn_guid connectionGuid;
    ResourceConnectionParameters parameters;
};

struct ConnectionListEntry {
    vn_guid guid;
    vn_guid sourceActiveGuid;
    vn_guid sinkActiveGuid;
    ResourceConnectionParameters parameters;
};

// ---- Element matchers (management-client namespace, exact) ----
bool isCallConference(const char* ns, int nsLength, const char* name, int nameLength);
bool isResourceCreate(const char* ns, int nsLength, const char* name, int nameLength);
bool isResourceModify(const char* ns, int nsLength, const char* name, int nameLength);
bool isResourceDestroy(const char* ns, int nsLength, const char* name, int nameLength);
bool isConnectionCreate(const char* ns, int nsLength, const char* name, int nameLength);
bool isConnectionDestroy(const char* ns, int nsLength, const char* name, int nameLength);
bool isResourceConnectionConfigure(const char* ns, int nsLength, const char* name, int nameLength);

// ---- Writers ----
void writeCallConference(TextWriter& writer, const CallConferenceRequest& request);
void writeCalling(TextWriter& writer, const vn_guid& participantGuid);
void writeResourceCreate(TextWriter& writer, const ResourceCreateRequest& request);
void writeCreating(TextWriter& writer, const vn_guid& configuredGuid);
void writeResourceModify(TextWriter& writer, const ResourceModifyRequest& request);
void writeResourceDestroy(TextWriter& writer, const vn_guid& configuredGuid);
void writeConnectionCreate(TextWriter& writer, const ConnectionCreateRequest& request);
void writeConnectionCreating(TextWriter& writer, const vn_guid& connectionGuid);
void writeConnectionDestroy(TextWriter& writer, const vn_guid& connectionGuid);
void writeResourceConnectionConfigure(TextWriter& writer,
                                      const ConnectionConfigureRequest& request);
void writeConnectionParameters(TextWriter& writer, const ResourceConnectionParameters& parameters);
void writeSipParameters(TextWriter& writer, const SipConnectionParameters& parameters);
void writeRdpParameters(TextWriter& writer, const RdpConnectParameters& parameters,
                        bool withPassword);
void writeConnection(TextWriter& writer, const ConnectionListEntry& entry);
// The item container of the connection list.
void writeConnectionsStart(TextWriter& writer, const char* serverName);
void writeConnectionsEnd(TextWriter& writer);

// ---- Readers of nested elements ----

// sip: fails unless uri is present. getParameters copies the record and
// returns true when no error was met.
class SipConnectionParametersReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getParameters(SipConnectionParameters* out) const;
    // Back to "no element read" (an error: uri missing).
    void reset();

private:
    SipConnectionParameters m_parameters{{}, 1};
};

// rdp: fails unless hostname is present.
class RdpConnectParametersReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getParameters(RdpConnectParameters* out) const;
    void reset();

private:
    RdpConnectParameters m_parameters{};
};

// connectionParameters: element starts only, into the record bound to it.
class ResourceConnectionParametersParser : public VnMessages::ReaderBase {
public:
    // True for the local name connectionParameters.
    static bool accepts(const char* name, int nameLength);
    // The record the next elements are read into (owned by the caller).
    void bind(ResourceConnectionParameters* parameters) { m_parameters = parameters; }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;

private:
    ResourceConnectionParameters* m_parameters = nullptr;  // owned by the binder
};

// ---- Request readers (the service's side) ----

class CallConferenceRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getRequest(CallConferenceRequest* out) const;

private:
    CallConferenceRequest m_request{};
};

// resourceCreate and resourceModify share their reading; the nested sip or
// rdp element goes to the parameter reader the type names.
class ResourceRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;

protected:
    ResourceRequestReader(bool modify, SipConnectionParametersReader& sip,
                          RdpConnectParametersReader& rdp)
        : m_modify(modify), m_sip(sip), m_rdp(rdp) {}
    ResourceModifyRequest m_request{};  // resourceCreate leaves guid null

private:
    void finish();
    bool m_modify;
    SipConnectionParametersReader& m_sip;  // owned by the caller
    RdpConnectParametersReader& m_rdp;     // owned by the caller
    Xml::XmlParserClient* m_current = nullptr;
    int m_depth = 0;
};

class ResourceCreateRequestReader : public ResourceRequestReader {
public:
    ResourceCreateRequestReader(SipConnectionParametersReader& sip, RdpConnectParametersReader& rdp)
        : ResourceRequestReader(false, sip, rdp) {}
    bool getRequest(ResourceCreateRequest* out) const;
};

class ResourceModifyRequestReader : public ResourceRequestReader {
public:
    ResourceModifyRequestReader(SipConnectionParametersReader& sip, RdpConnectParametersReader& rdp)
        : ResourceRequestReader(true, sip, rdp) {}
    bool getRequest(ResourceModifyRequest* out) const;
};

// resourceDestroy ("configuredGuid") and connectionDestroy ("guid"): the
// GUID alone; a malformed one reads as null; always succeeds.
class GuidRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getRequest(vn_guid* out) const {
        *out = m_guid;
        return true;
    }

protected:
    GuidRequestReader(const char* element, const char* attribute)
        : m_element(element), m_attribute(attribute) {}

private:
    const char* m_element;
    const char* m_attribute;
    vn_guid m_guid{};
};

class ResourceDestroyRequestReader : public GuidRequestReader {
public:
    ResourceDestroyRequestReader() : GuidRequestReader("resourceDestroy", "configuredGuid") {}
};

class ResourceConnectionDestroyRequestReader : public GuidRequestReader {
public:
    ResourceConnectionDestroyRequestReader() : GuidRequestReader("connectionDestroy", "guid") {}
};

// connectionCreate and resourceConnectionConfigure: GUIDs on the root, then
// connectionParameters handed to the parameters parser.
class ConnectionRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void parseAborted() override { m_forwarding = false; }

protected:
    ConnectionRequestReader(bool configure, ResourceConnectionParametersParser& parser)
        : m_configure(configure), m_parser(parser) {}
    vn_guid m_guids[2] = {};  // source and sink, or the connection
    ResourceConnectionParameters m_parameters{};

private:
    bool m_configure;
    ResourceConnectionParametersParser& m_parser;  // owned by the caller
    bool m_forwarding = false;
};

class ResourceConnectionCreateRequestReader : public ConnectionRequestReader {
public:
    explicit ResourceConnectionCreateRequestReader(ResourceConnectionParametersParser& parser)
        : ConnectionRequestReader(false, parser) {}
    bool getRequest(ConnectionCreateRequest* out) const;
};

class ResourceConnectionConfigureRequestReader : public ConnectionRequestReader {
public:
    explicit ResourceConnectionConfigureRequestReader(ResourceConnectionParametersParser& parser)
        : ConnectionRequestReader(true, parser) {}
    bool getRequest(ConnectionConfigureRequest* out) const;
};

// ---- The connection list item ----

class ConnectionListEntryReader : public VnMessages::ReaderBase {
public:
    explicit ConnectionListEntryReader(ResourceConnectionParametersParser& parser)
        : m_parser(parser) {}
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void parseAborted() override { m_forwarding = false; }
    bool getEntry(ConnectionListEntry* out) const;

private:
    ResourceConnectionParametersParser& m_parser;  // owned by the caller
    ConnectionListEntry m_entry{};
    bool m_forwarding = false;
};

// ---- Answers (XML side of the response handlers) ----

// calling (in the namespace), creating and connectionCreating (local name):
// one GUID attribute.
class GuidAnswerReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    const vn_guid& record() const { return m_guid; }

protected:
    GuidAnswerReader(const char* element, const char* attribute, bool checkNamespace)
        : m_element(element), m_attribute(attribute), m_checkNamespace(checkNamespace) {}

private:
    const char* m_element;
    const char* m_attribute;
    bool m_checkNamespace;
    vn_guid m_guid{};
};

class CallConferenceResponseReader : public GuidAnswerReader {
public:
    CallConferenceResponseReader() : GuidAnswerReader("calling", "participantGuid", true) {}
};
class ResourceCreateResponseReader : public GuidAnswerReader {
public:
    ResourceCreateResponseReader() : GuidAnswerReader("creating", "configuredGuid", false) {}
};
class ResourceConnectionCreateResponseReader : public GuidAnswerReader {
public:
    ResourceConnectionCreateResponseReader()
        : GuidAnswerReader("connectionCreating", "guid", false) {}
};

// ---- Response handlers (the client's side) ----

template <class Reader>
class GuidAnswerResponseHandler : public VnMessages::PayloadResponseHandler<Reader> {
public:
    uint32_t getResult(vn_guid* out) const {
        *out = this->m_reader.record();
        return this->m_errorCode;
    }
};

class CallConferenceResponseHandler
    : public GuidAnswerResponseHandler<CallConferenceResponseReader> {};
class ResourceCreateResponseHandler
    : public GuidAnswerResponseHandler<ResourceCreateResponseReader> {};
class ResourceConnectionCreateResponseHandler
    : public GuidAnswerResponseHandler<ResourceConnectionCreateResponseReader> {};
class ResourceModifyResponseHandler : public VnMessages::OutcomeResponseHandler {};
class ResourceDestroyResponseHandler : public VnMessages::OutcomeResponseHandler {};
class ResourceConnectionDestroyResponseHandler : public VnMessages::OutcomeResponseHandler {};
class ResourceConnectionConfigureResponseHandler : public VnMessages::OutcomeResponseHandler {};

}  // namespace VnManagementClientMessages

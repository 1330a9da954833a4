// Configured resources of the management-client namespace: the resourceList
// item (resourceListEntry children with their active GUIDs and sip or rdp
// parameters), activate / activating and deactivate. Both sides are here.
// Unlike the device list, a resourceListEntry carries its RDP password on
// the wire; dumpResourceListEntry masks it for logs and dumps.
//
// Pattern and threads: as protocols/vn_management_client_messages/
// hello_messages.h (readers on the XMPP receive thread, writers anywhere).
#pragma once

#include <cstdint>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_conference_messages/entry_list_receiver.h"
#include "protocols/vn_management_client_messages/call_messages.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_response_handler.h"

namespace VnManagementClientMessages {

constexpr uint32_t kActivateBufferSize = 512;  // activate, deactivate
constexpr uint32_t kMaxActiveGuids = 40;
// The resource list node, named with VnMessages::nodeName.
constexpr const char* kResourceListNodePath = "/management/resources";

// One storage for the parameters; the entry's type says which counts.
union ResourceListParameters {
    SipConnectionParameters sip;  // type 0
    RdpConnectParameters rdp;     // type 1
};

struct ResourceListEntry {
    char name[256];
    vn_guid configuredGuid;
    vn_guid activeGuids[kMaxActiveGuids];
    uint32_t activeCount;  // 0..40
    uint32_t type;         // ResourceType (sip 0, rdp 1)
    ResourceListParameters parameters;
    int64_t lastUsed;
};

// ---- Element matchers (name and management-client namespace, exact) ----
bool isActivate(const char* ns, int nsLength, const char* name, int nameLength);
bool isDeactivate(const char* ns, int nsLength, const char* name, int nameLength);

// ---- Writers ----
void writeResourceListStart(TextWriter& writer, const char* serverName);
// The rdp child carries its password.
void writeResourceListEntry(TextWriter& writer, const ResourceListEntry& entry);
void writeResourceListEnd(TextWriter& writer);
void writeActivate(TextWriter& writer, const vn_guid& configuredGuid);
void writeActivating(TextWriter& writer, const vn_guid& activeGuid);
void writeDeactivate(TextWriter& writer, const vn_guid& activeGuid);

// One line for logs and dumps; the RDP password shows as "****" when set.
void dumpResourceListEntry(TextWriter& writer, const ResourceListEntry& entry);

// ---- Readers ----

// resourceListEntry (name and namespace exact), its active children and the
// sip or rdp child its type names (read with the readers of call_messages.h, owned
// by the caller); a malformed parameters child does not invalidate the entry.
class ResourceListEntryReader : public VnMessages::ReaderBase {
public:
    ResourceListEntryReader(SipConnectionParametersReader& sip, RdpConnectParametersReader& rdp)
        : m_sip(sip), m_rdp(rdp) {}
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getEntry(ResourceListEntry* out) const {
        *out = m_entry;
        return !m_error;
    }

private:
    SipConnectionParametersReader& m_sip;  // owned by the caller
    RdpConnectParametersReader& m_rdp;     // owned by the caller
    ResourceListEntry m_entry{};
};

// The resource list node: resourceList items of resourceListEntry.
class ResourceListReceiver
    : public VnMessages::EntryListReceiver<ResourceListEntryReader, ResourceListEntry> {
public:
    ResourceListReceiver();

private:
    SipConnectionParametersReader m_sip;
    RdpConnectParametersReader m_rdp;
    ResourceListEntryReader m_entryReader;
};

// activating: the active GUID; none parsable (or a bad one) is malformed,
// which fails the request with error code 2.
class ActivateResourceResponseReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool malformed() const { return m_error; }
    const vn_guid& record() const { return m_guid; }

private:
    vn_guid m_guid{};
};

class ActivateResourceResponseHandler
    : public VnMessages::PayloadResponseHandler<ActivateResourceResponseReader> {
public:
    uint32_t getResult(vn_guid* out) const {
        *out = m_reader.record();
        return m_errorCode;
    }
};
class DeactivateResourceResponseHandler : public VnMessages::OutcomeResponseHandler {};

// activate / deactivate (the service's side).
class ActivateResourceRequestReader : public VnMessages::RecordRequestReader<vn_guid> {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
};

class DeactivateResourceRequestReader : public VnMessages::RecordRequestReader<vn_guid> {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
};

}  // namespace VnManagementClientMessages

// Resource control of the control namespace: the device list item
// (resources / resource with a sip, rdp or conferenceParticipation child),
// resourceQuery / resourceInfo, and the requests resourceSetFocus,
// resourceCancel, resourceRinging and resourceIgnore. Both sides are here:
// the client writes the requests and reads the device list and resourceInfo;
// the service-side writers and request readers serve the other end and the
// tests.
//
// Readers of this family match their root by local name alone (children
// inherit the namespace of their resources wrapper). A password the device
// list carries for a remote-desktop resource is never written by the device
// list writer and never printed: dumpResourceListEntry masks it.
//
// Pattern and threads: as protocols/vn_management_client_messages/
// hello_messages.h (readers on the XMPP receive thread, writers anywhere).
#pragma once

#include <cstdint>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_conference_messages/entry_list_receiver.h"
#include "protocols/vn_control_messages/media_messages.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_response_handler.h"

namespace VnControlMessages {

constexpr uint32_t kResourceQueryBufferSize = 1024;
constexpr uint32_t kResourceControlBufferSize = 512;  // focus, cancel, ringing, ignore
// The device list node: VnMessages::nodeName(out, size, kDeviceListNodePath),
// on the user's own account.
constexpr const char* kDeviceListNodePath = "/control/resources";

struct RdpConnectParameters {
    char hostname[64];
    char username[64];
    char password[64];
    bool connected;
};

struct SipConnectionParameters {
    char uri[256];
    bool connected;
};

enum CallType : uint32_t {
    CALL_TYPE_POINT_TO_POINT = 0,
    CALL_TYPE_INVITATION_TRANSIENT = 1,
    CALL_TYPE_INVITATION_PERSISTENT = 2,
};

struct ConferenceParticipationParameters {
    vn_guid conferenceGuid;
    char pubSubServer[256];
    char inviterJid[257];
    char inviterName[256];
    bool ringing;
    uint32_t callType;  // CallType
    bool disconnectWillEndConference;
    bool mutedAudioRx;
    bool mutedAudioTx;
    bool mutedVideoRx;
    bool mutedVideoTx;
    bool showEncryption;
    bool deactivated;
    vn_guid huddletGuid;  // null when absent
    bool canAudioMuteOthers;
    bool canVideoMuteOthers;
    bool canAudioMuteSelf;
    bool canVideoMuteSelf;
    bool canAddRemoveParticipants;
    bool canEndConference;
    bool cannotPresent;
};

enum ResourceType : uint32_t {
    RESOURCE_TYPE_SIP = 0,
    RESOURCE_TYPE_RDP = 1,
    RESOURCE_TYPE_CONFERENCE_PARTICIPATION = 2,
};

// One storage for the parameters; the entry's type says which counts.
union ResourceParameters {
    SipConnectionParameters sip;
    RdpConnectParameters rdp;
    ConferenceParticipationParameters conferenceParticipation;
};

struct ResourceListEntry {
    uint32_t type;  // ResourceType
    ResourceParameters parameters;
    char name[256];
    vn_guid guid;                  // the device list's key
    vn_guid mediaDescriptionGuid;  // null when absent
};

struct ResourceInfo {
    vn_guid version;
    VnMediaMessages::AdvertisedMedia mainAudio;  // null stream GUID: absent
    VnMediaMessages::AdvertisedMedia mainVideo;
    VnMediaMessages::AdvertisedMedia extendedVideo;
};

struct ResourceSetFocus {
    vn_guid guid;  // the resource
    bool unsetFocus;
    bool setFocusUidPresent;
    uint32_t setFocusUid;
    bool setFocusParticipantGuidPresent;
    vn_guid setFocusParticipantGuid;
};

// ---- Element matchers (name and control namespace, both exact) ----
bool isResourceQuery(const char* ns, int nsLength, const char* name, int nameLength);
bool isResourceSetFocus(const char* ns, int nsLength, const char* name, int nameLength);
bool isResourceCancel(const char* ns, int nsLength, const char* name, int nameLength);
bool isResourceRinging(const char* ns, int nsLength, const char* name, int nameLength);
bool isResourceIgnore(const char* ns, int nsLength, const char* name, int nameLength);

// ---- Writers ----
void writeRdpConnectParameters(TextWriter& writer, const RdpConnectParameters& parameters,
                               bool withPassword);
void writeSipConnectionParameters(TextWriter& writer, const SipConnectionParameters& parameters);
void writeConferenceParticipationParameters(TextWriter& writer,
                                            const ConferenceParticipationParameters& parameters);
void writeResourcesStart(TextWriter& writer, const char* serverName);
// The rdp child is written without its password.
void writeResourceListEntry(TextWriter& writer, const ResourceListEntry& entry);
void writeResourcesEnd(TextWriter& writer);
void writeResourceQuery(TextWriter& writer, const vn_guid& resource);
void writeResourceInfo(TextWriter& writer, const ResourceInfo& info);
void writeResourceSetFocus(TextWriter& writer, const ResourceSetFocus& request);
void writeResourceCancel(TextWriter& writer, const vn_guid& resource);
void writeResourceRinging(TextWriter& writer, const vn_guid& resource);
void writeResourceIgnore(TextWriter& writer, const vn_guid& resource);

// A one-line description for logs and dumps; the RDP password shows as
// "****" when set.
void dumpResourceListEntry(TextWriter& writer, const ResourceListEntry& entry);

// ---- Parameter readers ----

// rdp: fails unless hostname is present. reset() returns to "nothing read"
// (an error), so an entry that names rdp but carries no rdp child fails.
class RdpConnectParametersReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getParameters(RdpConnectParameters* out) const {
        *out = m_parameters;
        return !m_error;
    }
    void reset() {
        m_parameters = RdpConnectParameters{};
        m_error = true;
    }

private:
    RdpConnectParameters m_parameters{};
};

// sip: fails unless uri is present.
class SipConnectionParametersReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getParameters(SipConnectionParameters* out) const {
        *out = m_parameters;
        return !m_error;
    }
    void reset() {
        m_parameters = SipConnectionParameters{};
        m_error = true;
    }

private:
    SipConnectionParameters m_parameters{};
};

// conferenceParticipation: fails when conferenceGuid is missing or
// malformed, or huddletGuid is malformed.
class ConferenceParticipationParametersReader : public VnMessages::ReaderBase {
public:
    ConferenceParticipationParametersReader() { reset(); }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getParameters(ConferenceParticipationParameters* out) const {
        *out = m_parameters;
        return !m_error;
    }
    void reset();

private:
    ConferenceParticipationParameters m_parameters{};
};

// resource: the parameters child goes to the reader the type names. An
// entry of an unknown type, or whose type names a child it lacks, is
// invalid. Made with the three parameter readers (owned by the caller).
class ResourceListEntryReader : public VnMessages::ReaderBase {
public:
    ResourceListEntryReader(SipConnectionParametersReader& sip, RdpConnectParametersReader& rdp,
                            ConferenceParticipationParametersReader& participation)
        : m_sip(sip), m_rdp(rdp), m_participation(participation) {}
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;
    bool getEntry(ResourceListEntry* out) const {
        *out = m_entry;
        return !m_error;
    }

private:
    void finishParameters();
    SipConnectionParametersReader& m_sip;                      // owned by the caller
    RdpConnectParametersReader& m_rdp;                         // owned by the caller
    ConferenceParticipationParametersReader& m_participation;  // owned by the caller
    Xml::XmlParserClient* m_current = nullptr;                 // one of the three, or null
    ResourceListEntry m_entry{};
    int m_depth = 0;
};

// The device list node: resources items of resource entries.
class DeviceListReceiver
    : public VnMessages::EntryListReceiver<ResourceListEntryReader, ResourceListEntry> {
public:
    DeviceListReceiver();

private:
    SipConnectionParametersReader m_sip;
    RdpConnectParametersReader m_rdp;
    ConferenceParticipationParametersReader m_participation;
    ResourceListEntryReader m_entryReader;
};

// ---- resourceInfo (the answer to resourceQuery) ----

class ResourceInfoReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_current = nullptr; }
    void parseAborted() override { m_current = nullptr; }
    const ResourceInfo& record() const { return m_info; }

private:
    ResourceInfo m_info{};
    VnMediaMessages::AdvertisedMedia* m_current = nullptr;  // into m_info
};

class ResourceQueryResponseHandler : public VnMessages::PayloadResponseHandler<ResourceInfoReader> {
public:
    uint32_t getResult(ResourceInfo* out) const {
        *out = m_reader.record();
        return m_errorCode;
    }
};

class ResourceSetFocusResponseHandler : public VnMessages::OutcomeResponseHandler {};

// ---- Request readers (the service's side; local name alone) ----

class ResourceSetFocusReader : public VnMessages::RecordRequestReader<ResourceSetFocus> {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
};

// resourceQuery, resourceCancel, resourceRinging, resourceIgnore: the guid
// alone; another root is passed over.
class ResourceGuidRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getRequest(vn_guid* out) const {
        *out = m_guid;
        return !m_error;
    }

protected:
    explicit ResourceGuidRequestReader(const char* element) : m_element(element) {
        vn_guid_set_null(&m_guid);
        m_error = true;
    }

private:
    const char* m_element;
    vn_guid m_guid;
};

class ResourceQueryRequestReader : public ResourceGuidRequestReader {
public:
    ResourceQueryRequestReader() : ResourceGuidRequestReader("resourceQuery") {}
};
class ResourceCancelRequestReader : public ResourceGuidRequestReader {
public:
    ResourceCancelRequestReader() : ResourceGuidRequestReader("resourceCancel") {}
};
class ResourceRingingReader : public ResourceGuidRequestReader {
public:
    ResourceRingingReader() : ResourceGuidRequestReader("resourceRinging") {}
};
class ResourceIgnoreReader : public ResourceGuidRequestReader {
public:
    ResourceIgnoreReader() : ResourceGuidRequestReader("resourceIgnore") {}
};

}  // namespace VnControlMessages

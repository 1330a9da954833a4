// Conference list and conference lifecycle of the management-client
// namespace: the conferenceList items (one conferenceListEntry per
// conference the user may use), conferenceCreate / creating, instantiate /
// instantiating, deinstantiate and conferenceDestroy. Both sides are here:
// the client writes the requests and reads the list and the answers; the
// service-side writers and request readers serve the other end and tests.
//
// Pattern and threads: as protocols/vn_management_client_messages/
// hello_messages.h (readers on the XMPP receive thread, writers anywhere).
#pragma once

#include <cstdint>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_conference_messages/entry_list_receiver.h"
#include "protocols/vn_management_client_messages/profile_messages.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_response_handler.h"

namespace VnManagementClientMessages {

constexpr uint32_t kConferenceCreateBufferSize = 1024;
constexpr uint32_t kConferenceLifecycleBufferSize = 512;  // destroy, (de)instantiate
// The conference list node, named with VnMessages::nodeName.
constexpr const char* kConferenceListNodePath = "/management/conferences";

enum ConferenceType : uint32_t {
    CONFERENCE_TYPE_NONE = 0,
    CONFERENCE_TYPE_MEETME = 1,
    CONFERENCE_TYPE_GROUP_MEETME = 2,
    CONFERENCE_TYPE_SCHEDULED = 3,
    CONFERENCE_TYPE_CONFIGURED = 4,
    CONFERENCE_TYPE_AD_HOC = 5,
};

struct ConferenceListEntry {
    char name[256];
    vn_guid configuredGuid;
    vn_guid instanceGuid;  // null: not running
    uint32_t type;         // ConferenceType
    vn_guid huddletGuid;   // null: belongs to no huddlet
    char pubsub[256];      // pubsub server of the conference's own nodes
    bool canAddRemove;
    bool canStartEnd;
    bool canDestroy;
};

// ---- Element matchers (management-client namespace, exact) ----
bool isConferenceCreate(const char* ns, int nsLength, const char* name, int nameLength);
bool isConferenceDestroy(const char* ns, int nsLength, const char* name, int nameLength);
bool isInstantiate(const char* ns, int nsLength, const char* name, int nameLength);
bool isDeinstantiate(const char* ns, int nsLength, const char* name, int nameLength);

// ---- Writers ----
void writeConferenceListStart(TextWriter& writer, const char* serverName);
void writeConferenceListEntry(TextWriter& writer, const ConferenceListEntry& entry);
void writeConferenceListEnd(TextWriter& writer);
void writeConferenceCreate(TextWriter& writer, const ConferenceParameters& parameters);
// creating as the conference family writes it (no space before "/>"). The
// name writeCreating is taken by the resource family's answer, whose bytes
// differ, so this one carries the family in its name.
void writeConferenceCreating(TextWriter& writer, const vn_guid& configuredGuid);
void writeConferenceDestroy(TextWriter& writer, const vn_guid& configuredGuid);
void writeInstantiate(TextWriter& writer, const vn_guid& configuredGuid);
void writeInstantiating(TextWriter& writer, const vn_guid& instanceGuid);
void writeDeinstantiate(TextWriter& writer, const vn_guid& instanceGuid);

// ---- Readers ----

// conferenceListEntry (name and namespace exact) with its huddlet child.
class ConferenceListEntryReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_inEntry = false; }
    void parseAborted() override { m_inEntry = false; }
    bool getEntry(ConferenceListEntry* out) const {
        *out = m_entry;
        return !m_error;
    }
    // The entry as read, valid until the next one starts.
    const ConferenceListEntry& entry() const { return m_entry; }

private:
    ConferenceListEntry m_entry{};
    bool m_inEntry = false;
};

// The conference list node: conferenceList items of conferenceListEntry.
class ConferenceListReceiver
    : public VnMessages::EntryListReceiver<ConferenceListEntryReader, ConferenceListEntry> {
public:
    ConferenceListReceiver();

private:
    ConferenceListEntryReader m_entryReader;
};

// creating / instantiating: one GUID attribute in the namespace; a missing
// or malformed GUID (also a later bad one after a good one) is malformed.
class ConferenceGuidAnswerReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool malformed() const { return m_error; }
    const vn_guid& record() const { return m_guid; }

protected:
    ConferenceGuidAnswerReader(const char* element, const char* attribute,
                               const char* unexpectedLine, const char* unknownLine)
        : m_element(element),
          m_attribute(attribute),
          m_unexpectedLine(unexpectedLine),
          m_unknownLine(unknownLine) {}

private:
    const char* m_element;
    const char* m_attribute;
    const char* m_unexpectedLine;
    const char* m_unknownLine;
    vn_guid m_guid{};
};

class ConferenceCreateResponseReader : public ConferenceGuidAnswerReader {
public:
    ConferenceCreateResponseReader()
        : ConferenceGuidAnswerReader("creating", "configuredGuid",
                                     "Unexpected element when parsing ConferenceCreateResponse\n",
                                     "Unknown attribute %*.*s in conference create response\n") {}
};

class InstantiateConferenceResponseReader : public ConferenceGuidAnswerReader {
public:
    InstantiateConferenceResponseReader()
        : ConferenceGuidAnswerReader(
              "instantiating", "instanceGuid",
              "Unexpected element when parsing InstantiateConferenceResponse\n",
              "Unknown attribute %*.*s in instantiate response\n") {}
};

template <class Reader>
class ConferenceGuidResponseHandler : public VnMessages::PayloadResponseHandler<Reader> {
public:
    // The GUID, and the request's error code (2 for a malformed answer).
    uint32_t getResult(vn_guid* out) const {
        *out = this->m_reader.record();
        return this->m_errorCode;
    }
};

class ConferenceCreateResponseHandler
    : public ConferenceGuidResponseHandler<ConferenceCreateResponseReader> {};
class InstantiateConferenceResponseHandler
    : public ConferenceGuidResponseHandler<InstantiateConferenceResponseReader> {};
class ConferenceDestroyResponseHandler : public VnMessages::OutcomeResponseHandler {};
class DeinstantiateConferenceResponseHandler : public VnMessages::OutcomeResponseHandler {};

// ---- Request readers (the service's side) ----

// conferenceCreate with its conference child, read by the owned parser.
class ConferenceCreateRequestReader : public VnMessages::ReaderBase {
public:
    ConferenceCreateRequestReader() : m_parser(m_parameters) {}
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;
    bool getRequest(ConferenceParameters* out) const {
        *out = m_parameters;
        return !m_error;
    }

private:
    ConferenceParameters m_parameters{};
    ConferenceParametersParser m_parser;
    int m_depth = -1;  // -1 outside the conference child
};

// One GUID attribute on a root in the namespace; fails when the last one
// did not parse or none came.
class ConferenceGuidRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getRequest(vn_guid* out) const {
        *out = m_guid;
        return !m_error;
    }

protected:
    ConferenceGuidRequestReader(const char* element, const char* attribute,
                                const char* unexpectedLine, const char* unknownLine)
        : m_element(element),
          m_attribute(attribute),
          m_unexpectedLine(unexpectedLine),
          m_unknownLine(unknownLine) {}

private:
    const char* m_element;
    const char* m_attribute;
    const char* m_unexpectedLine;
    const char* m_unknownLine;
    vn_guid m_guid{};
};

class ConferenceDestroyRequestReader : public ConferenceGuidRequestReader {
public:
    ConferenceDestroyRequestReader()
        : ConferenceGuidRequestReader(
              "conferenceDestroy", "configuredGuid",
              "Unexpected element when parsing conference destroy request\n",
              "Unknown attribute %*.*s in destroy request\n") {}
};

class InstantiateConferenceRequestReader : public ConferenceGuidRequestReader {
public:
    InstantiateConferenceRequestReader()
        : ConferenceGuidRequestReader(
              "instantiate", "configuredGuid",
              "Unexpected element when parsing InstantiateConferenceRequest\n",
              "Unknown attribute %*.*s in instantiate request\n") {}
};

class DeinstantiateConferenceRequestReader : public ConferenceGuidRequestReader {
public:
    DeinstantiateConferenceRequestReader()
        : ConferenceGuidRequestReader(
              "deinstantiate", "instanceGuid",
              "Unexpected element when parsing DeinstantiateConferenceRequest\n",
              "Unknown attribute %*.*s in deinstantiate request\n") {}
};

}  // namespace VnManagementClientMessages

// Huddlets, their members and addresses (huddlet namespace): the address
// query, the huddlet list and member list entries, and the create, edit,
// destroy, add-member and remove-member requests.
//
// The client writes uriQuery, huddletCreate, huddletEdit, huddletDestroy,
// addMember and removeMember and reads the answers with the response
// handlers; it reads list entries (fed by the session layer's receivers)
// with HuddletListEntryReader and HuddletMemberListEntryReader. The other
// writers and the request readers are the service's side.
//
// Pattern: protocols/vn_messages_common/vn_message_reading.h. Readers run on
// the XMPP receive thread; writers on any thread. Every written value is
// escaped, the server name, JIDs and URIs included.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_message_writing.h"
#include "protocols/vn_messages_common/vn_response_handler.h"

namespace VnHuddletMessages {

constexpr uint32_t kUriQueryBufferSize = 512;
constexpr uint32_t kHuddletCreateBufferSize = 1024;
constexpr uint32_t kHuddletEditBufferSize = 1024;
constexpr uint32_t kHuddletDestroyBufferSize = 512;
constexpr uint32_t kAddMemberBufferSize = 512;
constexpr uint32_t kRemoveMemberBufferSize = 512;

enum UriStatus : uint32_t {
    URI_STATUS_AVAILABLE = 0,
    URI_STATUS_INVALID = 1,
    URI_STATUS_CLASH_SAME_HUDDLET = 2,
    URI_STATUS_CLASH_OTHER_HUDDLET = 3,
};
// Name of 0..3; null otherwise.
const char* uriStatusName(uint32_t status);

struct UriQueryEntry {
    char uri[256];
    bool uriIsHint;
};

struct UriQuery {
    static constexpr uint32_t kMaxEntries = 2;
    vn_guid huddlet;  // null: none (a new huddlet)
    UriQueryEntry entries[kMaxEntries];
    uint32_t count;
};

struct UriQueryResultEntry {
    uint32_t status;  // UriStatus; invalid until set
    char snippet[256];
    char snippetBase[256];
    char hyperlink[256];
    char sipAddress[256];
};

struct UriQueryResult {
    static constexpr uint32_t kMaxEntries = 2;
    UriQueryResultEntry entries[kMaxEntries];
    uint32_t count;
};

struct HuddletMemberPermissions {
    bool destroy;
    bool changeName;
    bool changeUri;
    bool changeDialInNumber;
    bool changePasscode;
    bool addRemoveMembers;
    bool removeSelf;
    bool postMessages;
    bool deleteAllMessages;
};

struct HuddletListEntry {
    char name[256];
    vn_guid guid;
    char pubsub[256];  // the publish-subscribe server of the huddlet's nodes
    bool member;
    bool administrator;
    bool permissionsPresent;
    HuddletMemberPermissions permissions;
    bool brandingPresent;
    vn_guid brandingId;
    bool messageBoardEnabled;  // true until read

    // Empty texts, null GUIDs, every flag and permission clear,
    // messageBoardEnabled set.
    HuddletListEntry();
    void clear();
};

struct HuddletMemberListEntry {
    char name[256];
    char jid[256];
    bool member;
    bool administrator;
};

struct HuddletCreate {
    char name[100];
    bool uriPresent;
    bool uriExact;
    char uri[100];
    char passcode[100];
    bool assignDialIn;
};

struct HuddletEdit {
    vn_guid guid;
    char name[100];
    bool uriPresent;
    bool uriExact;
    char uri[100];
    bool passcodePresent;
    char passcode[100];  // empty with passcodePresent: remove the passcode
    bool assignDialIn;
};

struct HuddletMemberChange {
    vn_guid huddlet;
    char jid[256];
};

// ---- Publish-subscribe nodes (each returns the full length, >= size when cut) ----
// The user's huddlets: the namespace URI followed by "/list".
size_t huddletListNodeName(char* out, size_t size);
// One huddlet's members: namespace URI "/" GUID "/members".
size_t memberListNodeName(char* out, size_t size, const vn_guid& huddlet);

// ---- Element matchers (huddlet namespace, exact) ----
bool isUriQuery(const char* ns, int nsLength, const char* name, int nameLength);
bool isHuddletCreate(const char* ns, int nsLength, const char* name, int nameLength);
bool isHuddletEdit(const char* ns, int nsLength, const char* name, int nameLength);
bool isHuddletDestroy(const char* ns, int nsLength, const char* name, int nameLength);
bool isAddMember(const char* ns, int nsLength, const char* name, int nameLength);
bool isRemoveMember(const char* ns, int nsLength, const char* name, int nameLength);

// ---- Writers ----
void writeUriQuery(TextWriter& writer, const UriQuery& query);
void writeUriQueryResult(TextWriter& writer, const UriQueryResult& result);
void writeHuddletListStart(TextWriter& writer, const char* serverName);
void writeHuddletListEnd(TextWriter& writer);
void writeHuddletListEntry(TextWriter& writer, const HuddletListEntry& entry);
void writeMemberListStart(TextWriter& writer);
void writeMemberListEnd(TextWriter& writer);
void writeMemberListEntry(TextWriter& writer, const HuddletMemberListEntry& entry);
void writeHuddletCreate(TextWriter& writer, const HuddletCreate& request);
void writeCreating(TextWriter& writer, const vn_guid& guid);
void writeHuddletEdit(TextWriter& writer, const HuddletEdit& request);
void writeHuddletDestroy(TextWriter& writer, const vn_guid& guid);
void writeAddMember(TextWriter& writer, const HuddletMemberChange& request);
void writeRemoveMember(TextWriter& writer, const HuddletMemberChange& request);
// name="value" followed by a space, the value escaped; with skipEmpty set
// an empty value writes nothing.
void writeAttribute(TextWriter& writer, const char* name, const char* value, bool skipEmpty);

// A reader of one root element whose children are passed over.
class RootElementReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) final {
        if (m_depth++ == 0) rootElement(ns, nsLength, name, nameLength, attributes, attributeCount);
    }
    void endElement(const char*, int, const char*, int) final {
        if (m_depth > 0) --m_depth;
    }
    void endDocument() final { m_depth = 0; }
    void parseAborted() final { m_depth = 0; }

protected:
    virtual void rootElement(const char* ns, int nsLength, const char* name, int nameLength,
                             const Xml::XmlAttribute* attributes, int attributeCount) = 0;

private:
    int m_depth = 0;
};

// ---- Client side ----

// The uriQuery answer. Malformed (error code 2 in the handler): a wrong
// root, a third uri, an unbalanced end; entries read before stay.
class UriQueryResponseReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_depth = 0; }
    void parseAborted() override { m_depth = 0; }
    bool malformed() const { return m_error; }
    const UriQueryResult& record() const { return m_result; }
    // Ready for the next answer: no entries, no error.
    void restart() {
        m_depth = 0;
        m_result.count = 0;
        m_error = false;
    }

private:
    UriQueryResult m_result{};
    int m_depth = 0;
};

// May serve several queries in turn: each answer (result, error or time-out)
// starts from no entries.
class UriQueryResponseHandler : public VnMessages::PayloadResponseHandler<UriQueryResponseReader> {
public:
    void resultReceived(uintptr_t requestValue) override {
        m_reader.restart();
        PayloadResponseHandler::resultReceived(requestValue);
    }
    void setError(uintptr_t requestValue, uint32_t errorType, uint32_t condition,
                  const char* text) override {
        m_reader.restart();
        PayloadResponseHandler::setError(requestValue, errorType, condition, text);
    }
    void timedOut(uintptr_t requestValue) override {
        m_reader.restart();
        PayloadResponseHandler::timedOut(requestValue);
    }
    uint32_t getResult(UriQueryResult* out) const {
        *out = m_reader.record();
        return m_errorCode;
    }
};

// The permissions child of a huddlet list entry, written into the
// permissions record its owner points it at.
class HuddletMemberPermissionsReader : public VnMessages::ReaderBase {
public:
    void setTarget(HuddletMemberPermissions* target) { m_target = target; }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_depth = 0; }
    void parseAborted() override { m_depth = 0; }

private:
    HuddletMemberPermissions m_scratch{};
    HuddletMemberPermissions* m_target = &m_scratch;  // owned by the caller
    int m_depth = 0;
};

class HuddletListEntryReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override;
    void parseAborted() override;
    bool getEntry(HuddletListEntry* out) const {
        *out = m_entry;
        return !m_error;
    }

private:
    void releaseChild(bool aborted);

    HuddletListEntry m_entry;
    HuddletMemberPermissionsReader m_permissions;
    HuddletMemberPermissionsReader* m_child = nullptr;  // m_permissions while active
    unsigned m_depth = 0;
};

class HuddletMemberListEntryReader : public RootElementReader {
public:
    bool getEntry(HuddletMemberListEntry* out) const {
        *out = m_entry;
        return !m_error;
    }

protected:
    void rootElement(const char* ns, int nsLength, const char* name, int nameLength,
                     const Xml::XmlAttribute* attributes, int attributeCount) override;

private:
    HuddletMemberListEntry m_entry{};
};

// creating: the new huddlet's GUID; malformed (code 2) without one.
class CreatingReader : public RootElementReader {
public:
    bool malformed() const { return m_error || !m_seen; }
    const vn_guid& guid() const { return m_guid; }

protected:
    void rootElement(const char* ns, int nsLength, const char* name, int nameLength,
                     const Xml::XmlAttribute* attributes, int attributeCount) override;

private:
    vn_guid m_guid{};
    bool m_seen = false;
};

class HuddletCreateResponseHandler : public VnMessages::PayloadResponseHandler<CreatingReader> {
public:
    uint32_t getResult(vn_guid* guid) const {
        *guid = m_reader.guid();
        return m_errorCode;
    }
};

class HuddletEditResponseHandler : public VnMessages::OutcomeResponseHandler {};
class HuddletDestroyResponseHandler : public VnMessages::OutcomeResponseHandler {};
class AddHuddletMemberResponseHandler : public VnMessages::OutcomeResponseHandler {};
class RemoveHuddletMemberResponseHandler : public VnMessages::OutcomeResponseHandler {};

// ---- Service side ----

class UriQueryRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_depth = 0; }
    void parseAborted() override { m_depth = 0; }
    bool getResult(UriQuery* out) const {
        *out = m_query;
        return !m_error;
    }

private:
    UriQuery m_query{};
    int m_depth = 0;
    bool m_inQuery = false;  // the root was uriQuery
};

// huddletCreate and huddletEdit share their shape: a root and a huddlet child.
class HuddletCreateRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_depth = 0; }
    void parseAborted() override { m_depth = 0; }
    bool getResult(HuddletCreate* out) const {
        *out = m_request;
        return !m_error;
    }

private:
    HuddletCreate m_request{};
    int m_depth = 0;
};

class HuddletEditRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_depth = 0; }
    void parseAborted() override { m_depth = 0; }
    bool getResult(HuddletEdit* out) const {
        *out = m_request;
        return !m_error;
    }

private:
    HuddletEdit m_request{};
    int m_depth = 0;
};

// A root-element request reader whose record is read from the root's
// attributes; the three below differ only in the record and the root.
template <typename Record>
class RootRecordReader : public RootElementReader {
public:
    bool getResult(Record* out) const {
        *out = m_record;
        return !m_error;
    }

protected:
    Record m_record{};
};

class HuddletDestroyRequestReader : public RootRecordReader<vn_guid> {
protected:
    void rootElement(const char* ns, int nsLength, const char* name, int nameLength,
                     const Xml::XmlAttribute* attributes, int attributeCount) override;
};

class AddHuddletMemberRequestReader : public RootRecordReader<HuddletMemberChange> {
protected:
    void rootElement(const char* ns, int nsLength, const char* name, int nameLength,
                     const Xml::XmlAttribute* attributes, int attributeCount) override;
};

class RemoveHuddletMemberRequestReader : public RootRecordReader<HuddletMemberChange> {
protected:
    void rootElement(const char* ns, int nsLength, const char* name, int nameLength,
                     const Xml::XmlAttribute* attributes, int attributeCount) override;
};

}  // namespace VnHuddletMessages

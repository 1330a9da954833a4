// Directory search, conference URI lookup and branding resource lookup of the
// management-client namespace. Each lookup has two phases: the client's IQ
// get is answered with a session GUID (searching, lookingUp,
// brandingResourceLookupResponse) and the findings come later as
// server-initiated IQs carrying that GUID (directoryResults, uriLookupResult,
// brandingResourceLookupResult), read by the readers below that the
// management-client request handler holds for the whole session.
//
// Pattern and threads: as hello_messages.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/text_utils/text_writer.h"
#include "common/vn_random/vn_guid.h"
#include "protocols/vn_messages_common/vn_message_reading.h"
#include "protocols/vn_messages_common/vn_response_handler.h"

namespace VnManagementClientMessages {

constexpr uint32_t kDirectorySearchBufferSize = 512;
constexpr uint32_t kUriLookupBufferSize = 512;
constexpr uint32_t kBrandingResourceLookupBufferSize = 1024;

struct DirectoryServiceLookupRequest {
    char term[100];
    uint32_t type;  // always 0
};

struct DirectoryResultsHeader {
    vn_guid sessionId;
    bool sessionComplete;
    bool moreRecords;
    bool failure;
};

struct DirectoryServiceConference {
    char name[100];
    vn_guid guid;
    char uri[100];
    char number[100];
};

enum DirectoryType : uint32_t { DIRECTORY_OTHER = 0, DIRECTORY_TAVRIN = 1, DIRECTORY_LDAP = 2 };

struct DirectoryServiceRecord {
    static constexpr uint32_t kMaxConferences = 4;
    char name[100];
    char key[100];
    char jid[100];
    char first[100];
    char last[100];
    char display[100];
    char jobTitle[100];
    char organisation[100];
    char phone[100];
    char mobile[100];
    char email[100];
    char sip[100];
    char dirId[101];
    char dirName[101];
    uint32_t dirType;  // DirectoryType
    DirectoryServiceConference conferences[kMaxConferences];
    uint32_t conferenceCount;
};

enum UriLookupType : uint32_t { URI_LOOKUP_ALL = 0, URI_LOOKUP_URI = 1, URI_LOOKUP_MEETING_ID = 2 };

struct ConferenceUriLookupRequest {
    char term[100];
    uint32_t type;  // UriLookupType
};

struct ConferenceUriLookupResultRequest {
    vn_guid sessionId;
    bool failed;
    char name[100];
    vn_guid configuredGuid;
    bool passcodeProtected;
};

enum BrandingResourceType : uint32_t { BRANDING_RESOURCE_NONE = 0, BRANDING_RESOURCE_HUDDLET = 1 };

struct BrandingResourceLocationLookupRequest {
    vn_guid id;     // the huddlet whose branding is wanted
    uint32_t type;  // BrandingResourceType; the client always sends 1
};

struct BrandingResourceLocationLookupResult {
    vn_guid session;
    bool found;
    vn_guid resourceId;
    char location[201];
};

// ---- Element matchers (management-client namespace, exact) ----
bool isDirectorySearch(const char* ns, int nsLength, const char* name, int nameLength);
bool isDirectoryResults(const char* ns, int nsLength, const char* name, int nameLength);
bool isUriLookup(const char* ns, int nsLength, const char* name, int nameLength);
bool isUriLookupResult(const char* ns, int nsLength, const char* name, int nameLength);
bool isBrandingResourceLookup(const char* ns, int nsLength, const char* name, int nameLength);
bool isBrandingResourceLookupResult(const char* ns, int nsLength, const char* name, int nameLength);

// ---- Writers ----
void writeDirectorySearch(TextWriter& writer, const char* term);      // text form (the client's)
void writeDirectorySearchTerm(TextWriter& writer, const char* term);  // attribute form
void writeSearching(TextWriter& writer, const vn_guid& sessionId);
void writeLookingUp(TextWriter& writer, const vn_guid& sessionId);
void writeDirectoryResultsStart(TextWriter& writer, const DirectoryResultsHeader& header);
void writeDirectoryRecord(TextWriter& writer, const DirectoryServiceRecord& record);
void writeDirectoryResultsEnd(TextWriter& writer);
void writeUriLookup(TextWriter& writer, const ConferenceUriLookupRequest& request);
void writeUriLookupResult(TextWriter& writer, const ConferenceUriLookupResultRequest& result);
// Writes an empty type for a type other than huddlet.
void writeBrandingResourceLookup(TextWriter& writer,
                                 const BrandingResourceLocationLookupRequest& request);
void writeBrandingResourceLookupResponse(TextWriter& writer, const vn_guid& session);
void writeBrandingResourceLookupResult(TextWriter& writer,
                                       const BrandingResourceLocationLookupResult& result);

// ---- Request readers (the service's side) ----

// directorySearch, text form: the term is the element's text (or its "term"
// attribute when it has no text), at most 99 characters.
class DirectoryServiceSearchRequestReader : public VnMessages::ReaderBase {
public:
    DirectoryServiceSearchRequestReader() { m_error = true; }
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void parseAborted() override { m_inElement = false; }
    // Copies the term once per element: false while the element is open,
    // after an error, or when already taken.
    bool takeTerm(char* out, size_t size);

private:
    char m_term[100] = {};
    bool m_inElement = false;
    bool m_textStarted = false;
    bool m_taken = false;
};

// directorySearch, attribute form.
class DirectoryServiceLookupRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getRequest(DirectoryServiceLookupRequest* out) const;

private:
    DirectoryServiceLookupRequest m_request{};
};

class ConferenceUriLookupRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getRequest(ConferenceUriLookupRequest* out) const;

private:
    ConferenceUriLookupRequest m_request{};
};

class BrandingResourceLocationLookupRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override { m_depth = 0; }
    void parseAborted() override { m_depth = 0; }
    bool getRequest(BrandingResourceLocationLookupRequest* out) const;

private:
    BrandingResourceLocationLookupRequest m_request{};
    int m_depth = 0;
};

// ---- Readers of the findings (the client's side) ----

// directoryResults: hands the header and each complete record to the derived
// reader as they are read; stores nothing and reports nothing.
class DirectoryServiceSetResultsRequestReader : public Xml::XmlParserClient {
public:
    virtual void resultsHeader(const DirectoryResultsHeader& header) = 0;
    virtual void recordReceived(const DirectoryServiceRecord& record) = 0;

    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;

protected:
    // For derived readers' endDocument and parseAborted.
    void resetState() { m_state = 0; }
    int state() const { return m_state; }

private:
    char* textField(int state, size_t* size);
    int m_state = 0;
    DirectoryResultsHeader m_header{};
    DirectoryServiceRecord m_record{};
    char m_dirTypeText[16] = {};  // classified as a whole at its end
};

class ConferenceUriLookupResultRequestReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    bool getResult(ConferenceUriLookupResultRequest* out) const;

private:
    ConferenceUriLookupResultRequest m_result{};
};

class BrandingResourceLocationLookupResultRequestReader : public VnMessages::ReaderBase {
public:
    enum ParseState { PARSE_STATE_IDLE, IN_RESULT, IN_RESOURCE };
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void characters(const char* text, int length) override;
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override;
    void endDocument() override {
        m_state = PARSE_STATE_IDLE;
        m_depth = 0;
    }
    void parseAborted() override {
        m_state = PARSE_STATE_IDLE;
        m_depth = 0;
    }
    bool getResult(BrandingResourceLocationLookupResult* out) const;

private:
    BrandingResourceLocationLookupResult m_result{};
    ParseState m_state = PARSE_STATE_IDLE;
    int m_depth = 0;
};

// ---- Session-GUID answers (XML side of the response handlers) ----

// searching, lookingUp and brandingResourceLookupResponse: one GUID attribute.
class SessionGuidResponseReader : public VnMessages::ReaderBase {
public:
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int attributeCount) override;
    void endElement(const char*, int, const char*, int) override {
        if (m_depth > 0) --m_depth;
    }
    void endDocument() override { m_depth = 0; }
    void parseAborted() override { m_depth = 0; }
    const vn_guid& record() const { return m_session; }

protected:
    struct Form {
        const char* element;
        const char* attribute;
        const char* unknownLine;     // null: unknown attributes pass silently
        const char* invalidLine;     // null: a malformed GUID passes silently
        const char* unexpectedLine;  // null: another root passes silently
    };
    explicit SessionGuidResponseReader(const Form& form) : m_form(form) {}

private:
    Form m_form;
    vn_guid m_session{};
    int m_depth = 0;  // only the root is read; its children pass silently
};

class DirectoryServiceSearchResponseReader : public SessionGuidResponseReader {
public:
    DirectoryServiceSearchResponseReader();
};
class DirectoryServiceLookupResponseReader : public SessionGuidResponseReader {
public:
    DirectoryServiceLookupResponseReader();
};
class ConferenceUriLookupResponseReader : public SessionGuidResponseReader {
public:
    ConferenceUriLookupResponseReader();
};
class BrandingResourceLocationLookupResponseReader : public SessionGuidResponseReader {
public:
    BrandingResourceLocationLookupResponseReader();
};

// ---- Response handlers (the client's side) ----

template <class Reader>
class SessionGuidResponseHandler : public VnMessages::PayloadResponseHandler<Reader> {
public:
    // The session GUID (null when missing or malformed); the request's error code.
    uint32_t getResult(vn_guid* session) const {
        *session = this->m_reader.record();
        return this->m_errorCode;
    }
};

class DirectoryServiceSearchResponseHandler
    : public SessionGuidResponseHandler<DirectoryServiceSearchResponseReader> {};
class DirectoryServiceLookupResponseHandler
    : public SessionGuidResponseHandler<DirectoryServiceLookupResponseReader> {};
class ConferenceUriLookupResponseHandler
    : public SessionGuidResponseHandler<ConferenceUriLookupResponseReader> {};
class BrandingResourceLocationLookupResponseHandler
    : public SessionGuidResponseHandler<BrandingResourceLocationLookupResponseReader> {};

}  // namespace VnManagementClientMessages

/*
 * Turns the management client's directory search, uri lookup and branding resource lookup messages
 * into XML and back. The write functions stream markup straight into a TextWriter. The readers
 * take parser events: startElement checks the root and fills a member from its attributes,
 * characters gathers text where a message has any, and endElement moves depth or state back. Most
 * results are then fetched through a getter whose return value tells whether parsing succeeded,
 * while directory results are pushed out during parsing through resultsHeader and recordReceived.
 * Many attributes are mapped to struct fields by small rule tables.
 */
#include "protocols/vn_management_client_messages/lookup_messages.h"

#include <cstring>

#include "common/text_utils/vn_string.h"
#include "protocols/vn_management_client_messages/src/management_client_namespace.h"
#include "protocols/vn_messages_common/vn_message_writing.h"

namespace VnManagementClientMessages {

using VnMessages::AttributeResult;
using VnMessages::AttributeRule;
using VnMessages::elementIs;
using VnMessages::nameIs;

// ---- Matchers ----

bool isDirectorySearch(const char* n, int nl, const char* name, int length) {
    // The text form and the attribute form of a search share this element name, so a match does
    // not tell which of the two request readers a message needs.
    return elementIs(n, nl, name, length, managementClientNs(), "directorySearch");
}
bool isDirectoryResults(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, managementClientNs(), "directoryResults");
}
bool isUriLookup(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, managementClientNs(), "uriLookup");
}
bool isUriLookupResult(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, managementClientNs(), "uriLookupResult");
}
bool isBrandingResourceLookup(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, managementClientNs(), "brandingResourceLookup");
}
bool isBrandingResourceLookupResult(const char* n, int nl, const char* name, int length) {
    return elementIs(n, nl, name, length, managementClientNs(), "brandingResourceLookupResult");
}

// ---- Writers ----

void writeDirectorySearch(TextWriter& w, const char* term) {
    // writeRootStart leaves the start tag open, so that attributes can still be added; the caller
    // has to close it, here with '>' because the term follows as body text.
    VnMessages::writeRootStart(w, "directorySearch", managementClientNs());
    w.writeChar('>');
    VnMessages::writeEscaped(w, term);
    w.writeString("</directorySearch>");
}

// Puts the term in an attribute and closes the element at once.
// DirectoryServiceLookupRequestReader takes the term from this attribute and never looks at body
// text.
void writeDirectorySearchTerm(TextWriter& w, const char* term) {
    VnMessages::writeRootStart(w, "directorySearch", managementClientNs());
    w.writeString(" term=\"");
    VnMessages::writeEscaped(w, term);
    w.writeString("\"/>");
}

// The last argument of writeGuidRoot ends the tag: "/>" makes a childless element, while ">" would
// leave it open for children.
void writeSearching(TextWriter& w, const vn_guid& sessionId) {
    VnMessages::writeGuidRoot(w, "searching", managementClientNs(), "sessionId", sessionId, "/>");
}

void writeLookingUp(TextWriter& w, const vn_guid& sessionId) {
    VnMessages::writeGuidRoot(w, "lookingUp", managementClientNs(), "sessionId", sessionId, "/>");
}

// Leaves directoryResults open. The caller writes the records next and must finish with
// writeDirectoryResultsEnd, otherwise the document is not well formed.
void writeDirectoryResultsStart(TextWriter& w, const DirectoryResultsHeader& h) {
    VnMessages::writeRootStart(w, "directoryResults", managementClientNs());
    w.printf(" sessionId=\"%G\"", &h.sessionId);
    // A failure hides moreRecords, so a header with both flags set carries just the failure.
    if (h.failure) {
        w.writeString(" failure=\"true\"");
    } else if (h.moreRecords) {
        w.writeString(" moreRecords=\"true\"");
    }
    // A failure also ends the session, whatever sessionComplete holds. For example failure=true,
    // moreRecords=true, sessionComplete=false gives failure="true" sessionComplete="true".
    if (h.sessionComplete || h.failure) w.writeString(" sessionComplete=\"true\"");
    w.writeChar('>');
}

void writeDirectoryRecord(TextWriter& w, const DirectoryServiceRecord& r) {
    using VnMessages::writeOptionalTextChild;
    w.writeString("<record>");
    // Other dirType values write no element at all, so DIRECTORY_OTHER is not passed on as text.
    if (r.dirType == DIRECTORY_TAVRIN) w.writeString("<dirType>tavrin</dirType>");
    if (r.dirType == DIRECTORY_LDAP) w.writeString("<dirType>ldap</dirType>");
    writeOptionalTextChild(w, "dirName", r.dirName);
    writeOptionalTextChild(w, "dirId", r.dirId);
    writeOptionalTextChild(w, "name", r.name);
    writeOptionalTextChild(w, "key", r.key);
    writeOptionalTextChild(w, "jid", r.jid);
    writeOptionalTextChild(w, "first", r.first);
    writeOptionalTextChild(w, "last", r.last);
    writeOptionalTextChild(w, "display", r.display);
    writeOptionalTextChild(w, "jobTitle", r.jobTitle);
    writeOptionalTextChild(w, "organisation", r.organisation);
    writeOptionalTextChild(w, "phone", r.phone);
    writeOptionalTextChild(w, "mobile", r.mobile);
    writeOptionalTextChild(w, "email", r.email);
    writeOptionalTextChild(w, "sip", r.sip);
    // Caps the count at the size of the conferences array, so a larger conferenceCount cannot make
    // the loop below read past its end.
    uint32_t count = r.conferenceCount < DirectoryServiceRecord::kMaxConferences
                         ? r.conferenceCount
                         : DirectoryServiceRecord::kMaxConferences;
    // Without conferences the wrapper element is left out rather than written empty.
    if (count != 0) {
        w.writeString("<conferences>");
        for (uint32_t i = 0; i < count; ++i) {
            const DirectoryServiceConference& c = r.conferences[i];
            w.printf("<conference guid=\"%G\">", &c.guid);
            writeOptionalTextChild(w, "name", c.name);
            writeOptionalTextChild(w, "uri", c.uri);
            writeOptionalTextChild(w, "number", c.number);
            w.writeString("</conference>");
        }
        w.writeString("</conferences>");
    }
    w.writeString("</record>");
}

void writeDirectoryResultsEnd(TextWriter& w) {
    w.writeString("</directoryResults>");
}

void writeUriLookup(TextWriter& w, const ConferenceUriLookupRequest& r) {
    VnMessages::writeRootStart(w, "uriLookup", managementClientNs());
    w.writeString(" term=\"");
    VnMessages::writeEscaped(w, r.term);
    w.writeChar('"');
    // A type outside these three writes no attribute, and the reader then keeps the default of a
    // fresh ConferenceUriLookupRequest.
    if (r.type == URI_LOOKUP_ALL) w.writeString(" type=\"all\"");
    if (r.type == URI_LOOKUP_URI) w.writeString(" type=\"uri\"");
    if (r.type == URI_LOOKUP_MEETING_ID) w.writeString(" type=\"meetingId\"");
    w.writeString("/>");
}

void writeUriLookupResult(TextWriter& w, const ConferenceUriLookupResultRequest& r) {
    VnMessages::writeRootStart(w, "uriLookupResult", managementClientNs());
    w.printf(" sessionId=\"%G\"", &r.sessionId);
    // Three shapes can result: failed="true", a match with its guid and name, or just the
    // sessionId when nothing failed but configuredGuid is null. Name and passcodeProtected are
    // dropped in the first and last shape even if they are set.
    if (r.failed) {
        w.writeString(" failed=\"true\"");
    } else if (!vn_guid_null(&r.configuredGuid)) {
        w.printf(" configuredGuid=\"%G\" name=\"", &r.configuredGuid);
        VnMessages::writeEscaped(w, r.name);
        w.writeChar('"');
        if (r.passcodeProtected) w.writeString(" passcodeProtected=\"true\"");
    }
    w.writeString("/>");
}

void writeBrandingResourceLookup(TextWriter& w, const BrandingResourceLocationLookupRequest& r) {
    VnMessages::writeRootStart(w, "brandingResourceLookup", managementClientNs());
    w.writeString(" type=\"");
    // For another type the attribute is still written, as type="". The request reader matches that
    // with nothing and keeps its default type.
    if (r.type == BRANDING_RESOURCE_HUDDLET) w.writeString("huddlet");
    w.printf("\" id=\"%G\" />", &r.id);
}

void writeBrandingResourceLookupResponse(TextWriter& w, const vn_guid& session) {
    VnMessages::writeGuidRoot(w, "brandingResourceLookupResponse", managementClientNs(), "session",
                              session, " />");
}

void writeBrandingResourceLookupResult(TextWriter& w,
                                       const BrandingResourceLocationLookupResult& r) {
    // The tag is closed with ">" because a resource or failure child follows; the end tag is
    // written by hand at the bottom.
    VnMessages::writeGuidRoot(w, "brandingResourceLookupResult", managementClientNs(), "session",
                              r.session, ">");
    // Exactly one child is written, and the reader derives found from which of the two it meets.
    if (r.found) {
        w.printf("<resource id=\"%G\">", &r.resourceId);
        VnMessages::writeEscaped(w, r.location);
        w.writeString("</resource>");
    } else {
        w.writeString("<failure/>");
    }
    w.writeString("</brandingResourceLookupResult>");
}

// ---- directorySearch, text form ----

void DirectoryServiceSearchRequestReader::startElement(const char* n, int nl, const char* name,
                                                       int length,
                                                       const Xml::XmlAttribute* attributes,
                                                       int attributeCount) {
    if (!isDirectorySearch(n, nl, name, length)) {
        VnMessages::report("unexpected element when parsing DirectoryServiceSearchRequest\n");
        m_error = true;
        return;
    }
    // Clears whatever an earlier message left behind, including the error and the taken mark, so
    // one reader can serve several messages in turn.
    m_error = false;
    m_inElement = true;
    m_textStarted = false;
    m_taken = false;
    m_term[0] = '\0';
    if (const Xml::XmlAttribute* term =
            VnMessages::findAttribute(attributes, attributeCount, "term")) {
        // Uses >= because one byte of m_term is needed for the terminating zero: a value of sizeof
        // m_term - 1 characters is the longest that passes. The cast keeps the comparison signed,
        // as valueLength is an int.
        if (term->valueLength >= static_cast<int>(sizeof m_term)) {
            VnMessages::report("directory service search term too long");
            m_error = true;
            return;
        }
        VnMessages::copyText(m_term, term->value, term->valueLength);
    }
}

void DirectoryServiceSearchRequestReader::characters(const char* text, int length) {
    if (m_error) return;
    if (!m_inElement) {
        VnMessages::report("directory service search request: unexpected body data");
        m_error = true;
        return;
    }
    // Body text replaces a term taken from the attribute. The first piece empties m_term and later
    // pieces are appended, since a parser may deliver one text in several calls. With term="ab"
    // and the pieces "c" and "d" the result is "cd".
    if (!m_textStarted) {
        m_textStarted = true;
        m_term[0] = '\0';
    }
    if (!VnMessages::appendText(m_term, text, length)) {
        VnMessages::report("directory service search term too long");
        m_error = true;
    }
}

void DirectoryServiceSearchRequestReader::endElement(const char*, int, const char* name,
                                                     int length) {
    // An end without an open directorySearch marks the request as bad, which makes a later
    // takeTerm fail.
    if (!m_inElement) {
        VnMessages::reportName("unexpected element end %*.*s", name, length);
        m_error = true;
        return;
    }
    m_inElement = false;
}

// Hands the term out once per message, and only after the element has closed without an error.
bool DirectoryServiceSearchRequestReader::takeTerm(char* out, size_t size) {
    bool ok = !m_inElement && !m_error && !m_taken;
    // Set before the outcome is checked, so a call made before the end tag uses up the term as
    // well; the next matching start tag makes the reader ready again.
    m_taken = true;
    if (!ok) return false;
    vn_string_copy(out, size, m_term);
    return true;
}

// ---- directorySearch, attribute form ----

namespace {
const AttributeRule kLookupTermRules[] = {
    VN_ATTRIBUTE(Text, DirectoryServiceLookupRequest, term, "term"),
};
}  // namespace

void DirectoryServiceLookupRequestReader::startElement(const char* n, int nl, const char* name,
                                                       int length,
                                                       const Xml::XmlAttribute* attributes,
                                                       int attributeCount) {
    if (!isDirectorySearch(n, nl, name, length)) {
        VnMessages::report("unexpected element when parsing DirectoryServiceLookupRequest\n");
        m_error = true;
        return;
    }
    // Assumes failure until a usable term is found, so any path that leaves early keeps getRequest
    // returning false.
    m_error = true;
    m_request = DirectoryServiceLookupRequest{};
    // The return value is not used: whether the request is accepted depends solely on the term
    // being non-empty, and an unknown attribute does not reject it.
    VnMessages::readAttributes(m_request, kLookupTermRules, attributes, attributeCount,
                               "Unknown attribute %*.*s in search request\n");
    if (m_request.term[0] != '\0') {
        m_error = false;
    } else {
        VnMessages::report("missing search term\n");
    }
}

// Fills *out even when it returns false, so the caller has to test the result before using the
// request.
bool DirectoryServiceLookupRequestReader::getRequest(DirectoryServiceLookupRequest* out) const {
    *out = m_request;
    return !m_error;
}

// ---- uriLookup ----

namespace {
// "type" is listed as ignored because startElement decodes it itself; without the entry it would
// count as an unknown attribute.
const AttributeRule kUriLookupRules[] = {
    VN_ATTRIBUTE(Text, ConferenceUriLookupRequest, term, "term"),
    VN_IGNORED_ATTRIBUTE("type"),
};
}  // namespace

void ConferenceUriLookupRequestReader::startElement(const char* n, int nl, const char* name,
                                                    int length, const Xml::XmlAttribute* attributes,
                                                    int attributeCount) {
    if (!isUriLookup(n, nl, name, length)) {
        VnMessages::report("unexpected element when parsing ConferenceUriLookupRequest\n");
        m_error = true;
        return;
    }
    // Stays set until the term proves non-empty below.
    m_error = true;
    m_request = ConferenceUriLookupRequest{};
    VnMessages::readAttributes(m_request, kUriLookupRules, attributes, attributeCount,
                               "Unknown attribute %*.*s in uri lookup request\n");
    // The type is optional. The comparison with the three names decides the enum value, and an
    // unknown name is reported but leaves the default type in place without failing the request.
    if (const Xml::XmlAttribute* type =
            VnMessages::findAttribute(attributes, attributeCount, "type")) {
        if (VnMessages::valueIs(*type, "all")) {
            m_request.type = URI_LOOKUP_ALL;
        } else if (VnMessages::valueIs(*type, "uri")) {
            m_request.type = URI_LOOKUP_URI;
        } else if (VnMessages::valueIs(*type, "meetingId")) {
            m_request.type = URI_LOOKUP_MEETING_ID;
        } else {
            VnMessages::reportName("Unknown lookup type %*.*s in uri lookup request\n", type->value,
                                   type->valueLength);
        }
    }
    if (m_request.term[0] != '\0') {
        m_error = false;
    } else {
        VnMessages::report("uri lookup -- missing search term\n");
    }
}

bool ConferenceUriLookupRequestReader::getRequest(ConferenceUriLookupRequest* out) const {
    *out = m_request;
    return !m_error;
}

// ---- uriLookupResult ----

namespace {
// Index of the sessionId rule in the table below, used to ask for that rule's outcome. It has to
// change if the rules are reordered.
enum { URI_RESULT_SESSION = 0 };
const AttributeRule kUriLookupResultRules[] = {
    VN_ATTRIBUTE(Guid, ConferenceUriLookupResultRequest, sessionId, "sessionId"),
    VN_ATTRIBUTE(FlagNocase, ConferenceUriLookupResultRequest, failed, "failed"),
    VN_ATTRIBUTE(Guid, ConferenceUriLookupResultRequest, configuredGuid, "configuredGuid").error(),
    VN_ATTRIBUTE(Text, ConferenceUriLookupResultRequest, name, "name"),
    VN_ATTRIBUTE(FlagExact, ConferenceUriLookupResultRequest, passcodeProtected,
                 "passcodeProtected"),
};
}  // namespace

void ConferenceUriLookupResultRequestReader::startElement(const char* n, int nl, const char* name,
                                                          int length,
                                                          const Xml::XmlAttribute* attributes,
                                                          int attributeCount) {
    if (!isUriLookupResult(n, nl, name, length)) {
        VnMessages::report("unexpected element when parsing ConferenceUriLookupResultRequest\n");
        m_error = true;
        return;
    }
    m_result = ConferenceUriLookupResultRequest{};
    AttributeResult r =
        VnMessages::readAttributes(m_result, kUriLookupResultRules, attributes, attributeCount,
                                   "Unknown attribute %*.*s in uri lookup request\n");
    // Starts from the table's verdict on the attributes; the session check below can turn it into
    // an error but never clears one.
    m_error = r.error;
    // The sessionId is mandatory, as it ties the result to its lookup. The other attributes may be
    // absent, which matches the shorter shapes writeUriLookupResult produces.
    if (!r.good(URI_RESULT_SESSION)) {
        VnMessages::report("uri lookup -- no session ID\n");
        m_error = true;
    }
}

bool ConferenceUriLookupResultRequestReader::getResult(
    ConferenceUriLookupResultRequest* out) const {
    *out = m_result;
    return !m_error;
}

// ---- brandingResourceLookup ----

namespace {
const AttributeRule kBrandingLookupRules[] = {
    VN_ATTRIBUTE(Guid, BrandingResourceLocationLookupRequest, id, "id").error(),
};
}  // namespace

void BrandingResourceLocationLookupRequestReader::startElement(const char* n, int nl,
                                                               const char* name, int length,
                                                               const Xml::XmlAttribute* attributes,
                                                               int attributeCount) {
    // Looks at the root element alone. Nested elements are counted, so that their end tags
    // balance, but not examined.
    if (++m_depth != 1) return;
    if (!isBrandingResourceLookup(n, nl, name, length)) {
        m_error = true;
        return;
    }
    m_request = BrandingResourceLocationLookupRequest{};
    // Assigning the result here also clears an error left by an earlier root.
    m_error = VnMessages::readAttributes(m_request, kBrandingLookupRules, attributes,
                                         attributeCount, nullptr)
                  .error;
    if (const Xml::XmlAttribute* type =
            VnMessages::findAttribute(attributes, attributeCount, "type")) {
        // An unrecognised or missing type is not an error; the request keeps its default type.
        if (VnMessages::valueIsNocase(*type, "huddlet")) m_request.type = BRANDING_RESOURCE_HUDDLET;
    }
}

void BrandingResourceLocationLookupRequestReader::endElement(const char*, int, const char*, int) {
    // Stops at zero so that a stray end tag cannot shift the count. Otherwise the next root would
    // not arrive at depth 1 and would be skipped.
    if (m_depth > 0) --m_depth;
}

bool BrandingResourceLocationLookupRequestReader::getRequest(
    BrandingResourceLocationLookupRequest* out) const {
    *out = m_request;
    return !m_error;
}

// ---- brandingResourceLookupResult ----

namespace {
const AttributeRule kBrandingResultRules[] = {
    VN_ATTRIBUTE(Guid, BrandingResourceLocationLookupResult, session, "session").error(),
};
const AttributeRule kBrandingResourceRules[] = {
    VN_ATTRIBUTE(Guid, BrandingResourceLocationLookupResult, resourceId, "id").error(),
};
}  // namespace

// Walks through idle, inside the result and inside resource, using m_depth to tell direct children
// from deeper elements. The normal path is root at depth 1, then resource or failure at depth 2.
void BrandingResourceLocationLookupResultRequestReader::startElement(
    const char* n, int nl, const char* name, int length, const Xml::XmlAttribute* attributes,
    int attributeCount) {
    // Counted before any check, even for elements that are ignored, because endElement lowers the
    // depth for each end tag.
    ++m_depth;
    if (m_state == PARSE_STATE_IDLE && m_depth == 1) {
        // Another root leaves the reader idle. Its children arrive at depth 2 or more, so none of
        // them can be taken for the start of a result.
        if (!isBrandingResourceLookupResult(n, nl, name, length)) return;
        m_result = BrandingResourceLocationLookupResult{};
        m_state = IN_RESULT;
        m_error = VnMessages::readAttributes(m_result, kBrandingResultRules, attributes,
                                             attributeCount, nullptr)
                      .error;
    } else if (m_state == IN_RESULT && m_depth == 2) {
        if (nameIs(name, length, "resource")) {
            m_result.found = true;
            // Reads the id into the same m_result that already holds the session. An error is only
            // added here, never cleared, so a bad session attribute is not forgotten.
            if (VnMessages::readAttributes(m_result, kBrandingResourceRules, attributes,
                                           attributeCount, nullptr)
                    .error) {
                m_error = true;
            }
            m_state = IN_RESOURCE;
        } else if (nameIs(name, length, "failure")) {
            // The state stays IN_RESULT for failure, so an element nested inside it reaches the
            // last branch and counts as an error.
            m_result.found = false;
        } else {
            m_error = true;
        }
    } else if (m_state == IN_RESULT) {
        // Reached by elements deeper than the direct children while no resource is open. Elements
        // inside resource match no branch and are skipped.
        m_error = true;
    }
}

void BrandingResourceLocationLookupResultRequestReader::characters(const char* text, int length) {
    // The depth check keeps out text of elements nested in resource, which arrives at depth 3 or
    // more. Pieces are appended in order to form the location.
    if (m_state == IN_RESOURCE && m_depth == 2) {
        VnMessages::appendText(m_result.location, text, length);
    }
}

void BrandingResourceLocationLookupResultRequestReader::endElement(const char*, int,
                                                                   const char* name, int length) {
    // The depth is lowered first, so the tests below see the depth of the parent: resource closes
    // at 1 and the root at 0. An element named resource nested in the real one closes at 2 and
    // does not end it.
    if (m_depth > 0) --m_depth;
    if (m_state == IN_RESOURCE && m_depth == 1 && nameIs(name, length, "resource")) {
        m_state = IN_RESULT;
    } else if (m_state == IN_RESULT && m_depth == 0) {
        m_state = PARSE_STATE_IDLE;
    }
}

bool BrandingResourceLocationLookupResultRequestReader::getResult(
    BrandingResourceLocationLookupResult* out) const {
    *out = m_result;
    return !m_error;
}

// ---- directoryResults ----

namespace {

// States of the directoryResults parser. The values are used in arithmetic: states 3 to 17 index
// kRecordChildren after subtracting 3, and 20 to 22 index kConferenceChildren after subtracting
// 20. Adding or moving a child means changing this enum, the tables and the case numbers in
// textField together.
enum DirectoryState {
    DS_IDLE = 0,
    DS_RESULTS = 1,
    DS_RECORD = 2,
    DS_FIRST_TEXT = 3,  // 3..17: text children of record
    DS_DIR_TYPE = 5,
    DS_LAST_TEXT = 17,
    DS_CONFERENCES = 18,
    DS_CONFERENCE = 19,
    DS_CONF_NAME = 20,
    DS_CONF_URI = 21,
    DS_CONF_NUMBER = 22,
};

// An element name with its length stored, because names from the parser come as pointer and length
// and are not compared as terminated strings.
struct TextChild {
    const char* name;
    int length;
};
// sizeof of a literal counts the terminating zero, hence the minus one: "name" has size 5 and
// length 4.
#define VN_CHILD(n) \
    { n, sizeof(n) - 1 }
// Indexed by state - DS_FIRST_TEXT.
const TextChild kRecordChildren[] = {
    VN_CHILD("name"),    VN_CHILD("key"),      VN_CHILD("dirType"),      VN_CHILD("dirId"),
    VN_CHILD("dirName"), VN_CHILD("jid"),      VN_CHILD("first"),        VN_CHILD("last"),
    VN_CHILD("display"), VN_CHILD("jobTitle"), VN_CHILD("organisation"), VN_CHILD("phone"),
    VN_CHILD("mobile"),  VN_CHILD("email"),    VN_CHILD("sip"),
};
// Indexed by state - DS_CONF_NAME.
const TextChild kConferenceChildren[] = {VN_CHILD("name"), VN_CHILD("uri"), VN_CHILD("number")};
#undef VN_CHILD

// Comparing the lengths first keeps memcmp within both strings and stops a prefix from matching.
bool childIs(const TextChild& child, const char* name, int length) {
    return child.length == length && memcmp(child.name, name, length) == 0;
}

}  // namespace

// Maps the current state to the buffer that collects its text and stores the capacity in *size. It
// returns nullptr for states without text, which makes characters drop whitespace between
// elements.
char* DirectoryServiceSetResultsRequestReader::textField(int state, size_t* size) {
    DirectoryServiceRecord& r = m_record;
    // Refers to the conference being filled, at index conferenceCount. With a full array that
    // index would be out of range, so slot 0 stands in just to keep the reference valid; the
    // conference states are entered only while a slot is free.
    DirectoryServiceConference& c =
        m_record.conferences[r.conferenceCount < DirectoryServiceRecord::kMaxConferences
                                 ? r.conferenceCount
                                 : 0];
    switch (state) {
// A macro because sizeof needs the array itself: once returned as a char pointer, the field no
// longer carries its size.
#define VN_FIELD(s, f)     \
    case s:                \
        *size = sizeof(f); \
        return f;
        VN_FIELD(3, r.name)
        VN_FIELD(4, r.key)
        VN_FIELD(6, r.dirId)
        VN_FIELD(7, r.dirName)
        VN_FIELD(8, r.jid)
        VN_FIELD(9, r.first)
        VN_FIELD(10, r.last)
        VN_FIELD(11, r.display)
        VN_FIELD(12, r.jobTitle)
        VN_FIELD(13, r.organisation)
        VN_FIELD(14, r.phone)
        VN_FIELD(15, r.mobile)
        VN_FIELD(16, r.email)
        VN_FIELD(17, r.sip)
        VN_FIELD(20, c.name)
        VN_FIELD(21, c.uri)
        VN_FIELD(22, c.number)
#undef VN_FIELD
        case DS_DIR_TYPE:
            *size = sizeof(m_dirTypeText);
            return m_dirTypeText;
        default:
            return nullptr;
    }
}

void DirectoryServiceSetResultsRequestReader::startElement(const char* n, int nl, const char* name,
                                                           int length,
                                                           const Xml::XmlAttribute* attributes,
                                                           int attributeCount) {
    // The state decides which children are recognised. Other elements leave it unchanged.
    switch (m_state) {
        case DS_IDLE: {
            if (!isDirectoryResults(n, nl, name, length)) return;
            m_header = DirectoryResultsHeader{};
            for (int i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute& a = attributes[i];
                if (nameIs(a.name, a.nameLength, "sessionId")) {
                    VnMessages::parseGuid(a.value, a.valueLength, &m_header.sessionId);
                } else if (nameIs(a.name, a.nameLength, "failure")) {
                    // "false" means no failure: only the value true sets a flag.
                    m_header.failure = VnMessages::valueIsTrueNocase(a);
                } else if (nameIs(a.name, a.nameLength, "moreRecords")) {
                    m_header.moreRecords = VnMessages::valueIsTrueNocase(a);
                } else if (nameIs(a.name, a.nameLength, "sessionComplete")) {
                    m_header.sessionComplete = VnMessages::valueIsTrueNocase(a);
                }
            }
            m_state = DS_RESULTS;
            // Called at the start tag, so the header is delivered before the first record and even
            // when there are no records.
            resultsHeader(m_header);
            return;
        }
        case DS_RESULTS:
            if (nameIs(name, length, "record")) {
                // Starts from an empty record, so a child missing here does not keep the value of
                // the record before.
                m_record = DirectoryServiceRecord{};
                m_state = DS_RECORD;
            }
            return;
        case DS_RECORD:
            if (nameIs(name, length, "conferences")) {
                m_state = DS_CONFERENCES;
                return;
            }
            for (int i = 0; i <= DS_LAST_TEXT - DS_FIRST_TEXT; ++i) {
                if (childIs(kRecordChildren[i], name, length)) {
                    // The table position gives the state: "jid" is at index 5, so the state
                    // becomes 8, and textField(8) returns r.jid.
                    m_state = DS_FIRST_TEXT + i;
                    // This buffer lies outside m_record, so resetting the record does not empty it
                    // and it has to be cleared here.
                    if (m_state == DS_DIR_TYPE) m_dirTypeText[0] = '\0';
                    return;
                }
            }
            return;
        case DS_CONFERENCES:
            // Conferences beyond kMaxConferences are skipped: the state stays DS_CONFERENCES,
            // where their children and end tags match nothing and the count does not move.
            if (nameIs(name, length, "conference") &&
                m_record.conferenceCount < DirectoryServiceRecord::kMaxConferences) {
                DirectoryServiceConference& c = m_record.conferences[m_record.conferenceCount];
                c = DirectoryServiceConference{};
                if (const Xml::XmlAttribute* g =
                        VnMessages::findAttribute(attributes, attributeCount, "guid")) {
                    VnMessages::parseGuid(g->value, g->valueLength, &c.guid);
                }
                m_state = DS_CONFERENCE;
            }
            return;
        case DS_CONFERENCE:
            // The bound is the number of entries in kConferenceChildren; "uri" at index 1 gives
            // state 21.
            for (int i = 0; i < 3; ++i) {
                if (childIs(kConferenceChildren[i], name, length)) {
                    m_state = DS_CONF_NAME + i;
                    return;
                }
            }
            return;
        default:
            return;
    }
}

void DirectoryServiceSetResultsRequestReader::characters(const char* text, int length) {
    size_t size = 0;
    // Text is appended, not assigned, since one element's text may come in several calls.
    if (char* field = textField(m_state, &size)) VnMessages::appendText(field, size, text, length);
}

void DirectoryServiceSetResultsRequestReader::endElement(const char* n, int nl, const char* name,
                                                         int length) {
    if (m_state >= DS_FIRST_TEXT && m_state <= DS_LAST_TEXT) {
        // The state is left only on the end tag of the child that opened it; an end tag with
        // another name is ignored.
        if (!childIs(kRecordChildren[m_state - DS_FIRST_TEXT], name, length)) return;
        if (m_state == DS_DIR_TYPE) {
            size_t l = strlen(m_dirTypeText);
            // The text is converted once it is complete. The match is exact and case-sensitive, so
            // "ldap" gives DIRECTORY_LDAP, while "LDAP" or an empty element gives DIRECTORY_OTHER.
            m_record.dirType =
                (l == 6 && memcmp(m_dirTypeText, "tavrin", 6) == 0) ? DIRECTORY_TAVRIN
                : (l == 4 && memcmp(m_dirTypeText, "ldap", 4) == 0) ? DIRECTORY_LDAP
                                                                    : DIRECTORY_OTHER;
        }
        m_state = DS_RECORD;
        return;
    }
    switch (m_state) {
        case DS_RESULTS:
            if (isDirectoryResults(n, nl, name, length)) m_state = DS_IDLE;
            return;
        case DS_RECORD:
            if (nameIs(name, length, "record")) {
                // Delivered at the end tag, when all children have been read. m_record is reused
                // for the next record.
                recordReceived(m_record);
                m_state = DS_RESULTS;
            }
            return;
        case DS_CONFERENCES:
            if (nameIs(name, length, "conferences")) m_state = DS_RECORD;
            return;
        case DS_CONFERENCE:
            if (nameIs(name, length, "conference")) {
                // Counted only when the conference closes, so textField keeps pointing at the same
                // slot while its children are read. The first conference fills slot 0 with the
                // count at 0, then the count becomes 1.
                ++m_record.conferenceCount;
                m_state = DS_CONFERENCES;
            }
            return;
        case DS_CONF_NAME:
        case DS_CONF_URI:
        case DS_CONF_NUMBER:
            if (childIs(kConferenceChildren[m_state - DS_CONF_NAME], name, length)) {
                m_state = DS_CONFERENCE;
            }
            return;
        default:
            return;
    }
}

// ---- Session-GUID answers ----

void SessionGuidResponseReader::startElement(const char* n, int nl, const char* name, int length,
                                             const Xml::XmlAttribute* attributes,
                                             int attributeCount) {
    // Lets only the outermost element through; the increment still happens for nested ones.
    if (m_depth++ > 0) return;
    size_t elementLength = strlen(m_form.element);
    // The length is tested before memcmp, so a shorter name is never read beyond its end.
    bool isRoot = length == static_cast<int>(elementLength) &&
                  memcmp(name, m_form.element, elementLength) == 0 &&
                  VnMessages::namespaceIs(n, nl, managementClientNs());
    if (!isRoot) {
        // The message lines in m_form are optional: a null one means that the problem passes
        // without a report.
        if (m_form.unexpectedLine) VnMessages::report(m_form.unexpectedLine);
        return;
    }
    // A null guid is the sign that no valid session was found, so it also covers a root without
    // the attribute.
    vn_guid_set_null(&m_session);
    size_t attributeLength = strlen(m_form.attribute);
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (a.nameLength != static_cast<int>(attributeLength) ||
            memcmp(a.name, m_form.attribute, attributeLength) != 0) {
            if (m_form.unknownLine) VnMessages::reportAttribute(m_form.unknownLine, a);
            continue;
        }
        if (!VnMessages::parseGuid(a.value, a.valueLength, &m_session)) {
            // Drops anything a failed parse may have left in m_session.
            vn_guid_set_null(&m_session);
            // With an invalidLine the bad guid is reported and the scan ends; without one the
            // remaining attributes are still looked at.
            if (m_form.invalidLine) {
                VnMessages::reportName(m_form.invalidLine, a.value, a.valueLength);
                return;
            }
        }
    }
}

// Waits for the same "searching" element as the lookup response reader below; the two differ only
// in the line reported for an unexpected element.
DirectoryServiceSearchResponseReader::DirectoryServiceSearchResponseReader()
    : SessionGuidResponseReader(
          {"searching", "sessionId", "Unknown attribute %*.*s in search response\n",
           "Invalid guid %*.*s in search response\n",
           "unexpected element when parsing DirectoryServiceSearchResponse\n"}) {}

DirectoryServiceLookupResponseReader::DirectoryServiceLookupResponseReader()
    : SessionGuidResponseReader(
          {"searching", "sessionId", "Unknown attribute %*.*s in search response\n",
           "Invalid guid %*.*s in search response\n",
           "unexpected element when parsing DirectoryServiceLookupResponse\n"}) {}

// With all three lines null this reader reports nothing, so a wrong root or a bad guid goes by
// silently.
ConferenceUriLookupResponseReader::ConferenceUriLookupResponseReader()
    : SessionGuidResponseReader({"lookingUp", "sessionId", nullptr, nullptr, nullptr}) {}

// The attribute is "session" here, not "sessionId", in line with
// writeBrandingResourceLookupResponse.
BrandingResourceLocationLookupResponseReader::BrandingResourceLocationLookupResponseReader()
    : SessionGuidResponseReader(
          {"brandingResourceLookupResponse", "session", nullptr, nullptr, nullptr}) {}

}  // namespace VnManagementClientMessages

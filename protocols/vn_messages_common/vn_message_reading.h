// Shared pieces of every reader of the service's messages.
//
// THE PATTERN. Each element of the protocol has, in its family's header:
//   - a plain record (fixed-size fields, no heap: texts are char arrays cut
//     at size - 1, GUIDs are vn_guid with null meaning absent);
//   - a writer function `write<Element>(TextWriter&, const Record&)` that
//     writes exactly the element (no declaration, no white space), every
//     value XML-escaped (writeEscaped), the root with its xmlns;
//   - a reader class, an Xml::XmlParserClient, that is made once, reused for
//     every payload (each matching root clears its record), and offers a
//     result operation (`getRequest`, `getResult`, ...) that copies the
//     record out and returns true when no error was met;
//   - where the client receives the element as an IQ result, a response
//     handler (ResponseHandler ending) deriving from Xmpp::IqResponseHandler
//     that forwards the payload to the reader (see vn_response_handler.h);
//   - an element matcher `is<Element>(ns, nsLength, name, nameLength)`.
// Readers describe their attributes with a constant AttributeRule table
// (below) and call readAttributes, so an element's reader is mostly its
// table plus the few lines its state machine needs. A table names each
// attribute once; listed in the order the writer puts them, it reads
// fastest, as the search for an attribute starts after the previous match.
//
// Adding an element (see hello_messages.h/.cpp for the model):
//   1. the record in the family header, fields in the element's order, with
//      the sizes the protocol gives (texts as char[N]);
//   2. the matcher: elementIs(ns, nsLength, name, nameLength, <namespace>(),
//      "elementName");
//   3. the writer: writeRootStart(writer, "elementName", <namespace>()), then
//      the fixed pieces with writer.printf ("%G" for &guid, "%u", "%I" for
//      &address) and every text through writeEscaped /
//      writeOptionalTextAttribute / writeOptionalTextChild;
//   4. the reader: a ReaderBase subclass; on its root it clears the record
//      and calls readAttributes with a constant AttributeRule table (the
//      failure lines and which failures set the error flag go into the
//      table); children with a small parse state; text with appendText;
//   5. for an answer the client reads: a response handler deriving from
//      PayloadResponseHandler<Reader> (vn_response_handler.h) with getResult,
//      or OutcomeResponseHandler when nothing is read;
//   6. tests: a table per element with the exact written text, the text read
//      back into the record, and the bad-input rows, using
//      vn_message_test_helpers.h (readInto fails a test whose reader
//      allocates).
//
// Conventions kept by readAttributes:
//   - attributes match by local name, exactly; their namespace is ignored;
//   - a repeated attribute keeps its later value (firstOnly rules keep the
//     first), but a failure stays reported: a later good value never clears
//     the error of an earlier bad one;
//   - numbers are unsigned decimal digits only (no sign, no space), within
//     the field's width; on failure the field keeps its cleared value;
//   - problems are printed as one line on standard output and never stop the
//     parse; nothing here allocates.
//
// All functions are reentrant; a reader object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/vn_random/vn_guid.h"
#include "common/xml/xml_parser.h"
#include "platform/ip_address/ip_address.h"
#include "protocols/vn_messages_common/vn_namespaces.h"

namespace VnMessages {

// True when (name, length) is exactly the literal: length first, then bytes.
template <size_t N>
inline bool nameIs(const char* name, int length, const char (&literal)[N]) {
    return length == static_cast<int>(N - 1) && memcmp(name, literal, N - 1) == 0;
}

// The same test for a text known only at run time (a table's element name).
inline bool textIs(const char* name, int length, const char* text) {
    size_t l = strlen(text);
    return length == static_cast<int>(l) && memcmp(name, text, l) == 0;
}

// True for the element `literal` in namespace `uri` (both compared exactly).
template <size_t N>
inline bool elementIs(const char* ns, int nsLength, const char* name, int nameLength,
                      const NamespaceUri& uri, const char (&literal)[N]) {
    return nameIs(name, nameLength, literal) && namespaceIs(ns, nsLength, uri);
}

// Attribute value tests.
template <size_t N>
inline bool valueIs(const Xml::XmlAttribute& attribute, const char (&literal)[N]) {
    return nameIs(attribute.value, attribute.valueLength, literal);
}
bool valueIsNocase(const Xml::XmlAttribute& attribute, const char* literal);
inline bool valueIsTrue(const Xml::XmlAttribute& attribute) {
    return valueIs(attribute, "true");
}
inline bool valueIsTrueNocase(const Xml::XmlAttribute& attribute) {
    return valueIsNocase(attribute, "true");
}

// Value parsers: true on success; on failure *out is left unchanged.
bool parseU32(const char* data, int length, uint32_t* out);
bool parseU16(const char* data, int length, uint16_t* out);
bool parseU8(const char* data, int length, uint8_t* out);
bool parseGuid(const char* data, int length, vn_guid* out);
bool parseIp(const char* data, int length, IpAddress* out);

// Copy into a fixed text field, cut at size - 1, always terminated.
void copyText(char* field, size_t size, const char* data, int length);
// Append to a fixed text field (text split over several character calls).
// Returns false when something was cut.
bool appendText(char* field, size_t size, const char* data, int length);
template <size_t N>
inline void copyText(char (&field)[N], const char* data, int length) {
    copyText(field, N, data, length);
}
template <size_t N>
inline bool appendText(char (&field)[N], const char* data, int length) {
    return appendText(field, N, data, length);
}

// Problem lines (standard output, one line each). The format of
// reportAttribute takes the attribute's name as "%*.*s".
void report(const char* line);
void reportAttribute(const char* format, const Xml::XmlAttribute& attribute);

// An element whose one attribute is the GUID `name`: every occurrence must
// parse, any other attribute prints unknownLine (a reportAttribute format).
// True when it was present and all parsed; otherwise *out is null.
bool readOnlyGuidAttribute(const Xml::XmlAttribute* attributes, int attributeCount,
                           const char* name, vn_guid* out, const char* unknownLine);
void reportName(const char* format, const char* name, int length);

// ---- Table-driven attribute reading ----

enum class AttributeKind : uint8_t {
    Text,        // char array, cut at size - 1
    U32,         // uint32_t, decimal
    U16,         // uint16_t, decimal
    U8,          // uint8_t, decimal
    Guid,        // vn_guid
    Ip,          // IpAddress
    FlagExact,   // bool: value exactly "true"
    FlagNocase,  // bool: value "true" in any case
    Ignore,      // known attribute, not stored (no unknown line)
};

struct AttributeRule {
    const char* name;
    uint16_t nameLength;
    AttributeKind kind;
    uint16_t offset;                    // of the field in the record
    uint16_t size;                      // of the field
    const char* failureLine = nullptr;  // printed with the name when parsing fails
    bool failureIsError = false;        // a failure sets the reader's error flag
    bool firstOnly = false;             // a repeated attribute is ignored
    int16_t parsedFlagOffset = -1;      // bool field set when the value parsed

    constexpr AttributeRule failing(const char* line, bool isError) const {
        AttributeRule r = *this;
        r.failureLine = line;
        r.failureIsError = isError;
        return r;
    }
    constexpr AttributeRule error() const {
        AttributeRule r = *this;
        r.failureIsError = true;
        return r;
    }
    constexpr AttributeRule first() const {
        AttributeRule r = *this;
        r.firstOnly = true;
        return r;
    }
    constexpr AttributeRule flagsParsed(uint16_t flagOffset) const {
        AttributeRule r = *this;
        r.parsedFlagOffset = static_cast<int16_t>(flagOffset);
        return r;
    }
};

// One rule: VN_ATTRIBUTE(Text, Record, field, "name").failing("...", true)
#define VN_ATTRIBUTE(kind, Record, field, attributeName)                                       \
    ::VnMessages::AttributeRule {                                                              \
        attributeName, static_cast<uint16_t>(sizeof(attributeName) - 1),                       \
            ::VnMessages::AttributeKind::kind, static_cast<uint16_t>(offsetof(Record, field)), \
            static_cast<uint16_t>(sizeof(Record::field))                                       \
    }
#define VN_IGNORED_ATTRIBUTE(attributeName)                              \
    ::VnMessages::AttributeRule {                                        \
        attributeName, static_cast<uint16_t>(sizeof(attributeName) - 1), \
            ::VnMessages::AttributeKind::Ignore, 0, 0                    \
    }

// What one readAttributes call met; bit i stands for rule i (at most 32 rules).
struct AttributeResult {
    uint32_t seen = 0;    // the attribute occurred
    uint32_t parsed = 0;  // a value parsed well (texts: present)
    uint32_t failed = 0;  // a value failed to parse (stays set if repeated)
    bool error = false;   // a failure of a rule marked failureIsError

    bool has(int rule) const { return (parsed >> rule) & 1u; }
    // Parsed and never failed: a well-formed value, with no bad one beside it.
    bool good(int rule) const { return has(rule) && !((failed >> rule) & 1u); }
};

// Reads attributes into `record` by the rules; an attribute no rule names is
// reported with unknownLine (taking the name as "%*.*s"), or passed over when
// unknownLine is null.
AttributeResult readAttributes(void* record, const AttributeRule* rules, int ruleCount,
                               const Xml::XmlAttribute* attributes, int attributeCount,
                               const char* unknownLine);

template <typename Record, size_t N>
inline AttributeResult readAttributes(Record& record, const AttributeRule (&rules)[N],
                                      const Xml::XmlAttribute* attributes, int attributeCount,
                                      const char* unknownLine) {
    static_assert(N <= 32, "at most 32 rules per table");
    return readAttributes(&record, rules, static_cast<int>(N), attributes, attributeCount,
                          unknownLine);
}

// Finds an attribute by local name; null when absent (the last occurrence).
template <size_t N>
inline const Xml::XmlAttribute* findAttribute(const Xml::XmlAttribute* attributes, int count,
                                              const char (&name)[N]) {
    const Xml::XmlAttribute* found = nullptr;
    for (int i = 0; i < count; ++i) {
        if (nameIs(attributes[i].name, attributes[i].nameLength, name)) found = &attributes[i];
    }
    return found;
}

}  // namespace VnMessages

namespace VnMessages {

// Base of most readers: an error flag and empty document hooks. Readers that
// keep a parse state override endDocument and parseAborted to return to idle.
class ReaderBase : public Xml::XmlParserClient {
public:
    void endDocument() override {}
    void parseAborted() override {}
    bool failed() const { return m_error; }

protected:
    bool m_error = false;
};

// A request reader that fills one record; getRequest copies it and is true
// when no error was met. Subclasses read the root into m_record.
template <typename Record>
class RecordRequestReader : public ReaderBase {
public:
    bool getRequest(Record* out) const {
        *out = m_record;
        return !m_error;
    }

protected:
    Record m_record{};
};

}  // namespace VnMessages

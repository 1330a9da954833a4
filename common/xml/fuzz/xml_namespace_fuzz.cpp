// The reader's own namespace rules against expat's: any document, fed in
// chunks of a size chosen by the input's first byte, must give the reader's
// client the events expat with namespace processing gives for the same
// chunks, and fail exactly when expat fails. Documents with a document type
// declaration are only read (a DTD may declare names that the two read
// differently; the stream refuses DTDs). The reader reading the root's
// plain children itself (setReadsChildTags) is compared with the reader
// without, for every document: events, fault, code and place.
#include <expat.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/xml/xml_parser.h"

namespace {

std::string expanded(const char* ns, int nsLength, const char* name, int nameLength) {
    std::string s = ns ? "{" + std::string(ns, static_cast<size_t>(nsLength)) + "}" : "{-}";
    return s + std::string(name, static_cast<size_t>(nameLength));
}

std::string expanded(const char* name) {
    const char* space = std::strchr(name, ' ');
    if (!space) return "{-}" + std::string(name);
    return "{" + std::string(name, static_cast<size_t>(space - name)) + "}" +
           std::string(space + 1);
}

void addText(std::vector<std::string>* events, const char* text, int length) {
    if (!events->empty() && events->back().rfind("text ", 0) == 0)
        events->back().append(text, static_cast<size_t>(length));
    else
        events->push_back("text " + std::string(text, static_cast<size_t>(length)));
}

class EventLog : public Xml::XmlParserClient {
public:
    std::vector<std::string> events;
    void startElement(const char* ns, int nsLength, const char* name, int nameLength,
                      const Xml::XmlAttribute* attributes, int count) override {
        std::string e = "start " + expanded(ns, nsLength, name, nameLength);
        for (int i = 0; i < count; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            e += " " + expanded(a.ns, a.nsLength, a.name, a.nameLength) + "=" +
                 std::string(a.value, static_cast<size_t>(a.valueLength));
        }
        events.push_back(e);
    }
    void characters(const char* text, int length) override { addText(&events, text, length); }
    void endElement(const char* ns, int nsLength, const char* name, int nameLength) override {
        events.push_back("end " + expanded(ns, nsLength, name, nameLength));
    }
    void endDocument() override {}
    void parseAborted() override {}
};

struct Oracle {
    std::vector<std::string> events;
    static void onStart(void* user, const char* name, const char** attributes) {
        auto* self = static_cast<Oracle*>(user);
        std::string e = "start " + expanded(name);
        for (int i = 0; attributes[i] && i < 2 * Xml::kMaxXmlAttributes; i += 2)
            e += " " + expanded(attributes[i]) + "=" + attributes[i + 1];
        self->events.push_back(e);
    }
    static void onEnd(void* user, const char* name) {
        static_cast<Oracle*>(user)->events.push_back("end " + expanded(name));
    }
    static void onText(void* user, const char* text, int length) {
        addText(&static_cast<Oracle*>(user)->events, text, length);
    }
};

bool hasDoctype(const uint8_t* data, size_t size) {
    static const char kDoctype[] = "<!DOCTYPE";
    for (size_t i = 0; i + sizeof kDoctype - 1 <= size; ++i)
        if (std::memcmp(data + i, kDoctype, sizeof kDoctype - 1) == 0) return true;
    return false;
}

// The reader's outcome: its events, and where and why it failed.
struct Reading {
    std::vector<std::string> events;
    bool ok = true;
    int code = 0;
    size_t index = 0;  // of the fault in the document
    Xml::XmlLimitFailure limit = Xml::XmlLimitFailure::None;
};

Reading readWithReader(const char* text, size_t size, size_t chunk, bool childTags,
                       const Xml::XmlLimits& limits) {
    EventLog log;
    Xml::XmlParser parser;
    parser.setClient(&log);
    parser.setLimits(limits);
    parser.setReadsChildTags(childTags);
    Reading r;
    for (size_t at = 0; at < size && r.ok; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        int offset = 0;
        r.ok = parser.parse(text + at, static_cast<int>(n), false, &r.code, &offset);
        if (!r.ok) r.index = at + static_cast<size_t>(offset);
    }
    if (r.ok) r.ok = parser.parse(nullptr, 0, true, &r.code);
    r.limit = parser.limitFailure();
    r.events = log.events;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t chunk = data[0] < 128 ? static_cast<size_t>(data[0] % 16) + 1 : size;
    // The reader reading the root's plain children itself gives what it
    // gives without: the same events, fault, code and place.
    Xml::XmlLimits limits;
    if (data[0] & 16) limits.maxDepth = 3;
    if (data[0] & 32) limits.maxOpenTokenBytes = 40;
    ++data;
    --size;
    const char* text = reinterpret_cast<const char*>(data);
    const Reading plain = readWithReader(text, size, chunk, false, limits);
    const Reading children = readWithReader(text, size, chunk, true, limits);
    if (children.ok != plain.ok || children.events != plain.events) __builtin_trap();
    if (!plain.ok && (children.code != plain.code || children.index != plain.index ||
                      children.limit != plain.limit))
        __builtin_trap();
    if (limits.maxDepth || limits.maxOpenTokenBytes) return 0;

    const bool ok = plain.ok;
    const int code = plain.code;
    const std::vector<std::string>& events = plain.events;
    if (hasDoctype(data, size)) return 0;

    Oracle oracle;
    XML_Parser expat = XML_ParserCreateNS(nullptr, ' ');
    XML_SetUserData(expat, &oracle);
    XML_SetElementHandler(expat, &Oracle::onStart, &Oracle::onEnd);
    XML_SetCharacterDataHandler(expat, &Oracle::onText);
    bool expatOk = true;
    for (size_t at = 0; at < size && expatOk; at += chunk) {
        const size_t n = size - at < chunk ? size - at : chunk;
        expatOk = XML_Parse(expat, text + at, static_cast<int>(n), 0) == XML_STATUS_OK;
    }
    if (expatOk) expatOk = XML_Parse(expat, nullptr, 0, 1) == XML_STATUS_OK;
    const int expatCode = expatOk ? 0 : static_cast<int>(XML_GetErrorCode(expat));
    XML_ParserFree(expat);

    if (ok != expatOk) __builtin_trap();
    // Up to a failure as well: the events before it are the same.
    if (events != oracle.events) __builtin_trap();
    // The codes of a failure are compared by the unit tests, one fault per
    // document: where a document has two (an undeclared prefix in a
    // malformed end tag), the two may name different ones.
    (void)code;
    (void)expatCode;
    return 0;
}

#include "common/xml/xml_parser.h"

#include <expat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace Xml {

XmlParserClient::~XmlParserClient() = default;

void XmlParserClient::characters(const char*, int) {}

void XmlParserClient::endElement(const char*, int, const char*, int) {}

namespace {

// expat reports "uri local" with the separator below; a name without a space
// has no namespace.
constexpr char kNamespaceSeparator = ' ';

#if defined(__SSE2__)
// The texts expat passes end with a NUL and are mostly shorter than 16
// bytes: they are searched 16 bytes at a time, inline, where a C library
// call costs more than the search. The loads are of whole aligned blocks,
// which never cross a page, so the bytes around the text that they also
// see are readable; the sanitizers would report those as outside the
// text, so these loads are not checked.
#define VN_XML_WHOLE_BLOCKS __attribute__((no_sanitize("address", "thread")))

// Bit i set where byte i of the aligned block at p is a NUL or c.
VN_XML_WHOLE_BLOCKS inline uint32_t stopBits(const char* p, __m128i c) {
    __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stop =
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_setzero_si128()), _mm_cmpeq_epi8(block, c));
    return static_cast<uint32_t>(_mm_movemask_epi8(stop));
}

// Index of the first NUL or c in text.
VN_XML_WHOLE_BLOCKS inline size_t findStop(const char* text, char c) {
    __m128i wanted = _mm_set1_epi8(c);
    size_t offset = reinterpret_cast<uintptr_t>(text) & 15;
    const char* block = text - offset;
    uint32_t bits = stopBits(block, wanted) >> offset;
    if (bits) return static_cast<size_t>(__builtin_ctz(bits));
    for (;;) {
        block += 16;
        bits = stopBits(block, wanted);
        if (bits)
            return static_cast<size_t>(block - text) + static_cast<size_t>(__builtin_ctz(bits));
    }
}
#else
inline size_t findStop(const char* text, char c) {
    const char* p = text;
    while (*p && *p != c) ++p;
    return static_cast<size_t>(p - text);
}
#endif

inline size_t terminatedLength(const char* text) {
    return findStop(text, 0);
}

// Namespace and local name of an element or attribute name.
inline void splitName(const char* qualified, const char** ns, int* nsLength, const char** local,
                      int* localLength) {
    size_t stop = findStop(qualified, kNamespaceSeparator);
    if (qualified[stop]) {
        *ns = qualified;
        *nsLength = static_cast<int>(stop);
        *local = qualified + stop + 1;
        *localLength = static_cast<int>(terminatedLength(qualified + stop + 1));
    } else {
        *ns = nullptr;
        *nsLength = 0;
        *local = qualified;
        *localLength = static_cast<int>(stop);
    }
}

}  // namespace

const XmlAttribute* findAttribute(const XmlAttribute* attributes, int count, const char* name) {
    int n = static_cast<int>(std::strlen(name));
    for (int i = 0; i < count; ++i)
        if (!attributes[i].ns && attributes[i].nameLength == n &&
            std::memcmp(attributes[i].name, name, static_cast<size_t>(n)) == 0)
            return &attributes[i];
    return nullptr;
}

XmlParser::XmlParser() {
    create();
}

XmlParser::~XmlParser() {
    if (m_parser) XML_ParserFree(m_parser);
}

bool XmlParser::create() {
    // No fixed encoding: the declaration or UTF-8 decides. Default (C heap)
    // memory functions.
    m_parser = XML_ParserCreateNS(nullptr, kNamespaceSeparator);
    if (!m_parser) {
        std::fprintf(stderr, "XmlParser: cannot create expat parser\n");
        return false;
    }
    installHandlers();
    return true;
}

void XmlParser::installHandlers() {
    XML_SetUserData(m_parser, this);
    XML_SetElementHandler(m_parser, &XmlParser::onStartElement, &XmlParser::onEndElement);
    XML_SetCharacterDataHandler(m_parser, &XmlParser::onCharacters);
    XML_SetStartDoctypeDeclHandler(m_parser, &XmlParser::onStartDoctype);
    XML_SetEntityDeclHandler(m_parser, &XmlParser::onEntityDeclaration);
    // CDATA text arrives through the character-data handler; its bounds are
    // not reported, so no CDATA-section handlers are installed.
    m_bytesFed = 0;
    m_limitFailure = XmlLimitFailure::None;
    m_depth = 0;
    m_totalFed = 0;
    m_openTokenStart = 0;
}

void XmlParser::setLimits(const XmlLimits& limits) {
    if (!m_limits.maxOpenTokenBytes && limits.maxOpenTokenBytes) m_openTokenStart = m_totalFed;
    m_limits = limits;
}

void XmlParser::setClient(XmlParserClient* client) {
    m_client = client;
}

bool XmlParser::parse(const char* data, int length, bool isFinal, int* errorCode,
                      int* errorOffset) {
    if (length < 0) length = 0;
    bool ok = false;
    m_inParse = true;
    if (m_parser) {
        m_totalFed += static_cast<uint64_t>(length);
        ok = XML_Parse(m_parser, data, length, isFinal ? 1 : 0) != XML_STATUS_ERROR;
        if (ok && m_limits.maxOpenTokenBytes && openTokenBytes() > m_limits.maxOpenTokenBytes) {
            // Stopping needs a callback; the parser is freed instead, so that
            // the held-back token goes with it and later chunks fail.
            XML_ParserFree(m_parser);
            m_parser = nullptr;
            m_limitFailure = XmlLimitFailure::OpenTokenTooLarge;
            ok = false;
            if (errorCode) *errorCode = XML_ERROR_ABORTED;
            if (errorOffset) *errorOffset = length;
        } else if (!ok) {
            if (errorCode) *errorCode = static_cast<int>(XML_GetErrorCode(m_parser));
            if (errorOffset) {
                XML_Index index = XML_GetCurrentByteIndex(m_parser);
                *errorOffset =
                    index < 0 ? 0 : static_cast<int>(index - static_cast<XML_Index>(m_bytesFed));
            }
        }
    } else if (m_limitFailure != XmlLimitFailure::None) {
        if (errorCode) *errorCode = XML_ERROR_ABORTED;
        if (errorOffset) *errorOffset = 0;
    } else {
        if (errorCode) *errorCode = XML_ERROR_NO_MEMORY;
        if (errorOffset) *errorOffset = 0;
    }
    m_inParse = false;
    if (isFinal && m_client) m_client->endDocument();
    m_bytesFed += static_cast<uint32_t>(length);
    if (m_resetPending) {
        m_resetPending = false;
        reset();
    }
    return ok;
}

void XmlParser::reset() {
    if (m_inParse) {
        m_resetPending = true;
        return;
    }
    // The same expat parser serves every document of a stream: resetting
    // keeps its buffers (it clears the handlers, which are set again).
    if (m_parser && XML_ParserReset(m_parser, nullptr) == XML_TRUE) {
        installHandlers();
        return;
    }
    if (m_parser) {
        XML_ParserFree(m_parser);
        m_parser = nullptr;
    }
    create();
}

// Once a chunk is parsed, expat's current position is where the token it
// holds back begins (or the end of the input, when it holds none): asked
// once per chunk, not at every event.
uint64_t XmlParser::openTokenBytes() {
    XML_Index index = XML_GetCurrentByteIndex(m_parser);
    if (index >= 0 && static_cast<uint64_t>(index) > m_openTokenStart)
        m_openTokenStart = static_cast<uint64_t>(index);
    return m_totalFed - m_openTokenStart;
}

void XmlParser::stopFor(XmlLimitFailure failure) {
    if (m_limitFailure == XmlLimitFailure::None) m_limitFailure = failure;
    XML_StopParser(m_parser, XML_FALSE);
}

void XmlParser::onStartDoctype(void* user, const char*, const char*, const char*, int) {
    XmlParser* self = static_cast<XmlParser*>(user);
    if (self->m_limits.refuseDoctype) self->stopFor(XmlLimitFailure::DoctypeRefused);
}

void XmlParser::onEntityDeclaration(void* user, const char*, int, const char*, int, const char*,
                                    const char*, const char*, const char*) {
    XmlParser* self = static_cast<XmlParser*>(user);
    if (self->m_limits.refuseDoctype) self->stopFor(XmlLimitFailure::DoctypeRefused);
}

void XmlParser::onStartElement(void* user, const char* name, const char** attributes) {
    XmlParser* self = static_cast<XmlParser*>(user);
    if (self->m_limitFailure != XmlLimitFailure::None) return;
    if (self->m_limits.maxDepth && self->m_depth >= self->m_limits.maxDepth) {
        self->stopFor(XmlLimitFailure::TooDeep);
        return;
    }
    ++self->m_depth;
    if (!self->m_client) {
        // No split to remember: the end of this element splits its name.
        if (self->m_depth <= kRememberedSplits)
            self->m_openNames[self->m_depth - 1].qualified = nullptr;
        return;
    }
    // The parser's own array: a start's attributes are only valid during its
    // callback, and no callback parses with the same parser.
    XmlAttribute* array = self->m_attributes;
    int count = 0;
    for (int i = 0; attributes[i] && attributes[i + 1] && count < kMaxXmlAttributes; i += 2) {
        XmlAttribute& a = array[count++];
        splitName(attributes[i], &a.ns, &a.nsLength, &a.name, &a.nameLength);
        a.value = attributes[i + 1];
        a.valueLength = static_cast<int>(terminatedLength(a.value));
    }
    const char* ns;
    const char* local;
    int nsLength, localLength;
    splitName(name, &ns, &nsLength, &local, &localLength);
    if (self->m_depth <= kRememberedSplits) {
        OpenName& open = self->m_openNames[self->m_depth - 1];
        open.qualified = name;
        open.namespaced = ns != nullptr;
        open.nsLength = nsLength;
        open.localLength = localLength;
    }
    self->m_client->startElement(ns, nsLength, local, localLength, array, count);
}

void XmlParser::onEndElement(void* user, const char* name) {
    XmlParser* self = static_cast<XmlParser*>(user);
    if (self->m_limitFailure != XmlLimitFailure::None) return;
    uint32_t depth = self->m_depth;
    if (self->m_depth) --self->m_depth;
    if (!self->m_client) return;
    const char* ns;
    const char* local;
    int nsLength, localLength;
    // expat passes the end of an element the same name text, rebuilt at the
    // same place, as its start: the split made there still holds. A name
    // that has moved (or an element too deep to be remembered) is split
    // again.
    const OpenName* open =
        depth >= 1 && depth <= kRememberedSplits ? &self->m_openNames[depth - 1] : nullptr;
    if (open && open->qualified == name) {
        ns = open->namespaced ? name : nullptr;
        nsLength = open->nsLength;
        local = ns ? name + nsLength + 1 : name;
        localLength = open->localLength;
    } else {
        splitName(name, &ns, &nsLength, &local, &localLength);
    }
    self->m_client->endElement(ns, nsLength, local, localLength);
}

void XmlParser::onCharacters(void* user, const char* text, int length) {
    XmlParser* self = static_cast<XmlParser*>(user);
    if (self->m_limitFailure != XmlLimitFailure::None) return;
    if (self->m_client) self->m_client->characters(text, length);
}

}  // namespace Xml

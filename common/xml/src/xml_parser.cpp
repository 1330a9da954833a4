#include "common/xml/xml_parser.h"

#include <expat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace Xml {

XmlParserClient::~XmlParserClient() = default;

void XmlParserClient::characters(const char*, int) {}

void XmlParserClient::endElement(const char*, int, const char*, int) {}

namespace {

constexpr char kXmlNamespaceUri[] = "http://www.w3.org/XML/1998/namespace";
constexpr char kXmlnsNamespaceUri[] = "http://www.w3.org/2000/xmlns/";

// Inlined into the start and end of every element.
#define VN_XML_INLINE inline __attribute__((always_inline))

// The unchecked block loads below must stay in their own functions when
// the sanitizers are on (forced inline, they would be checked as the
// caller's).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VN_XML_SEARCH_INLINE inline
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VN_XML_SEARCH_INLINE inline
#endif
#endif
#ifndef VN_XML_SEARCH_INLINE
#define VN_XML_SEARCH_INLINE VN_XML_INLINE
#endif

#if defined(__SSE2__)
// The texts expat passes end with a NUL and are mostly shorter than 16
// bytes: they are searched 16 bytes at a time, inline, where a C library
// call costs more than the search. The loads are of whole aligned blocks,
// which never cross a page, so the bytes around the text that they also
// see are readable; the sanitizers would report those as outside the
// text, so these loads are not checked.
#define VN_XML_WHOLE_BLOCKS __attribute__((no_sanitize("address", "thread")))

// Bit i set where byte i of the aligned block at p is a NUL or c.
VN_XML_WHOLE_BLOCKS VN_XML_SEARCH_INLINE uint32_t stopBits(const char* p, __m128i c) {
    __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(p));
    __m128i stop =
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_setzero_si128()), _mm_cmpeq_epi8(block, c));
    return static_cast<uint32_t>(_mm_movemask_epi8(stop));
}

// Index of the first NUL or c in text.
VN_XML_WHOLE_BLOCKS VN_XML_SEARCH_INLINE size_t findStop(const char* text, char c) {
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

// True when a local name that follows a colon may start with its first
// character: expat reading names with namespaces takes a letter or '_' of
// ASCII, and decides other characters by its tables, which are asked here
// through a parse of the name alone (names other than ASCII after a colon
// are rare).
bool otherLocalNameStartOk(const char* local) {
    XML_Parser oracle = XML_ParserCreateNS("UTF-8", ' ');
    if (!oracle) return false;
    const std::string doc = std::string("<p:") + local + " xmlns:p='u'/>";
    bool ok = XML_Parse(oracle, doc.data(), static_cast<int>(doc.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(oracle);
    return ok;
}

inline bool localNameStartOk(const char* local) {
    unsigned char c = static_cast<unsigned char>(local[0]);
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    return otherLocalNameStartOk(local);
}

// The rest of splitQualified for a name holding a colon: the local name's
// length, or 0 when the name breaks the rule. (Returned, not written
// through a pointer, so that the callers' lengths stay in registers.)
__attribute__((noinline)) size_t splitPrefixed(const char* name, size_t colon) {
    const char* local = name + colon + 1;
    size_t end = findStop(local, ':');
    if (colon == 0 || end == 0 || local[end] || !localNameStartOk(local)) return 0;
    return end;
}

// Splits a name at its colon as the namespace rules read it: at most one
// colon, with a name on either side. Gives the prefix's length (0 when
// there is none) and the local name's; false when the name breaks the rule.
VN_XML_INLINE bool splitQualified(const char* name, int* prefixLength, int* localLength) {
    size_t colon = findStop(name, ':');
    if (__builtin_expect(name[colon] != 0, 0)) {
        size_t local = splitPrefixed(name, colon);
        *prefixLength = static_cast<int>(colon);
        *localLength = static_cast<int>(local);
        return local != 0;
    }
    *prefixLength = 0;
    *localLength = static_cast<int>(colon);
    return true;
}

// Copies a few bytes without a call: two overlapping moves of the widest
// size that fits.
VN_XML_INLINE void copyText(char* to, const char* from, size_t n) {
    if (n >= 8 && n <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + n - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + n - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + n - 4, &tail, 4);
    } else if (n < 4) {
        for (size_t i = 0; i < n; ++i) to[i] = from[i];
    } else {
        std::memcpy(to, from, n);
    }
}

inline bool textIs(const char* text, size_t length, const char* literal, size_t literalLength) {
    return length == literalLength && std::memcmp(text, literal, length) == 0;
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

XmlParser::XmlParser() : m_attributes(kMaxXmlAttributes) {
    create();
}

XmlParser::~XmlParser() {
    if (m_parser) XML_ParserFree(m_parser);
}

bool XmlParser::create() {
    // No fixed encoding: the declaration or UTF-8 decides. Default (C heap)
    // memory functions. Plain names: the namespaces are resolved here.
    m_parser = XML_ParserCreate(nullptr);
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
    // A target is a name under the namespace rules too.
    XML_SetProcessingInstructionHandler(m_parser, &XmlParser::onProcessingInstruction);
    // CDATA text arrives through the character-data handler; its bounds are
    // not reported to the client, only noted for the children's tags.
    XML_SetCdataSectionHandler(m_parser, &XmlParser::onCdataStart, &XmlParser::onCdataEnd);
    m_bytesFed = 0;
    m_limitFailure = XmlLimitFailure::None;
    m_stopped = false;
    m_namespaceError = 0;
    m_namespaceErrorIndex = 0;
    m_depth = 0;
    m_expatHolds = false;
    m_inCdata = false;
    m_hasDoctype = false;
    m_expatFed = 0;
    m_skipped = 0;
    m_totalFed = 0;
    m_openTokenStart = 0;
    m_bindingCount = 0;
    m_block = 0;
    m_blockUsed = 0;
    // A large declaration or element of the last document leaves no large
    // block behind.
    if (m_textBlocks.size() > 1) m_textBlocks.resize(1);
    if (m_bindings.size() > 64) std::vector<Binding>().swap(m_bindings);
    if (m_tagCopy.size() > 4096) std::vector<char>().swap(m_tagCopy);
    if (m_attributes.size() > kMaxXmlAttributes) {
        m_attributes.resize(kMaxXmlAttributes);
        m_attributes.shrink_to_fit();
    }
    m_scopes.clear();
    m_scopeDepth = 0;
    m_defaultNs = nullptr;
    m_defaultNsLength = 0;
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
        if (m_childTags && !isFinal && length > 0 && !m_stopped && !m_hasDoctype &&
            m_limits.maxDepth != 1 && XML_GetErrorCode(m_parser) == XML_ERROR_NONE) {
            ok = parseChildren(data, static_cast<size_t>(length));
        } else {
            m_expatFed += static_cast<uint64_t>(length);
            ok = XML_Parse(m_parser, data, length, isFinal ? 1 : 0) != XML_STATUS_ERROR;
        }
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
            // A namespace fault stopped expat (which then reports the stop):
            // the fault and where its element began are given instead.
            if (errorCode)
                *errorCode = m_namespaceError ? m_namespaceError
                                              : static_cast<int>(XML_GetErrorCode(m_parser));
            if (errorOffset) {
                XML_Index index = m_namespaceError ? static_cast<XML_Index>(m_namespaceErrorIndex)
                                                   : XML_GetCurrentByteIndex(m_parser);
                if (!m_namespaceError && index >= 0) index += static_cast<XML_Index>(m_skipped);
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
    if (index >= 0 && static_cast<uint64_t>(index) + m_skipped > m_openTokenStart)
        m_openTokenStart = static_cast<uint64_t>(index) + m_skipped;
    return m_totalFed - m_openTokenStart;
}

void XmlParser::stopFor(XmlLimitFailure failure) {
    if (m_limitFailure == XmlLimitFailure::None) m_limitFailure = failure;
    m_stopped = true;
    XML_StopParser(m_parser, XML_FALSE);
}

void XmlParser::stopForNamespaces(int code) {
    m_namespaceError = code;
    // Inside a start's callback: where its tag begins.
    XML_Index index = XML_GetCurrentByteIndex(m_parser);
    m_namespaceErrorIndex = index < 0 ? index : index + static_cast<int64_t>(m_skipped);
    m_stopped = true;
    XML_StopParser(m_parser, XML_FALSE);
}

void XmlParser::stopForFault(int code, uint64_t index) {
    m_namespaceError = code;
    m_namespaceErrorIndex = static_cast<int64_t>(index);
    m_stopped = true;
    // Between chunks: expat fails every later chunk.
    XML_StopParser(m_parser, XML_FALSE);
}

void XmlParser::onStartDoctype(void* user, const char*, const char*, const char*, int) {
    XmlParser* self = static_cast<XmlParser*>(user);
    self->m_hasDoctype = true;
    if (self->m_limits.refuseDoctype && !self->m_stopped)
        self->stopFor(XmlLimitFailure::DoctypeRefused);
}

void XmlParser::onEntityDeclaration(void* user, const char*, int, const char*, int, const char*,
                                    const char*, const char*, const char*) {
    XmlParser* self = static_cast<XmlParser*>(user);
    if (self->m_limits.refuseDoctype && !self->m_stopped)
        self->stopFor(XmlLimitFailure::DoctypeRefused);
}

void XmlParser::onProcessingInstruction(void* user, const char* target, const char*) {
    XmlParser* self = static_cast<XmlParser*>(user);
    if (self->m_stopped) return;
    int prefixLength, localLength;
    if (!splitQualified(target, &prefixLength, &localLength) || prefixLength)
        self->stopForNamespaces(XML_ERROR_INVALID_TOKEN);
}

// The namespace a prefix names; false when none does.
inline bool XmlParser::namespaceOf(const char* prefix, int prefixLength, const char** ns,
                                   int* nsLength) const {
    if (textIs(prefix, static_cast<size_t>(prefixLength), "xml", 3)) {
        *ns = kXmlNamespaceUri;
        *nsLength = static_cast<int>(sizeof kXmlNamespaceUri - 1);
        return true;
    }
    for (size_t i = m_bindingCount; i-- > 0;) {
        const Binding& b = m_bindings[i];
        if (b.prefixLength == static_cast<uint32_t>(prefixLength) &&
            std::memcmp(b.prefix, prefix, static_cast<size_t>(prefixLength)) == 0) {
            *ns = b.uri;
            *nsLength = static_cast<int>(b.uriLength);
            return true;
        }
    }
    return false;
}

// Room for a binding's text, kept until its scope closes.
char* XmlParser::keepText(size_t length) {
    if (m_textBlocks.empty() || m_blockUsed + length > m_textBlocks[m_block].capacity) {
        // On to the next block; one past the current holds nothing in scope,
        // so a block too small is replaced.
        if (!m_textBlocks.empty()) ++m_block;
        if (m_block == m_textBlocks.size()) m_textBlocks.emplace_back();
        TextBlock& block = m_textBlocks[m_block];
        if (block.capacity < length) {
            block.capacity = length > 2048 ? length : 2048;
            block.bytes.reset(new char[block.capacity]);
        }
        m_blockUsed = 0;
    }
    char* text = m_textBlocks[m_block].bytes.get() + m_blockUsed;
    m_blockUsed += length;
    return text;
}

// The checks expat makes of a declaration of a reserved prefix or
// namespace, in its order.
static int reservedNamespaceFault(const char* prefix, int prefixLength, const char* uri,
                                  size_t uriLength) {
    bool mustBeXml = textIs(prefix, static_cast<size_t>(prefixLength), "xml", 3);
    bool isXml = textIs(uri, uriLength, kXmlNamespaceUri, sizeof kXmlNamespaceUri - 1);
    if (mustBeXml != isXml)
        return mustBeXml ? XML_ERROR_RESERVED_PREFIX_XML : XML_ERROR_RESERVED_NAMESPACE_URI;
    if (textIs(uri, uriLength, kXmlnsNamespaceUri, sizeof kXmlnsNamespaceUri - 1))
        return XML_ERROR_RESERVED_NAMESPACE_URI;
    return 0;
}

// A namespace declaration of the element being started (prefixLength 0:
// the default namespace). Its checks and their order are expat's.
int XmlParser::declare(const char* prefix, int prefixLength, const char* uri) {
    // The space separates a namespace from its local name for expat's
    // readers: a URI holding one would be read wrong.
    size_t uriLength = findStop(uri, ' ');
    if (prefixLength && !uri[0]) return XML_ERROR_UNDECLARING_PREFIX;
    if (textIs(prefix, static_cast<size_t>(prefixLength), "xmlns", 5))
        return XML_ERROR_RESERVED_PREFIX_XMLNS;
    if (uri[uriLength]) return XML_ERROR_SYNTAX;
    if (prefixLength == 3 || uriLength == sizeof kXmlNamespaceUri - 1 ||
        uriLength == sizeof kXmlnsNamespaceUri - 1) {
        if (int fault = reservedNamespaceFault(prefix, prefixLength, uri, uriLength)) return fault;
    }
    if (m_scopeDepth != m_depth) {
        // Written field by field in place: a scope built aside and copied is
        // read back in wider moves than it was written in, which stalls.
        Scope& scope = m_scopes.emplace_back();
        scope.depth = m_depth;
        scope.bindings = static_cast<uint32_t>(m_bindingCount);
        scope.block = m_block;
        scope.blockUsed = m_blockUsed;
        scope.defaultNs = m_defaultNs;
        scope.defaultNsLength = m_defaultNsLength;
        m_scopeDepth = m_depth;
    }
    size_t prefixBytes = static_cast<size_t>(prefixLength);
    char* text = keepText(prefixBytes + uriLength + 2);
    copyText(text, prefix, prefixBytes);
    text[prefixBytes] = '\0';
    copyText(text + prefixBytes + 1, uri, uriLength + 1);
    if (m_bindingCount == m_bindings.size()) m_bindings.resize(m_bindings.size() * 2 + 8);
    Binding& b = m_bindings[m_bindingCount++];
    b.prefix = text;
    b.prefixLength = static_cast<uint32_t>(prefixLength);
    b.uri = text + prefixBytes + 1;
    b.uriLength = static_cast<uint32_t>(uriLength);
    if (!prefixLength) {
        m_defaultNs = uriLength ? b.uri : nullptr;
        m_defaultNsLength = static_cast<int>(uriLength);
    }
    return 0;
}

void XmlParser::closeScope() {
    const Scope& scope = m_scopes.back();
    m_bindingCount = scope.bindings;
    m_block = scope.block;
    m_blockUsed = scope.blockUsed;
    m_defaultNs = scope.defaultNs;
    m_defaultNsLength = scope.defaultNsLength;
    m_scopes.pop_back();
    m_scopeDepth = m_scopes.empty() ? 0 : m_scopes.back().depth;
}

// Reads a start's attributes: its namespace declarations come into scope
// and are not passed on; the others are split at their colon into
// m_attributes, the prefixed ones resolved once all declarations are read.
// Returns an XML_Error for a fault, in expat's order: a misplaced colon
// first, then a bad declaration, then a prefix.
VN_XML_INLINE int XmlParser::readAttributes(const char** attributes, int* count) {
    int n = 0;
    int prefixed = 0;
    int declarationError = 0;
    XmlAttribute* array = m_attributes.data();
    size_t room = m_attributes.size();
    for (int i = 0; attributes[i]; i += 2) {
        const char* name = attributes[i];
        int prefixLength, localLength;
        if (!splitQualified(name, &prefixLength, &localLength)) return XML_ERROR_INVALID_TOKEN;
        if (name[0] == 'x' &&
            textIs(name, static_cast<size_t>(prefixLength ? prefixLength : localLength), "xmlns",
                   5)) {
            if (!declarationError)
                declarationError = prefixLength ? declare(name + 6, localLength, attributes[i + 1])
                                                : declare(name, 0, attributes[i + 1]);
            continue;
        }
        if (static_cast<size_t>(n) == room) {
            m_attributes.resize(2 * room);
            array = m_attributes.data();
            room = m_attributes.size();
        }
        XmlAttribute& a = array[n++];
        // A prefix stands where the namespace will.
        a.ns = prefixLength ? name : nullptr;
        a.nsLength = prefixLength;
        a.name = prefixLength ? name + prefixLength + 1 : name;
        a.nameLength = localLength;
        a.value = attributes[i + 1];
        a.valueLength = static_cast<int>(terminatedLength(a.value));
        prefixed += prefixLength ? 1 : 0;
    }
    if (declarationError) return declarationError;
    *count = n < kMaxXmlAttributes ? n : kMaxXmlAttributes;
    int fault = prefixed ? resolvePrefixedAttributes(n) : 0;
    // An element with very many attributes leaves no large array behind.
    if (__builtin_expect(room > 4 * kMaxXmlAttributes, 0)) {
        m_attributes.resize(kMaxXmlAttributes);
        m_attributes.shrink_to_fit();
    }
    return fault;
}

static bool sameExpandedName(const XmlAttribute& x, const XmlAttribute& y) {
    return x.nameLength == y.nameLength && x.nsLength == y.nsLength &&
           std::memcmp(x.name, y.name, static_cast<size_t>(x.nameLength)) == 0 &&
           std::memcmp(x.ns, y.ns, static_cast<size_t>(x.nsLength)) == 0;
}

// Puts the namespaces of prefixed attributes in place of their prefixes; two
// of one namespace and local name are a fault, as two of one name are.
int XmlParser::resolvePrefixedAttributes(int count) {
    int prefixed = 0;
    for (int i = 0; i < count; ++i) {
        XmlAttribute& a = m_attributes[static_cast<size_t>(i)];
        if (!a.ns) continue;
        if (!namespaceOf(a.ns, a.nsLength, &a.ns, &a.nsLength)) return XML_ERROR_UNBOUND_PREFIX;
        // A few are compared pairwise, as they come.
        for (int j = 0; prefixed <= 8 && j < i; ++j)
            if (m_attributes[static_cast<size_t>(j)].ns &&
                sameExpandedName(m_attributes[static_cast<size_t>(j)], a))
                return XML_ERROR_DUPLICATE_ATTRIBUTE;
        ++prefixed;
    }
    if (prefixed <= 8) return 0;
    // Many: sorted by local name and namespace, equal ones are neighbours.
    std::vector<const XmlAttribute*> sorted;
    for (int i = 0; i < count; ++i)
        if (m_attributes[static_cast<size_t>(i)].ns)
            sorted.push_back(&m_attributes[static_cast<size_t>(i)]);
    auto less = [](const XmlAttribute* x, const XmlAttribute* y) {
        std::string_view xl(x->name, static_cast<size_t>(x->nameLength));
        std::string_view yl(y->name, static_cast<size_t>(y->nameLength));
        if (xl != yl) return xl < yl;
        return std::string_view(x->ns, static_cast<size_t>(x->nsLength)) <
               std::string_view(y->ns, static_cast<size_t>(y->nsLength));
    };
    std::sort(sorted.begin(), sorted.end(), less);
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sameExpandedName(*sorted[i - 1], *sorted[i])) return XML_ERROR_DUPLICATE_ATTRIBUTE;
    return 0;
}

void XmlParser::onStartElement(void* user, const char* name, const char** attributes) {
    XmlParser* self = static_cast<XmlParser*>(user);
    if (self->m_stopped) return;
    if (self->m_limits.maxDepth && self->m_depth >= self->m_limits.maxDepth) {
        self->stopFor(XmlLimitFailure::TooDeep);
        return;
    }
    uint32_t depth = ++self->m_depth;
    // Checked whether or not a client hears of it: a document breaking the
    // namespace rules fails.
    int prefixLength, localLength;
    int count = 0;
    int error = splitQualified(name, &prefixLength, &localLength) ? 0 : XML_ERROR_INVALID_TOKEN;
    if (!error && attributes[0]) error = self->readAttributes(attributes, &count);
    const char* ns = self->m_defaultNs;
    int nsLength = self->m_defaultNsLength;
    if (!error && prefixLength && !self->namespaceOf(name, prefixLength, &ns, &nsLength))
        error = XML_ERROR_UNBOUND_PREFIX;
    if (error) {
        self->stopForNamespaces(error);
        return;
    }
    int localOffset = prefixLength ? prefixLength + 1 : 0;
    if (depth <= kRememberedSplits)
        self->m_openNames[depth - 1] = OpenName{name, ns, nsLength, localOffset, localLength};
    // The parser's own array: a start's attributes are only valid during its
    // callback, and no callback parses with the same parser.
    if (self->m_client)
        self->m_client->startElement(ns, nsLength, name + localOffset, localLength,
                                     self->m_attributes.data(), count);
}

void XmlParser::onEndElement(void* user, const char* name) {
    XmlParser* self = static_cast<XmlParser*>(user);
    if (self->m_stopped) return;
    uint32_t depth = self->m_depth;
    if (self->m_depth) --self->m_depth;
    if (self->m_client) {
        // expat passes the end of an element the same name text, at the same
        // place, as its start: the split made there still holds. An element
        // too deep to be remembered is split again, in the same scope.
        if (depth >= 1 && depth <= kRememberedSplits &&
            self->m_openNames[depth - 1].qualified == name) {
            const OpenName& open = self->m_openNames[depth - 1];
            self->m_client->endElement(open.ns, open.nsLength, name + open.localOffset,
                                       open.localLength);
        } else {
            int prefixLength = 0, localLength = 0;
            splitQualified(name, &prefixLength, &localLength);
            const char* ns = self->m_defaultNs;
            int nsLength = self->m_defaultNsLength;
            if (prefixLength && !self->namespaceOf(name, prefixLength, &ns, &nsLength)) {
                ns = nullptr;
                nsLength = 0;
            }
            self->m_client->endElement(ns, nsLength, name + (prefixLength ? prefixLength + 1 : 0),
                                       localLength);
        }
    }
    if (depth == self->m_scopeDepth) self->closeScope();
}

void XmlParser::onCdataStart(void* user) {
    static_cast<XmlParser*>(user)->m_inCdata = true;
}

void XmlParser::onCdataEnd(void* user) {
    static_cast<XmlParser*>(user)->m_inCdata = false;
}

void XmlParser::onCharacters(void* user, const char* text, int length) {
    XmlParser* self = static_cast<XmlParser*>(user);
    if (self->m_stopped) return;
    if (self->m_client) self->m_client->characters(text, length);
}

}  // namespace Xml

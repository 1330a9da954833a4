// The root's children whose tags the reader reads itself (setReadsChildTags).
//
// A stream of stanzas is mostly the start and end tags of the root's
// children, and expat spends about half its time on them: storing their
// names and attribute values, looking each name up in its tables, matching
// the end to the start. A child whose tags are plain, and which lies whole in
// the chunk, is read here instead: its start tag by the rules below, its
// content handed to expat as a chunk of its own (expat stands at the root's
// level then, so the content's own elements pair up in expat as before), its
// end tag compared here. Expat thus sees the document less the children's
// tags; m_skipped keeps its byte index convertible to the document's.
//
// The plain tags are a subset of what expat accepts, read to the same
// events: a name of ASCII letters, digits, '_', '-' and '.' starting with a
// letter or '_'; attributes so named (no colon: no prefix, and no namespace
// declaration, as "xmlns" is refused too), each once, with values of
// printable ASCII other than '<' and '&' (nothing to normalise); the end
// tag's name equal to the start's. Anything else, and a child holding a
// comment, a processing instruction or a CDATA section, is left to expat,
// as is any child not whole in the chunk.
//
// Expat must hold nothing back when a child's tags are skipped: a child is
// read here only when expat stands at the root's level with no token held
// (its byte index equals the bytes given to it) and outside a CDATA section
// (whose text it passes on as it comes), and its content is handed
// over only when it ends with '>', after which expat holds nothing (text
// ending with '>' is whole, and so is a tag). After a child left to expat,
// expat is fed tag by tag until it stands at the root's level again.
#include <expat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "common/xml/xml_parser.h"

namespace Xml {

namespace {

enum : uint8_t {
    kNameStart = 1,  // A-Z a-z _
    kNameByte = 2,   // a name's later bytes: also 0-9 - .
    kSpace = 4,      // space, tab, CR, LF
    kValueByte = 8,  // printable ASCII but for < & ' "
    kTagStop = 16,   // < > ' " (where a tag's end search stops)
};

struct ByteClasses {
    uint8_t of[256] = {};
    constexpr uint8_t& at(char c) { return of[static_cast<unsigned char>(c)]; }
    constexpr ByteClasses() {
        for (int c = 0x20; c < 0x7f; ++c) of[c] = kValueByte;
        for (int c = 'a'; c <= 'z'; ++c) of[c] |= kNameStart | kNameByte;
        for (int c = 'A'; c <= 'Z'; ++c) of[c] |= kNameStart | kNameByte;
        for (int c = '0'; c <= '9'; ++c) of[c] |= kNameByte;
        at('_') |= kNameStart | kNameByte;
        at('-') |= kNameByte;
        at('.') |= kNameByte;
        at(' ') |= kSpace;
        at('\t') = kSpace;
        at('\r') = kSpace;
        at('\n') = kSpace;
        at('<') = kTagStop;
        at('&') = 0;
        at('>') |= kTagStop;
        at('\'') = kTagStop;
        at('"') = kTagStop;
    }
};
constexpr ByteClasses kClasses;

inline uint8_t classOf(char c) {
    return kClasses.of[static_cast<uint8_t>(c)];
}

// How many children's tags in a row expat is fed to get back to the root's
// level after a child left to it, before the rest of the chunk goes whole.
constexpr int kStepsToChildLevel = 64;

enum class ChildScan { Plain, Incomplete, Other };

inline bool sameBytes(const char* a, const char* b, size_t n) {
    return std::memcmp(a, b, n) == 0;
}

}  // namespace

namespace Detail {

// Where the parts of a plain child lie, as offsets from its '<'.
struct PlainChild {
    struct Attribute {
        uint32_t name;
        uint32_t nameLength;
        uint32_t value;
        uint32_t valueLength;
    };
    size_t length;       // start tag to end tag
    size_t startLength;  // the start tag
    size_t endTag;       // where the end tag begins (= length: none)
    uint32_t nameLength;
    int attributeCount;
    bool selfClosing;
    Attribute attributes[kMaxXmlAttributes];
};

}  // namespace Detail

namespace {

using Detail::PlainChild;

// Index of the first of < > ' " at or after i, or n.
inline size_t nextTagStop(const char* p, size_t i, size_t n) {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i gt = _mm_set1_epi8('>');
    const __m128i apostrophe = _mm_set1_epi8('\'');
    const __m128i quote = _mm_set1_epi8('"');
    while (i + 16 <= n) {
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, lt), _mm_cmpeq_epi8(b, gt)),
                         _mm_or_si128(_mm_cmpeq_epi8(b, apostrophe), _mm_cmpeq_epi8(b, quote)));
        uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(hit));
        if (bits) return i + static_cast<size_t>(__builtin_ctz(bits));
        i += 16;
    }
#endif
    while (i < n && !(classOf(p[i]) & kTagStop)) ++i;
    return i;
}

// Skips spaces from p[i]; false when the bytes end first.
inline bool skipSpaces(const char* p, size_t n, size_t* i) {
    while (*i < n && (classOf(p[*i]) & kSpace)) ++*i;
    return *i < n;
}

// Skips a name's later bytes from p[i]; false when the bytes end first.
inline bool skipName(const char* p, size_t n, size_t* i) {
    while (*i < n && (classOf(p[*i]) & kNameByte)) ++*i;
    return *i < n;
}

// Reads one attribute from p[i], its name's first byte; i ends past its
// closing quote.
ChildScan scanAttribute(const char* p, size_t n, size_t* at, PlainChild* child) {
    size_t i = *at;
    size_t name = i++;
    if (!skipName(p, n, &i)) return ChildScan::Incomplete;
    size_t nameLength = i - name;
    if (!skipSpaces(p, n, &i)) return ChildScan::Incomplete;
    if (p[i] != '=') return ChildScan::Other;  // a colon (prefix) among others
    ++i;
    if (!skipSpaces(p, n, &i)) return ChildScan::Incomplete;
    char quote = p[i];
    if (quote != '\'' && quote != '"') return ChildScan::Other;
    size_t value = ++i;
    for (;;) {
        while (i < n && (classOf(p[i]) & kValueByte)) ++i;
        if (i == n) return ChildScan::Incomplete;
        if (p[i] == quote) break;
        if (p[i] != '\'' && p[i] != '"') return ChildScan::Other;
        ++i;  // the other quote
    }
    // A namespace declaration brings a scope: left to expat's path. So is a
    // second attribute of one name (expat's fault).
    if (nameLength == 5 && sameBytes(p + name, "xmlns", 5)) return ChildScan::Other;
    if (child->attributeCount == kMaxXmlAttributes) return ChildScan::Other;
    for (int k = 0; k < child->attributeCount; ++k) {
        const PlainChild::Attribute& other = child->attributes[k];
        if (other.nameLength == nameLength && sameBytes(p + other.name, p + name, nameLength))
            return ChildScan::Other;
    }
    PlainChild::Attribute& a = child->attributes[child->attributeCount++];
    a.name = static_cast<uint32_t>(name);
    a.nameLength = static_cast<uint32_t>(nameLength);
    a.value = static_cast<uint32_t>(value);
    a.valueLength = static_cast<uint32_t>(i - value);
    *at = i + 1;
    return ChildScan::Plain;
}

// Reads a start tag at p[0] == '<' by the plain rules.
ChildScan scanStartTag(const char* p, size_t n, PlainChild* child) {
    if (n < 2) return ChildScan::Incomplete;
    if (!(classOf(p[1]) & kNameStart)) return ChildScan::Other;
    size_t i = 2;
    if (!skipName(p, n, &i)) return ChildScan::Incomplete;
    child->nameLength = static_cast<uint32_t>(i - 1);
    child->attributeCount = 0;
    for (;;) {
        char c = p[i];
        if (c == '>') {
            child->selfClosing = false;
            break;
        }
        if (c == '/') {
            if (i + 1 == n) return ChildScan::Incomplete;
            if (p[i + 1] != '>') return ChildScan::Other;
            child->selfClosing = true;
            ++i;
            break;
        }
        // Attributes stand apart from the name and from each other.
        if (!(classOf(c) & kSpace)) return ChildScan::Other;
        if (!skipSpaces(p, n, &i)) return ChildScan::Incomplete;
        c = p[i];
        if (c == '>' || c == '/') continue;
        if (!(classOf(c) & kNameStart)) return ChildScan::Other;
        ChildScan attribute = scanAttribute(p, n, &i, child);
        if (attribute != ChildScan::Plain) return attribute;
        if (i == n) return ChildScan::Incomplete;
    }
    child->startLength = i + 1;
    return ChildScan::Plain;
}

// Finds where the content from p[i] (after the start tag) ends: the end tag
// that brings the depth back to the child's own. Only the bounds of the
// tags are read; expat reads the content. A comment, processing instruction
// or CDATA section (whose text may look like tags), or a '<' inside a tag,
// is left to expat's path.
ChildScan scanContent(const char* p, size_t n, size_t i, size_t* endTag, size_t* end) {
    enum { Text, Tag, Quoted, EndTag } state = Text;
    int depth = 1;
    char quote = 0;
    size_t tagStart = 0;
    for (;; ++i) {
        i = nextTagStop(p, i, n);
        if (i == n) return ChildScan::Incomplete;
        char c = p[i];
        switch (state) {
            case Text:
                if (c != '<') break;  // '>' and quotes are text
                if (i + 1 == n) return ChildScan::Incomplete;
                if (p[i + 1] == '!' || p[i + 1] == '?') return ChildScan::Other;
                tagStart = i;
                state = p[i + 1] == '/' ? EndTag : Tag;
                break;
            case Tag:
                if (c == '<') return ChildScan::Other;
                if (c == '>') {
                    if (p[i - 1] != '/') ++depth;
                    state = Text;
                } else {
                    quote = c;
                    state = Quoted;
                }
                break;
            case Quoted:
                if (c == '<') return ChildScan::Other;
                if (c == quote) state = Tag;
                break;
            case EndTag:
                if (c != '>') return ChildScan::Other;
                if (--depth == 0) {
                    *endTag = tagStart;
                    *end = i + 1;
                    return ChildScan::Plain;
                }
                state = Text;
                break;
        }
    }
}

// A child at p[0] == '<', read as a whole when plain.
ChildScan scanChild(const char* p, size_t n, PlainChild* child) {
    ChildScan start = scanStartTag(p, n, child);
    if (start != ChildScan::Plain) return start;
    if (child->selfClosing) {
        child->length = child->startLength;
        child->endTag = child->length;
        return ChildScan::Plain;
    }
    size_t endTag = 0, end = 0;
    ChildScan content = scanContent(p, n, child->startLength, &endTag, &end);
    if (content != ChildScan::Plain) return content;
    // Content handed to expat ends with '>', so that expat holds none of it
    // back (text ending so is whole; so is a tag).
    if (endTag > child->startLength && p[endTag - 1] != '>') return ChildScan::Other;
    // The end tag names the start's name.
    size_t name = child->nameLength;
    if (end - endTag < name + 3 || !sameBytes(p + endTag + 2, p + 1, name)) return ChildScan::Other;
    size_t k = endTag + 2 + name;
    while (classOf(p[k]) & kSpace) ++k;  // p[end - 1] is the '>'
    if (k != end - 1) return ChildScan::Other;
    child->endTag = endTag;
    child->length = end;
    return ChildScan::Plain;
}

}  // namespace

bool XmlParser::feed(const char* data, size_t length) {
    m_expatFed += length;
    bool ok = XML_Parse(m_parser, data, static_cast<int>(length), 0) != XML_STATUS_ERROR;
    // Once a chunk is parsed, expat's position is where the token it holds
    // back begins, or the end of what it was given.
    m_expatHolds = XML_GetCurrentByteIndex(m_parser) != static_cast<XML_Index>(m_expatFed);
    return ok;
}

bool XmlParser::parseChildren(const char* data, size_t length) {
    size_t position = 0;
    bool step = false;  // a child left to expat: its tags go to expat first
    while (position < length) {
        if (m_hasDoctype) return feed(data + position, length - position);
        if (step || !atChildLevel()) {
            if (!feedToChildLevel(data, length, &position, step)) return false;
            step = false;
            continue;
        }
        const void* lt = std::memchr(data + position, '<', length - position);
        size_t at = lt ? static_cast<size_t>(static_cast<const char*>(lt) - data) : length;
        if (at > position) {
            // Text between children (expat may hold back its end).
            if (!feed(data + position, at - position)) return false;
            position = at;
            continue;
        }
        PlainChild child;
        switch (scanChild(data + at, length - at, &child)) {
            case ChildScan::Plain:
                if (!readPlainChild(data + at, child)) return false;
                position = at + child.length;
                break;
            case ChildScan::Incomplete:
                return feed(data + at, length - at);
            case ChildScan::Other:
                step = true;
                break;
        }
    }
    return true;
}

// Feeds expat tag by tag from data[*position] until it stands at the
// root's level holding nothing back (at least one tag when step), or the
// rest of the chunk when that takes long or expat holds a token back.
bool XmlParser::feedToChildLevel(const char* data, size_t length, size_t* position, bool step) {
    for (int steps = 0; steps < kStepsToChildLevel && *position < length; ++steps) {
        if (!step && atChildLevel()) return true;
        const char* from = data + *position;
        const char* end = data + length;
        if (!m_expatHolds && !m_inCdata && m_depth > 1) {
            // Inside a child the level falls only at an end tag.
            for (;;) {
                from = static_cast<const char*>(
                    std::memchr(from, '<', static_cast<size_t>(end - from)));
                if (!from || (from + 1 < end && from[1] == '/')) break;
                ++from;
            }
            if (!from) break;
        }
        const void* gt = std::memchr(from, '>', static_cast<size_t>(end - from));
        if (!gt) break;
        size_t stop = static_cast<size_t>(static_cast<const char*>(gt) + 1 - data);
        if (!feed(data + *position, stop - *position)) return false;
        *position = stop;
        step = false;
        // A token held back would be read again by every step.
        if (m_expatHolds) break;
    }
    if (*position == length || (!step && atChildLevel())) return true;
    bool ok = feed(data + *position, length - *position);
    *position = length;
    return ok;
}

bool XmlParser::readPlainChild(const char* data, const PlainChild& child) {
    size_t tagBytes = child.startLength;
    if (m_tagCopy.size() < tagBytes) m_tagCopy.resize(tagBytes > 256 ? tagBytes : 256);
    char* copy = m_tagCopy.data();
    std::memcpy(copy, data, tagBytes);
    // Each name and value ends where a space, '=', quote, '/' or '>' stood.
    int nameLength = static_cast<int>(child.nameLength);
    copy[1 + nameLength] = '\0';
    XmlAttribute* attributes = m_attributes.data();
    for (int i = 0; i < child.attributeCount; ++i) {
        const PlainChild::Attribute& a = child.attributes[i];
        copy[a.name + a.nameLength] = '\0';
        copy[a.value + a.valueLength] = '\0';
        XmlAttribute& to = attributes[i];
        to.ns = nullptr;
        to.nsLength = 0;
        to.name = copy + a.name;
        to.nameLength = static_cast<int>(a.nameLength);
        to.value = copy + a.value;
        to.valueLength = static_cast<int>(a.valueLength);
    }
    ++m_depth;
    if (m_client)
        m_client->startElement(m_defaultNs, m_defaultNsLength, copy + 1, nameLength, attributes,
                               child.attributeCount);
    m_skipped += tagBytes;
    if (child.endTag > tagBytes) {
        if (!feed(data + tagBytes, child.endTag - tagBytes)) return false;
        if (m_expatHolds) {
            XML_Index held = XML_GetCurrentByteIndex(m_parser);
            stopForFault(XML_ERROR_INVALID_TOKEN,
                         static_cast<uint64_t>(held < 0 ? 0 : held) + m_skipped);
            return false;
        }
        if (m_depth != 2) {
            // Elements of the content still open: expat would have found the
            // end tag not theirs.
            stopForFault(XML_ERROR_TAG_MISMATCH, m_expatFed + m_skipped);
            return false;
        }
    }
    m_skipped += child.length - child.endTag;
    uint32_t depth = m_depth--;
    if (m_client) m_client->endElement(m_defaultNs, m_defaultNsLength, copy + 1, nameLength);
    if (depth == m_scopeDepth) closeScope();
    return true;
}

}  // namespace Xml

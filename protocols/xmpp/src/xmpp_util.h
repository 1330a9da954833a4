// Small helpers shared by the XMPP stream's sources: fixed-buffer stanza
// composition with XML escaping, name and attribute matching, the stream's
// re-entrant named lock, the clock and random ids.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "common/vn_environment/vn_mutex.h"

#include "common/xml/xml_parser.h"

namespace Xmpp {
namespace Detail {

// Composes a stanza in a caller's fixed buffer. Overflow is remembered:
// a stanza that does not fit is not sent.
class StanzaBuffer {
public:
    StanzaBuffer(char* buffer, size_t capacity) : m_buffer(buffer), m_capacity(capacity) {
        if (capacity) m_buffer[0] = 0;
    }
    StanzaBuffer& raw(const char* text) { return raw(text, std::strlen(text)); }
    // Inline: most stanzas are a handful of short pieces.
    StanzaBuffer& raw(const char* text, size_t length) {
        if (m_overflow) return *this;
        if (m_capacity == 0 || length >= m_capacity - m_length) {
            m_overflow = true;
            return *this;
        }
        std::memcpy(m_buffer + m_length, text, length);
        m_length += length;
        m_buffer[m_length] = 0;
        return *this;
    }
    StanzaBuffer& escaped(const char* text) { return escaped(text, std::strlen(text)); }
    // Escapes & < > " ' so the text is safe in attribute values and content.
    StanzaBuffer& escaped(const char* text, size_t length);
    StanzaBuffer& format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const char* text() const { return m_buffer; }
    size_t length() const { return m_length; }
    bool overflowed() const { return m_overflow; }

private:
    char* m_buffer;
    size_t m_capacity;
    size_t m_length = 0;
    bool m_overflow = false;
};

// Escaped form of text appended to out (heap, unbounded).
void appendEscaped(std::string& out, const char* text, size_t length);

// Element and attribute matching lives beside the XML reader.
using Xml::findAttribute;
using Xml::nameIs;

// Runs of up to 32 bytes (ids, JIDs, names) are compared and copied as two
// overlapping blocks: on runs this short the library's call and size
// dispatch cost more than the work.
template <size_t Block>
inline bool blocksEqual(const char* a, const char* b, size_t n) {
    return std::memcmp(a, b, Block) == 0 && std::memcmp(a + n - Block, b + n - Block, Block) == 0;
}
inline bool bytesEqual(const char* a, const char* b, size_t n) {
    if (n > 32) return std::memcmp(a, b, n) == 0;
    if (n >= 16) return blocksEqual<16>(a, b, n);
    if (n >= 8) return blocksEqual<8>(a, b, n);
    if (n >= 4) return blocksEqual<4>(a, b, n);
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}
template <size_t Block>
inline void copyBlocks(char* to, const char* from, size_t n) {
    char head[Block], tail[Block];
    std::memcpy(head, from, Block);
    std::memcpy(tail, from + n - Block, Block);
    std::memcpy(to, head, Block);
    std::memcpy(to + n - Block, tail, Block);
}
inline void copyBytes(char* to, const char* from, size_t n) {
    if (n > 32) {
        std::memcpy(to, from, n);
    } else if (n >= 16) {
        copyBlocks<16>(to, from, n);
    } else if (n >= 8) {
        copyBlocks<8>(to, from, n);
    } else if (n >= 4) {
        copyBlocks<4>(to, from, n);
    } else if (n > 0) {
        char first = from[0], middle = from[n / 2], last = from[n - 1];
        to[0] = first;
        to[n / 2] = middle;
        to[n - 1] = last;
    }
}

inline bool textEquals(const char* a, size_t aLength, const char* b, size_t bLength) {
    return aLength == bLength && bytesEqual(a, b, aLength);
}
bool textEqualsNoCase(const char* a, size_t aLength, const char* b, size_t bLength);

// For names of a few bytes, where calling memcmp costs more than the compare;
// the common lengths compare as one word.
inline bool shortTextEquals(const char* a, const char* b, int length) {
    if (length == 4) {
        uint32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return x == y;
    }
    if (length == 2) {
        uint16_t x, y;
        std::memcpy(&x, a, 2);
        std::memcpy(&y, b, 2);
        return x == y;
    }
    for (int i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The addressing attributes of a stanza (without namespace), found in one
// pass: each name is told by its length and one word, not by a loop over
// the names looked for. The first of each name counts.
struct StanzaAddressing {
    const Xml::XmlAttribute* from = nullptr;
    const Xml::XmlAttribute* to = nullptr;
    const Xml::XmlAttribute* id = nullptr;
    const Xml::XmlAttribute* type = nullptr;
};
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "names compare as little-endian words");
// A name of 2 or 4 bytes as one word (the bytes loaded in memory order).
inline uint32_t nameWord(const char* name, int length) {
    uint32_t w = 0;
    std::memcpy(&w, name, length == 2 ? 2 : 4);
    return w;
}
constexpr uint32_t literalWord(const char* name, int length) {
    return length == 0 ? 0 : static_cast<uint8_t>(name[0]) | literalWord(name + 1, length - 1) << 8;
}
inline void findAddressing(const Xml::XmlAttribute* attributes, int count, StanzaAddressing* out) {
    constexpr uint32_t kFrom = literalWord("from", 4), kTo = literalWord("to", 2),
                       kId = literalWord("id", 2), kType = literalWord("type", 4);
    for (int i = 0; i < count; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (a.ns || (a.nameLength != 2 && a.nameLength != 4)) continue;
        uint32_t w = nameWord(a.name, a.nameLength);
        const Xml::XmlAttribute** slot = nullptr;
        if (a.nameLength == 4)
            slot = w == kFrom ? &out->from : w == kType ? &out->type : nullptr;
        else
            slot = w == kTo ? &out->to : w == kId ? &out->id : nullptr;
        if (slot && !*slot) *slot = &a;
    }
}

// Copies an attribute value into a field of `size` bytes. Returns false
// (and stores an empty field) when the value does not fit: a cut JID or id
// would name something else. Inline: every IQ copies three (copyBytes
// moves a short value in a few words, whatever the field's size).
inline bool copyValue(char* field, size_t size, const Xml::XmlAttribute& attribute,
                      size_t* length) {
    size_t n = attribute.valueLength > 0 ? static_cast<size_t>(attribute.valueLength) : 0;
    if (n >= size) {
        field[0] = 0;
        if (length) *length = 0;
        return false;
    }
    copyBytes(field, attribute.value, n);
    field[n] = 0;
    if (length) *length = n;
    return true;
}
inline bool copyField(char* field, size_t size, const Xml::XmlAttribute* attribute,
                      size_t* length) {
    if (attribute) return copyValue(field, size, *attribute, length);
    field[0] = 0;
    if (length) *length = 0;
    return true;
}
// Copies with truncation (N-1 characters and a terminator).
size_t copyTruncated(char* field, size_t size, const char* text, size_t length);
// copyTruncated stays out of line on purpose: inlined where the field's
// size is known, the compiler turns it into a string instruction whose
// start-up costs more than the call to the library's copy.

// The base library's named debug mutex (re-entrant, lock-order checked when
// mutex debugging is on); a lock site reports the caller's file and line.
typedef VnNamedMutex NamedMutex;
typedef VnNamedMutexLock Lock;

}  // namespace Detail
}  // namespace Xmpp

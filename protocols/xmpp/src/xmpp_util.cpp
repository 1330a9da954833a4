/*
 * Escapes text for XML into a fixed StanzaBuffer or a growing string, and formats, compares and
 * truncates text. Both escaping routines copy the stretches between special characters whole and
 * put an entity in place of each special one. StanzaBuffer's overflow flag is sticky, so a chain
 * of calls needs just one check at the end.
 */
#include "protocols/xmpp/src/xmpp_util.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace Xmpp {
namespace Detail {

static const char* escapeOf(char c) {
    switch (c) {
        case '&':
            return "&amp;";
        case '<':
            return "&lt;";
        case '>':
            return "&gt;";
        case '"':
            return "&quot;";
        case '\'':
            return "&apos;";
        default:
            return nullptr;
    }
}

// Characters that escapeOf replaces, as a table: ids and JIDs are escaped
// in every stanza written.
struct EscapeTable {
    // Must mark exactly the characters escapeOf handles: an extra mark would pass a null entity to
    // raw, a missing one would leave its character unescaped.
    bool marks[256] = {};
    constexpr EscapeTable() {
        marks[static_cast<unsigned char>('&')] = marks[static_cast<unsigned char>('<')] = true;
        marks[static_cast<unsigned char>('>')] = marks[static_cast<unsigned char>('"')] = true;
        marks[static_cast<unsigned char>('\'')] = true;
    }
};
constexpr EscapeTable kEscapeTable;
static inline bool needsEscape(char c) {
    return kEscapeTable.marks[static_cast<unsigned char>(c)];
}

StanzaBuffer& StanzaBuffer::escaped(const char* text, size_t length) {
    size_t run = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!needsEscape(text[i])) continue;
        raw(text + run, i - run);
        raw(escapeOf(text[i]));
        // For a&b, i is 1 here: a and the entity are written, run becomes 2 and the final call
        // adds b.
        run = i + 1;
    }
    return raw(text + run, length - run);
}

StanzaBuffer& StanzaBuffer::format(const char* fmt, ...) {
    if (m_overflow) return *this;
    va_list args;
    va_start(args, fmt);
    size_t room = m_capacity - m_length;
    int n = std::vsnprintf(m_buffer + m_length, room, fmt, args);
    va_end(args);
    // A result equal to room does not fit either, as the terminator needs a byte: five characters
    // need room for six. Ending the text at m_length again drops the partial output.
    if (n < 0 || static_cast<size_t>(n) >= room) {
        m_overflow = true;
        m_buffer[m_length] = 0;
        return *this;
    }
    m_length += static_cast<size_t>(n);
    return *this;
}

void appendEscaped(std::string& out, const char* text, size_t length) {
    size_t run = 0;
    for (size_t i = 0; i < length; ++i) {
        const char* e = escapeOf(text[i]);
        if (!e) continue;
        out.append(text + run, i - run);
        out.append(e);
        run = i + 1;
    }
    out.append(text + run, length - run);
}

// Folds ASCII letters only, whatever the locale; other bytes must match exactly.
static char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool textEqualsNoCase(const char* a, size_t aLength, const char* b, size_t bLength) {
    if (aLength != bLength) return false;
    for (size_t i = 0; i < aLength; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

size_t copyTruncated(char* field, size_t size, const char* text, size_t length) {
    if (size == 0) return 0;
    // One byte is kept for the terminator: size 4 with hello stores hel and returns 3.
    size_t n = length < size - 1 ? length : size - 1;
    copyBytes(field, text, n);
    field[n] = 0;
    return n;
}

}  // namespace Detail
}  // namespace Xmpp

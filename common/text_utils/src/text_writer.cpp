/*
 * Turns strings, formatted text and escaped text into calls of writeBytes, the one place where
 * output leaves a TextWriter. The escaping functions pass unchanged stretches on in one piece and
 * write only the replaced characters separately. TextBuffer<char> is a target with a fixed buffer
 * that keeps what fits and still counts everything offered to it.
 */
#include "common/text_utils/text_writer.h"

#include <cstring>

#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"

namespace {

// Lets vn_printf write into a TextWriter. The context must be a TextWriter pointer, as the two
// callers below pass with this.
void writerSink(void* context, const char* data, size_t length) {
    static_cast<TextWriter*>(context)->writeBytes(data, length);
}

}  // namespace

size_t TextWriter::writeString(const char* text) {
    size_t n = std::strlen(text);
    writeBytes(text, n);
    return n;
}

// vn_printf works on its own copy of args, so the caller still has to end its list.
int TextWriter::vprintf(const char* format, va_list args) {
    return vn_printf(writerSink, this, format, args);
}

int TextWriter::printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vn_printf(writerSink, this, format, args);
    va_end(args);
    return n;
}

// A negative maximum means up to the terminator; otherwise it limits the input bytes read, not the
// output. The limit is tested before the byte, so text of that length needs no terminator. For a<b
// the writes are a, then &lt; and then b.
void TextWriter::writeXmlEscapedN(const char* text, long maximum) {
    size_t limit = maximum < 0 ? SIZE_MAX : size_t(maximum);
    size_t runStart = 0;
    size_t i = 0;
    for (; i < limit && text[i] != '\0'; ++i) {
        // As a signed char, a UTF-8 byte of 0x80 or more could be negative and be taken for a
        // control character below.
        unsigned char c = static_cast<unsigned char>(text[i]);
        const char* entity = nullptr;
        char numeric[8];
        switch (c) {
            case '"':
                entity = "&quot;";
                break;
            case '&':
                entity = "&amp;";
                break;
            case '\'':
                entity = "&apos;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            default:
                // Control characters other than tab, LF and CR become hex references without a
                // leading zero: 0x01 gives &#x1; and 0x1f gives &#x1f;. The longest needs seven
                // bytes with its terminator.
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    static const char hex[] = "0123456789abcdef";
                    size_t n = 0;
                    numeric[n++] = '&';
                    numeric[n++] = '#';
                    numeric[n++] = 'x';
                    if (c >= 0x10) numeric[n++] = hex[c >> 4];
                    numeric[n++] = hex[c & 0xF];
                    numeric[n++] = ';';
                    numeric[n] = '\0';
                    entity = numeric;
                }
                break;
        }
        if (entity) {
            if (i > runStart) writeBytes(text + runStart, i - runStart);
            writeBytes(entity, std::strlen(entity));
            runStart = i + 1;
        }
    }
    if (i > runStart) writeBytes(text + runStart, i - runStart);
}

// Escapes every byte outside the unreserved URL set with lower-case hex, so a space becomes %20
// and a slash %2f. Multi-byte characters are escaped byte by byte.
void TextWriter::writeUrlEncodedN(const char* data, size_t length) {
    static const char hex[] = "0123456789abcdef";
    size_t runStart = 0;
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) continue;
        if (i > runStart) writeBytes(data + runStart, i - runStart);
        char escaped[3] = {'%', hex[c >> 4], hex[c & 0xF]};
        writeBytes(escaped, 3);
        runStart = i + 1;
    }
    if (length > runStart) writeBytes(data + runStart, length - runStart);
}

void TextWriter::writeUrlEncoded(const char* text) {
    writeUrlEncodedN(text, std::strlen(text));
}

void TextWriter::writeBackslashEscapedN(const char* data, size_t length) {
    size_t runStart = 0;
    for (size_t i = 0; i < length; ++i) {
        if (data[i] != '\\') continue;
        // Write the run including this backslash, then the backslash again.
        writeBytes(data + runStart, i + 1 - runStart);
        writeBytes("\\", 1);
        runStart = i + 1;
    }
    if (length > runStart) writeBytes(data + runStart, length - runStart);
}

void TextWriter::writeBackslashEscaped(const char* text) {
    writeBackslashEscapedN(text, std::strlen(text));
}

// The capacity includes the terminator. With a capacity of 0 the buffer is never touched.
TextBuffer<char>::TextBuffer(char* buffer, uint32_t capacity)
    : m_buffer(buffer), m_capacity(capacity) {
    if (m_capacity > 0) m_buffer[0] = '\0';
}

// m_used grows by what was stored and m_total by the full length, so a total above m_used shows
// that text was cut off.
void TextBuffer<char>::writeBytes(const char* data, size_t length) {
    if (m_used < m_capacity)
        m_used += uint32_t(vn_string_copy_n(m_buffer + m_used, m_capacity - m_used, data, length));
    m_total += length;
}

// Empties the text by resetting both counters and the first byte; older bytes stay in the buffer.
void TextBuffer<char>::clear() {
    m_used = 0;
    m_total = 0;
    if (m_capacity > 0) m_buffer[0] = '\0';
}

// TextWriter: abstract text sink with formatting and escaping helpers.
// TextBuffer<char>: writer into a caller-owned fixed buffer that always holds
// a NUL-terminated prefix and counts everything asked of it, so that
// truncated() tells whether the output was cut. Neither is thread-safe;
// the caller owns the buffer and keeps it alive while the TextBuffer is used.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

class TextWriter {
public:
    virtual ~TextWriter() = default;
    virtual void writeBytes(const char* data, size_t length) = 0;

    size_t write(const char* data, size_t length) {
        writeBytes(data, length);
        return length;
    }
    size_t writeString(const char* text);
    size_t writeChar(char character) {
        writeBytes(&character, 1);
        return 1;
    }

    int printf(const char* format, ...);
    int vprintf(const char* format, va_list args);

    // '"' & ' < > as entities; control characters other than tab, LF and CR
    // as "&#x..;". maximum -1: up to the NUL.
    void writeXmlEscaped(const char* text) { writeXmlEscapedN(text, -1); }
    void writeXmlEscapedN(const char* text, long maximum);
    // Unreserved characters as they are, every other byte as %xx.
    void writeUrlEncoded(const char* text);
    void writeUrlEncodedN(const char* data, size_t length);
    // Backslashes doubled.
    void writeBackslashEscaped(const char* text);
    void writeBackslashEscapedN(const char* data, size_t length);
};

template <typename T>
class TextBuffer;

template <>
class TextBuffer<char> : public TextWriter {
public:
    TextBuffer(char* buffer, uint32_t capacity);
    void writeBytes(const char* data, size_t length) override;
    virtual void clear();

    const char* text() const { return m_buffer; }  // NUL-terminated when capacity > 0
    char* buffer() { return m_buffer; }
    uint32_t capacity() const { return m_capacity; }
    uint32_t usedLength() const { return m_used; }    // characters held, no NUL
    uint64_t totalLength() const { return m_total; }  // characters asked for
    bool truncated() const { return m_total > m_used; }

private:
    char* m_buffer;  // owned by the caller
    uint32_t m_capacity;
    uint32_t m_used = 0;
    uint64_t m_total = 0;
};

// A TextBuffer<char> with its own storage of N bytes.
template <uint32_t N>
class FixedTextBuffer : public TextBuffer<char> {
public:
    FixedTextBuffer() : TextBuffer<char>(m_storage, N) {}
    FixedTextBuffer(const FixedTextBuffer&) = delete;
    FixedTextBuffer& operator=(const FixedTextBuffer&) = delete;

private:
    char m_storage[N];
};

// Reading and writing DNS messages (RFC 1035 section 4). Every read is bounded
// by the message; compression pointers are followed a limited number of times
// so that a loop ends in a refusal.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Dns {

constexpr size_t kHeaderLength = 12;
constexpr size_t kMaxQueryLength = 1024;
constexpr size_t kMaxNameText = 255;

enum RecordType : uint16_t {
    TYPE_A = 1,
    TYPE_CNAME = 5,
    TYPE_TXT = 16,
    TYPE_AAAA = 28,
    TYPE_SRV = 33,
    TYPE_ANY = 255,
};

inline uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Builds a query (id, recursion desired, one question of the given type, class
// IN) for first + "." + second (either may be empty). Answers the length, 0
// when a label is empty or over 63 bytes, or the message does not fit.
size_t buildQuery(uint8_t* out, size_t size, uint16_t id, const char* first, const char* second,
                  uint16_t type);

struct Record {
    size_t ownerPosition = 0;
    uint16_t type = 0;
    uint16_t klass = 0;
    size_t dataPosition = 0;
    uint16_t dataLength = 0;
};

class MessageReader {
public:
    MessageReader(const uint8_t* data, size_t length) : m_data(data), m_length(length) {}

    size_t length() const { return m_length; }
    const uint8_t* data() const { return m_data; }
    uint16_t id() const { return readU16(m_data); }
    bool isResponse() const { return (m_data[2] & 0x80) != 0; }  // QR
    uint16_t questionCount() const { return readU16(m_data + 4); }
    uint16_t answerCount() const { return readU16(m_data + 6); }
    uint16_t authorityCount() const { return readU16(m_data + 8); }
    uint16_t additionalCount() const { return readU16(m_data + 10); }

    // Steps over the encoded name at position; false when it runs past the end
    // or holds a label type that does not exist.
    bool skipName(size_t* position) const;
    // Reads the name at position into text ("a.b.c", NUL-terminated); false on
    // a bad name, a pointer loop or a name longer than 255 characters.
    bool readName(size_t position, char* text, size_t size) const;
    // Steps over the question (name, type, class); the type goes out.
    bool readQuestion(size_t* position, size_t* namePosition, uint16_t* type) const;
    // Reads the record at position and steps past it.
    bool readRecord(size_t* position, Record* record) const;
    // True when the names at the two positions are the same name (ignoring case).
    bool sameName(size_t a, size_t b) const;
    bool nameEquals(size_t position, const char* text) const;
    // Walks every record after the question (answers, authority, additional):
    // each must lie inside the message with readable owner names, and the
    // names inside CNAME and SRV data must be readable. Lookups check this
    // before they report anything, so a damaged answer reports nothing.
    bool validate(size_t afterQuestion) const;

private:
    const uint8_t* m_data;
    size_t m_length;
};

bool namesEqual(const char* a, const char* b);  // ignoring ASCII case

// Names compare without regard to ASCII case; other bytes stay as they are.
inline char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace Dns

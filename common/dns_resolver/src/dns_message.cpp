/*
 * Encodes host names into DNS queries and walks the bytes of an answer, checking offsets against
 * the message length before it reads there. The readers take an offset and move the caller's
 * position on success alone, so calls chain: readQuestion from the end of the header, then
 * readRecord once per record. A caller must first make sure the message holds a full header,
 * because the id, flag and count accessors read it unchecked. Names are stepped over by skipName
 * and decoded by readName; validate uses both, so a caller can refuse a damaged message before
 * using its records.
 */
#include "common/dns_resolver/src/dns_message.h"

#include <cstring>

namespace Dns {

namespace {

// Appends the labels of text; false on an empty or over-long label.
bool appendLabels(uint8_t* out, size_t size, size_t* position, const char* text) {
    // An absent part adds nothing and is no error, so either half of the name may be left out;
    // buildQuery refuses the case where both are.
    if (!text || !*text) return true;
    size_t length = std::strlen(text);
    if (text[length - 1] == '.') --length;  // a fully qualified name
    size_t start = 0;
    // The test is <= so that an empty label after a last dot gets its turn and is refused: "a.."
    // loses one dot above, then start reaches 2 with length 2 and label is 0.
    while (start <= length) {
        const char* dot = static_cast<const char*>(std::memchr(text + start, '.', length - start));
        size_t end = dot ? static_cast<size_t>(dot - text) : length;
        size_t label = end - start;
        if (label == 0 || label > 63) return false;
        if (*position + 1 + label > size) return false;
        out[(*position)++] = static_cast<uint8_t>(label);
        std::memcpy(out + *position, text + start, label);
        *position += label;
        if (!dot) break;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool namesEqual(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (asciiLower(*a) != asciiLower(*b)) return false;
    }
    return *a == *b;
}

size_t buildQuery(uint8_t* out, size_t size, uint16_t id, const char* first, const char* second,
                  uint16_t type) {
    if (size < kHeaderLength + 5) return 0;
    std::memset(out, 0, kHeaderLength);
    out[0] = static_cast<uint8_t>(id >> 8);
    out[1] = static_cast<uint8_t>(id);
    out[2] = 0x01;  // recursion desired
    out[5] = 1;     // one question
    size_t position = kHeaderLength;
    if (!appendLabels(out, size, &position, first)) return 0;
    if (!appendLabels(out, size, &position, second)) return 0;
    if (position == kHeaderLength) return 0;  // no name at all
    if (position - kHeaderLength + 1 > kMaxNameText + 1) return 0;
    // Five bytes follow the labels: the zero that ends the name, two of type and two of class.
    if (position + 5 > size) return 0;
    out[position++] = 0;
    out[position++] = static_cast<uint8_t>(type >> 8);
    out[position++] = static_cast<uint8_t>(type);
    out[position++] = 0;
    out[position++] = 1;  // class IN
    return position;
}

bool MessageReader::skipName(size_t* position) const {
    size_t p = *position;
    for (;;) {
        if (p >= m_length) return false;
        uint8_t byte = m_data[p];
        if (byte == 0) {
            *position = p + 1;
            return true;
        }
        // A compression pointer takes two bytes and ends the name where it stands, so its target
        // is not looked at here.
        if ((byte & 0xC0) == 0xC0) {
            if (p + 2 > m_length) return false;
            *position = p + 2;
            return true;
        }
        if (byte > 63) return false;  // 0x40 and 0x80 label types do not exist
        // p may now lie past the end; the check at the top of the loop catches that before the
        // next read.
        p += 1 + byte;
    }
}

bool MessageReader::readName(size_t position, char* text, size_t size) const {
    if (size == 0) return false;
    size_t written = 0;
    size_t p = position;
    int jumps = 0;
    for (;;) {
        if (p >= m_length) return false;
        uint8_t byte = m_data[p];
        if (byte == 0) break;
        if ((byte & 0xC0) == 0xC0) {
            if (p + 2 > m_length) return false;
            // Each name in a message has at most 127 labels; more jumps than that is a loop.
            if (++jumps > 127) return false;
            // The low 14 bits are an offset from the start of the message: C0 0C gives 12, the
            // first byte after the header.
            p = static_cast<size_t>((byte & 0x3F) << 8 | m_data[p + 1]);
            continue;
        }
        if (byte > 63) return false;
        if (p + 1 + byte > m_length) return false;
        // need includes the joining dot, so in "a.bc" the second label needs 3; the extra 1 in the
        // size test is for the final NUL.
        size_t need = (written ? 1 : 0) + byte;
        if (written + need > kMaxNameText || written + need + 1 > size) return false;
        if (written) text[written++] = '.';
        std::memcpy(text + written, m_data + p + 1, byte);
        written += byte;
        p += 1 + byte;
    }
    text[written] = '\0';
    return true;
}

bool MessageReader::readQuestion(size_t* position, size_t* namePosition, uint16_t* type) const {
    size_t p = *position;
    *namePosition = p;
    if (!skipName(&p) || p + 4 > m_length) return false;
    *type = readU16(m_data + p);
    *position = p + 4;
    return true;
}

bool MessageReader::readRecord(size_t* position, Record* record) const {
    size_t p = *position;
    record->ownerPosition = p;
    if (!skipName(&p) || p + 10 > m_length) return false;
    record->type = readU16(m_data + p);
    record->klass = readU16(m_data + p + 2);
    record->dataLength = readU16(m_data + p + 8);
    record->dataPosition = p + 10;
    if (record->dataPosition + record->dataLength > m_length) return false;
    *position = record->dataPosition + record->dataLength;
    return true;
}

bool MessageReader::sameName(size_t a, size_t b) const {
    if (a == b) return true;
    char first[kMaxNameText + 1];
    char second[kMaxNameText + 1];
    return readName(a, first, sizeof first) && readName(b, second, sizeof second) &&
           namesEqual(first, second);
}

bool MessageReader::nameEquals(size_t position, const char* text) const {
    char name[kMaxNameText + 1];
    return readName(position, name, sizeof name) && namesEqual(name, text);
}

bool MessageReader::validate(size_t afterQuestion) const {
    // Widened first, because three 16-bit counts can add up to 196605.
    uint32_t records = uint32_t(answerCount()) + authorityCount() + additionalCount();
    size_t position = afterQuestion;
    char name[kMaxNameText + 1];
    for (uint32_t i = 0; i < records; ++i) {
        Record record;
        if (!readRecord(&position, &record)) return false;
        // readRecord merely stepped over the owner name; readName follows its pointers and so
        // finds loops and targets outside the message.
        if (!readName(record.ownerPosition, name, sizeof name)) return false;
        if (record.type == TYPE_CNAME && !readName(record.dataPosition, name, sizeof name))
            return false;
        if (record.type == TYPE_SRV &&
            (record.dataLength < 7 || !readName(record.dataPosition + 6, name, sizeof name))) {
            return false;
        }
    }
    return true;
}

}  // namespace Dns

#include "protocols/vn_messages_common/vn_message_reading.h"

#include <limits>

#include "common/text_utils/vn_printf.h"
#include "common/text_utils/vn_string.h"

namespace VnMessages {

bool valueIsNocase(const Xml::XmlAttribute& attribute, const char* literal) {
    size_t length = strlen(literal);
    return attribute.valueLength == static_cast<int>(length) &&
           vn_string_compare_nocase_lengths(attribute.value, length, literal, length) == 0;
}

// Unsigned decimal digits only, at least one, within T: what the base
// library's radix parser gives for radix 10 (leading zeros are fine), less
// its acceptance of an empty text as 0, which the protocol does not want.
// Read here in one pass, since every numeric attribute comes through.
namespace {
template <typename T>
bool parseDecimal(const char* data, int length, T* out) {
    if (length <= 0) return false;
    uint64_t value = 0;
    for (int i = 0; i < length; ++i) {
        unsigned digit = static_cast<unsigned>(static_cast<unsigned char>(data[i])) - '0';
        if (digit > 9) return false;
        // Digits never make the value smaller, so a prefix past the
        // maximum already fails the whole text.
        value = value * 10 + digit;
        if (value > std::numeric_limits<T>::max()) return false;
    }
    *out = static_cast<T>(value);
    return true;
}
}  // namespace

bool parseU32(const char* data, int length, uint32_t* out) {
    return parseDecimal(data, length, out);
}

bool parseU16(const char* data, int length, uint16_t* out) {
    return parseDecimal(data, length, out);
}

bool parseU8(const char* data, int length, uint8_t* out) {
    return parseDecimal(data, length, out);
}

bool parseGuid(const char* data, int length, vn_guid* out) {
    vn_guid value;
    if (length < 0 || !vn_guid_from_string_n(&value, data, static_cast<size_t>(length))) {
        return false;
    }
    *out = value;
    return true;
}

bool readOnlyGuidAttribute(const Xml::XmlAttribute* attributes, int attributeCount,
                           const char* name, vn_guid* out, const char* unknownLine) {
    bool good = false;
    bool bad = false;
    for (int i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute& a = attributes[i];
        if (!textIs(a.name, a.nameLength, name)) {
            reportAttribute(unknownLine, a);
        } else if (parseGuid(a.value, a.valueLength, out)) {
            good = true;
        } else {
            bad = true;
        }
    }
    if (!good || bad) vn_guid_set_null(out);
    return good && !bad;
}

bool parseIp(const char* data, int length, IpAddress* out) {
    IpAddress value;
    if (length <= 0 || !ip_address_parse(&value, data, static_cast<size_t>(length))) return false;
    *out = value;
    return true;
}

void copyText(char* field, size_t size, const char* data, int length) {
    if (size == 0) return;
    size_t wanted = length > 0 ? static_cast<size_t>(length) : 0;
    size_t take = wanted < size - 1 ? wanted : size - 1;
    memcpy(field, data, take);
    field[take] = '\0';
}

bool appendText(char* field, size_t size, const char* data, int length) {
    if (size == 0) return length <= 0;
    size_t used = strnlen(field, size - 1);
    size_t room = size - 1 - used;
    size_t wanted = length > 0 ? static_cast<size_t>(length) : 0;
    size_t take = wanted < room ? wanted : room;
    memcpy(field + used, data, take);
    field[used + take] = '\0';
    return take == wanted;
}

void report(const char* line) {
    vn_stdout_printf("%s", line);
}

void reportAttribute(const char* format, const Xml::XmlAttribute& attribute) {
    vn_stdout_printf(format, attribute.nameLength, attribute.nameLength, attribute.name);
}

void reportName(const char* format, const char* name, int length) {
    vn_stdout_printf(format, length, length, name);
}

namespace {

// Stores one value by its rule; false when it failed to parse.
bool storeValue(char* record, const AttributeRule& rule, const Xml::XmlAttribute& attribute) {
    char* field = record + rule.offset;
    const char* value = attribute.value;
    int length = attribute.valueLength;
    switch (rule.kind) {
        case AttributeKind::Text:
            copyText(field, rule.size, value, length);
            return true;
        case AttributeKind::U32: {
            uint32_t number;
            if (!parseU32(value, length, &number)) return false;
            memcpy(field, &number, sizeof number);
            return true;
        }
        case AttributeKind::U16: {
            uint16_t number;
            if (!parseU16(value, length, &number)) return false;
            memcpy(field, &number, sizeof number);
            return true;
        }
        case AttributeKind::U8: {
            uint8_t number;
            if (!parseU8(value, length, &number)) return false;
            memcpy(field, &number, sizeof number);
            return true;
        }
        case AttributeKind::Guid: {
            vn_guid guid;
            if (!parseGuid(value, length, &guid)) return false;
            memcpy(field, &guid, sizeof guid);
            return true;
        }
        case AttributeKind::Ip: {
            IpAddress address;
            if (!parseIp(value, length, &address)) return false;
            memcpy(field, &address, sizeof address);
            return true;
        }
        case AttributeKind::FlagExact: {
            bool flag = valueIsTrue(attribute);
            memcpy(field, &flag, sizeof flag);
            return true;
        }
        case AttributeKind::FlagNocase: {
            bool flag = valueIsTrueNocase(attribute);
            memcpy(field, &flag, sizeof flag);
            return true;
        }
        case AttributeKind::Ignore:
            return true;
    }
    return true;
}

// The rule with the attribute's name, searched from start round to the rule
// before it; -1 when no rule has it.
int findRule(const AttributeRule* rules, int ruleCount, const Xml::XmlAttribute& attribute,
             int start) {
    int r = start;
    for (int checked = 0; checked < ruleCount; ++checked) {
        // Length, then first byte (both names end with a NUL, so it can be
        // read even when empty), then the rest.
        if (attribute.nameLength == rules[r].nameLength && attribute.name[0] == rules[r].name[0] &&
            memcmp(attribute.name, rules[r].name, rules[r].nameLength) == 0) {
            return r;
        }
        if (++r == ruleCount) r = 0;
    }
    return -1;
}

}  // namespace

AttributeResult readAttributes(void* record, const AttributeRule* rules, int ruleCount,
                               const Xml::XmlAttribute* attributes, int attributeCount,
                               const char* unknownLine) {
    AttributeResult result;
    char* bytes = static_cast<char*>(record);
    // Attributes mostly come in their table's order, so the search for each
    // starts after the previous match (names are unique within a table).
    int start = 0;
    for (int a = 0; a < attributeCount; ++a) {
        const Xml::XmlAttribute& attribute = attributes[a];
        int match = findRule(rules, ruleCount, attribute, start);
        if (match < 0) {
            if (unknownLine) reportAttribute(unknownLine, attribute);
            continue;
        }
        start = match + 1 == ruleCount ? 0 : match + 1;
        const AttributeRule& rule = rules[match];
        uint32_t bit = 1u << match;
        if (rule.firstOnly && (result.seen & bit)) continue;
        result.seen |= bit;
        if (storeValue(bytes, rule, attribute)) {
            result.parsed |= bit;
            if (rule.parsedFlagOffset >= 0) {
                bool set = true;
                memcpy(bytes + rule.parsedFlagOffset, &set, sizeof set);
            }
        } else {
            result.failed |= bit;
            if (rule.failureLine) reportAttribute(rule.failureLine, attribute);
            if (rule.failureIsError) result.error = true;
        }
    }
    return result;
}

}  // namespace VnMessages

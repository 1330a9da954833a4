// GUID values of this module's readers: exactly the 36-character form. The
// shared parser also takes a 37th character of any kind, which would let a
// malformed value pass as well formed.
#pragma once

#include <cstring>

#include "protocols/vn_messages_common/vn_message_reading.h"

namespace VnHuddletMessages {

inline bool parseGuidStrict(const char* data, int length, vn_guid* out) {
    return length == static_cast<int>(VN_GUID_STRING_LENGTH) &&
           VnMessages::parseGuid(data, length, out);
}

// readAttributes, with every GUID rule held to the 36-character form: a
// longer value counts as a failure of its rule (field null, error when the
// rule says so, its failure line printed).
template <typename Record, size_t N>
VnMessages::AttributeResult readAttributesStrict(Record& record,
                                                 const VnMessages::AttributeRule (&rules)[N],
                                                 const Xml::XmlAttribute* attributes, int count,
                                                 const char* unknownLine) {
    VnMessages::AttributeResult result =
        VnMessages::readAttributes(record, rules, attributes, count, unknownLine);
    for (size_t r = 0; r < N; ++r) {
        if (rules[r].kind != VnMessages::AttributeKind::Guid) continue;
        for (int i = 0; i < count; ++i) {
            const Xml::XmlAttribute& a = attributes[i];
            if (a.nameLength != rules[r].nameLength ||
                memcmp(a.name, rules[r].name, rules[r].nameLength) != 0 ||
                a.valueLength == static_cast<int>(VN_GUID_STRING_LENGTH)) {
                continue;
            }
            if (!((result.failed >> r) & 1u) && rules[r].failureLine) {
                VnMessages::reportAttribute(rules[r].failureLine, a);
            }
            result.failed |= 1u << r;
            if (rules[r].failureIsError) result.error = true;
            vn_guid null;
            vn_guid_set_null(&null);
            memcpy(reinterpret_cast<char*>(&record) + rules[r].offset, &null, sizeof null);
        }
    }
    return result;
}

}  // namespace VnHuddletMessages

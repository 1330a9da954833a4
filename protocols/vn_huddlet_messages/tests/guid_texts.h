// The test GUIDs of the huddlet and contact message tests, and the "{g1}"..
// "{g3}" placeholders for them in message templates, on top of the shared
// message test helpers.
#pragma once

#include <string>

#include "protocols/vn_messages_common/testing/vn_message_test_helpers.h"

namespace TestHelpers {

constexpr const char* kG1 = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9";
constexpr const char* kG2 = "11111111-2222-3333-4444-555555555555";
constexpr const char* kG3 = "abcdefab-cdef-abcd-efab-cdefabcdefab";

// Every `key` in the text replaced by `value`.
inline std::string replaced(std::string text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        text.replace(at, key.size(), value);
        at += value.size();
    }
    return text;
}

inline std::string withGuids(const std::string& text) {
    return replaced(replaced(replaced(text, "{g1}", kG1), "{g2}", kG2), "{g3}", kG3);
}

// "{ns}" becomes the huddlet (hu) or management-client (mcWithGuids)
// namespace, "{g1}".."{g3}" the test GUIDs.
inline std::string hu(const std::string& text) {
    return withGuids(huddlet(text));
}
inline std::string mcWithGuids(const std::string& text) {
    return withGuids(mc(text));
}

}  // namespace TestHelpers

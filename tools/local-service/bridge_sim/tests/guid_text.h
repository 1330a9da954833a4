// The text form of a GUID, shared by the bridge simulator's tests.
#pragma once

#include <string>

#include "common/vn_random/vn_guid.h"

namespace BridgeSimTest {

inline std::string guidText(const vn_guid& g) {
    char text[37];
    vn_guid_format(text, &g);
    text[36] = 0;
    return text;
}

}  // namespace BridgeSimTest

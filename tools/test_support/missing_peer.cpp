/*
 * Reads an environment variable afresh; only the exact text "1" gives true.
 */
#include "tools/test_support/missing_peer.h"

#include <cstdlib>
#include <cstring>

namespace TestSupport {

bool missingPeersAllowed() {
    const char* value = std::getenv("VN_ALLOW_MISSING_PEERS");
    return value && std::strcmp(value, "1") == 0;
}

}  // namespace TestSupport

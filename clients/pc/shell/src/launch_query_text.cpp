/*
 * Rebuilds a launch query for logging from the pieces of forEachLaunchQueryPiece, cutting a piece
 * that begins with a credential key right after that key: "?url=a&passcode=12" becomes
 * "?url=a&passcode=".
 */
#include "clients/pc/shell/launch_query_text.h"

#include <cstring>

namespace Desko {

namespace {

// The keys whose values are credentials.
const char* const kSecretKeys[] = {"guestJid=", "guestPw=", "passcode="};

// Length of the secret key piece begins with; 0 when none.
size_t secretKeyLength(const char* piece, size_t length) {
    for (const char* key : kSecretKeys) {
        const size_t n = std::strlen(key);
        // Pieces are not NUL-terminated, so the length is tested before memcmp reads n bytes.
        if (length >= n && std::memcmp(piece, key, n) == 0) return n;
    }
    return 0;
}

}  // namespace

std::string redactedLaunchText(const char* text, size_t length) {
    std::string out;
    if (!text) return out;
    out.reserve(length);
    // Left on, the '?' would hide a key in the first piece, as in "?passcode=12".
    if (length > 0 && text[0] == '?') {
        out += '?';
        ++text;
        --length;
    }
    bool first = true;
    forEachLaunchQueryPiece(text, length, [&out, &first](const char* piece, size_t n) {
        // Empty pieces keep their separators: "a&&b" stays "a&&b".
        if (!first) out += '&';
        first = false;
        const size_t key = secretKeyLength(piece, n);
        out.append(piece, key ? key : n);
    });
    return out;
}

std::string redactedLaunchText(const char* text) {
    return text ? redactedLaunchText(text, std::strlen(text)) : std::string();
}

}  // namespace Desko

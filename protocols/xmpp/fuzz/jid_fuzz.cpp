// JID splitting, validation and node (un)escaping on arbitrary text. The
// first byte holds the output room and whether a node is required; the text
// sits in an exactly sized block so that ASan sees any read past it.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocols/xmpp/jid.h"

namespace {

void append(void* context, const char* data, size_t length) {
    static_cast<std::string*>(context)->append(data, length);
}

// A part must be absent or lie inside the text.
void checkPart(const char* text, size_t n, const char* part, size_t length) {
    if (!part) {
        if (length != 0) std::abort();
        return;
    }
    if (part < text || part > text + n || length > size_t(text + n - part)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t room = data[0] & 0x7F;
    const bool requireNode = data[0] & 0x80;
    std::vector<char> block(data + 1, data + size);
    const char* text = block.data();
    const size_t n = block.size();

    const char *node, *domain, *resource, *bare, *rest;
    size_t nodeLength, domainLength, resourceLength, bareLength, restLength;
    Xmpp::splitJid(text, n, &node, &nodeLength, &domain, &domainLength, &resource, &resourceLength);
    checkPart(text, n, node, nodeLength);
    checkPart(text, n, domain, domainLength);
    checkPart(text, n, resource, resourceLength);
    Xmpp::splitJidBare(text, n, &bare, &bareLength, &rest, &restLength);
    checkPart(text, n, bare, bareLength);
    checkPart(text, n, rest, restLength);

    const int validity = Xmpp::validateJid(text, n, requireNode);
    if (validity != Xmpp::JID_INVALID) {
        if (requireNode && (nodeLength == 0 || domainLength == 0)) std::abort();
        if (nodeLength == 0 && domainLength == 0) std::abort();
        if ((validity == Xmpp::JID_FULL) != (resource != nullptr && resourceLength > 0))
            std::abort();
    }
    std::string terminated(text, n);
    if (std::strlen(terminated.c_str()) == n &&
        Xmpp::validateJidString(terminated.c_str(), requireNode) != validity)
        std::abort();

    std::string escaped, back;
    Xmpp::escapeJidNodeTo(text, n, append, &escaped);
    Xmpp::unescapeJidNodeTo(escaped.data(), escaped.size(), append, &back);
    // Every escapable character is escaped, the backslash too, so the node
    // always comes back unchanged.
    if (back != std::string(text, n)) std::abort();
    std::string unescaped;
    Xmpp::unescapeJidNodeTo(text, n, append, &unescaped);

    std::vector<char> out(room + 1);
    size_t stored = Xmpp::escapeJid(out.data(), out.size(), text, n);
    if (stored > room || out[stored] != '\0') std::abort();
    stored = Xmpp::unescapeJid(out.data(), out.size(), text, n);
    if (stored > room || out[stored] != '\0') std::abort();
    return 0;
}

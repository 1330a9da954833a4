/*
 * Splits, checks, compares and escapes JIDs of the form node@domain/resource. The split functions
 * hand back pointers into the caller's text with separate lengths, so nothing is copied or
 * terminated. The sender tests end in isExpectedSender: the callers pick the expected name from an
 * argument or the stream, and it compares without regard to ASCII case. Escaping and unescaping
 * push pieces of text through a write callback; the buffer versions pass toBuffer as that callback
 * to gather them in a fixed buffer.
 */
#include "protocols/xmpp/jid.h"

#include <cstring>
#include <string>

#include "protocols/xmpp/common_interface.h"

namespace Xmpp {

void splitJid(const char* text, size_t length, const char** node, size_t* nodeLength,
              const char** domain, size_t* domainLength, const char** resource,
              size_t* resourceLength) {
    const char* at = text ? static_cast<const char*>(std::memchr(text, '@', length)) : nullptr;
    const char* domainStart = at ? at + 1 : text;
    size_t searchFrom = static_cast<size_t>(domainStart - text);
    const char* slash =
        text ? static_cast<const char*>(std::memchr(domainStart, '/', length - searchFrom))
             : nullptr;
    if (node) {
        *node = at ? text : nullptr;
    }
    if (nodeLength) *nodeLength = at ? static_cast<size_t>(at - text) : 0;
    const char* domainEnd = slash ? slash : text + length;
    if (domain) *domain = text ? domainStart : nullptr;
    if (domainLength) *domainLength = text ? static_cast<size_t>(domainEnd - domainStart) : 0;
    if (resource) *resource = slash ? slash + 1 : nullptr;
    if (resourceLength)
        *resourceLength = slash ? static_cast<size_t>(text + length - slash - 1) : 0;
}

void splitJidBare(const char* text, size_t length, const char** bare, size_t* bareLength,
                  const char** resource, size_t* resourceLength) {
    const char* domain;
    size_t domainLength;
    const char* node;
    splitJid(text, length, &node, nullptr, &domain, &domainLength, resource, resourceLength);
    if (bare) *bare = text ? text : nullptr;
    if (bareLength) *bareLength = text ? static_cast<size_t>(domain + domainLength - text) : 0;
}

namespace {

char asciiLower(char c) {
    // Only A to Z change, whatever the locale; bytes of UTF-8 sequences pass through and must
    // match exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Room for any bare JID: node and domain of up to 1023 bytes each.
constexpr size_t kBareJidRoom = 2048;

}  // namespace

bool isExpectedSender(const char* from, size_t fromLength, const char* expected,
                      size_t expectedLength, SenderPart part, NoExpectedSender none) {
    // Must come before the test of from: with nothing to compare against, the caller's choice in
    // none decides, even for a stanza without a sender.
    if (!expected || expectedLength == 0) return none == NO_EXPECTED_ACCEPTS;
    if (!from || fromLength == 0) return false;
    if (part == SENDER_BARE) {
        // The resource starts at the first '/', whatever follows it.
        const void* slash = std::memchr(from, '/', fromLength);
        // Only from is shortened; an expected value that carries a resource cannot match here.
        if (slash) fromLength = static_cast<size_t>(static_cast<const char*>(slash) - from);
    }
    if (fromLength != expectedLength) return false;
    for (size_t i = 0; i < fromLength; ++i)
        if (asciiLower(from[i]) != asciiLower(expected[i])) return false;
    return true;
}

bool isFromOwnAccount(CommonInterface& stream, const char* from, size_t fromLength) {
    char own[kBareJidRoom];
    const size_t length = stream.getBareJid(own, sizeof own);
    if (length >= sizeof own) return false;  // an account we could not hold is not known
    return isExpectedSender(from, fromLength, own, length);
}

bool isFromService(CommonInterface* stream, const char* server, const char* from,
                   size_t fromLength) {
    char domain[kBareJidRoom];
    size_t length = 0;
    // A non-empty server argument wins over the stream's own domain. With neither, length stays 0
    // and NO_EXPECTED_ACCEPTS decides the result.
    if (server && server[0]) {
        length = strlen(server);
    } else if (stream) {
        length = stream->getDomain(domain, sizeof domain);
        // A length at or above the array size means the domain did not fit; the cap keeps the
        // comparison inside the array.
        if (length >= sizeof domain) length = sizeof domain - 1;
        server = domain;
    }
    return isExpectedSender(from, fromLength, server, length, SENDER_BARE, NO_EXPECTED_ACCEPTS);
}

int validateJid(const char* text, size_t length, bool requireNode) {
    if (!text || length == 0) return JID_INVALID;
    // The split of splitJid in plain loops: every stanza's sender is checked
    // here, and sender JIDs are too short for library searches to pay.
    const char* end = text + length;
    const char* at = text;
    while (at != end && *at != '@') ++at;
    const char* domain = at != end ? at + 1 : text;
    const char* slash = domain;
    // The scan stops at the first '/', so a second '@' is rejected in the domain but not in the
    // resource after it.
    for (; slash != end && *slash != '/'; ++slash)
        if (*slash == '@') return JID_INVALID;
    size_t nodeLength = at != end ? static_cast<size_t>(at - text) : 0;
    size_t domainLength = static_cast<size_t>(slash - domain);
    size_t resourceLength = slash != end ? static_cast<size_t>(end - slash - 1) : 0;
    if (domainLength && (domain[0] == '.' || domain[domainLength - 1] == '.')) return JID_INVALID;
    if (requireNode) {
        if (!nodeLength || !domainLength || (slash != end && !resourceLength)) return JID_INVALID;
    } else if (!nodeLength && !domainLength) {
        return JID_INVALID;
    }
    return resourceLength ? JID_FULL : JID_BARE;
}

int validateJidString(const char* text, bool requireNode) {
    return validateJid(text, text ? std::strlen(text) : 0, requireNode);
}

// Paired by index with kEscapes: a character's position here selects its escape there, so both
// must change together.
static const char kEscapable[] = " \"&'/:<>\\";
static const char* const kEscapes[] = {"\\20", "\\22", "\\26", "\\27", "\\2f",
                                       "\\3a", "\\3c", "\\3e", "\\5c"};

void escapeJidNodeTo(const char* text, size_t length, JidWriteCallback write, void* context) {
    size_t run = 0;
    for (size_t i = 0; i < length; ++i) {
        // strchr also finds the terminating zero, which would give index 9, one past the last
        // escape; hence the test for a zero byte first.
        const char* hit = text[i] ? std::strchr(kEscapable, text[i]) : nullptr;
        if (!hit) continue;
        // run marks the first byte not yet written, so ordinary text goes out in whole stretches
        // between escapes.
        write(context, text + run, i - run);
        write(context, kEscapes[hit - kEscapable], 3);
        run = i + 1;
    }
    write(context, text + run, length - run);
}

static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes only escapes that stand for a character in kEscapable, with hex digits in either case;
// other backslash sequences stay as written. "\2f" gives 2 * 16 + 15 = 47, which is '/'.
void unescapeJidNodeTo(const char* text, size_t length, JidWriteCallback write, void* context) {
    size_t run = 0;
    size_t i = 0;
    while (i < length) {
        // Both hex digits must lie inside the text, so a backslash among the last two bytes is
        // copied as it is.
        if (text[i] == '\\' && i + 2 < length) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                char c = static_cast<char>(hi * 16 + lo);
                if (c && std::strchr(kEscapable, c)) {
                    write(context, text + run, i - run);
                    write(context, &c, 1);
                    i += 3;
                    run = i;
                    continue;
                }
            }
        }
        ++i;
    }
    write(context, text + run, length - run);
}

namespace {
struct BufferSink {
    char* buffer;
    size_t size;
    size_t used;
};
void toBuffer(void* context, const char* data, size_t length) {
    auto* s = static_cast<BufferSink*>(context);
    if (s->size == 0) return;
    // One byte is held back for the terminator, so used never exceeds size - 1 and this cannot
    // wrap.
    size_t room = s->size - 1 - s->used;
    size_t n = length < room ? length : room;
    std::memcpy(s->buffer + s->used, data, n);
    s->used += n;
    s->buffer[s->used] = 0;
}
// Only the part before the first '@' is transformed; without '@' that is the whole text. The
// result is the number of bytes stored, so output that was cut short does not show in it.
size_t transformJid(char* buffer, size_t size, const char* jid, size_t length, bool escape) {
    BufferSink sink{buffer, size, 0};
    if (size) buffer[0] = 0;
    if (!jid) return 0;
    const char* at = static_cast<const char*>(std::memchr(jid, '@', length));
    size_t nodeLength = at ? static_cast<size_t>(at - jid) : length;
    if (escape)
        escapeJidNodeTo(jid, nodeLength, toBuffer, &sink);
    else
        unescapeJidNodeTo(jid, nodeLength, toBuffer, &sink);
    toBuffer(&sink, jid + nodeLength, length - nodeLength);
    return sink.used;
}
}  // namespace

size_t escapeJid(char* buffer, size_t size, const char* jid, size_t length) {
    return transformJid(buffer, size, jid, length, true);
}

size_t unescapeJid(char* buffer, size_t size, const char* jid, size_t length) {
    return transformJid(buffer, size, jid, length, false);
}

}  // namespace Xmpp

// JID utilities: split, check and escape XMPP addresses given as pointer and
// length, without copying. Thread-safe (no state).
#pragma once

#include <cstddef>

namespace Xmpp {

class CommonInterface;

// node@domain/resource. Absent part: null pointer, length 0; empty part:
// a pointer with length 0. Each output may be null.
void splitJid(const char* text, size_t length, const char** node, size_t* nodeLength,
              const char** domain, size_t* domainLength, const char** resource,
              size_t* resourceLength);
// bare = node@domain (or the domain alone) as one span from the start.
void splitJidBare(const char* text, size_t length, const char** bare, size_t* bareLength,
                  const char** resource, size_t* resourceLength);

// Which part of a stanza's sender must equal the expected address.
enum SenderPart {
    SENDER_WHOLE = 0,  // the sender as sent (bare or full)
    SENDER_BARE = 1,   // the sender up to its first '/'
};
// What an absent or empty expected address means: nothing was configured
// to compare with (accept), or the address is not known yet (refuse).
enum NoExpectedSender {
    NO_EXPECTED_REFUSES = 0,
    NO_EXPECTED_ACCEPTS = 1,
};

// The one test of "this item or answer comes from whom we asked": the chosen
// part of the sender equals expected, ASCII letters compared without regard
// to case and nothing else folded. An absent or empty sender never matches;
// an absent or empty expected address matches as `none` says.
bool isExpectedSender(const char* from, size_t fromLength, const char* expected,
                      size_t expectedLength, SenderPart part = SENDER_WHOLE,
                      NoExpectedSender none = NO_EXPECTED_REFUSES);
// The sender is the signed-in account's bare JID, as stream reports it
// (refused while the stream knows none). Any thread the stream allows.
bool isFromOwnAccount(CommonInterface& stream, const char* from, size_t fromLength);
// The sender's bare part is the service: server when given and not empty,
// else the account's domain; accepted when neither is known.
bool isFromService(CommonInterface* stream, const char* server, const char* from,
                   size_t fromLength);

enum JidValidity { JID_INVALID = 0, JID_BARE = 1, JID_FULL = 2 };
int validateJid(const char* text, size_t length, bool requireNode);
int validateJidString(const char* text, bool requireNode);

typedef void (*JidWriteCallback)(void* context, const char* data, size_t length);
// XEP-0106 node escaping; the callback gets each unchanged run and each
// replacement.
void escapeJidNodeTo(const char* text, size_t length, JidWriteCallback write, void* context);
void unescapeJidNodeTo(const char* text, size_t length, JidWriteCallback write, void* context);
// Escape/unescape the node part of a JID into a buffer (truncated,
// terminated); returns the characters stored.
size_t escapeJid(char* buffer, size_t size, const char* jid, size_t length);
size_t unescapeJid(char* buffer, size_t size, const char* jid, size_t length);

}  // namespace Xmpp

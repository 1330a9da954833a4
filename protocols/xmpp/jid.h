// JID utilities: split, check and escape XMPP addresses given as pointer and
// length, without copying. Thread-safe (no state).
#pragma once

#include <cstddef>

namespace Xmpp {

// node@domain/resource. Absent part: null pointer, length 0; empty part:
// a pointer with length 0. Each output may be null.
void splitJid(const char* text, size_t length, const char** node, size_t* nodeLength,
              const char** domain, size_t* domainLength, const char** resource,
              size_t* resourceLength);
// bare = node@domain (or the domain alone) as one span from the start.
void splitJidBare(const char* text, size_t length, const char** bare, size_t* bareLength,
                  const char** resource, size_t* resourceLength);

// True when a stanza's sender is the address expected of it: the same
// text, letters compared without regard to case. An absent or empty sender
// or expected address never matches. The one test of "this comes from whom
// we asked" for the receivers that take a server's answers.
bool sameJid(const char* from, size_t fromLength, const char* expected, size_t expectedLength);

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

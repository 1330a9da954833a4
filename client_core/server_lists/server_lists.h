// Settings shared by the server-fed lists.
//
// Threads: setFallbackPubsubServer is called at start-up (or by a test)
// before the lists hand out entries; the getter is then read from the XMPP
// receive thread and the GUI thread. Both take a small lock.
#pragma once

#include <cstddef>

namespace ClientCore {
namespace VnControl {

// The pubsub service used for a huddlet whose list entry names none.
constexpr const char* kDefaultFallbackPubsubServer = "pubsub.localhost";

// Copies at most 255 characters; null restores the default.
void setFallbackPubsubServer(const char* server);
// Copies the setting into out (truncated, always terminated); its length.
size_t fallbackPubsubServer(char* out, size_t size);

}  // namespace VnControl
}  // namespace ClientCore

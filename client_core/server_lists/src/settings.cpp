/*
 * Keeps one fallback pubsub server name for the whole process behind a mutex; readers receive a
 * copy, so no pointer into the buffer escapes the lock.
 */
#include "client_core/server_lists/server_lists.h"
#include "common/text_utils/vn_string.h"
#include "platform/annotations/annotated_mutex.h"

namespace ClientCore {
namespace VnControl {

namespace {
VnStdMutex g_mutex;
char g_fallback[256] VN_GUARDED_BY(g_mutex) = "pubsub.localhost";
}  // namespace

void setFallbackPubsubServer(const char* server) {
    VnStdLock lock(g_mutex);
    // A null name restores the default.
    vn_string_copy(g_fallback, sizeof g_fallback, server ? server : kDefaultFallbackPubsubServer);
}

size_t fallbackPubsubServer(char* out, size_t size) {
    VnStdLock lock(g_mutex);
    return vn_string_copy(out, size, g_fallback);
}

}  // namespace VnControl
}  // namespace ClientCore

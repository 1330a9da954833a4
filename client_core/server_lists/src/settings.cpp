#include <mutex>

#include "client_core/server_lists/server_lists.h"
#include "common/text_utils/vn_string.h"

namespace ClientCore {
namespace VnControl {

namespace {
std::mutex g_mutex;
char g_fallback[256] = "pubsub.localhost";
}  // namespace

void setFallbackPubsubServer(const char* server) {
    std::lock_guard<std::mutex> lock(g_mutex);
    vn_string_copy(g_fallback, sizeof g_fallback, server ? server : kDefaultFallbackPubsubServer);
}

size_t fallbackPubsubServer(char* out, size_t size) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return vn_string_copy(out, size, g_fallback);
}

}  // namespace VnControl
}  // namespace ClientCore

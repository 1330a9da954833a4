/*
 * Shares one unowned VideoSourceAccess pointer process-wide through an atomic; the getter returns
 * null until one is installed.
 */
#include "client_core/media/video/video_source_access.h"

#include <atomic>

namespace ClientCore {
namespace Media {

namespace {
std::atomic<VideoSourceAccess*> g_access{nullptr};
}

void installVideoSourceAccess(VideoSourceAccess* access) {
    g_access.store(access);
}

VideoSourceAccess* videoSourceAccess() {
    return g_access.load();
}

}  // namespace Media
}  // namespace ClientCore

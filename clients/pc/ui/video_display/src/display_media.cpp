/*
 * Forwards each request to the client media layer or to the given stream, and picks which object
 * serves the display windows. An installed replacement takes precedence over a default built on
 * first use.
 */
#include "clients/pc/ui/video_display/display_media.h"

#include <atomic>

#include "client_core/media/video/sources/video_sources.h"
#include "client_core/models/user_models.h"
#include "client_core/models/video_stream.h"
#include "clients/pc/models/desko_models.h"

namespace Desko {
namespace Ui {

namespace {

std::atomic<DisplayMedia*> g_installed{nullptr};

}  // namespace

void DisplayMedia::startSelfView() {
    ClientCore::Media::startSelfView();
}

void DisplayMedia::stopSelfView() {
    ClientCore::Media::stopSelfView();
}

void DisplayMedia::setSelfViewFormat(bool yuv) {
    ClientCore::Media::setSelfViewFormat(yuv ? 1 : 0);
}

videosurface* DisplayMedia::selfViewSurface(int64_t time, int width, int height) {
    // Checked before the casts: a width of -1 would otherwise be asked for as 4294967295.
    if (width <= 0 || height <= 0) return nullptr;
    return ClientCore::Media::getSelfViewSurface(time, uint32_t(width), uint32_t(height));
}

videosurface* DisplayMedia::streamSurface(ClientCore::Models::VideoStream* stream, int64_t time,
                                          int width, int height) {
    if (!stream || width <= 0 || height <= 0) return nullptr;
    return stream->rxVideoSurface(time, uint32_t(width), uint32_t(height));
}

void DisplayMedia::setCameraMuted(bool muted) {
    ClientCore::Media::setCameraMuted(muted);
    // The camera is switched first, then the models refresh; without user models only the camera
    // changes.
    if (ClientCore::Models::UserModels* user = Models::getUserModels())
        user->updateMuteStates(true);
}

bool DisplayMedia::hasCamera() {
    return ClientCore::Media::enumerateCameras(nullptr) > 0;
}

DisplayMedia* DisplayMedia::instance() {
    static DisplayMedia program;
    // Read once into a local, so an install on another thread between test and return cannot turn
    // the result into null.
    DisplayMedia* installed = g_installed.load();
    return installed ? installed : &program;
}

void DisplayMedia::install(DisplayMedia* media) {
    g_installed = media;
}

}  // namespace Ui
}  // namespace Desko

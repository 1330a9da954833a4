// The compositor's drawing callbacks on the GL scene.
#include "client_core/qt_ui/video_display_window/src/video_display_renderer.h"

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "media/media_common/media_debug.h"
#include "media/video/client_side_compose/client_side_compose.h"
#include "platform/display/gl_scene.h"

namespace ClientCore {
namespace QtUi {

bool VideoDisplayRenderer::prepare(GlDisplay::Scene&) {
    return true;
}

void VideoDisplayRenderer::release(GlDisplay::Scene& scene) {
    releaseBuffers(scene);
}

void VideoDisplayRenderer::applyStates(GlDisplay::Scene&) {}

void VideoDisplayRenderer::releaseBuffers(GlDisplay::Scene&) {}

void VideoDisplayRenderer::render(client_side_compose* csc) VN_NO_THREAD_SAFETY_ANALYSIS {
    VN_MEDIA_CHECK(m_window.m_csc == csc, "m_csc==csc");
    GlDisplay::Scene* scene = m_window.m_scene.get();
    if (!scene) return;
    GlDisplay::Current current(*scene);
    if (!current.ok() || !scene->beginScene()) return;
    scene->clear(m_window.m_background);
    scene->endScene();
}

void VideoDisplayRenderer::upload(client_side_compose_texture*) {}

void VideoDisplayRenderer::purge(client_side_compose_texture*) {}

void VideoDisplayWindow::onRender(client_side_compose* csc,
                                  void* self) VN_NO_THREAD_SAFETY_ANALYSIS {
    static_cast<VideoDisplayWindow*>(self)->m_renderer->render(csc);
}

void VideoDisplayWindow::onUpload(client_side_compose_texture* texture)
    VN_NO_THREAD_SAFETY_ANALYSIS {
    auto* w = static_cast<VideoDisplayWindow*>(client_side_compose_user_data(texture->csc));
    w->m_renderer->upload(texture);
}

void VideoDisplayWindow::onPurge(client_side_compose_texture* texture)
    VN_NO_THREAD_SAFETY_ANALYSIS {
    auto* w = static_cast<VideoDisplayWindow*>(client_side_compose_user_data(texture->csc));
    w->m_renderer->purge(texture);
}

}  // namespace QtUi
}  // namespace ClientCore

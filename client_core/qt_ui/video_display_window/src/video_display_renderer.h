// The drawing back end of the video window: what the compositor's render,
// upload and purge callbacks do on the window's GL scene. Every call is made
// with the window's display mutex held, by whichever thread holds it.
#pragma once

#include <cstdint>

struct client_side_compose;
struct client_side_compose_texture;

namespace GlDisplay {
class Scene;
}

namespace ClientCore {
namespace QtUi {

class VideoDisplayWindow;

class VideoDisplayRenderer {
public:
    explicit VideoDisplayRenderer(VideoDisplayWindow& window) : m_window(window) {}

    // After the device is made: false when the scene cannot draw at all.
    bool prepare(GlDisplay::Scene& scene);
    // Before the device goes: every GL object of the renderer.
    void release(GlDisplay::Scene& scene);
    // The fixed states, after a display type is set up and after each back-buffer reset.
    void applyStates(GlDisplay::Scene& scene);
    // The vertex buffers (the default pool's share that is not a texture).
    void releaseBuffers(GlDisplay::Scene& scene);

    void render(client_side_compose* csc);
    void upload(client_side_compose_texture* texture);
    void purge(client_side_compose_texture* texture);

private:
    VideoDisplayWindow& m_window;  // owns this renderer
};

}  // namespace QtUi
}  // namespace ClientCore

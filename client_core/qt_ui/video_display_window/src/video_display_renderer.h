// The drawing back end of the video window: what the compositor's render,
// upload and purge callbacks do on the window's GL scene. Every call is made
// with the window's display mutex held, by whichever thread holds it.
#pragma once

#include <cstdint>
#include <vector>

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "platform/annotations/thread_annotations.h"
#include "platform/display/gl_scene.h"

struct client_side_compose;
struct client_side_compose_object;
struct client_side_compose_texture;
struct client_side_compose_quad;
struct client_side_compose_self_video;
struct videosurface;

namespace ClientCore {
namespace QtUi {

// GL internal formats of the native textures.
constexpr unsigned kR8 = 0x8229;
constexpr unsigned kRgba8 = 0x8058;
constexpr unsigned kYcbcr = 0x8757;

// Native kinds of a compositor texture record.
enum : int32_t {
    KIND_OFFSCREEN = 2,
    KIND_TEXTURE = 3,
    KIND_RENDER_TARGET = 4,
    KIND_PLANAR = 5,
};

// Opacity 0..1 as a vertex colour with all four bytes floor(255 a).
uint32_t opacityColour(float a);
// An image record uploaded (on first use) as one RGBA texture.
bool readyImage(client_side_compose_texture* t);
// Native texture i of a record (1 and 2: the chroma planes).
GlDisplay::Texture nativeTexture(const client_side_compose_texture* t, int i, unsigned format);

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
    // Video frames uploaded since construction (images not counted).
    int uploads() const { return m_uploads; }
    // The luma (0) and chroma (1) texture sizes of the last upload.
    int lastWidth(int i) const { return m_lastWidth[i]; }
    int lastHeight(int i) const { return m_lastHeight[i]; }

    // How a pane's quad is drawn at opacity a: from 0.99 up opaque (RGB kinds
    // through the fixed-function stand-in, planar through shader 4 or 5),
    // below it blended with the opacity in the vertex colour.
    struct PaneShading {
        int vertexShader = -1;
        int pixelShader = GlDisplay::PIXEL_SHADER_TEXTURE_TIMES_COLOUR;  // fixed-function
        bool blend = false;
        uint32_t colour = 0xFFFFFFFFu;
    };
    static PaneShading paneShading(float a, bool planar, bool hq, bool packedYuv);

    // Where the self view's camera picture lies across its inner rectangle:
    // per axis (u, v) the picture fractions at the rectangle's two edges, and
    // the axes whose range leaves the picture (GlDisplay::BORDER_U /
    // BORDER_V), which then show dark grey bars. In the second style the
    // picture keeps its display aspect ratio, fitted and centred; the first
    // stretches it. A horizontal crop (left and right out of total) narrows
    // u to the part shown, whose aspect the second style keeps.
    struct SelfViewCrop {
        int left = 0, right = 0, total = 0;  // total 0: none
    };
    struct SelfViewFit {
        float range[2][2] = {{0, 1}, {0, 1}};
        uint8_t bars = 0;
    };
    static SelfViewFit selfViewFit(bool keepAspect, float innerWidth, float innerHeight,
                                   float displayWidth, float displayHeight,
                                   const SelfViewCrop& crop);

private:
    // Video textures of the yuv technique are the driver's packed 4:2:2
    // ones, whose picture the shaders convert by BT.709 themselves.
    bool packedYuv(const client_side_compose_texture* t) const VN_REQUIRES(m_window.m_mutex);
    void attach(client_side_compose_texture* t, int32_t kind, const GlDisplay::Texture* textures,
                int count, int chromaWidth, int chromaHeight, uint32_t bytes)
        VN_REQUIRES(m_window.m_mutex);
    bool uploadPlanar(GlDisplay::Scene& scene, client_side_compose_texture* t,
                      const videosurface* s, int w16, int h16) VN_REQUIRES(m_window.m_mutex);
    bool uploadVideo(GlDisplay::Scene& scene, client_side_compose_texture* t, const videosurface* s,
                     int w16, int h16) VN_REQUIRES(m_window.m_mutex);
    bool uploadRgb(GlDisplay::Scene& scene, client_side_compose_texture* t, const videosurface* s,
                   int w16, int h16) VN_REQUIRES(m_window.m_mutex);
    void noteDraw(GlDisplay::DrawResult result, int slot, int type) VN_REQUIRES(m_window.m_mutex);
    void drawImage(GlDisplay::Scene& scene, client_side_compose_texture* t, float x, float y,
                   float opacity, bool mirrored, int slot) VN_REQUIRES(m_window.m_mutex);
    void fillRectangle(GlDisplay::Scene& scene, float left, float top, float right, float bottom,
                       uint32_t colourTop, uint32_t colourBottom, int slot, float opacity)
        VN_REQUIRES(m_window.m_mutex);
    void drawPane(GlDisplay::Scene& scene, client_side_compose* csc,
                  const client_side_compose_object* o) VN_REQUIRES(m_window.m_mutex);
    // Copies the source rectangle (surface pixels) of a fallback texture
    // onto the destination (window pixels), both cut to the back buffer.
    void stretchClipped(GlDisplay::Scene& scene, const client_side_compose_texture* t,
                        const float source[4], const float destination[4])
        VN_REQUIRES(m_window.m_mutex);
    void drawFallbackPane(GlDisplay::Scene& scene, client_side_compose* csc,
                          const client_side_compose_object* o, client_side_compose_texture* t)
        VN_REQUIRES(m_window.m_mutex);
    // False when the slot's buffer or the program was missing.
    bool drawPaneQuad(GlDisplay::Scene& scene, client_side_compose* csc,
                      const client_side_compose_object* o, client_side_compose_texture* t,
                      const client_side_compose_quad& q, float a) VN_REQUIRES(m_window.m_mutex);
    // False when the frame could not be drawn (the pane is then drawn plain).
    bool drawBorderedPane(GlDisplay::Scene& scene, client_side_compose* csc,
                          const client_side_compose_object* o, client_side_compose_texture* t,
                          float a) VN_REQUIRES(m_window.m_mutex);
    void drawScrollBars(GlDisplay::Scene& scene, client_side_compose* csc,
                        const client_side_compose_object* o, const client_side_compose_quad& q,
                        float a) VN_REQUIRES(m_window.m_mutex);
    void drawSelfView(GlDisplay::Scene& scene, client_side_compose* csc)
        VN_REQUIRES(m_window.m_mutex);
    void drawFallbackSelfView(GlDisplay::Scene& scene, client_side_compose_self_video* sv)
        VN_REQUIRES(m_window.m_mutex);
    // One object of the self view in its container image: the picture
    // (button -1) or a button in its state.
    struct SelfViewObject {
        float outer[4] = {}, inner[4] = {};  // left, right, top, bottom
        int container = 0;
        float opacity = 1;
        int button = -1, state = 0;
        bool mirrored = false;
        int slot = 82;
    };
    void drawContainer(GlDisplay::Scene& scene, client_side_compose_self_video* sv,
                       const SelfViewObject& p) VN_REQUIRES(m_window.m_mutex);
    int buttonState(const client_side_compose_self_video* sv, int button) const
        VN_REQUIRES(m_window.m_mutex);
    void drawThumbnail(GlDisplay::Scene& scene, client_side_compose* csc)
        VN_REQUIRES(m_window.m_mutex);

    VideoDisplayWindow& m_window;   // owns this renderer
    std::vector<uint8_t> m_buffer;  // the image of the texture being filled
    int m_uploads = 0;
    int m_lastWidth[2] = {}, m_lastHeight[2] = {};
};

}  // namespace QtUi
}  // namespace ClientCore

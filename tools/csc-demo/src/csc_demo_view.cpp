// Drawing a frame's quads with the video windows' GL scene: each quad's
// picture region scaled into its window rectangle at its alpha, a light
// frame around bordered panes, read back from the scene's back buffer.
#include "tools/csc-demo/csc_demo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/display/gl_scene.h"

namespace CscDemo {

namespace {

constexpr unsigned kRgba8 = 0x8058;  // GL_RGBA8
constexpr uint32_t kFrameColour = 0xFFC0C0C0u;

// A quad of one colour (ARGB), window pixels.
void fill(GlDisplay::Scene& scene, float x0, float y0, float x1, float y1, uint32_t colour) {
    const GlDisplay::Vertex1 v[4] = {{x0, y0, 0, 1, colour, 0, 0},
                                     {x1, y0, 0, 1, colour, 0, 0},
                                     {x0, y1, 0, 1, colour, 0, 0},
                                     {x1, y1, 0, 1, colour, 0, 0}};
    GlDisplay::DrawCall call;
    call.slot = 1;
    call.vertices = v;
    call.count = 4;
    call.pixelShader = GlDisplay::PIXEL_SHADER_COLOUR;
    // Blending is needed only when the colour's top byte, its alpha, is below 0xFF.
    call.blend = (colour >> 24) != 0xFF;
    (void)scene.draw(call);
}

// Uploads the quad's picture to a texture of its own, draws it, releases it, and then adds the
// frame if the pane has one.
void drawQuad(GlDisplay::Scene& scene, const DrawnQuad& d) {
    const CscTesting::RenderedQuad& q = d.quad;
    // RGBA8888 fixes the byte order as R, G, B, A on any machine, as the texture upload needs.
    const QImage rgba = d.source.convertToFormat(QImage::Format_RGBA8888);
    GlDisplay::Texture t = scene.makeTexture(kRgba8, rgba.width(), rgba.height());
    // fillTexture receives only a pointer and no line length, so the rows are packed at exactly
    // width * 4 bytes.
    std::vector<uint8_t> rows(size_t(rgba.width()) * 4 * size_t(rgba.height()));
    for (int y = 0; y < rgba.height(); ++y)
        std::memcpy(rows.data() + size_t(y) * size_t(rgba.width()) * 4, rgba.constScanLine(y),
                    size_t(rgba.width()) * 4);
    if (scene.fillTexture(t, rows.data())) {
        // Alpha is clamped to 0..1 before scaling, or it could spill out of its byte. 0.5 gives
        // 127.5, rounded to 128, and thus the vertex colour 0x80FFFFFF.
        const uint32_t a = uint32_t(std::lround(255.0f * std::min(1.0f, std::max(0.0f, q.alpha))));
        const uint32_t colour = (a << 24) | 0xFFFFFFu;
        // left, right, top and bottom select the part of the picture to show; a zoomed pane uses
        // less than the full 0 to 1 range.
        const GlDisplay::Vertex1 v[4] = {{q.x0, q.y0, 0, 1, colour, q.left, q.top},
                                         {q.x1, q.y0, 0, 1, colour, q.right, q.top},
                                         {q.x0, q.y1, 0, 1, colour, q.left, q.bottom},
                                         {q.x1, q.y1, 0, 1, colour, q.right, q.bottom}};
        GlDisplay::DrawCall call;
        call.slot = 0;
        call.vertices = v;
        call.count = 4;
        call.textures[0] = t.id;
        call.blend = a < 255;
        (void)scene.draw(call);
    }
    scene.releaseTexture(&t);
    if (!q.border) return;
    // Two pixels wide, just outside the pane.
    fill(scene, q.x0 - 2, q.y0 - 2, q.x1 + 2, q.y0, kFrameColour);
    fill(scene, q.x0 - 2, q.y1, q.x1 + 2, q.y1 + 2, kFrameColour);
    // The strips above and below already include the corners, so the side strips run only from y0
    // to y1.
    fill(scene, q.x0 - 2, q.y0, q.x0, q.y1, kFrameColour);
    fill(scene, q.x1, q.y0, q.x1 + 2, q.y1, kFrameColour);
}

}  // namespace

QImage draw(const std::vector<DrawnQuad>& quads, QColor background, int width, int height) {
    std::unique_ptr<GlDisplay::Scene> scene = GlDisplay::Scene::create(nullptr);
    GlDisplay::Caps caps;
    // Each setup step runs only if the one before succeeded; any failure gives a null image.
    if (!scene || !scene->queryCaps(&caps) || !scene->createInternalShaders() ||
        !scene->setBackBuffer(width, height))
        return QImage();
    QImage image;
    {
        GlDisplay::Current current(*scene);
        if (!current.ok() || !scene->beginScene()) return QImage();
        scene->clear(background.rgb() & 0xFFFFFFu);
        // List order is drawing order: later quads cover earlier ones.
        for (const DrawnQuad& d : quads) drawQuad(*scene, d);
        scene->endScene();
        // Read while current is still in scope, since reading the buffer needs the GL context.
        image = scene->readBackBuffer(width, height);
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

}  // namespace CscDemo

// What the scene draws around and over the panes: the bordered pane, the
// zoom scroll bars, the self view in its container with its buttons (and
// its plain form for the fallback technique) and the debug thumbnail.
#include <algorithm>
#include <cmath>

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "client_core/qt_ui/video_display_window/src/video_display_renderer.h"
#include "media/media_common/media_debug.h"
#include "media/video/client_side_compose/client_side_compose.h"
#include "media/video/client_side_compose/client_side_compose_render_helper.h"
#include "media/video/client_side_compose/client_side_compose_self_video.h"
#include "platform/display/gl_scene.h"

namespace ClientCore {
namespace QtUi {

namespace {

// The border image's layout: its size, the frame's inner width, its outer
// widths at the sides, top and bottom, and the corner size.
constexpr int kBorderImage = 32, kBorderInner = 4, kBorderSide = 2, kBorderTop = 1,
              kBorderBottom = 3, kBorderCorner = 8;
// The self view's bars beside a picture that keeps its aspect ratio:
// 0x33 in every channel (Y and RGB), 0x80 in U and V.
constexpr float kBarGrey = float(0x33) / 255.0f, kBarChroma = float(0x80) / 255.0f;
// The minimum length of 32 leaves 20 pixels of stretchable middle between the two 6 pixel caps, so
// a bar for a tiny visible share still has a body.
constexpr int kScrollBarThickness = 12, kScrollBarCap = 6, kScrollBarInset = 20,
              kScrollBarMinimum = 32;
// The self view's nine cells as one strip of (column, row) points.
constexpr uint8_t kNineCells[26][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0},
                                       {3, 1}, {3, 1}, {2, 1}, {3, 2}, {2, 2}, {3, 3}, {2, 3},
                                       {2, 3}, {2, 2}, {1, 3}, {1, 2}, {0, 3}, {0, 2}, {0, 2},
                                       {0, 1}, {1, 2}, {1, 1}, {2, 2}, {2, 1}};

// ARGB as the (red, green, blue, alpha) constant of a pixel shader.
void argbConstant(uint32_t argb, float out[4]) {
    // 0xC0404040 gives 0.251 in red, green and blue and 0.753 in alpha.
    out[0] = float((argb >> 16) & 0xFF) / 255.0f;
    out[1] = float((argb >> 8) & 0xFF) / 255.0f;
    out[2] = float(argb & 0xFF) / 255.0f;
    out[3] = float(argb >> 24) / 255.0f;
}

// A white vertex colour whose alpha carries the opacity.
uint32_t whiteAt(float opacity) {
    // Just the top byte of opacityColour is kept; the colour bytes are forced to white so that a
    // texture multiplied by this colour fades without changing tint.
    return (opacityColour(opacity) & 0xFF000000u) | 0xFFFFFFu;
}

}  // namespace

// Draws the pane in two steps: the frame's eight cells as one strip with the border image, then
// the centre cell through drawPaneQuad. The return value tells whether the pane was dealt with
// here; on false nothing of the centre has been drawn, so the pane can still be drawn whole in the
// plain form.
bool VideoDisplayRenderer::drawBorderedPane(GlDisplay::Scene& scene, client_side_compose* csc,
                                            const client_side_compose_object* o,
                                            client_side_compose_texture* t, float a) {
    const bool planar = t->type == KIND_PLANAR;
    const int w16 = t->uploaded_width[0], h16 = t->uploaded_height[0];
    // The second size is the chroma texture's size counted in luma pixels, so a chroma texture 320
    // wide counts as 640. It is kept apart from the luma size because the two textures are
    // uploaded with sizes of their own, and the second set of coordinates must match the chroma
    // one.
    const int w2 = planar ? 2 * t->uploaded_width[1] : w16;
    const int h2 = planar ? 2 * t->uploaded_height[1] : h16;
    client_side_compose_texture* border = client_side_compose_border_icon(csc, 0);
    client_side_compose_bordered_pane p;
    // Fills p with everything the strip needs: four column and four row positions, the matching
    // coordinates in luma, chroma and border image, and the order in which the strip visits them.
    client_side_compose_render_pane(csc, o, &p, w16, h16, w2, h2, kBorderImage, kBorderInner,
                                    kBorderSide, kBorderTop, kBorderBottom, kBorderCorner);
    const uint32_t colour = opacityColour(a);
    GlDisplay::Vertex3 v3[26];
    GlDisplay::Vertex2 v2[26];
    // Both vertex forms are built and the technique picks one below. They differ in the chroma
    // coordinates, which Vertex2 leaves out because a packed or RGB picture has a single texture.
    for (int n = 0; n < 26; ++n) {
        const int c = p.strip[n][0], r = p.strip[n][1];
        const float x = p.column_x[c], y = p.row_y[r];
        v3[n] = {x,
                 y,
                 0,
                 1,
                 colour,
                 p.tex_column[c],
                 p.tex_row[r],
                 p.tex_column2[c],
                 p.tex_row2[r],
                 p.border_column[c],
                 p.border_row[r]};
        v2[n] = {
            x, y, 0, 1, colour, p.tex_column[c], p.tex_row[r], p.border_column[c], p.border_row[r]};
    }
    GlDisplay::DrawCall call;
    // Slots go up by two for each object index, so indices below 40 stay clear of the scroll bars
    // at 80 and 81 and of the self view from 82 on.
    call.slot = 2 * o->index;
    call.count = 24;  // 22 triangles: the frame; the centre cell follows as a quad
    call.blend = true;
    if (planar) {
        call.type = GlDisplay::VERTEX_TYPE_PLANAR_BORDERED;
        call.vertices = v3;
        call.vertexShader = GlDisplay::VERTEX_SHADER_PLANAR_YUV_PANE_WITH_BORDER;
        call.pixelShader = GlDisplay::PIXEL_SHADER_PLANAR_YUV_PANE_WITH_BORDER;
        // The shader's inputs fix this order: the three planes first, the border image in the
        // fourth place. In the other branch the border image comes second.
        for (int i = 0; i < 3; ++i) call.textures[i] = unsigned(t->device[i]);
        call.textures[3] = unsigned(border->device[0]);
        call.pointSample[3] = true;
    } else {
        call.type = GlDisplay::VERTEX_TYPE_BORDERED;
        call.vertices = v2;
        call.vertexShader = GlDisplay::VERTEX_SHADER_PANE_WITH_BORDER;
        call.pixelShader = GlDisplay::PIXEL_SHADER_PANE_WITH_BORDER;
        call.textures[0] = unsigned(t->device[0]);
        call.textures[1] = unsigned(border->device[0]);
        call.pointSample[1] = true;
        call.packedYuv = packedYuv(t);
    }
    // The result is noted before it is tested, so a draw without a buffer is recorded too.
    const GlDisplay::DrawResult r = scene.draw(call);
    noteDraw(r, call.slot, call.type);
    // Any other result, even a failed one, goes on to the centre cell and counts as handled.
    if (r == GlDisplay::DRAW_NO_BUFFER) return false;  // drawn as a plain pane
    client_side_compose_quad q{};
    // The centre lies between the inner columns 1 and 2 and rows 1 and 2. Taking positions and
    // both coordinate sets from the same arrays as the frame makes the two draws meet without a
    // seam.
    q.x0 = p.column_x[1], q.x1 = p.column_x[2], q.y0 = p.row_y[1], q.y1 = p.row_y[2];
    q.left = p.tex_column[1], q.right = p.tex_column[2];
    q.top = p.tex_row[1], q.bottom = p.tex_row[2];
    q.left2 = p.tex_column2[1], q.right2 = p.tex_column2[2];
    q.top2 = p.tex_row2[1], q.bottom2 = p.tex_row2[2];
    q.pixel_exact = p.pixel_exact;
    q.wider = p.wider;
    q.taller = p.taller;
    drawPaneQuad(scene, csc, o, t, q, a);
    return true;
}

// Draws one bar for each axis, showing which part of the zoomed picture lies inside the window. q
// is the rectangle of the whole picture in window coordinates and may reach beyond the window on
// any side.
void VideoDisplayRenderer::drawScrollBars(GlDisplay::Scene& scene, client_side_compose* csc,
                                          const client_side_compose_object* o,
                                          const client_side_compose_quad& q, float a) {
    // The pane's own alpha is capped at 1 and then multiplied with a. Leaving early when it has
    // faded out also keeps a missing image from being flagged while no bar would be seen.
    const float f = std::min(1.0f, client_side_compose_pane_alpha(csc, o));
    if (f < 0.01f) return;
    client_side_compose_texture* bars = client_side_compose_edge_icon(csc, 0);
    if (!readyImage(bars)) {
        m_window.m_flags |= VideoDisplayWindow::FLAG_DECORATION_NOT_READY;
        return;
    }
    int ww = 0, wh = 0;
    client_side_compose_window_size(csc, &ww, &wh);
    // The visible part of the zoomed picture.
    const float vis[2][2] = {{std::max(q.x0, 0.0f), std::min(q.x1, float(ww))},
                             {std::max(q.y0, 0.0f), std::min(q.y1, float(wh))}};
    // The full picture, not clipped to the window; the visible part is measured against it.
    const float extent[2][2] = {{q.x0, q.x1}, {q.y0, q.y1}};
    const uint32_t colour = whiteAt(a * f);
    // The end caps take 3/16 of the image's width on each side. In an image 32 texels wide that is
    // 6 texels, equal to kScrollBarCap, so the caps would be drawn at their own size.
    static const float kU[4] = {0, 0.1875f, 0.8125f, 1};
    for (int axis = 0; axis < 2; ++axis) {
        // A bar runs along its own axis but is placed by the visible range of the other one, hence
        // the two references.
        const float* along = vis[axis];
        const float* across = vis[1 - axis];
        const float length = extent[axis][1] - extent[axis][0];
        // An empty picture would make the divisions below divide by zero.
        if (length <= 0) continue;
        // The start and end of the visible part as shares of the picture. A picture from -500 to
        // 1500 in a window 1000 wide gives s = 500 / 2000 = 0.25 and e = 0.75; a picture that fits
        // the window gives 0 and 1.
        const float s = std::clamp((along[0] - extent[axis][0]) / length, 0.0f, 1.0f);
        const float e = std::clamp((along[1] - extent[axis][0]) / length, 0.0f, 1.0f);
        // The track is the visible range less 20 at each end. In the same example it runs from 20
        // to 980, and the bar from 20 + 0.25 * 960 = 260 to 740.
        const float t0 = along[0] + kScrollBarInset, t1 = along[1] - kScrollBarInset;
        float b0 = t0 + s * (t1 - t0), b1 = t0 + e * (t1 - t0);
        // A short bar grows away from the nearer end of the track. With a track from 20 to 980, a
        // bar from 100 to 110 becomes 100 to 132, while one from 960 to 970 becomes 938 to 970.
        if (b1 - b0 < kScrollBarMinimum) {
            if (b0 - t0 <= t1 - b1)
                b1 = b0 + kScrollBarMinimum;
            else
                b0 = b1 - kScrollBarMinimum;
        }
        // Horizontal: 8 below the top (20 above the bottom when short);
        // vertical: 20 inside the right edge (8 inside the left when narrow).
        const bool roomy = across[1] - across[0] >= 2 * kScrollBarInset;
        // With a visible area of 1000 by 720 the horizontal bar covers y from 8 to 20 and the
        // vertical one x from 980 to 992. Below 40 pixels of room the offset is taken from the
        // opposite edge.
        const float c0 = axis == 0 ? (roomy ? across[0] + 8 : across[1] - kScrollBarInset)
                                   : (roomy ? across[1] - kScrollBarInset : across[0] + 8);
        const float c1 = c0 + kScrollBarThickness;
        // The image holds the two bars one above the other. Since u runs along the bar for both
        // axes, the vertical bar's picture is stored lying on its side.
        const float v0 = axis == 0 ? 0.0f : 0.5f, v1 = axis == 0 ? 0.375f : 0.875f;
        // The caps keep their 6 pixels whatever the bar's length; the part between them is what
        // stretches.
        const float at[4] = {b0, b0 + kScrollBarCap, b1 - kScrollBarCap, b1};
        GlDisplay::Vertex1 v[8];
        // Each step adds a pair of points across the bar, so the eight points form a strip of
        // three quads: cap, middle, cap.
        for (int i = 0; i < 4; ++i) {
            if (axis == 0) {
                v[2 * i] = {at[i], c0, 0, 1, colour, kU[i], v0};
                v[2 * i + 1] = {at[i], c1, 0, 1, colour, kU[i], v1};
            } else {
                v[2 * i] = {c0, at[i], 0, 1, colour, kU[i], v0};
                v[2 * i + 1] = {c1, at[i], 0, 1, colour, kU[i], v1};
            }
        }
        GlDisplay::DrawCall call;
        call.slot = 80 + axis;
        call.vertices = v;
        call.count = 8;
        call.pixelShader = GlDisplay::PIXEL_SHADER_TEXTURE_TIMES_COLOUR;
        call.textures[0] = unsigned(bars->device[0]);
        call.blend = true;
        noteDraw(scene.draw(call), call.slot, call.type);
    }
}

// --- the self view ---------------------------------------------------------------

int VideoDisplayRenderer::buttonState(const client_side_compose_self_video* sv, int button) const {
    // A touch presses just the button it began or rests on according to touch_button; the others
    // keep their normal state.
    const bool pressed = sv->touch && sv->touch_button == button;
    switch (button) {
        case 0:
            // The result indexes sv->buttons[button]. For a two-way button 0 and 2 are the normal
            // and pressed images of one setting, 3 and 5 those of the other; 1 and 4 are not
            // returned here.
            return sv->shown ? (pressed ? 2 : 0) : (pressed ? 5 : 3);
        case 1:
            return pressed ? 2 : 0;
        default:
            // An unavailable camera wins over both the on/off setting and a press, so the button
            // does not react visibly to a touch.
            if (!m_window.m_cameraAvailable) return 6;
            return m_window.m_cameraOn ? (pressed ? 2 : 0) : (pressed ? 5 : 3);
    }
}

// Works out which range of picture coordinates spans the inner rectangle on each axis. Values
// outside 0 to 1 lie beyond the picture, and fit.bars names the axis on which the border colour
// has to fill them.
VideoDisplayRenderer::SelfViewFit VideoDisplayRenderer::selfViewFit(
    bool keepAspect, float innerWidth, float innerHeight, float displayWidth, float displayHeight,
    const SelfViewCrop& crop) {
    SelfViewFit fit;
    // A crop with a zero total, a negative side or no columns left is ignored and the whole width
    // is used. Left 320 and right 320 out of 1280 give keep = 0.5 and from = 0.25.
    const bool cropped =
        crop.total > 0 && crop.left >= 0 && crop.right >= 0 && crop.left < crop.total - crop.right;
    const float t = float(crop.total);
    const float keep = cropped ? float(crop.total - crop.left - crop.right) / t : 1.0f,
                from = cropped ? float(crop.left) / t : 0.0f;
    // The part shown keeps its aspect; where the rectangle is wider than
    // that part, the picture beside the crop fills in before the bars.
    displayWidth *= keep;
    // All four sizes must be positive, since each of them ends up in a division.
    if (keepAspect && innerWidth > 0 && innerHeight > 0 && displayWidth > 0 && displayHeight > 0) {
        // The share of the rectangle the fitted picture covers along the
        // narrow axis; the range beyond the picture is the bars.
        const float rect = innerWidth / innerHeight, picture = displayWidth / displayHeight;
        // A 160 by 90 picture in a square has ratio 1.778 against 1, so axis is 1 and covered is
        // 0.5625. Half becomes 0.889 and the vertical range -0.389 to 1.389, which puts the
        // picture on the middle 56% of the height.
        const int axis = picture > rect ? 1 : 0;  // wider: bars above and below
        const float covered = axis == 1 ? rect / picture : picture / rect;
        // A difference under a tenth of a percent counts as a fit, so rounding in the sizes does
        // not produce hairline bars.
        if (covered < 0.999f) {
            const float half = 0.5f / covered;
            fit.range[axis][0] = 0.5f - half;
            fit.range[axis][1] = 0.5f + half;
            fit.bars = axis == 1 ? GlDisplay::BORDER_V : GlDisplay::BORDER_U;
        }
    }
    // Maps the horizontal range from the cropped part to the full picture, so it has to follow the
    // aspect step. With keep 0.5 and from 0.25, a range of -0.2 to 1.2 becomes 0.15 to 0.85, still
    // inside the picture, so no bar shows.
    for (float& u : fit.range[0]) u = from + u * keep;
    return fit;
}

// Draws one nine-patch object: the camera picture in its container when p.button is negative,
// otherwise a button filled with its gradient. An icon or the placeholder may follow on top in the
// next slot.
void VideoDisplayRenderer::drawContainer(GlDisplay::Scene& scene,
                                         client_side_compose_self_video* sv,
                                         const SelfViewObject& p) {
    client_side_compose_texture* camera = sv->camera;
    // The camera texture is needed for buttons too, because the coordinate loop below reads its
    // sizes for every object.
    VN_MEDIA_CHECK(camera != nullptr, "texture");
    VN_MEDIA_CHECK(p.container >= 0 && p.container < CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_IMAGES,
                   "container");
    client_side_compose_texture* box = sv->images[0][p.container];
    if (!readyImage(box)) {
        m_window.log("csc_render_self_video_object: bad container texture %p %d\n",
                     static_cast<void*>(box), box ? int(box->type) : 0);
        return;
    }
    if (p.opacity <= 0.001f) return;
    // The container image is a nine-patch whose corners take half its size;
    // the cells around the centre carry them at their own size.
    const float bw = float(box->width), bh = float(box->height);
    // Corners are limited to half the object, so opposite ones cannot overlap. A box 32 wide gives
    // corners of 16, but on an object 20 wide they shrink to 10 and the middle column has no
    // width.
    const float cellW = std::min(std::floor(bw / 2), std::floor((p.outer[1] - p.outer[0]) / 2));
    const float cellH = std::min(std::floor(bh / 2), std::floor((p.outer[3] - p.outer[2]) / 2));
    const float col[4] = {p.outer[0], p.outer[0] + cellW, p.outer[1] - cellW, p.outer[1]};
    const float row[4] = {p.outer[2], p.outer[2] + cellH, p.outer[3] - cellH, p.outer[3]};
    // The texture may be larger than the image in it, so coordinates are divided by the uploaded
    // size and end at bw / tw, not at 1.
    const float tw = float(box->uploaded_width[0]), th = float(box->uploaded_height[0]);
    // A shrunken corner also takes fewer texels: it shows the outer cellW of the image at their
    // own size instead of squeezing the whole corner.
    const float boxU[4] = {0, cellW / tw, (bw - cellW) / tw, bw / tw};
    const float boxV[4] = {0, cellH / th, (bh - cellH) / th, bh / th};
    // The picture spans the inner rectangle (a button: its gradient runs
    // from the top of the object to its bottom).
    float pic[2][4], chroma[2][4];
    const bool planar = p.button < 0 && camera->type == KIND_PLANAR;
    SelfViewFit fit;
    if (p.button < 0) {
        // Just the ratio of the two sizes matters to the fit, so the pixel aspect is applied by
        // multiplying both. 1440 by 1080 with 4 to 3 becomes 5760 by 3240, which is 16 to 9.
        const bool par = sv->aspect_num > 0 && sv->aspect_den > 0;
        fit = selfViewFit(sv->mode == 1, p.inner[1] - p.inner[0], p.inner[3] - p.inner[2],
                          float(camera->width) * (par ? float(sv->aspect_num) : 1.0f),
                          float(camera->height) * (par ? float(sv->aspect_den) : 1.0f),
                          SelfViewCrop{sv->crop_left, sv->crop_right, sv->crop_total});
    }
    for (int axis = 0; axis < 2; ++axis) {
        const float* e = axis == 0 ? col : row;
        const float i0 = p.inner[2 * axis], span = p.inner[2 * axis + 1] - i0;
        const float content = float(axis == 0 ? camera->width : camera->height);
        // The share of the texture that holds picture, such as 360 / 368 = 0.978, for turning
        // picture coordinates into texture coordinates.
        const float scale =
            content / float(axis == 0 ? camera->uploaded_width[0] : camera->uploaded_height[0]);
        // Chroma has half the picture's size, rounded down, in a texture with its own uploaded
        // size, so its share can differ from the luma one.
        const float cscale =
            planar ? float(int(content) / 2) /
                         float(axis == 0 ? camera->uploaded_width[1] : camera->uploaded_height[1])
                   : scale;
        const float* range = fit.range[axis];
        for (int i = 0; i < 4; ++i) {
            // Cell edges are measured from the inner rectangle, so those in the frame fall outside
            // the range. With an object from 0 to 100 and a frame of 4, the edge at 0 gives -4 /
            // 92 = -0.043. An inner rectangle without extent yields range[0] everywhere.
            const float at = range[0] + (span > 0 ? (e[i] - i0) / span : 0) * (range[1] - range[0]);
            // A button ignores the inner rectangle and runs from 0 to 1 over the whole object; the
            // lower limit of 1 avoids dividing by zero.
            pic[axis][i] = p.button >= 0 ? (e[i] - e[0]) / std::max(1.0f, e[3] - e[0]) : at * scale;
            chroma[axis][i] = at * cscale;
        }
    }
    GlDisplay::Vertex3 v3[26];
    GlDisplay::Vertex2 v2[26];
    const uint32_t colour = opacityColour(p.opacity);
    for (int n = 0; n < 26; ++n) {
        const int c = kNineCells[n][0], r = kNineCells[n][1];
        v3[n] = {col[c],       row[r],       0,       1,      colour, pic[0][c], pic[1][r],
                 chroma[0][c], chroma[1][r], boxU[c], boxV[r]};
        v2[n] = {col[c], row[r], 0, 1, colour, pic[0][c], pic[1][r], boxU[c], boxV[r]};
    }
    GlDisplay::DrawCall call;
    call.slot = p.slot;
    // Unlike the bordered pane, all 26 points are drawn here, so the centre cell is part of the
    // same strip.
    call.count = 26;
    call.blend = true;
    if (p.button >= 0) {
        call.type = GlDisplay::VERTEX_TYPE_BORDERED;
        call.vertices = v2;
        call.vertexShader = GlDisplay::VERTEX_SHADER_PANE_WITH_BORDER;
        call.pixelShader = GlDisplay::PIXEL_SHADER_BUTTON;
        call.textures[0] = unsigned(box->device[0]);
        call.pointSample[0] = true;
        // p.state comes from buttonState and selects both the gradient colours here and the icon
        // further down.
        const client_side_compose_self_video_button_image& b = sv->buttons[p.button][p.state];
        argbConstant(uint32_t(b.value1), call.constants[0]);
        argbConstant(uint32_t(b.value2), call.constants[1]);
    } else if (planar) {
        call.type = GlDisplay::VERTEX_TYPE_PLANAR_BORDERED;
        call.vertices = v3;
        call.vertexShader = GlDisplay::VERTEX_SHADER_PLANAR_YUV_PANE_WITH_BORDER;
        call.pixelShader = GlDisplay::PIXEL_SHADER_PLANAR_SELF_VIDEO;
        for (int i = 0; i < 3; ++i) call.textures[i] = unsigned(camera->device[i]);
        call.textures[3] = unsigned(box->device[0]);
        call.pointSample[3] = true;
        // The bars: dark grey in Y, neutral in U and V.
        for (int i = 0; i < 3; ++i) {
            // Each plane needs its own border colour, because coordinates beyond the picture are
            // looked up separately in Y, U and V before the colour conversion.
            call.borderAddress[i] = fit.bars;
            std::fill(call.borderColour[i], call.borderColour[i] + 4, i ? kBarChroma : kBarGrey);
        }
    } else {
        call.type = GlDisplay::VERTEX_TYPE_BORDERED;
        call.vertices = v2;
        call.vertexShader = GlDisplay::VERTEX_SHADER_PANE_WITH_BORDER;
        call.pixelShader = GlDisplay::PIXEL_SHADER_SELF_VIDEO;
        call.textures[0] = unsigned(camera->device[0]);
        call.packedYuv = packedYuv(camera);
        call.textures[1] = unsigned(box->device[0]);
        call.pointSample[1] = true;
        call.borderAddress[0] = fit.bars;
        std::fill(call.borderColour[0], call.borderColour[0] + 4, kBarGrey);
    }
    // For a button this constant already holds the first gradient colour, so the dimming is
    // written for the camera picture alone.
    if (p.button < 0) std::fill(call.constants[0], call.constants[0] + 4, sv->dim);
    noteDraw(scene.draw(call), call.slot, call.type);
    // The icon of a button's state, or the placeholder over a dimmed picture.
    client_side_compose_texture* icon = nullptr;
    float opacity = p.opacity;
    if (p.button >= 0) {
        icon = sv->buttons[p.button][p.state].texture;
    } else if (sv->dim < 0.999f) {
        icon = sv->pause_image;
        // The placeholder fades in as the picture darkens: a dim of 0.75 gives an opacity of 0.5,
        // and 0.5 gives 1.
        opacity = (1.0f - sv->dim) * 2.0f;
    }
    // The icon is centred on the outer rectangle at its own size and rounded to whole pixels. An
    // icon 24 wide on an object from 100 to 140 starts at 108.
    if (readyImage(icon))
        drawImage(scene, icon, std::round((p.outer[0] + p.outer[1] - float(icon->width)) / 2),
                  std::round((p.outer[2] + p.outer[3] - float(icon->height)) / 2), opacity,
                  p.mirrored, p.slot + 1);
}

// Brings the self view's state up to date, then draws its container with the picture and after
// that the visible buttons on top. The fallback technique branches off to its plain form once the
// camera texture is prepared.
void VideoDisplayRenderer::drawSelfView(GlDisplay::Scene& scene, client_side_compose* csc) {
    client_side_compose_self_video* sv = client_side_compose_get_self_video(csc);
    if (!sv) return;
    // This runs before any of the tests below, so the state advances even in frames where the view
    // is not drawn, and positions and alphas read afterwards belong to this frame.
    client_side_compose_self_video_update(
        sv, m_window.m_displayType == VideoDisplayWindow::DISPLAY_TYPE_RGB ? 2 : 1);
    // Hidden (not enabled) or stopped, the view goes at once: its alpha
    // only moves while it is enabled and running, so a view hidden while
    // shown would keep it.
    if (!sv->enabled || !sv->running) return;
    if (sv->x1 - sv->x0 <= 0 || sv->y1 - sv->y0 <= 0 || sv->view_alpha < 0.001f) return;
    client_side_compose_texture* t = sv->camera;
    // Past this point the camera texture exists, which drawContainer and drawFallbackSelfView both
    // depend on.
    if (!t || !client_side_compose_texture_prepare(t, 0)) {
        m_window.m_flags |= VideoDisplayWindow::FLAG_SELF_UPLOAD_FAILED;
        return;
    }
    if (m_window.m_displayType == VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT_FALLBACK) {
        drawFallbackSelfView(scene, sv);
        return;
    }
    const bool buttons = sv->buttons_alpha > 0.001f;
    const int side = sv->buttons_right ? 1 : 0;
    const float frame = float(sv->border);
    SelfViewObject p;
    // Cut to whole pixels, so the corners of the container image fall on the pixel grid.
    p.outer[0] = std::trunc(sv->x0), p.outer[1] = std::trunc(sv->x1);
    p.outer[2] = std::trunc(sv->y0), p.outer[3] = std::trunc(sv->y1);
    p.inner[0] = p.outer[0] + frame, p.inner[1] = p.outer[1] - frame;
    p.inner[2] = p.outer[2] + frame, p.inner[3] = p.outer[3] - frame;
    // Container 0 is the view without buttons; 1 and 2 are the forms with buttons on the left and
    // on the right.
    p.container = buttons ? 1 + side : 0;
    p.opacity = sv->view_alpha;
    p.slot = 82;
    drawContainer(scene, sv, p);
    if (!buttons) return;
    // The visible buttons are gathered first because the first and last of them have other shapes
    // and margins, and a hidden button must not count as a neighbour.
    int shown[CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTONS], count = 0;
    for (int r = 0; r < CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTONS; ++r)
        if (sv->button_shown[r]) shown[count++] = r;
    const bool rightCorner = sv->position == CLIENT_SIDE_COMPOSE_SELF_VIDEO_POSITION_TR ||
                             sv->position == CLIENT_SIDE_COMPOSE_SELF_VIDEO_POSITION_BR;
    for (int k = 0; k < count; ++k) {
        const int r = shown[k];
        SelfViewObject b;
        b.outer[0] = sv->button_x[r][0], b.outer[1] = sv->button_x[r][1];
        b.outer[2] = sv->button_y[r][0], b.outer[3] = sv->button_y[r][1];
        // Half a frame into each neighbour, frame - 2 towards the picture.
        b.inner[0] = b.outer[0] + (side ? frame - 2 : frame);
        // With a frame of 4 and the buttons on the right, the left margin is 2 and the right one
        // 4; on the left side it is the reverse. Between two stacked buttons each margin is 2.
        b.inner[1] = b.outer[1] - (side ? frame : frame - 2);
        b.inner[2] = b.outer[2] + (k > 0 ? frame / 2 : frame);
        b.inner[3] = b.outer[3] - (k + 1 < count ? frame / 2 : frame);
        // A single button has shape 3. Otherwise the first is 0, the last 2 and those between 1,
        // so two buttons get 0 and 2.
        const int shape = count == 1 ? 3 : k == count - 1 ? 2 : k == 0 ? 0 : 1;
        // Left buttons use containers 3 to 6 and right ones 7 to 10. The limit keeps the index
        // within the range that drawContainer checks.
        b.container = std::min(CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_IMAGES - 1, 3 + shape + 4 * side);
        // The product makes the buttons fade along with the view as well as on their own.
        b.opacity = sv->buttons_alpha * sv->view_alpha;
        b.button = r;
        b.state = buttonState(sv, r);
        b.mirrored = r == 0 && rightCorner;
        // Two slots for each button, the even one for its body and the next for its icon; 82 and
        // 83 belong to the view and its placeholder.
        b.slot = 84 + 2 * r;
        drawContainer(scene, sv, b);
    }
}

// Builds the self view from flat rectangles, a stretched copy and images, without the nine-patch
// containers. The backdrop goes first, so what the picture leaves free of it shows as the frame.
void VideoDisplayRenderer::drawFallbackSelfView(GlDisplay::Scene& scene,
                                                client_side_compose_self_video* sv) {
    client_side_compose_texture* t = sv->camera;
    const float frame = float(sv->border);
    fillRectangle(scene, sv->x0, sv->y0, sv->x1, sv->y1, 0xC0404040u, 0xC0404040u, 82,
                  sv->view_alpha);
    if (t->type == KIND_OFFSCREEN) {
        // Stretched into the inner rectangle: only a crop narrows it.
        const SelfViewFit fit = selfViewFit(
            false, 0, 0, 0, 0, SelfViewCrop{sv->crop_left, sv->crop_right, sv->crop_total});
        // The copy takes its source in pixels, so the range is multiplied by the width. A quarter
        // cropped from each side of a picture 1280 wide leaves 320 to 960.
        const float w = float(t->width);
        const float src[4] = {fit.range[0][0] * w, 0, fit.range[0][1] * w, float(t->height)};
        const float dst[4] = {std::trunc(sv->x0 + frame), std::trunc(sv->y0 + frame),
                              std::trunc(sv->x1 - frame), std::trunc(sv->y1 - frame)};
        stretchClipped(scene, t, src, dst);
    }
    if (sv->dim < 0.999f && readyImage(sv->pause_image))
        drawImage(scene, sv->pause_image,
                  std::round((sv->x0 + sv->x1 - float(sv->pause_image->width)) / 2),
                  std::round((sv->y0 + sv->y1 - float(sv->pause_image->height)) / 2),
                  (1.0f - sv->dim) * 2.0f, false, 83);
    if (sv->buttons_alpha <= 0.001f) return;
    for (int r = 0; r < CLIENT_SIDE_COMPOSE_SELF_VIDEO_NUM_BUTTONS; ++r) {
        if (!sv->button_shown[r]) continue;
        // The same state table as in drawContainer, with the two gradient colours passed as the
        // rectangle's colours.
        const client_side_compose_self_video_button_image& b = sv->buttons[r][buttonState(sv, r)];
        fillRectangle(scene, sv->button_x[r][0], sv->button_y[r][0], sv->button_x[r][1],
                      sv->button_y[r][1], uint32_t(b.value1), uint32_t(b.value2), 82 + 2 * r,
                      sv->buttons_alpha * sv->view_alpha);
        if (readyImage(b.texture))
            drawImage(
                scene, b.texture,
                std::round((sv->button_x[r][0] + sv->button_x[r][1] - float(b.texture->width)) / 2),
                std::round((sv->button_y[r][0] + sv->button_y[r][1] - float(b.texture->height)) /
                           2),
                sv->buttons_alpha * sv->view_alpha, false, 83 + 2 * r);
    }
}

// --- the debug thumbnail -----------------------------------------------------------

void VideoDisplayRenderer::drawThumbnail(GlDisplay::Scene& scene, client_side_compose* csc) {
    // Needs a debug level of 2 or more and the planar technique, since the draw below binds three
    // separate planes.
    if (m_window.m_debugLevel < 2 ||
        m_window.m_displayType != VideoDisplayWindow::DISPLAY_TYPE_PLANAR_YUV)
        return;
    client_side_compose_texture* t = client_side_compose_current_texture(csc);
    if (!t || t->type != KIND_PLANAR || t->width <= 0 || t->height <= 0) return;
    int ww = 0, wh = 0;
    client_side_compose_window_size(csc, &ww, &wh);
    // A missing or zero aspect value falls back to square pixels.
    const float num = float(t->aspect_num), den = t->aspect_den ? float(t->aspect_den) : 0;
    const float par = den > 0 && num > 0 ? num / den : 1.0f;
    const float aspect = float(t->width) * par / float(t->height);
    // The thumbnail covers about a tenth of the window. A 16 to 9 picture in a window of 1000 by
    // 720 has an area of 72000, so it becomes 358 by 201 and sits at x from 622 to 980 and y from
    // 20 to 221.
    const float area = 0.1f * float(ww) * float(wh);
    const float w = std::round(std::sqrt(area * aspect)), h = std::round(w / aspect);
    const float x1 = float(ww) - 20, x0 = x1 - w, y0 = 20, y1 = y0 + h;
    // The far edge stops where the picture ends in the texture, so padding in a larger upload is
    // not shown. The chroma planes get their own limits from half the picture's size.
    const float u = float(t->width) / float(t->uploaded_width[0]);
    const float v = float(t->height) / float(t->uploaded_height[0]);
    const float u2 = float(t->width / 2) / float(t->uploaded_width[1]);
    const float v2 = float(t->height / 2) / float(t->uploaded_height[1]);
    const uint32_t colour = opacityColour(0.8f);
    const GlDisplay::Vertex2 q[4] = {{x0, y0, 0, 1, colour, 0, 0, 0, 0},
                                     {x1, y0, 0, 1, colour, u, 0, u2, 0},
                                     {x0, y1, 0, 1, colour, 0, v, 0, v2},
                                     {x1, y1, 0, 1, colour, u, v, u2, v2}};
    GlDisplay::DrawCall call;
    call.slot = -1;  // a buffer of this frame only
    call.type = GlDisplay::VERTEX_TYPE_PLANAR_QUAD;
    call.vertices = q;
    call.count = 4;
    call.vertexShader = GlDisplay::VERTEX_SHADER_PLANAR_YUV_PANE;
    call.pixelShader = GlDisplay::PIXEL_SHADER_PLANAR_YUV_PANE;
    call.blend = true;
    for (int i = 0; i < 3; ++i) call.textures[i] = unsigned(t->device[i]);
    (void)scene.draw(call);
}

}  // namespace QtUi
}  // namespace ClientCore

// The compositor's drawing callbacks on the GL scene: uploads of surfaces
// into the native texture kinds of the display type, and the scene drawn
// into the back buffer (panes, overlays, the self view).
#include "client_core/qt_ui/video_display_window/src/video_display_renderer.h"

#include <QOpenGLContext>
#include <algorithm>
#include <cmath>
#include <vector>

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "client_core/qt_ui/video_display_window/src/video_display_upload.h"
#include "media/media_common/display_debug.h"
#include "media/media_common/media_debug.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/client_side_compose.h"
#include "media/video/client_side_compose/client_side_compose_render_helper.h"
#include "media/video/client_side_compose/client_side_compose_self_video.h"
#include "platform/display/gl_scene.h"

namespace ClientCore {
namespace QtUi {

// Turns compositor texture records into GL textures and draws them, pane by pane, into the
// window's back buffer. The static callbacks at the end find the window and pass on to upload,
// purge and render. An upload picks a native form by the window's display type, fills it through
// the shared m_buffer, and attach writes the result into the record; purge undoes that and leaves
// the record empty for another upload. Drawing reads the record's type back to choose between a
// blit and a shaded quad. Failures are kept as window flags or log lines, and the rest of the
// frame still goes on.
uint32_t opacityColour(float a) {
    // Clamped before the conversion, so values outside 0..1 cannot overflow the byte: 0.5 gives
    // floor(127.5) = 127, and the multiplication repeats it as 0x7F7F7F7F.
    const uint32_t b = uint32_t(std::floor(255.0f * std::min(1.0f, std::max(0.0f, a))));
    return b * 0x01010101u;
}

// A null record gives false. The type is read after the prepare call, because attach is what sets
// it.
bool readyImage(client_side_compose_texture* t) {
    return t && client_side_compose_texture_prepare(t, KIND_TEXTURE) && t->type == KIND_TEXTURE;
}

// Rebuilds a scene handle from the stored names. A record keeps only two sizes, so planes 1 and 2
// share the chroma size.
GlDisplay::Texture nativeTexture(const client_side_compose_texture* t, int i, unsigned format) {
    GlDisplay::Texture n;
    n.id = unsigned(t->device[i]);
    n.width = i ? t->uploaded_width[1] : t->uploaded_width[0];
    n.height = i ? t->uploaded_height[1] : t->uploaded_height[0];
    n.format = format;
    return n;
}

bool VideoDisplayRenderer::prepare(GlDisplay::Scene& scene) {
    // Without GLSL only the fallback's blits draw panes; images need the
    // fixed-function stand-ins and are then left out.
    scene.createInternalShaders();
    // The outcome of the shader creation does not fail the window; a missing program is met later,
    // draw by draw, as DRAW_NO_PROGRAM.
    return true;
}

// Only vertex buffers go here. The textures hang on the compositor's records and are released one
// record at a time by purge.
void VideoDisplayRenderer::release(GlDisplay::Scene& scene) {
    releaseBuffers(scene);
}

void VideoDisplayRenderer::applyStates(GlDisplay::Scene&) {
    // The scene sets blending, filtering and addressing per draw (DrawCall).
}

// The buffers can only be released with the scene's context current; if that fails the call does
// nothing.
void VideoDisplayRenderer::releaseBuffers(GlDisplay::Scene& scene) {
    GlDisplay::Current current(scene);
    if (current.ok()) scene.releaseVertexBuffers();
}

// --- uploads ------------------------------------------------------------------

void VideoDisplayRenderer::attach(client_side_compose_texture* t, int32_t kind,
                                  const GlDisplay::Texture* textures, int count, int chromaWidth,
                                  int chromaHeight, uint32_t bytes) {
    // The record must be empty, or the names written below would replace live textures that
    // nothing could release any more. Records that went through purge meet this again.
    VN_MEDIA_CHECK(t->type == CLIENT_SIDE_COMPOSE_TEXTURE_TYPE_SURFACE_ONLY && !t->device[0],
                   "native_texture_0");
    for (int i = 0; i < count; ++i) t->device[i] = textures[i].id;
    // The type decides later how many textures purge releases and which way drawPane takes.
    t->type = kind;
    t->uploaded_width[0] = textures[0].width;
    t->uploaded_height[0] = textures[0].height;
    // One-texture kinds pass the full size here as well; only planar records have a chroma size of
    // their own.
    t->uploaded_width[1] = chromaWidth;
    t->uploaded_height[1] = chromaHeight;
    // Kept so that purge can report the same byte count on release as is recorded here on
    // creation.
    t->owner_word = bytes;
    if (t->video) {
        ++m_uploads;
        m_lastWidth[0] = textures[0].width;
        m_lastHeight[0] = textures[0].height;
        m_lastWidth[1] = chromaWidth;
        m_lastHeight[1] = chromaHeight;
    }
    display_debug_record(m_window.m_debugDisplay, DISPLAY_EVENT_TEXTURE_CREATED, bytes, 0, 0);
}

// Uploads three one-byte planes, each padded to multiples of 16 by itself. A 640x360 frame gets a
// 640x368 luma plane, but its 320x180 chroma planes become 320x192, which is more than half the
// luma height. The record therefore keeps both sizes, and the total is 640*368 + 2*320*192 =
// 358400 bytes.
bool VideoDisplayRenderer::uploadPlanar(GlDisplay::Scene& scene, client_side_compose_texture* t,
                                        const videosurface* s, int w16, int h16) {
    const bool constant = t->owner_byte != 0;
    const int cw = s->width / 2, ch = s->height / 2;
    const int wc = roundUp16(cw), hc = roundUp16(ch);
    GlDisplay::Texture planes[3] = {scene.makeTexture(kR8, w16, h16),
                                    scene.makeTexture(kR8, wc, hc), scene.makeTexture(kR8, wc, hc)};
    // This order fixes which plane lands in device[0], [1] and [2], and so the texture units
    // drawPaneQuad binds them to.
    const uint8_t* src[3] = {s->y, s->u, s->v};
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) {
        // One buffer serves the planes in turn, so each plane must be handed to fillTexture before
        // the next is padded.
        padPlane(src[i], i ? s->stride_uv : s->stride_y, i ? cw : s->width, i ? ch : s->height,
                 planes[i].width, planes[i].height, constant, i ? 127 : 51, &m_buffer);
        ok = scene.fillTexture(planes[i], m_buffer.data());
    }
    if (!ok) {
        // All three are released, whichever one failed. The record has not been touched yet and
        // stays empty.
        for (GlDisplay::Texture& p : planes) scene.releaseTexture(&p);
        return false;
    }
    attach(t, KIND_PLANAR, planes, 3, wc, hc, uint32_t(w16 * h16 + 2 * wc * hc));
    return true;
}

// Picks the native form by display type. Each failing path releases the textures it made and
// returns before attach, so a record is either complete or still empty.
bool VideoDisplayRenderer::uploadVideo(GlDisplay::Scene& scene, client_side_compose_texture* t,
                                       const videosurface* s, int w16, int h16) {
    const int type = m_window.m_displayType;
    // Only the RGB type takes RGB32 frames; the others all read separate Y, U and V planes.
    if (type == VideoDisplayWindow::DISPLAY_TYPE_RGB) {
        VN_MEDIA_CHECK(s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32,
                       "VIDEOSURFACE_PIXEL_FORMAT_RGB32==surf->fmt");
    } else {
        VN_MEDIA_CHECK(s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420,
                       "VIDEOSURFACE_PIXEL_FORMAT_YUV420==surf->fmt");
    }
    const bool halve = t->flag2 != 0;
    switch (type) {
        case VideoDisplayWindow::DISPLAY_TYPE_PLANAR_YUV:
            return uploadPlanar(scene, t, s, w16, h16);
        case VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT: {
            // Packed 4:2:2 needs two bytes a pixel, so one RGBA texel carries two pixels and the
            // staging texture is half as wide: 640 pixels fit in 320 texels. The fault switch
            // yields an empty handle, which takes the same way out as a real failure.
            GlDisplay::Texture staging = scene.faults() && scene.faults()->stagingFail
                                             ? GlDisplay::Texture{}
                                             : scene.makeTexture(kRgba8, w16 / 2, h16);
            if (!staging.id) {
                m_window.m_flags |= VideoDisplayWindow::FLAG_STAGING_FAILED;
                return false;
            }
            packYuv422(s, w16, h16, false, false, &m_buffer);
            GlDisplay::Texture target = scene.makeTexture(kRgba8, w16, h16);
            // The conversion runs only if the staging texture was filled. Staging is released
            // either way, before the result is looked at.
            const bool ok =
                scene.fillTexture(staging, m_buffer.data()) && scene.convertPacked(staging, target);
            scene.releaseTexture(&staging);
            if (!ok) {
                scene.releaseTexture(&target);
                return false;
            }
            // Counts the target alone at four bytes a pixel, as the staging texture is already
            // gone.
            attach(t, KIND_RENDER_TARGET, &target, 1, w16, h16, uint32_t(w16 * h16 * 4));
            return true;
        }
        case VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT_FALLBACK: {
            if (scene.faults() && scene.faults()->stagingFail) {
                m_window.m_flags |= VideoDisplayWindow::FLAG_STAGING_FAILED;
                return false;
            }
            // The YUY2 surface the driver would stretch: converted here, blitted later.
            std::vector<uint8_t> packed;
            // Needs a buffer of its own, since m_buffer receives the converted picture while this
            // one is still being read.
            packYuv422(s, w16, h16, false, halve, &packed);
            yuy2ToRgba(packed, w16, h16, &m_buffer);
            GlDisplay::Texture n = scene.makeTexture(kRgba8, w16, h16);
            if (!scene.fillTexture(n, m_buffer.data())) {
                scene.releaseTexture(&n);
                return false;
            }
            // The count is that of a YUY2 surface, two bytes a pixel, and not of the RGBA texture
            // that stands in for it. KIND_OFFSCREEN sends the pane to the blit path.
            attach(t, KIND_OFFSCREEN, &n, 1, w16, h16, uint32_t(w16 * h16 * 2));
            return true;
        }
        case VideoDisplayWindow::DISPLAY_TYPE_YUV: {
            // The packed bytes go in unconverted; paneShading later picks the shader that turns
            // them into RGB.
            packYuv422(s, w16, h16, true, false, &m_buffer);
            GlDisplay::Texture n = scene.makeTexture(kYcbcr, w16, h16);
            if (!scene.fillTexture(n, m_buffer.data())) {
                scene.releaseTexture(&n);
                return false;
            }
            attach(t, KIND_TEXTURE, &n, 1, w16, h16, uint32_t(w16 * h16 * 2));
            return true;
        }
        case VideoDisplayWindow::DISPLAY_TYPE_RGB:
            return uploadRgb(scene, t, s, w16, h16);
        default:
            return false;
    }
}

// Serves both video frames of the RGB type and images of every display type that uploads at all.
bool VideoDisplayRenderer::uploadRgb(GlDisplay::Scene& scene, client_side_compose_texture* t,
                                     const videosurface* s, int w16, int h16) {
    rgbaRows(s, w16, h16, &m_buffer);
    GlDisplay::Texture n = scene.makeTexture(kRgba8, w16, h16);
    if (!scene.fillTexture(n, m_buffer.data())) {
        scene.releaseTexture(&n);
        return false;
    }
    attach(t, KIND_TEXTURE, &n, 1, w16, h16, uint32_t(w16 * h16 * 4));
    return true;
}

// Returns nothing: a caller learns of a failure from the record, whose type is still SURFACE_ONLY
// afterwards.
void VideoDisplayRenderer::upload(client_side_compose_texture* t) VN_NO_THREAD_SAFETY_ANALYSIS {
    GlDisplay::Scene* scene = m_window.m_scene.get();
    videosurface* s = t->surface;
    if (!scene || !s || m_window.m_displayType == VideoDisplayWindow::DISPLAY_TYPE_USELESS) return;
    videosurface_validate(s);
    // Must come before any pixel is read, because the upload helpers copy rows straight out of the
    // surface.
    videosurface_wait_rows(
        s, VIDEOSURFACE_PLANE_LUMA | VIDEOSURFACE_PLANE_CHROMA | VIDEOSURFACE_PLANE_ALPHA);
    GlDisplay::Current current(*scene);
    if (!current.ok()) return;
    // Textures are made in multiples of 16, so a height of 360 becomes 368. Drawing has to scale
    // its texture coordinates to leave the padding out.
    const int w16 = roundUp16(t->width), h16 = roundUp16(t->height);
    // Images skip the display type's own format and are uploaded as RGBA only. One in another
    // pixel format is passed over and its record stays empty.
    if (!t->video) {
        // Images: RGB32 with edges already extended to multiples of 16.
        if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32) uploadRgb(*scene, t, s, w16, h16);
        return;
    }
    uploadVideo(*scene, t, s, w16, h16);
}

// Empties a record that holds textures; calling it on an empty one trips the check. The fields are
// reset even when there is no scene left, so attach will accept the record again.
void VideoDisplayRenderer::purge(client_side_compose_texture* t) VN_NO_THREAD_SAFETY_ANALYSIS {
    VN_MEDIA_CHECK(t != nullptr && t->type != CLIENT_SIDE_COMPOSE_TEXTURE_TYPE_SURFACE_ONLY,
                   "texture");
    GlDisplay::Scene* scene = m_window.m_scene.get();
    if (t->type < KIND_OFFSCREEN || t->type > KIND_PLANAR)
        m_window.log("unknown texture type %d\n", int(t->type));
    if (scene) {
        GlDisplay::Current current(*scene);
        // Must match what attach stored: three names for a planar record, one for the rest.
        const int count = t->type == KIND_PLANAR ? 3 : 1;
        for (int i = 0; i < count && current.ok(); ++i) {
            // The format is left at 0, as the handle is built just to be released.
            GlDisplay::Texture n = nativeTexture(t, i, 0);
            scene->releaseTexture(&n);
        }
    }
    // Has to be recorded before owner_word is cleared below.
    display_debug_record(m_window.m_debugDisplay, DISPLAY_EVENT_TEXTURE_RELEASED,
                         uint32_t(t->owner_word), 0, 0);
    t->device[0] = t->device[1] = t->device[2] = 0;
    t->owner_word = 0;
    t->type = CLIENT_SIDE_COMPOSE_TEXTURE_TYPE_SURFACE_ONLY;
    t->uploaded_width[0] = t->uploaded_height[0] = 0;
    t->uploaded_width[1] = t->uploaded_height[1] = 0;
}

// --- drawing --------------------------------------------------------------------

void VideoDisplayRenderer::noteDraw(GlDisplay::DrawResult r, int slot, int type) {
    // A remade buffer is noted but the draw still counts as done; without a buffer nothing was
    // drawn. Other results, a missing program among them, leave no trace here.
    if (r == GlDisplay::DRAW_BUFFER_REMADE) {
        m_window.m_flags |= VideoDisplayWindow::FLAG_VERTEX_TYPE_CHANGED;
        // The old type is not passed in, so -1 is logged in its place.
        m_window.log("d3d display: vertex buffer %d type changed %d->%d\n", slot, -1, type);
    } else if (r == GlDisplay::DRAW_NO_BUFFER) {
        m_window.m_flags |= VideoDisplayWindow::FLAG_VERTEX_BUFFER_FAILED;
        m_window.log("d3d display: vertex buffer %d type %d create failed\n", slot, type);
    }
}

// Draws an image at its own pixel size with its top left corner at x, y. The record must already
// be prepared, as the sizes divided by below are zero in an empty one.
void VideoDisplayRenderer::drawImage(GlDisplay::Scene& scene, client_side_compose_texture* t,
                                     float x, float y, float opacity, bool mirrored, int slot) {
    VN_MEDIA_CHECK(t->device[0] != 0, "texture->native_texture_0");
    const float w = float(t->width), h = float(t->height);
    // Stops at the picture's edge inside the padded texture: an image 100 wide lies in a texture
    // 112 wide, so u1 is 100/112, about 0.893.
    float u0 = 0, u1 = w / float(t->uploaded_width[0]);
    const float v1 = h / float(t->uploaded_height[0]);
    if (mirrored) std::swap(u0, u1);
    // White with the opacity in the alpha byte alone, so the image keeps its colours: 0.5 gives
    // 0x7FFFFFFF.
    const uint32_t colour = (opacityColour(opacity) & 0xFF000000u) | 0xFFFFFFu;
    const GlDisplay::Vertex1 v[4] = {{x, y, 0, 1, colour, u0, 0},
                                     {x + w, y, 0, 1, colour, u1, 0},
                                     {x, y + h, 0, 1, colour, u0, v1},
                                     {x + w, y + h, 0, 1, colour, u1, v1}};
    GlDisplay::DrawCall call;
    call.slot = slot;
    call.vertices = v;
    call.count = 4;
    call.pixelShader = GlDisplay::PIXEL_SHADER_TEXTURE_TIMES_COLOUR;
    call.textures[0] = unsigned(t->device[0]);
    call.blend = true;
    noteDraw(scene.draw(call), slot, GlDisplay::VERTEX_TYPE_QUAD);
}

void VideoDisplayRenderer::stretchClipped(GlDisplay::Scene& scene,
                                          const client_side_compose_texture* t,
                                          const float source[4], const float destination[4]) {
    float s[4] = {source[0], source[1], source[2], source[3]};
    float d[4] = {destination[0], destination[1], destination[2], destination[3]};
    const float bw = float(scene.backBufferWidth()), bh = float(scene.backBufferHeight());
    const float dw = d[2] - d[0], dh = d[3] - d[1];
    // An empty or inverted destination leaves here, which also keeps the divisions below away from
    // zero.
    if (dw <= 0 || dh <= 0) return;
    // Cut what leaves the back buffer from both rectangles in proportion.
    if (d[0] < 0) s[0] += (s[2] - s[0]) * (-d[0] / dw), d[0] = 0;
    // Example across: source 0..640 onto -100..540 cuts 100/640 of the source, leaving 100..640
    // onto 0..540.
    if (d[1] < 0) s[1] += (s[3] - s[1]) * (-d[1] / dh), d[1] = 0;
    // Measured against what the left cut has left over, since s[0] and d[0] may have moved. Source
    // 0..400 onto 600..1000 in a window 800 wide loses 200/400, leaving 0..200 onto 600..800.
    if (d[2] > bw) s[2] -= (s[2] - s[0]) * ((d[2] - bw) / (d[2] - d[0])), d[2] = bw;
    if (d[3] > bh) s[3] -= (s[3] - s[1]) * ((d[3] - bh) / (d[3] - d[1])), d[3] = bh;
    // Rounds the source inwards to even pixels, the near edges up and the far edges down:
    // 100.3..301.7 becomes 102..300. The far edges are also held to the picture, so padding is not
    // copied.
    int si[4] = {(int(std::ceil(s[0])) + 1) & ~1, (int(std::ceil(s[1])) + 1) & ~1,
                 std::min(int(s[2]) & ~1, t->width), std::min(int(s[3]) & ~1, t->height)};
    int di[4] = {std::max(0, int(d[0])), std::max(0, int(d[1])), std::min(int(bw), int(d[2])),
                 std::min(int(bh), int(d[3]))};
    // A pane wholly outside the window ends up here with an inverted rectangle and is skipped
    // without a log line.
    if (si[2] <= si[0] || si[3] <= si[1] || di[2] <= di[0] || di[3] <= di[1]) return;
    if (!scene.blit(nativeTexture(t, 0, kRgba8), si, di))
        m_window.log("csc_render_pane: StretchRect failed\n");
}

void VideoDisplayRenderer::drawFallbackPane(GlDisplay::Scene& scene, client_side_compose* csc,
                                            const client_side_compose_object* o,
                                            client_side_compose_texture* t) {
    client_side_compose_quad q;
    // Passes the picture size where drawPane passes the padded texture size. The quad's fractions
    // are then of the picture, and multiplying by the same width and height gives surface pixels.
    client_side_compose_render_pane_quad(csc, o, &q, t->width, t->height, t->width, t->height);
    // Source in surface pixels, destination in back-buffer pixels.
    const float s[4] = {q.left * float(t->width), q.top * float(t->height),
                        q.right * float(t->width), q.bottom * float(t->height)};
    const float d[4] = {std::trunc(q.x0), std::trunc(q.y0), std::trunc(q.x1), std::trunc(q.y1)};
    stretchClipped(scene, t, s, d);
}

// The video test matters because images in the same window are uploaded as RGBA and must not go
// through the YCbCr shader.
bool VideoDisplayRenderer::packedYuv(const client_side_compose_texture* t) const {
    return m_window.m_displayType == VideoDisplayWindow::DISPLAY_TYPE_YUV && t->video;
}

// Planar is tested first, then packed; an RGB pane at full opacity matches no branch and keeps the
// defaults of PaneShading.
VideoDisplayRenderer::PaneShading VideoDisplayRenderer::paneShading(float a, bool planar, bool hq,
                                                                    bool packedYuv) {
    PaneShading s;
    // An opacity of 0.995 is drawn opaque in plain white, while 0.5 blends with 0x7F7F7F7F.
    s.blend = a < 0.99f;
    s.colour = s.blend ? opacityColour(a) : 0xFFFFFFFFu;
    if (planar) {
        s.vertexShader = GlDisplay::VERTEX_SHADER_PLANAR_YUV_PANE;
        s.pixelShader = hq ? GlDisplay::PIXEL_SHADER_PLANAR_YUV_PANE_HQ
                           : GlDisplay::PIXEL_SHADER_PLANAR_YUV_PANE;
    } else if (packedYuv) {
        s.pixelShader = GlDisplay::PIXEL_SHADER_PACKED_YUV;  // the packed texture hands out YCbCr
    } else if (s.blend) {
        s.vertexShader = GlDisplay::VERTEX_SHADER_SIMPLE_BLEND;
        s.pixelShader = GlDisplay::PIXEL_SHADER_SIMPLE_BLEND;
    }
    return s;
}

// Tries the pane's forms in order: the blit for fallback textures, then the bordered frame, then
// the plain quad with its scroll bars. A form that succeeds ends the call.
void VideoDisplayRenderer::drawPane(GlDisplay::Scene& scene, client_side_compose* csc,
                                    const client_side_compose_object* o) {
    client_side_compose_texture* t = client_side_compose_object_texture(csc, o);
    if (!t) {
        m_window.log("csc_render_pane: NULL texture\n");
        return;
    }
    // Asks for no particular kind, as that depends on the display type; the type found in the
    // record is examined below.
    if (!client_side_compose_texture_prepare(t, 0)) {
        m_window.m_flags |= VideoDisplayWindow::FLAG_UPLOAD_FAILED;
        return;
    }
    // Leaves before opacity, border and scroll bars are considered, so fallback panes are drawn
    // without them.
    if (t->type == KIND_OFFSCREEN) {
        drawFallbackPane(scene, csc, o, t);
        return;
    }
    const float a = o->current.alpha;
    // If the icon is not ready or the frame cannot be drawn, control falls through and the pane
    // still appears plain.
    if (o->current.border_alpha > 0.5f) {
        if (!readyImage(client_side_compose_border_icon(csc, 0)))
            m_window.m_flags |= VideoDisplayWindow::FLAG_DECORATION_NOT_READY;
        else if (drawBorderedPane(scene, csc, o, t, a))
            return;
    }
    if (a <= 0) return;
    const bool planar = t->type == KIND_PLANAR;
    const int w16 = t->uploaded_width[0], h16 = t->uploaded_height[0];
    client_side_compose_quad q;
    // Doubled chroma sizes put both planes on one scale. For a 360 line picture luma ends at
    // 360/368 and chroma at 360/384, so one shared coordinate would shift the colours.
    client_side_compose_render_pane_quad(csc, o, &q, w16, h16,
                                         planar ? 2 * t->uploaded_width[1] : w16,
                                         planar ? 2 * t->uploaded_height[1] : h16);
    // Scroll bars are left out when the quad itself could not be drawn.
    if (drawPaneQuad(scene, csc, o, t, q, a)) drawScrollBars(scene, csc, o, q, a);
}

bool VideoDisplayRenderer::drawPaneQuad(GlDisplay::Scene& scene, client_side_compose* csc,
                                        const client_side_compose_object* o,
                                        client_side_compose_texture* t,
                                        const client_side_compose_quad& q, float a) {
    const bool planar = t->type == KIND_PLANAR;
    const int w16 = t->uploaded_width[0], h16 = t->uploaded_height[0];
    // Gives each object index an odd slot of its own: index 3 uses slot 7.
    const int slot = 2 * o->index + 1;
    GlDisplay::DrawCall call;
    call.slot = slot;
    call.count = 4;
    // A picture shown at its own size needs no filtering, so each pixel is taken as it is.
    call.pointSample[0] = q.pixel_exact != 0;
    // The finer shader is used only for planar panes that really are resampled, and only if the
    // scene has built it and the compositor's quality setting is above zero.
    const bool hq =
        planar && !q.pixel_exact && (q.wider || q.taller) &&
        (scene.pixelShaderMask() & (1u << GlDisplay::PIXEL_SHADER_PLANAR_YUV_PANE_HQ)) &&
        client_side_compose_quality(csc) > 0;
    const PaneShading shading = paneShading(a, planar, hq, packedYuv(t));
    const uint32_t colour = shading.colour;
    call.blend = shading.blend;
    call.vertexShader = shading.vertexShader;
    call.pixelShader = shading.pixelShader;
    GlDisplay::DrawResult result;
    if (planar) {
        // Carries two coordinate pairs per corner, the second for the chroma planes, whose padding
        // differs from the luma plane's.
        const GlDisplay::Vertex2 v[4] = {
            {q.x0, q.y0, 0, 1, colour, q.left, q.top, q.left2, q.top2},
            {q.x1, q.y0, 0, 1, colour, q.right, q.top, q.right2, q.top2},
            {q.x0, q.y1, 0, 1, colour, q.left, q.bottom, q.left2, q.bottom2},
            {q.x1, q.y1, 0, 1, colour, q.right, q.bottom, q.right2, q.bottom2}};
        call.type = GlDisplay::VERTEX_TYPE_PLANAR_QUAD;
        call.vertices = v;
        for (int i = 0; i < 3; ++i) call.textures[i] = unsigned(t->device[i]);
        // A picture copied at its own size is not resampled: its chroma
        // samples are repeated, not blended across colour edges.
        call.pointSample[1] = call.pointSample[2] = call.pointSample[0];
        // Hands the shaders the padded luma size and, in the next constant, its reciprocals: 640,
        // 368 and then 1/640, 1/368.
        call.constants[0][0] = float(w16), call.constants[0][1] = float(h16);
        call.constants[0][2] = call.constants[0][3] = 1;
        call.constants[1][0] = 1.0f / float(w16), call.constants[1][1] = 1.0f / float(h16);
        call.constants[1][2] = call.constants[1][3] = 1;
        result = scene.draw(call);
    } else {
        const GlDisplay::Vertex1 v[4] = {{q.x0, q.y0, 0, 1, colour, q.left, q.top},
                                         {q.x1, q.y0, 0, 1, colour, q.right, q.top},
                                         {q.x0, q.y1, 0, 1, colour, q.left, q.bottom},
                                         {q.x1, q.y1, 0, 1, colour, q.right, q.bottom}};
        call.type = GlDisplay::VERTEX_TYPE_QUAD;
        call.vertices = v;
        call.textures[0] = unsigned(t->device[0]);
        result = scene.draw(call);
    }
    noteDraw(result, slot, call.type);
    // A remade buffer counts as drawn; only a missing buffer or program returns false.
    return result != GlDisplay::DRAW_NO_BUFFER && result != GlDisplay::DRAW_NO_PROGRAM;
}

// Different top and bottom colours give a vertical gradient, blended between the vertices; equal
// ones give a flat fill.
void VideoDisplayRenderer::fillRectangle(GlDisplay::Scene& scene, float left, float top,
                                         float right, float bottom, uint32_t colourTop,
                                         uint32_t colourBottom, int slot, float opacity) {
    // Vertex colours are RGBA bytes in memory; the colours come as ARGB.
    auto rgba = [opacity](uint32_t argb) {
        // The opacity scales only the colour's own alpha: 0x80 at 0.5 becomes 0x40.
        const uint32_t a = uint32_t(float(argb >> 24) * std::min(1.0f, std::max(0.0f, opacity)));
        // Swaps red and blue and puts the new alpha on top, so 0x80FF0000 at 0.5 becomes
        // 0x400000FF.
        return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16) | (a << 24);
    };
    const uint32_t t = rgba(colourTop), b = rgba(colourBottom);
    const GlDisplay::Vertex1 v[4] = {{left, top, 0, 1, t, 0, 0},
                                     {right, top, 0, 1, t, 0, 0},
                                     {left, bottom, 0, 1, b, 0, 0},
                                     {right, bottom, 0, 1, b, 0, 0}};
    GlDisplay::DrawCall call;
    call.slot = slot;
    call.vertices = v;
    call.count = 4;
    call.pixelShader = GlDisplay::PIXEL_SHADER_COLOUR;
    call.blend = true;
    noteDraw(scene.draw(call), slot, GlDisplay::VERTEX_TYPE_QUAD);
}

// The compositor calls in with the display mutex held by its caller.
void VideoDisplayRenderer::render(client_side_compose* csc) VN_NO_THREAD_SAFETY_ANALYSIS {
    // The compositor calling in must be the window's own, because the textures drawn belong to
    // this window's scene.
    VN_MEDIA_CHECK(m_window.m_csc == csc, "m_csc==csc");
    GlDisplay::Scene* scene = m_window.m_scene.get();
    if (!scene) return;
    GlDisplay::Current current(*scene);
    // Both returns come before a scene is open, so endScene below is reached only after a
    // beginScene that worked.
    if (!current.ok() || !scene->beginScene()) return;
    // Clears even for DISPLAY_TYPE_USELESS, which then shows the bare background.
    scene->clear(m_window.m_background);
    if (m_window.m_displayType != VideoDisplayWindow::DISPLAY_TYPE_USELESS) {
        // Hides the panes alone; overlays, self view and thumbnail are still drawn after them.
        if (client_side_compose_video_shown(csc)) {
            for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer) {
                for (client_side_compose_object* o = client_side_compose_layer_head(csc, layer); o;
                     o = o->next) {
                    if (!(o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_SHOWN)) continue;
                    // Kind 1 is the only one drawn; others are logged and the walk goes on.
                    if (o->kind == 1)
                        drawPane(*scene, csc, o);
                    else
                        m_window.log("csc unknown object type %d\n", int(o->kind));
                }
            }
        }
        for (int i = 0; i < CLIENT_SIDE_COMPOSE_MAX_OVERLAYS; ++i) {
            // Both x values come before the y values, so the corner is rect[0], rect[2]. The other
            // two are not used, as drawImage takes the size from the texture.
            int rect[4] = {};  // x0, x1, y0, y1
            client_side_compose_texture* t = client_side_compose_overlay(csc, i, rect);
            // Each overlay has its own vertex slot from 90 up. One that cannot be prepared is left
            // out of this frame.
            if (t && client_side_compose_texture_prepare(t, KIND_TEXTURE))
                drawImage(*scene, t, float(rect[0]), float(rect[2]), 1.0f, false, 90 + i);
        }
        drawSelfView(*scene, csc);
        drawThumbnail(*scene, csc);
    }
    scene->endScene();
}

// The self pointer must be the VideoDisplayWindow itself, since the cast from void is unchecked.
void VideoDisplayWindow::onRender(client_side_compose* csc,
                                  void* self) VN_NO_THREAD_SAFETY_ANALYSIS {
    static_cast<VideoDisplayWindow*>(self)->m_renderer->render(csc);
}

// No window pointer is passed in, so it is fetched from the user data of the texture's compositor,
// which must hold this window and a live renderer.
void VideoDisplayWindow::onUpload(client_side_compose_texture* texture)
    VN_NO_THREAD_SAFETY_ANALYSIS {
    auto* w = static_cast<VideoDisplayWindow*>(client_side_compose_user_data(texture->csc));
    w->m_renderer->upload(texture);
}

// Finds the window as onUpload does, so the texture's csc link must still be valid when a record
// is purged.
void VideoDisplayWindow::onPurge(client_side_compose_texture* texture)
    VN_NO_THREAD_SAFETY_ANALYSIS {
    auto* w = static_cast<VideoDisplayWindow*>(client_side_compose_user_data(texture->csc));
    w->m_renderer->purge(texture);
}

}  // namespace QtUi
}  // namespace ClientCore

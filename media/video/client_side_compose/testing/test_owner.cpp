/*
 * Plays the part of a window without drawing anything: each render callback turns the compositor's
 * current state into a list of quads that a test can inspect. Panes come first, then overlays,
 * then the self view, so later quads lie on top. The other callbacks store what they are given
 * while recording is on. Texture uploads and purges arrive without an owner pointer, so they are
 * counted in file-level variables and copied into the owner at the next render.
 */
#include "media/video/client_side_compose/testing/test_owner.h"

#include "media/video/client_side_compose/client_side_compose_render_helper.h"
#include "media/video/client_side_compose/client_side_compose_self_video.h"

#include <cstring>

namespace CscTesting {

namespace {

// Device texture kinds of this owner: 2 a video picture, 3 an image.
constexpr int kVideoTexture = 2;
constexpr int kImageTexture = 3;
// Running totals shared by every TestOwner in the process and not reset by clearRecords. Compare
// two readings instead of expecting a fresh owner to start from zero.
int g_uploads;
int g_purges;

// Rounds up to a multiple of to; the integer division must come before the multiplication. 360 to
// 16 gives 375 / 16 = 23, then 368, while 640 stays 640. It expects v >= 0 and to > 0.
int roundUp(int v, int to) {
    return (v + to - 1) / to * to;
}

}  // namespace

TestOwner::TestOwner(bool smart_allowed) {
    // Reserved once, because clear() keeps the capacity: the pushes in a render callback then need
    // no allocation, which the allocation test depends on.
    m_frame.reserve(2 * CLIENT_SIDE_COMPOSE_MAX_OBJECTS + 8);
    m_csc = client_side_compose_create(nullptr, nullptr, &TestOwner::render, &TestOwner::upload,
                                       &TestOwner::purge, &TestOwner::mediaControl,
                                       &TestOwner::selfVideoEvent, this, smart_allowed);
    // The log is set after creation, so lines written during client_side_compose_create do not
    // reach m_lines.
    client_side_compose_set_log(m_csc, &TestOwner::log, this);
}

TestOwner::~TestOwner() {
    // Runs while the members still exist, so callbacks made during destruction can still append to
    // the record vectors.
    client_side_compose_destroy(m_csc);
}

int TestOwner::linesStartingWith(const char* prefix) const {
    // A line shorter than prefix does not match, and an empty prefix matches every line.
    int n = 0;
    for (const std::string& line : m_lines)
        if (line.compare(0, std::strlen(prefix), prefix) == 0) ++n;
    return n;
}

// Leaves the last frame and the render, upload and purge counts as they are.
void TestOwner::clearRecords() {
    m_messages.clear();
    m_events.clear();
    m_lines.clear();
}

void TestOwner::render(client_side_compose* csc, void* self) {
    auto* owner = static_cast<TestOwner*>(self);
    (void)csc;
    owner->m_renders++;
    // Copied before drawing, so an upload set off by the drawing below shows in uploads() after
    // the next render.
    owner->m_uploads = g_uploads;
    owner->m_purges = g_purges;
    owner->m_frame.clear();
    if (client_side_compose_video_shown(owner->m_csc)) owner->drawPanes();
    owner->drawOverlays();
    owner->drawSelfVideo();
}

void TestOwner::drawPanes() {
    int w = 0, h = 0;
    client_side_compose_current_size(m_csc, &w, &h);
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer) {
        for (client_side_compose_object* o = client_side_compose_layer_head(m_csc, layer); o;
             o = o->next) {
            if (!(o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_SHOWN)) continue;
            if (o->kind != 1) {
                // An unknown kind ends the pane pass for all remaining layers; overlays and the
                // self view are still drawn.
                log(this, "csc unknown object type\n");
                return;
            }
            client_side_compose_texture* t = client_side_compose_object_texture(m_csc, o);
            if (!client_side_compose_texture_prepare(t, 0)) continue;
            client_side_compose_quad q;
            client_side_compose_render_pane_quad(m_csc, o, &q, roundUp(w, 16), roundUp(h, 16),
                                                 roundUp(w, 32), roundUp(h, 32));
            // The quad's coordinates are fractions of the padded texture; these factors turn them
            // into fractions of the picture. For height 360 the padded height is 368, and 360 /
            // 368 * 368 / 360 gives 1. The w > 0 test avoids a division by zero before a size is
            // known.
            const float aw = static_cast<float>(roundUp(w, 16)) / (w > 0 ? w : 1);
            const float ah = static_cast<float>(roundUp(h, 16)) / (h > 0 ? h : 1);
            // The border is a yes or no here: at a border_alpha of 0.5 or less it counts as
            // absent.
            m_frame.push_back(RenderedQuad{
                QuadKind::Pane, (o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID) != 0, o->uid,
                q.x0, q.x1, q.y0, q.y1, q.left * aw, q.right * aw, q.top * ah, q.bottom * ah,
                o->current.alpha * o->highlight, o->current.border_alpha > 0.5f, t});
        }
    }
}

void TestOwner::drawOverlays() {
    for (int i = 0; i < CLIENT_SIDE_COMPOSE_MAX_OVERLAYS; ++i) {
        int r[4];
        // An empty slot gives a null texture, so the loop counts on
        // client_side_compose_texture_prepare returning false for it.
        client_side_compose_texture* t = client_side_compose_overlay(m_csc, i, r);
        if (!client_side_compose_texture_prepare(t, kImageTexture)) continue;
        m_frame.push_back(RenderedQuad{QuadKind::Overlay, false, 0, float(r[0]), float(r[1]),
                                       float(r[2]), float(r[3]), 0, 1, 0, 1, 1, false, t});
    }
}

void TestOwner::drawSelfVideo() {
    client_side_compose_self_video* sv = client_side_compose_get_self_video(m_csc);
    if (!sv->enabled || !sv->running) return;
    // The view's rectangle includes its border, so the picture is inset by that much on all four
    // sides.
    const float b = static_cast<float>(sv->border);
    if (sv->camera && client_side_compose_texture_prepare(sv->camera, 0))
        m_frame.push_back(RenderedQuad{QuadKind::SelfVideo, false, 0, sv->x0 + b, sv->x1 - b,
                                       sv->y0 + b, sv->y1 - b, 0, 1, 0, 1, sv->view_alpha * sv->dim,
                                       true, sv->camera});
}

void TestOwner::upload(client_side_compose_texture* t) {
    ++g_uploads;
    t->type = t->video ? kVideoTexture : kImageTexture;
    // The count was raised first, so the handle is at least 1 and differs from the 0 that purge
    // writes.
    t->device[0] = static_cast<uintptr_t>(g_uploads);
    t->uploaded_width[0] = t->width;
    t->uploaded_height[0] = t->height;
}

void TestOwner::purge(client_side_compose_texture* t) {
    ++g_purges;
    t->device[0] = t->device[1] = t->device[2] = 0;
    t->uploaded_width[0] = t->uploaded_height[0] = 0;
    t->type = CLIENT_SIDE_COMPOSE_TEXTURE_TYPE_SURFACE_ONLY;
}

void TestOwner::mediaControl(void* self, const uint8_t* bytes, int length) {
    auto* owner = static_cast<TestOwner*>(self);
    // Copies the bytes, so a recorded message does not depend on the caller's buffer.
    if (owner->m_recording) owner->m_messages.emplace_back(bytes, bytes + length);
}

void TestOwner::selfVideoEvent(void* self, int event, const void*, int) {
    auto* owner = static_cast<TestOwner*>(self);
    if (owner->m_recording) owner->m_events.push_back(event);
}

void TestOwner::log(void* self, const char* line) {
    auto* owner = static_cast<TestOwner*>(self);
    // The line keeps its newline, so a prefix passed to linesStartingWith may include it.
    if (owner->m_recording) owner->m_lines.emplace_back(line);
}

}  // namespace CscTesting

// Geometry of a pane object for the owner's drawing: a pane drawn within 2.5
// pixels of its size (or twice its size) is snapped to it on whole pixels so
// that the picture is copied without resampling.
#include "media/video/client_side_compose/client_side_compose_render_helper.h"

#include "media/media_common/media_debug.h"
#include "media/media_common/media_time.h"
#include "media/video/client_side_compose/src/csc_internal.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float kSnap = 2.5f;

// The rectangle to draw and the verdicts on it. wider and taller describe the size before
// snapping, so a pane 101 pixels wide for a width of 100 can be both wider and pixel_exact.
struct snapped {
    float x0, x1, y0, y1;
    uint8_t pixel_exact, exact_double, wider, taller;
};

// Keeps the centre to within a pixel while making the size exactly w by h. From 10.3 to 111.1 with
// w 100 the centre is 60.7, so the left edge becomes 10 and the right edge 110. std::trunc rounds
// toward zero, so -0.6 becomes 0.
void snap_to(float w, float h, snapped* r) {
    const float cx = (r->x0 + r->x1) / 2, cy = (r->y0 + r->y1) / 2;
    r->x0 = std::trunc(cx - w / 2);
    r->y0 = std::trunc(cy - h / 2);
    r->x1 = r->x0 + w;
    r->y1 = r->y0 + h;
}

snapped snap(const client_side_compose_state& c, float sw, float sh) {
    snapped r{c.x0, c.x1, c.y0, c.y1, 0, 0, 0, 0};
    const float w = c.x1 - c.x0, h = c.y1 - c.y0;
    r.wider = w > sw;
    r.taller = h > sh;
    // Both dimensions must match the same multiple, or the rectangle stays as it is. The single
    // size is tested first and so wins for tiny panes that pass both tests, such as 6 by 6 drawn
    // for 4 by 4.
    if (std::fabs(w - sw) <= kSnap && std::fabs(h - sh) <= kSnap) {
        r.pixel_exact = 1;
        snap_to(sw, sh, &r);
    } else if (std::fabs(w - 2 * sw) <= kSnap && std::fabs(h - 2 * sh) <= kSnap) {
        r.exact_double = 1;
        snap_to(2 * sw, 2 * sh, &r);
    }
    return r;
}

float safe_div(float a, float b) {
    return b != 0 ? a / b : 0.0f;
}

}  // namespace

void client_side_compose_render_pane_quad(client_side_compose* csc,
                                          const client_side_compose_object* o,
                                          client_side_compose_quad* out, int a, int b, int c,
                                          int d) {
    csc_check(csc);
    VN_MEDIA_CHECK(o != nullptr && out != nullptr, "csc render quad: null");
    *out = client_side_compose_quad{};
    const float px = o->pane.x, py = o->pane.y, pw = o->pane.w, ph = o->pane.h;
    out->left = safe_div(px, a);
    out->right = safe_div(px + pw, a);
    out->top = safe_div(py, b);
    out->bottom = safe_div(py + ph, b);
    out->left2 = safe_div(px, c);
    out->right2 = safe_div(px + pw, c);
    out->top2 = safe_div(py, d);
    out->bottom2 = safe_div(py + ph, d);
    // With a source, o->current spans the whole scaled picture and the pane is a part cut from it,
    // so the snapping compares with the scaled size. Both scale sizes must be positive because
    // they are divisors at the end.
    const bool source = csc_pane_has_source(o) && o->pane.scale_w > 0 && o->pane.scale_h > 0;
    const float sw = source ? o->pane.scale_w : pw;
    const float sh = source ? o->pane.scale_h : ph;
    const snapped r = snap(o->current, sw, sh);
    out->x0 = r.x0;
    out->x1 = r.x1;
    out->y0 = r.y0;
    out->y1 = r.y1;
    out->pixel_exact = r.pixel_exact;
    out->exact_double = r.exact_double;
    out->wider = r.wider;
    out->taller = r.taller;
    if (!source) return;
    const float w = r.x1 - r.x0, h = r.y1 - r.y0;
    // Cuts the pane's part out of the snapped rectangle. With sw 200, crop_l 50, pw 100 and a
    // rectangle from 0 to 400, the drawn part runs from 100 to 300.
    out->x0 = r.x0 + w * o->pane.crop_l / sw;
    out->x1 = r.x0 + w * (o->pane.crop_l + pw) / sw;
    out->y0 = r.y0 + h * o->pane.crop_t / sh;
    out->y1 = r.y0 + h * (o->pane.crop_t + ph) / sh;
}

void client_side_compose_render_pane(client_side_compose* csc, const client_side_compose_object* o,
                                     client_side_compose_bordered_pane* out, int a, int b, int c,
                                     int d, int e, int i, int side, int t, int bottom, int k) {
    csc_check(csc);
    VN_MEDIA_CHECK(o != nullptr && out != nullptr, "csc render pane: null");
    *out = client_side_compose_bordered_pane{};
    static const uint8_t strip[26][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0},
                                         {3, 1}, {3, 1}, {2, 1}, {3, 2}, {2, 2}, {3, 3}, {2, 3},
                                         {2, 3}, {2, 2}, {1, 3}, {1, 2}, {0, 3}, {0, 2}, {0, 2},
                                         {0, 1}, {1, 2}, {1, 1}, {2, 2}, {2, 1}};
    // sizeof counts bytes, which equals the number of entries because they are uint8_t; a wider
    // entry type would make this copy run past the table.
    std::copy(&strip[0][0], &strip[0][0] + sizeof strip, &out->strip[0][0]);
    const float px = o->pane.x, py = o->pane.y, pw = o->pane.w, ph = o->pane.h;
    const snapped r = snap(o->current, pw, ph);
    out->pixel_exact = r.pixel_exact;
    out->exact_double = r.exact_double;
    out->wider = r.wider;
    out->taller = r.taller;
    const float fi = static_cast<float>(i), fo = static_cast<float>(side);
    const float ft = static_cast<float>(t), fb = static_cast<float>(bottom);
    const float col[4] = {r.x0 - fo, r.x0 + fi, r.x1 - fi, r.x1 + fo};
    const float row[4] = {r.y0 - ft, r.y0 + fi, r.y1 - fi, r.y1 + fb};
    // Picture pixels per drawn pixel, so that the texture edges move as far as the drawn ones. A
    // pane 100 wide drawn 200 wide gives 0.5, and a side of 8 then takes 4 picture pixels.
    const float sx = safe_div(pw, o->current.x1 - o->current.x0);
    const float sy = safe_div(ph, o->current.y1 - o->current.y0);
    const float tcol[4] = {px - fo * sx, px + fi * sx, px + pw - fi * sx, px + pw + fo * sx};
    const float trow[4] = {py - ft * sy, py + fi * sy, py + ph - fi * sy, py + ph + fb * sy};
    const float fe = static_cast<float>(e), fk = static_cast<float>(k);
    // The border edges as shares of e. With e 64, k 16, i 2 and side 8 the columns are 6, 16, 48
    // and 58 over 64. For an e of 0 the quotients are useless, and the loop below stores 0
    // instead.
    const float bcol[4] = {(fk - fi - fo) / fe, fk / fe, (fe - fk) / fe, (fo + fi + fe - fk) / fe};
    const float brow[4] = {(fk - fi - ft) / fe, fk / fe, (fe - fk) / fe, (fi + fe - fk + fb) / fe};
    for (int n = 0; n < 4; ++n) {
        out->column_x[n] = col[n];
        out->row_y[n] = row[n];
        out->tex_column[n] = safe_div(tcol[n], a);
        out->tex_row[n] = safe_div(trow[n], b);
        out->tex_column2[n] = safe_div(tcol[n], c);
        out->tex_row2[n] = safe_div(trow[n], d);
        out->border_column[n] = e > 0 ? bcol[n] : 0;
        out->border_row[n] = e > 0 ? brow[n] : 0;
    }
}

float client_side_compose_pane_alpha(client_side_compose* csc,
                                     const client_side_compose_object* o) {
    csc_check(csc);
    VN_MEDIA_CHECK(o != nullptr, "csc pane alpha: null");
    if (!csc_pane_is_content(o)) return 0;
    const uint64_t now = media_time_ms();
    // The times are unsigned, so the age of a change stamped later than now would wrap to a huge
    // number; it counts as 0 instead.
    const float s = now > o->last_change_ms ? (now - o->last_change_ms) / 1000.0f : 0.0f;
    // Full strength up to 7/6 s after the last change, then a fall to 0 at 8/6 s: at 1.25 s, 8 -
    // 7.5 leaves 0.5.
    float g = 8 - 6 * s;
    if (g <= 0) return 0;
    g = std::min(g, 1.0f);
    const float w = static_cast<float>(csc->window_width);
    const float h = static_cast<float>(csc->window_height);
    const client_side_compose_state& c = o->current;
    // How far each side sticks out of the window: the first 4 pixels count as nothing, the next 32
    // raise the value to 1. An x0 of -20 gives 16 / 32 = 0.5. The side that sticks out most
    // decides.
    const float edges[4] = {(-4 - c.x0) / 32, (c.x1 - w - 4) / 32, (-4 - c.y0) / 32,
                            (c.y1 - h - 4) / 32};
    float most = 0;
    for (float v : edges) most = std::max(most, std::clamp(v, 0.0f, 1.0f));
    return most * g;
}

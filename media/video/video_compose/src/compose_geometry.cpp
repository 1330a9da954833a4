/*
 * Turns pane fractions into pixel windows, fits pictures into them and gathers the drawn area, all
 * as pure arithmetic without shared state. A window as made by compose_pane_window goes into
 * compose_pane_scale, whose window and picture size compose_picture_position then centres. For the
 * output area, start from compose_extent_empty, add rectangles, and call compose_extent_finish
 * last. Rectangles may come out with zero or negative sizes, which mean nothing is visible.
 */
#include "media/video/video_compose/compose_geometry.h"

#include <algorithm>
#include <cmath>
#include <numeric>

// Rounds up, towards plus infinity, so with a = 4, 5 becomes 8 and -5 becomes -4. The mask works
// only when a is a power of two.
int compose_align(int v, int a) {
    if (a <= 1) return v;
    return (v + a - 1) & -a;
}

namespace {

// Multiplies in 64 bits so that large denominators cannot overflow.
int scaled(int size, int numerator, int denominator) {
    return static_cast<int>(static_cast<int64_t>(size) * numerator / denominator);
}

// Shrinks the window inside a border of t pixels that straddles its old edge. With t = 6 and
// alignment 2, x = 100 and w = 200 give outer edges 98 and 304, so the window becomes x = 104, w =
// 194.
void leave_border_room(compose_rect* r, const compose_window_params& p) {
    const int t = p.outer ? 6 : 2;
    const int half = t / 2;
    const int a = p.alignment;
    const int left = std::max(0, compose_align(r->x - half, a));
    const int top = std::max(0, compose_align(r->y - half, a));
    const int right = std::min(p.out_w, compose_align(r->x + r->w + half, a));
    const int bottom = std::min(p.out_h, compose_align(r->y + r->h + half, a));
    r->x = left + t;
    r->y = top + t;
    r->w = right - r->x - t;
    r->h = bottom - r->y - t;
}

}  // namespace

compose_rect compose_pane_window(const compose_pane_place& pane, const compose_window_params& p) {
    compose_rect r{0, 0, 0, 0};
    // Also keeps the divisions below from a zero denominator.
    if (pane.x_denominator <= 0 || pane.y_denominator <= 0 || pane.width <= 0 || pane.height <= 0)
        return r;
    const int a = p.alignment;
    int x0 = compose_align(scaled(p.out_w, pane.x, pane.x_denominator), a);
    int y0 = compose_align(scaled(p.out_h, pane.y, pane.y_denominator), a);
    int x1;
    int y1;
    // Here the size is rounded by itself, so equal fractions get equal sizes but neighbours may
    // overlap. For the middle third of 1280 at alignment 8, x0 is 432 and x1 is 864 here, but 856
    // in the other branch, exactly where the next pane starts.
    if (p.inclusive_edges && !p.outer) {
        x1 = x0 + compose_align(scaled(p.out_w, pane.width, pane.x_denominator), a);
        y1 = y0 + compose_align(scaled(p.out_h, pane.height, pane.y_denominator), a);
    } else {
        x1 = compose_align(scaled(p.out_w, pane.x + pane.width, pane.x_denominator), a);
        y1 = compose_align(scaled(p.out_h, pane.y + pane.height, pane.y_denominator), a);
    }
    // Clamped only after the far edges are known, so a pane starting outside loses the hidden part
    // instead of moving. Rounding can also pass the output: 1080 rows at alignment 16 give 1088,
    // cut back to 1080.
    x0 = std::max(0, x0);
    y0 = std::max(0, y0);
    r = compose_rect{x0, y0, std::min(x1, p.out_w) - x0, std::min(y1, p.out_h) - y0};
    if (p.limit_w > 0 && p.limit_h > 0) {
        r.w = std::min(r.w, compose_align(p.limit_w, a));
        r.h = std::min(r.h, compose_align(p.limit_h, a));
    }
    if (p.csc_border) leave_border_room(&r, p);
    return r;
}

namespace {

// Input width in output pixels, corrected by both pixel aspect ratios.
int output_pixels_width(const compose_scale_input& in) {
    // A 704 wide surface with pixel aspect 12:11 counts as 768 square output pixels. A product
    // that is zero or negative counts as 1.
    int64_t num = static_cast<int64_t>(in.surface_par_x) * in.out_par_y;
    int64_t den = static_cast<int64_t>(in.surface_par_y) * in.out_par_x;
    if (num <= 0) num = 1;
    if (den <= 0) den = 1;
    const int64_t g = std::gcd(num, den);
    return static_cast<int>(in.surface_w * (num / g) / (den / g));
}

// Crops are given in pixels of a 1920 x 1080 output and taken from both sides: 12 becomes 8 at
// width 1280. One too big for the window is dropped, not shortened.
void apply_spacing_crops(const compose_scale_input& in, compose_rect* w) {
    if (in.spacing_crop_x) {
        const int c = compose_align(in.out_w * in.spacing_crop_x / 1920, in.alignment);
        if (2 * c < w->w) {
            w->x += c;
            w->w -= 2 * c;
        }
    }
    if (in.spacing_crop_y) {
        const int c = compose_align(in.out_h * in.spacing_crop_y / 1080, in.alignment);
        if (w->h >= 2 * c) {
            w->y += c;
            w->h -= 2 * c;
        }
    }
}

// Keeps the picture within its source size, shrinking the window with it.
void apply_source_limit(const compose_scale_input& in, compose_scale_result* r) {
    int n = in.surface_w;
    int q = in.surface_h;
    if (in.limit_usage_w > 0 && in.limit_usage_h > 0) {
        n = std::min(n, in.limit_usage_w);
        q = std::min(q, in.limit_usage_h);
    }
    compose_rect& w = r->window;
    const int old_w = w.w;
    const int old_h = w.h;
    // Window and picture shrink by one factor, which keeps the share that is padded or cut. A 1280
    // x 720 picture from a 640 x 480 source becomes 640 x 360, and the height test below then sees
    // 360 and changes nothing.
    if (n > 0 && n < r->picture_w) {
        const double f = static_cast<double>(n) / r->picture_w;
        w.w = static_cast<int>(w.w * f);
        w.h = static_cast<int>(w.h * f);
        r->picture_h = static_cast<int>(r->picture_h * f);
        r->picture_w = n;
    }
    if (q > 0 && q < r->picture_h) {
        const double f = static_cast<double>(q) / r->picture_h;
        w.w = static_cast<int>(w.w * f);
        w.h = static_cast<int>(w.h * f);
        r->picture_w = static_cast<int>(r->picture_w * f);
        r->picture_h = q;
    }
    const int a = in.alignment;
    w.w = compose_align(w.w, a);
    w.h = compose_align(w.h, a);
    r->picture_w = compose_align(r->picture_w, a);
    r->picture_h = compose_align(r->picture_h, a);
    // Keeps the right or bottom edge in place, so a shrunken window stays against the output's
    // middle.
    if (in.left_half) w.x += old_w - w.w;
    if (in.top_half) w.y += old_h - w.h;
}

}  // namespace

compose_scale_result compose_pane_scale(const compose_scale_input& in, compose_rect window) {
    compose_scale_result r{window, 16, 16, 16.0f, 16.0f};
    const int sw = std::max(1, output_pixels_width(in));
    const int sh = std::max(1, in.surface_h);
    const double t = static_cast<double>(window.h) / sh;
    const double u = static_cast<double>(window.w) / sw;
    const double m = std::clamp(in.mismatch, 0.0, 1.0);
    // Mismatch 1 fits the whole picture, 0 fills the window. For 640 x 480 in 1280 x 720 the
    // ratios are 1.5 and 2: 1 gives 960 x 720, 0 gives 1280 x 960, and 0.5 gives 1120 x 840.
    const double scale = (1.0 - m) * std::max(t, u) + m * std::min(t, u);
    double pw = std::max(16.0, sw * scale);
    double ph = std::max(16.0, sh * scale);
    // Both sides shrink together to keep the picture's shape.
    while (pw > 4096.0 || ph > 4096.0) {
        pw *= 0.75;
        ph *= 0.75;
    }
    r.picture_wf = static_cast<float>(pw);
    r.picture_hf = static_cast<float>(ph);
    r.picture_w = compose_align(static_cast<int>(pw), in.alignment);
    r.picture_h = compose_align(static_cast<int>(ph), in.alignment);
    if (!in.limit)
        apply_spacing_crops(in, &r.window);
    else
        apply_source_limit(in, &r);
    return r;
}

// A picture larger than the window gets a negative offset: 960 rows in 720 start 120 above it. The
// sum is aligned again because the window's own origin may be unaligned.
compose_rect compose_picture_position(const compose_rect& window, int picture_w, int picture_h,
                                      int alignment) {
    const int x =
        compose_align(compose_align((window.w - picture_w) >> 1, alignment) + window.x, alignment);
    const int y =
        compose_align(compose_align((window.h - picture_h) >> 1, alignment) + window.y, alignment);
    return compose_rect{x, y, picture_w, picture_h};
}

// Without overlap the width or height is zero or negative; it is not clamped, so test it before
// use.
compose_rect compose_intersect(const compose_rect& a, const compose_rect& b) {
    const int x = std::max(a.x, b.x);
    const int y = std::max(a.y, b.y);
    const int r = std::min(a.x + a.w, b.x + b.w);
    const int bt = std::min(a.y + a.h, b.y + b.h);
    return compose_rect{x, y, r - x, bt - y};
}

// Its far edges lie at 0, so the first rectangle added inside the output replaces it exactly.
compose_rect compose_extent_empty(int out_w, int out_h) {
    return compose_rect{out_w, out_h, -out_w, -out_h};
}

void compose_extent_add(compose_rect* e, const compose_rect& r) {
    if (r.w <= 0 || r.h <= 0) return;
    // The new origin stays in locals because the far edges below still need the old one.
    const int x = std::min(e->x, r.x);
    const int y = std::min(e->y, r.y);
    e->w = std::max(r.x + r.w, e->x + e->w) - x;
    e->h = std::max(r.y + r.h, e->y + e->h) - y;
    e->x = x;
    e->y = y;
}

compose_extent_result compose_extent_finish(compose_rect e, int out_w, int out_h, int dy,
                                            bool auto_crop) {
    compose_extent_result r{e, false};
    r.extent.h += dy;
    const compose_rect whole{0, 0, out_w, out_h};
    if (!auto_crop) {
        // The thumbnails are moved under the main picture only for a cropped
        // output: in the whole output they could land below its bottom edge.
        r.extent = whole;
        // Tells the caller that the thumbnail shift must not be applied.
        r.strip_reset = true;
    } else if (r.extent.w < 32 || r.extent.h < 32 || r.extent.x < 0 || r.extent.y < 0 ||
               r.extent.x + r.extent.w > out_w || r.extent.y + r.extent.h > out_h + dy) {
        r.extent = whole;
        r.strip_reset = true;
    }
    r.extent.w = std::clamp(r.extent.w, 2, 4096);
    r.extent.h = std::clamp(r.extent.h, 2, 4096);
    return r;
}

// Returns the top, bottom, left and right bars. They straddle the window edge, but at the frame's
// edge they move inwards and keep their full thickness t.
compose_border_fills compose_border_rects(const compose_rect& w, int t, int frame_w, int frame_h,
                                          int a) {
    const int left = std::max(0, compose_align(w.x - t / 2, a));
    const int top = std::max(0, compose_align(w.y - t / 2, a));
    const int right = std::min(frame_w, compose_align(w.x + w.w + t / 2, a));
    const int bottom = std::min(frame_h, compose_align(w.y + w.h + t / 2, a));
    // The sides leave out the rows of the top and bottom bars, so the corners are not covered
    // twice.
    const int side_h = bottom - 2 * t - top;
    return compose_border_fills{
        {compose_rect{left, top, right - left, t}, compose_rect{left, bottom - t, right - left, t},
         compose_rect{left, top + t, t, side_h}, compose_rect{right - t, top + t, t, side_h}}};
}

// The rotation makes the order of the first eight words count; the last one is mixed in unrotated.
// Different locations can share a hash.
uint32_t compose_pane_location_hash(const uint32_t words[9]) {
    auto rotr7 = [](uint32_t v) { return (v >> 7) | (v << 25); };
    uint32_t h = words[0];
    for (int k = 1; k < 8; ++k) h = rotr7(h) ^ words[k];
    return h ^ words[8];
}

// Generated mask images of the client-side composition: button masks, band
// shadows and self-view panel frames, each pixel from distances to rounded
// rectangles sampled on a regular grid inside the pixel (single precision).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/media_common/media_debug.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Renders three kinds of mask image into a caller's buffer of four bytes per pixel. Each entry
// point checks its arguments, clears the image and then works out each pixel by testing a grid of
// points inside it against rounded shapes and averaging the results, which gives smooth edges. The
// averages are fractions from 0 to 1 that are rounded and clamped to bytes only when the pixel is
// stored. The channels are separate masks in the button and panel images, while the band image
// carries a real colour with its alpha.
uint8_t channel(float v) {
    int b = static_cast<int>(v * 255.0f + 0.5f);
    return static_cast<uint8_t>(std::min(255, std::max(0, b)));
}

float clamp01(float v) {
    return std::min(1.0f, std::max(0.0f, v));
}

// Stores bytes in the order B, G, R, A and does no bounds check; stride is in bytes.
void put_pixel(uint8_t* dst, int stride, int x, int y, float b, float g, float r, float a) {
    uint8_t* p = dst + static_cast<ptrdiff_t>(y) * stride + 4 * x;
    p[0] = channel(b);
    p[1] = channel(g);
    p[2] = channel(r);
    p[3] = channel(a);
}

// Clears 4 * w bytes per row and leaves any padding up to the stride untouched.
void clear_image(uint8_t* dst, int w, int h, int stride) {
    for (int y = 0; y < h; ++y)
        memset(dst + static_cast<ptrdiff_t>(y) * stride, 0, 4u * static_cast<unsigned>(w));
}

// Corner distance of a point to the rounded rectangle [x0, x1] x [y0, y1]
// with radius r (0 away from the corner zones).
float corner_distance(float x, float y, float x0, float x1, float y0, float y1, float r) {
    // Distance to the nearer vertical edge, negative outside the rectangle. With r 8, a point 2
    // inside the left edge and far from the others gives dx 6, dy 0 and a result of 6. Beside a
    // straight edge the result is therefore r minus the distance to it, and a result below r means
    // the point is inside.
    float ex = std::min(x - x0, x1 - x);
    float ey = std::min(y - y0, y1 - y);
    float dx = std::max(0.0f, r - ex);
    float dy = std::max(0.0f, r - ey);
    return std::sqrt(dx * dx + dy * dy);
}

// Both fields hold running sums during sampling and become means after the division by 256.
struct ButtonSums {
    float shadow;  // mean alpha
    float glow;
};

// Mean shadow alpha and glow of the 16 x 16 samples of a quadrant pixel,
// shifted down by the two offsets (top or bottom half: sign).
ButtonSums button_samples(int i, int j, float sign, float radius, float outer, float inner,
                          float shadow_offset, float glow_outer, float glow_inner,
                          float glow_weight, float glow_offset) {
    ButtonSums s{0, 0};
    for (int k = 0; k < 16; ++k) {
        for (int m = 0; m < 16; ++m) {
            float x = j + (m + 0.5f) / 16.0f;
            // Row i counts inwards from the top or the bottom edge, so a downward shift needs
            // opposite signs. With an offset of 2, row 5 from the top samples depth 3 and row 5
            // from the bottom samples depth 7.
            float ys = i - sign * shadow_offset + (k + 0.5f) / 16.0f;
            float yg = i - sign * glow_offset + (k + 0.5f) / 16.0f;
            float dx = std::max(0.0f, radius - x);
            float cs =
                std::sqrt(dx * dx + std::max(0.0f, radius - ys) * std::max(0.0f, radius - ys));
            float cg =
                std::sqrt(dx * dx + std::max(0.0f, radius - yg) * std::max(0.0f, radius - yg));
            // Linear ramp from 0 at inner to 1 at outer: inner 10, outer 14 and distance 11 give
            // 0.25. The two limits must differ or this divides by zero.
            s.shadow += clamp01((cs - inner) / (outer - inner));
            // The glow ramp runs the other way, 1 at glow_inner and 0 at glow_outer, and its two
            // limits must differ as well.
            s.glow += glow_weight * clamp01(1.0f - (cg - glow_inner) / (glow_outer - glow_inner));
        }
    }
    s.shadow /= 256.0f;
    s.glow /= 256.0f;
    return s;
}

// Share of the pixel's 256 samples inside the disc, so 64 hits give 0.25. Beyond radius columns or
// rows the distance term is 0, which stretches the disc into a rounded shape on images larger than
// twice the radius.
float disc_fraction(int i, int j, float radius, float disc) {
    int inside = 0;
    for (int k = 0; k < 16; ++k) {
        for (int m = 0; m < 16; ++m) {
            float dx = std::max(0.0f, radius - (j + (m + 0.5f) / 16.0f));
            float dy = std::max(0.0f, radius - (i + (k + 0.5f) / 16.0f));
            if (std::sqrt(dx * dx + dy * dy) <= disc) ++inside;
        }
    }
    return inside / 256.0f;
}

struct PanelExtent {
    float x0, x1, y0, y1;
};

void panel_extents(int w, int h, float radius, const videoutils_panel_options& o,
                   PanelExtent* inner, PanelExtent* outer) {
    *inner = PanelExtent{radius, w - radius, radius, h - radius};
    // Moves the inner edge on open sides closer to the image border: 2 pixels in x, half the
    // radius in y.
    if (o.half_corners) {
        if (o.open_left) inner->x0 = 2;
        if (o.open_right) inner->x1 = w - 2.0f;
        if (o.open_top) inner->y0 = radius / 2;
        if (o.open_bottom) inner->y1 = h - radius / 2;
    }
    // Runs after the step above and adds to it. With w 200 and both options on, an open right side
    // goes from 198 to 298, so the inner corners there fall outside the image.
    if (o.extend) {
        if (o.open_left) inner->x0 -= 100;
        if (o.open_right) inner->x1 += 100;
        if (o.open_top) inner->y0 -= 100;
        if (o.open_bottom) inner->y1 += 100;
    }
    *outer = PanelExtent{
        o.open_left ? -1000.0f : 0.0f, o.open_right ? w + 1000.0f : static_cast<float>(w),
        o.open_top ? -1000.0f : 0.0f, o.open_bottom ? h + 1000.0f : static_cast<float>(h)};
}

// Copies the colour bytes (B, G, R) of one pixel to another.
void copy_colour(uint8_t* dst, int stride, int to_x, int to_y, int from_x, int from_y) {
    // Copies three bytes, so the alpha of the target pixel is kept.
    memcpy(dst + static_cast<ptrdiff_t>(to_y) * stride + 4 * to_x,
           dst + static_cast<ptrdiff_t>(from_y) * stride + 4 * from_x, 3);
}

}  // namespace

void videoutils_render_button_masks(uint8_t* dst, int w, int h, int stride, float radius,
                                    float outer, float inner, float shadow_offset, float disc,
                                    float glow_outer, float glow_inner, float glow_weight,
                                    float glow_offset) {
    VN_MEDIA_CHECK(dst != nullptr, "dst");
    VN_MEDIA_CHECK(w >= 8 && w <= 96, "w>=8 && w<=96");
    VN_MEDIA_CHECK(h >= 8 && h <= 96, "h>=8 && h<=96");
    clear_image(dst, w, h, stride);
    // Computes one quadrant and mirrors it. Rounding up covers the middle line of odd sizes: with
    // w 9, column 4 mirrors onto itself. With an odd h the middle row is written twice and the
    // bottom values stay.
    for (int i = 0; i < (h + 1) / 2; ++i) {
        for (int j = 0; j < (w + 1) / 2; ++j) {
            float d = disc_fraction(i, j, radius, disc);
            ButtonSums top = button_samples(i, j, 1.0f, radius, outer, inner, shadow_offset,
                                            glow_outer, glow_inner, glow_weight, glow_offset);
            // Only shadow and glow are shifted vertically, so the disc fraction d is shared by
            // both halves.
            ButtonSums bottom = button_samples(i, j, -1.0f, radius, outer, inner, shadow_offset,
                                               glow_outer, glow_inner, glow_weight, glow_offset);
            for (int x : {j, w - 1 - j}) {
                // Green joins glow and disc without exceeding 1: 0.5 and 0.5 give 0.75. Blue holds
                // the disc alone and alpha the shadow.
                put_pixel(dst, stride, x, i, d, 1 - (1 - top.glow) * (1 - d), 0, top.shadow);
                put_pixel(dst, stride, x, h - 1 - i, d, 1 - (1 - bottom.glow) * (1 - d), 0,
                          bottom.shadow);
            }
        }
    }
}

// Draws two horizontal bands, one at the top of each half of the image. The first has its shadow
// shifted down, the second has it shifted right.
void videoutils_render_band_shadow(uint8_t* dst, int w, int h, int stride, int total_radius,
                                   float solid_radius, float shadow_outer, float shadow_inner,
                                   float shadow_strength, float offset, uint32_t colour) {
    VN_MEDIA_CHECK(dst != nullptr, "dst");
    VN_MEDIA_CHECK(w >= 8 && w <= 96, "w>=8 && w<=96");
    VN_MEDIA_CHECK(h >= 8 && h <= 96, "h>=8 && h<=96");
    VN_MEDIA_CHECK(!(w & 1), "!(w&1)");
    VN_MEDIA_CHECK(!(h & 1), "!(h&1)");
    // Keeps each band of 2 * total_radius rows within its half: h 64 allows a radius of up to 16.
    // Rows of a half below its band stay cleared.
    VN_MEDIA_CHECK(total_radius * 2 <= h / 2, "total_radius*2<=h/2");
    clear_image(dst, w, h, stride);
    const float tr = static_cast<float>(total_radius);
    for (int band = 0; band < 2; ++band) {
        for (int j = 0; j < 2 * total_radius; ++j) {
            for (int k = 0; k < w; ++k) {
                float sum = 0;
                int solid = 0;
                for (int l = 0; l < 16; ++l) {
                    for (int m = 0; m < 16; ++m) {
                        float v = k + (m + 0.5f) / 16.0f, u = j + (l + 0.5f) / 16.0f;
                        float x = band == 0 ? v : v - offset, y = band == 0 ? u - offset : u;
                        float d = std::max(0.0f, tr - std::min(x, w - x));
                        // The band is exactly two radii high, so its centre line is at tr and the
                        // vertical term needs no clamp. The value is 1 up to shadow_inner and
                        // falls to 0 at shadow_outer.
                        float e =
                            clamp01(1.0f - (std::sqrt((tr - y) * (tr - y) + d * d) - shadow_inner) /
                                               (shadow_outer - shadow_inner));
                        float f = std::max(0.0f, tr - std::min(v, w - v));
                        // The solid part is tested at the unshifted position, so only the shadow
                        // moves with offset.
                        bool is_solid = std::sqrt((tr - u) * (tr - u) + f * f) <= solid_radius;
                        sum += is_solid ? 1.0f : e * shadow_strength;
                        solid += is_solid ? 1 : 0;
                    }
                }
                float a = (colour >> 24) / 255.0f, r = ((colour >> 16) & 0xFF) / 255.0f;
                float g = ((colour >> 8) & 0xFF) / 255.0f, b = (colour & 0xFF) / 255.0f;
                // Colour is scaled by the solid share alone, so the shadow adds alpha but no
                // colour and appears black. With 64 solid samples and 192 at 0.5, the colour is
                // scaled by 0.25 and alpha by 160 / 256 = 0.625.
                put_pixel(dst, stride, k, band * (h / 2) + j, b * solid / 256.0f,
                          g * solid / 256.0f, r * solid / 256.0f, a * sum / 256.0f);
            }
        }
    }
}

// The unnamed float is ignored. Blue becomes the inner area, green the outer area and red the
// shade; alpha is 0.
void videoutils_render_panel_masks(uint8_t* dst, int w, int h, int stride, float radius, float,
                                   float frame_radius, float border,
                                   const videoutils_panel_options* options) {
    VN_MEDIA_CHECK(dst != nullptr && options != nullptr, "dst");
    const videoutils_panel_options& o = *options;
    VN_MEDIA_CHECK(
        1 == o.device_pixel_ratio || 2 == o.device_pixel_ratio || 3 == o.device_pixel_ratio,
        "1==device_pixel_ratio || 2==device_pixel_ratio || 3==device_pixel_ratio");
    clear_image(dst, w, h, stride);
    PanelExtent in, out;
    panel_extents(w, h, radius, o, &in, &out);
    // The inner rectangle is inset by radius, so this radius puts its regular corner arcs on the
    // same centres as the frame's.
    const float ri = frame_radius - radius;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float outer_count = 0, inner_count = 0, shade = 0;
            for (int k = 0; k < 8; ++k) {
                for (int m = 0; m < 8; ++m) {
                    float sx = x + (m + 0.5f) / 8.0f, sy = y + (k + 0.5f) / 8.0f;
                    float co =
                        corner_distance(sx, sy, out.x0, out.x1, out.y0, out.y1, frame_radius);
                    float ci = corner_distance(sx, sy, in.x0, in.x1, in.y0, in.y1, ri);
                    // Each sample counts 0.75, so a pixel fully inside the frame gets 0.75 in
                    // green, stored as 191.
                    if (co * co < frame_radius * frame_radius) outer_count += 0.75f;
                    if (ci * ci < ri * ri) inner_count += 1;
                    // True within border of the outer edge or beyond it, and within border of the
                    // inner area or inside it. With frame_radius 12 and border 1, a distance of
                    // 11.5 counts.
                    bool on_border = co * co >= (frame_radius - border) * (frame_radius - border) ||
                                     ci * ci <= (ri + border) * (ri + border);
                    shade += (!o.flat && on_border) ? 0.15f : 0.35f;
                }
            }
            put_pixel(dst, stride, x, y, inner_count / 64.0f, outer_count / 64.0f, shade / 64.0f,
                      0);
        }
    }
    if (!o.extend) {
        return;
    }
    // Gives the top rows the colour of their last column. The loop stops at w - 1 so the source
    // pixel is not copied onto itself, and min keeps it inside very small images.
    for (int r = 0; o.open_top && r < std::min(h, o.device_pixel_ratio); ++r) {
        for (int x = 0; x < w - 1; ++x) copy_colour(dst, stride, x, r, w - 1, r);
    }
    // Must follow the row step: row 0 is the source here, and with both sides open it already
    // holds the colour taken from the last column.
    for (int c = 0; o.open_left && c < std::min(w, o.device_pixel_ratio); ++c) {
        for (int y = 1; y < h; ++y) copy_colour(dst, stride, c, y, c, 0);
    }
}

// Plaques: backgrounds for overlay text, with rounded corners or as bands.
#include <algorithm>

#include "common/vn_debugout/vn_debugout.h"
#include "media/media_common/media_debug.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Creates the surface behind a piece of overlay text and reports where the text goes on it.
// Depending on kind, the result is a fully transparent surface of the text's size, a padded box
// with rounded corners, or a band of given width. Sizes are clamped and then rounded up to even
// for the 4:2:0 planes, while alpha is applied only over the clamped size. The surface is returned
// to the caller, or null when it could not be created.
int clamp_side(int n) {
    return std::min(VIDEOSURFACE_MAX_DIMENSION, std::max(2, n));
}
int even_up(int n) {
    return (n + 1) & ~1;
}

video_rect rect_of(int w, int h) {
    return video_rect{0, 0, static_cast<int16_t>(w), static_cast<int16_t>(h)};
}

// A plaque surface of the clamped size rounded up to even, the colour made
// opaque, alpha 0, then the colour's alpha over the clamped size.
videosurface* coloured_plaque(int w, int h, uint32_t colour) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, even_up(w), even_up(h),
                                          VIDEOSURFACE_CREATE_ALPHA);
    if (!s) {
        return nullptr;
    }
    // Alpha is forced to 255 because the blending path of the fill is fatal on a surface with an
    // alpha plane. That fill also sets alpha to 255, so the clearing has to come after it.
    videosurface_fill(s, colour | 0xFF000000u);
    videosurface_fill_alpha(s, 0);
    // With w 5 the surface is 6 wide and column 5 stays transparent.
    videosurface_set_alpha_rect(s, rect_of(w, h), static_cast<uint8_t>(colour >> 24), nullptr);
    return s;
}

// Alpha of the pixel i columns and j rows in from a corner: 4 x 4 samples
// inside the ellipse of radii rx, ry.
uint8_t corner_alpha(int i, int j, int rx, int ry, uint32_t alpha) {
    int count = 0;
    for (int m = 0; m < 4; ++m) {
        for (int l = 0; l < 4; ++l) {
            // Offset from the ellipse centre in units of the radius, near 1 at the outer edge and
            // near 0 at the inner end of the corner.
            float u = 1.0f - (4.0f * i + m + 0.5f) / (4.0f * rx);
            float v = 1.0f - (4.0f * j + l + 0.5f) / (4.0f * ry);
            if (u * u + v * v < 1.0f) ++count;
        }
    }
    // Rounds to nearest: alpha 200 with 5 of 16 samples gives 1008 / 16 = 63, and 16 samples give
    // the full alpha.
    return static_cast<uint8_t>((alpha * count + 8) / 16);
}

// Mirrors one corner into all four within w by h, not the even surface size. The caller limits the
// radii to half the sides so the corners cannot cross, and a zero radius skips the loops and the
// division by it.
void round_corners(videosurface* s, int w, int h, int rx, int ry, uint32_t alpha) {
    for (int j = 0; j < ry; ++j) {
        for (int i = 0; i < rx; ++i) {
            uint8_t a = corner_alpha(i, j, rx, ry, alpha);
            for (int row : {j, h - 1 - j}) {
                for (int col : {i, w - 1 - i})
                    s->alpha[static_cast<ptrdiff_t>(row) * s->stride_alpha + col] = a;
            }
        }
    }
}

}  // namespace

// p1, p2 and p3 change meaning with kind: both radii and the colour for kind 1, width, colour and
// vertical padding for kind 2. The two padding arguments count only for kind 1.
videosurface* videosurface_plaque(int text_width, int text_height, int kind, uint32_t p1,
                                  uint32_t p2, uint32_t p3, int horizontal_padding,
                                  int vertical_padding, int* text_x, int* text_y) {
    vn_debugout_write("plaque 1", static_cast<uint32_t>(text_width),
                      static_cast<uint32_t>(text_height), static_cast<uint32_t>(kind), p1);
    vn_debugout_write("plaque 2", p2, p3, static_cast<uint32_t>(horizontal_padding),
                      static_cast<uint32_t>(vertical_padding));
    VN_MEDIA_CHECK(text_x != nullptr, "text_x");
    VN_MEDIA_CHECK(text_y != nullptr, "text_y");
    videosurface* s = nullptr;
    if (kind == 0) {
        s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, even_up(clamp_side(text_width)),
                                even_up(clamp_side(text_height)), VIDEOSURFACE_CREATE_ALPHA);
        // No null check is needed, as both fills return at once on a null surface.
        videosurface_fill_black(s);
        videosurface_fill_alpha(s, 0);
        *text_x = *text_y = 0;
    } else if (kind == 1) {
        int w = clamp_side(text_width + 2 * horizontal_padding);
        int h = clamp_side(text_height + 2 * vertical_padding);
        s = coloured_plaque(w, h, p3);
        if (s) {
            round_corners(s, w, h, std::min(static_cast<int>(p1), w / 2),
                          std::min(static_cast<int>(p2), h / 2), p3 >> 24);
        }
        *text_x = horizontal_padding;
        *text_y = vertical_padding;
    } else if (kind == 2) {
        // The band is clamped, but the text is centred with the unclamped p1: 640 and a text width
        // of 200 give 220. Text wider than the band gives a negative text_x.
        int w = clamp_side(static_cast<int>(p1));
        int h = clamp_side(text_height + 2 * static_cast<int>(p3));
        s = coloured_plaque(w, h, p2);
        *text_x = (static_cast<int>(p1) - text_width) / 2;
        *text_y = static_cast<int>(p3);
    } else {
        vn_media_fatal("0");
    }
    vn_debugout_write("plaque done", 0, 0, 0, 0);
    return s;
}

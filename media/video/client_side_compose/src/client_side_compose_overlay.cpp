// Up to four overlay images stacked in the middle of the video area.
#include "media/media_common/media_debug.h"
#include "media/video/client_side_compose/src/csc_internal.h"

namespace {

// Shows overlay images one below another, centred in the window. A null image only marks an
// overlay for removal: it is hidden at once, and csc_overlay_step destroys its texture later.
// Changes of image or window size run csc_overlay_layout, and hit testing and the owner read the
// rectangles it stores.
bool visible(const csc_overlay& o) {
    return o.texture && !o.remove_pending;
}

// A scale of 2 halves the size, so 300 becomes 150; zero or less means unscaled.
int shown_size(int size, float scale) {
    return scale > 0 ? static_cast<int>(size / scale) : size;
}

}  // namespace

void client_side_compose_set_overlay(client_side_compose* csc, int index, videosurface* image,
                                     float scale) {
    csc_check(csc);
    VN_MEDIA_CHECK(index >= 0 && index < CLIENT_SIDE_COMPOSE_MAX_OVERLAYS,
                   "index>=0 && index<CLIENT_SIDE_COMPOSE_MAX_OVERLAYS");
    csc_overlay& o = csc->overlays[index];
    if (image) {
        if (o.texture)
            client_side_compose_texture_update(o.texture, image, scale);
        else
            o.texture = client_side_compose_texture_create(csc, image, 0, 0, 0, scale);
        // A new image cancels a removal that is still waiting.
        o.remove_pending = 0;
    } else {
        o.remove_pending = 1;
    }
    csc_overlay_layout(csc);
}

void csc_overlay_layout(client_side_compose* csc) {
    int n = 0, heights = 0;
    for (const csc_overlay& o : csc->overlays) {
        if (!visible(o)) continue;
        ++n;
        heights += shown_size(o.texture->height, o.texture->scale);
    }
    // n images have n - 1 gaps of 20, hence the + 20. Two images 100 high in a window 600 high
    // with extra 0 start at (600 - 40 - 200 + 20) / 2 = 190 and at 310.
    int top = (csc->window_height - csc->extra - 20 * n - heights + 20) / 2;
    for (csc_overlay& o : csc->overlays) {
        if (!visible(o)) {
            o.rect[0] = o.rect[1] = o.rect[2] = o.rect[3] = 0;
            continue;
        }
        const int w = shown_size(o.texture->width, o.texture->scale);
        const int h = shown_size(o.texture->height, o.texture->scale);
        o.rect[0] = (csc->window_width - w) / 2;
        o.rect[1] = o.rect[0] + w;
        o.rect[2] = top;
        o.rect[3] = top + h;
        top += h + 20;
    }
}

void csc_overlay_step(client_side_compose* csc) {
    bool removed = false;
    for (csc_overlay& o : csc->overlays) {
        if (!o.remove_pending) continue;
        o.remove_pending = 0;
        // Only a texture that really went away calls for a new layout.
        removed = removed || o.texture;
        client_side_compose_texture_safe_destroy(&o.texture);
    }
    if (removed) csc_overlay_layout(csc);
}

void csc_overlay_release_all(client_side_compose* csc) {
    for (csc_overlay& o : csc->overlays) {
        client_side_compose_texture_safe_destroy(&o.texture);
        o.remove_pending = 0;
    }
}

bool csc_overlay_hit(client_side_compose* csc, int x, int y, client_side_compose_hit_result* r) {
    for (int i = 0; i < CLIENT_SIDE_COMPOSE_MAX_OVERLAYS; ++i) {
        const csc_overlay& o = csc->overlays[i];
        if (!visible(o)) continue;
        // Both edges count as hits, and r stays untouched on a miss.
        if (o.rect[0] <= x && x <= o.rect[1] && o.rect[2] <= y && y <= o.rect[3]) {
            r->kind = 2;
            r->overlay = i;
            return true;
        }
    }
    return false;
}

client_side_compose_texture* client_side_compose_overlay(client_side_compose* csc, int index,
                                                         int rect[4]) {
    csc_check(csc);
    if (index < 0 || index >= CLIENT_SIDE_COMPOSE_MAX_OVERLAYS) return nullptr;
    const csc_overlay& o = csc->overlays[index];
    // The rectangle is filled in even for a hidden overlay, for which the returned texture is
    // null.
    if (rect)
        for (int i = 0; i < 4; ++i) rect[i] = o.rect[i];
    return visible(o) ? o.texture : nullptr;
}

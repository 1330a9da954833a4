// Far-end layouts (through the packed-layout reader) and pointer events into
// the compositor, interleaved with ticks, window sizes and renders: any
// sequence ends in a consistent compositor, never a stop.
//
// Input: a sequence of operations, each one byte op then its arguments:
//   0 n bytes[n]   a received picture with the layout read from the bytes
//   1 x y          press (two 16-bit little-endian coordinates each)
//   2 x y          pan
//   3 x y a        release (animate = a & 1)
//   4 f r          wheel (factor f / 16, relative = r & 1)
//   5              toggle
//   6 t            step of t * 500 ticks (the clock moves as much)
//   7 w h          window size
//   8 x y          hit test
//   9              render with the quad and bordered-pane geometry
#include "media/media_common/media_time.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/client_side_compose.h"
#include "media/video/client_side_compose/client_side_compose_render_helper.h"

#include <cstddef>
#include <cstdint>

namespace {

uint64_t g_now_us;
uint64_t counter() {
    return g_now_us;
}

void upload(client_side_compose_texture* t) {
    t->type = 2;
}
void purge(client_side_compose_texture* t) {
    t->type = CLIENT_SIDE_COMPOSE_TEXTURE_TYPE_SURFACE_ONLY;
}

void render(client_side_compose* csc, void*) {
    int w = 0, h = 0;
    client_side_compose_current_size(csc, &w, &h);
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer) {
        for (client_side_compose_object* o = client_side_compose_layer_head(csc, layer); o;
             o = o->next) {
            client_side_compose_texture_prepare(client_side_compose_object_texture(csc, o), 0);
            client_side_compose_quad q;
            client_side_compose_render_pane_quad(csc, o, &q, w + 16, h + 16, w + 32, h + 32);
            client_side_compose_bordered_pane b;
            client_side_compose_render_pane(csc, o, &b, w + 16, h + 16, w + 32, h + 32, 32, 4, 2, 1,
                                            3, 8);
            client_side_compose_pane_alpha(csc, o);
        }
    }
}

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool more() const { return at < size; }
    int byte() { return at < size ? data[at++] : 0; }
    int word() { return byte() | byte() << 8; }
};

void picture(client_side_compose* csc, videosurface* surface, Reader& r) {
    const int n = r.byte() | r.byte() << 8;
    const size_t length =
        static_cast<size_t>(n) < r.size - r.at ? static_cast<size_t>(n) : r.size - r.at;
    layout_info* li = layout_info_deserialize(r.data + r.at, static_cast<int>(length), false);
    r.at += length;
    client_side_compose_texture* t = client_side_compose_texture_create(csc, surface, 1, 0, 0, 0);
    const int w = li && li->size_hint_w ? li->size_hint_w : surface->width;
    const int h = li && li->size_hint_h ? li->size_hint_h : surface->height;
    client_side_compose_new_surface(csc, t, w, h, (w + 15) / 16 * 16, (h + 15) / 16 * 16, 1, 1, li);
    client_side_compose_texture_release(t);
    layout_info_release(li);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384) return 0;
    g_now_us = 1000000000;
    media_time_set_counter(&counter, 1000000);
    static videosurface* surface = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 64, 64, 0);
    // Made once (its images take a while to paint); a full reset starts each input afresh.
    static client_side_compose* csc = client_side_compose_create(
        nullptr, nullptr, render, upload, purge, nullptr, nullptr, nullptr, true);
    client_side_compose_reset(csc, true, true);
    client_side_compose_set_running(csc, true);
    client_side_compose_set_window_size(csc, 960, 540, nullptr, false, 0, 0);
    Reader r{data, size};
    for (int ops = 0; r.more() && ops < 256; ++ops) {
        switch (r.byte() % 10) {
            case 0:
                picture(csc, surface, r);
                break;
            case 1: {
                const int x = r.word() - 1000;
                client_side_compose_pointer_press(csc, x, r.word() - 1000);
                break;
            }
            case 2: {
                const int x = r.word() - 1000;
                client_side_compose_pan(csc, x, r.word() - 1000);
                break;
            }
            case 3: {
                const int x = r.word() - 1000, y = r.word() - 1000;
                client_side_compose_pointer_release(csc, x, y, r.byte() & 1, nullptr);
                break;
            }
            case 4: {
                const int f = r.byte();
                client_side_compose_wheel(csc, f / 16.0f, r.byte() & 1, true);
                break;
            }
            case 5:
                client_side_compose_toggle_pane(csc, true);
                break;
            case 6: {
                const int t = r.byte() * 500;
                g_now_us += static_cast<uint64_t>(t) * 100 / 9;
                client_side_compose_step(csc, t);
                break;
            }
            case 7: {
                const int w = r.word(), h = r.word();
                client_side_compose_set_window_size(csc, w, h, nullptr, false, 0, 0);
                break;
            }
            case 8: {
                client_side_compose_hit_result hit;
                const int x = r.word() - 1000;
                client_side_compose_hit_test(csc, x, r.word() - 1000, &hit);
                break;
            }
            default:
                client_side_compose_request_render(csc);
                break;
        }
    }
    client_side_compose_reset(csc, true, true);
    media_time_set_counter(nullptr, 0);
    return 0;
}

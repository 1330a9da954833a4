// video_canvas: one still picture sent as a video stream. The client sizes
// the canvas, draws 32-bit bitmaps and JPEG images into it with the pixels in
// the message's data block and may pick a window of it; every 200 ms, and on
// "output", a copy of the picture (or of the window) goes to every connected
// consumer.
//
// Everything from a message is outside input: sizes are checked against the
// data and the 4096-pixel limit, and positions may be anything (drawing is
// clipped to the canvas). All entries run on the object's worker.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "common/data_structures/vn_number_parse.h"
#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/media_common/media_time.h"
#include "media/media_framework/mf_connection.h"
#include "media/media_framework/mf_object.h"
#include "media/media_framework/video_misc/mf_video_misc.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/docv/jpeg_surface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

enum : int32_t {
    max_side = VIDEOSURFACE_MAX_DIMENSION,
};
enum : uint64_t { output_period = 18000 };  // 90 kHz ticks: 200 ms

// Each lives in its own allocation, so the connection address given to the framework stays the
// same when the vector grows or shifts.
struct Output {
    uint16_t index = 0;
    mf_video_output_connection connection{};
};

// Everything one canvas keeps between messages. The window is separate from the surface, so it
// stays in force when a new configure or a replacing image changes the picture's size.
struct Canvas {
    mf_context* context = nullptr;
    mf_object_handle_t handle = 0;
    videosurface* surface = nullptr;  // YUV 4:2:0, sole owner; none until sized
    // Delivery order: the newest output first.
    std::vector<std::unique_ptr<Output>> outputs;
    // Kept as the client sent it, odd or negative as it may be; window_copy evens and clips it.
    int32_t window_x = 0;
    int32_t window_y = 0;
    int32_t window_width = 0;
    int32_t window_height = 0;
    bool window_on = false;
};

Canvas* state_of(mf_object* object) {
    return static_cast<Canvas*>(mf_object_get_context(object));
}

// Takes over the new surface and destroys the old one, so the caller must not destroy what it
// passed in. Null just drops the picture.
void replace_surface(Canvas* c, videosurface* surface) {
    if (c->surface) videosurface_destroy(c->surface);
    c->surface = surface;
    if (surface) videosurface_disable_derivations(surface);
}

// --- drawing -------------------------------------------------------------------

// Copies the RGB32 picture into the canvas with its top-left corner at (x, y),
// clipped to the canvas. The canvas's 2 x 2 chroma blocks the picture touches
// go through RGB once, so odd positions and sizes need no alignment; luma
// outside the picture stays as it was.
void place_rgb(videosurface* canvas, videosurface* picture, int64_t x, int64_t y) {
    // 64-bit because x and y may be any 32-bit value from a message, and adding the width to one
    // near the limit would overflow.
    const int64_t x0 = std::max<int64_t>(x, 0), y0 = std::max<int64_t>(y, 0);
    const int64_t x1 = std::min<int64_t>(x + picture->width, canvas->width);
    const int64_t y1 = std::min<int64_t>(y + picture->height, canvas->height);
    if (x0 >= x1 || y0 >= y1) return;
    const int ax0 = static_cast<int>(x0 & ~int64_t{1}), ay0 = static_cast<int>(y0 & ~int64_t{1});
    const int ax1 = std::min(static_cast<int>((x1 + 1) & ~int64_t{1}), canvas->width);
    const int ay1 = std::min(static_cast<int>((y1 + 1) & ~int64_t{1}), canvas->height);
    // The crop is only needed as the source of the conversion and is destroyed straight after it.
    videosurface* region = videosurface_crop(canvas, ax0, ay0, ax1 - ax0, ay1 - ay0);
    videosurface* rgb = region ? convert_yuv420_to_rgb32(region) : nullptr;
    if (region) videosurface_destroy(region);
    if (!rgb) return;
    // The pixels are read straight through pointers below, so the rows are waited for first; the
    // same goes for the converted surface further down.
    videosurface_wait_rows(picture, 7);
    const size_t row_bytes = static_cast<size_t>(x1 - x0) * 4;
    for (int64_t r = y0; r < y1; ++r) {
        // Three coordinate systems meet here: r and x0 are canvas positions, minus ay0 and ax0
        // they are positions in the region, minus y and x positions in the picture. At x = -10, x0
        // is 0 and the copy starts at the picture's column 10.
        uint32_t* to = rgb->rgb + (r - ay0) * rgb->stride_rgb + (x0 - ax0);
        const uint32_t* from = picture->rgb + (r - y) * picture->stride_rgb + (x0 - x);
        memcpy(to, from, row_bytes);
    }
    videosurface* back = convert_rgb32_to_yuv420(rgb);
    videosurface_destroy(rgb);
    if (!back) return;
    videosurface_wait_rows(back, 7);
    // Luma of the picture's own pixels only; chroma of the blocks it touches.
    for (int64_t r = y0; r < y1; ++r) {
        memcpy(canvas->y + r * canvas->stride_y + x0,
               back->y + (r - ay0) * back->stride_y + (x0 - ax0), static_cast<size_t>(x1 - x0));
    }
    // One chroma sample stands for 2 x 2 pixels, so a 102 x 52 region has 26 rows of 51 samples in
    // each plane. Samples on an odd edge blend the picture with the canvas pixels beside it.
    for (int r = 0; r < (ay1 - ay0) / 2; ++r) {
        const ptrdiff_t to = static_cast<ptrdiff_t>(ay0 / 2 + r) * canvas->stride_uv + ax0 / 2;
        const ptrdiff_t from = static_cast<ptrdiff_t>(r) * back->stride_uv;
        memcpy(canvas->u + to, back->u + from, static_cast<size_t>(ax1 - ax0) / 2);
        memcpy(canvas->v + to, back->v + from, static_cast<size_t>(ax1 - ax0) / 2);
    }
    videosurface_destroy(back);
}

// A YUV 4:2:0 picture into the canvas at (x, y), clipped.
void place_yuv(videosurface* canvas, videosurface* picture, int64_t x, int64_t y) {
    // Besides saving work, this bounds x and y before they are narrowed to 16 bits below; a
    // far-off position would otherwise wrap round and might land on the canvas.
    if (x >= canvas->width || y >= canvas->height || x + picture->width <= 0 ||
        y + picture->height <= 0) {
        return;
    }
    // Works for negative positions too: -4 % 2 is 0, while -3 % 2 is -1 and so counts as odd.
    if (x % 2 == 0 && y % 2 == 0) {
        // Aligned: a plain clipped copy; x and y lie within +-4096 here.
        const video_rect all{0, 0, static_cast<int16_t>(picture->width),
                             static_cast<int16_t>(picture->height)};
        videosurface_clipped_copy(canvas,
                                  video_coords{static_cast<int16_t>(x), static_cast<int16_t>(y)},
                                  picture, all, nullptr);
        return;
    }
    videosurface* rgb = convert_yuv420_to_rgb32(picture);
    if (!rgb) return;
    place_rgb(canvas, rgb, x, y);
    videosurface_destroy(rgb);
}

// --- output ----------------------------------------------------------------------

bool any_connected(const Canvas* c) {
    for (const std::unique_ptr<Output>& o : c->outputs) {
        if (o->connection.connected_to) return true;
    }
    return false;
}

// Answers a new surface of the window's size, which the caller destroys, or null when it cannot be
// made. Parts of the window beyond the canvas stay black.
videosurface* window_copy(Canvas* c) {
    videosurface* copy = nullptr;
    if (videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_YUV420, c->window_width,
                                    c->window_height, 0, &copy) != 0) {
        return nullptr;
    }
    videosurface_fill_black(copy);
    // Windows start on even pixels (the chroma grid); the rest lies within
    // +-4096 of the canvas when anything of it is copied.
    const int64_t x = c->window_x & ~int32_t{1}, y = c->window_y & ~int32_t{1};
    videosurface* canvas = c->surface;
    // The position was never checked when the window was set, so this test must come before the
    // casts to 16 bits. A window wholly off the canvas is sent black.
    if (x < canvas->width && y < canvas->height && x + copy->width > 0 && y + copy->height > 0) {
        const video_rect from{static_cast<int16_t>(x), static_cast<int16_t>(y),
                              static_cast<int16_t>(copy->width),
                              static_cast<int16_t>(copy->height)};
        videosurface_clipped_copy(copy, video_coords{0, 0}, canvas, from, nullptr);
    }
    return copy;
}

// Consumers get a copy, never the canvas itself, so later drawing does not change a picture
// already handed out. Called by the timer and by the "output" message; without a surface or a
// connected consumer it does nothing.
void output(mf_context* context, mf_object* object, Canvas* c) {
    if (!c->surface || !any_connected(c)) return;
    videosurface* copy = c->window_on ? window_copy(c) : videosurface_copy(c->surface);
    if (!copy) return;
    // Stamped once before the loop, so all consumers get the same surface with the same time.
    copy->timestamp = media_time_90khz();
    for (const std::unique_ptr<Output>& o : c->outputs) {
        const mf_video_output_connection& k = o->connection;
        // The connection may exist without a consumer or without a frame entry, so both are tested
        // for each output.
        if (k.connected_to && k.frame_entry) k.frame_entry(k.input_user, copy);
    }
    videosurface_destroy(copy);
    mf_notify_wake(context, object);
}

// --- messages --------------------------------------------------------------------

struct Parameters {
    int32_t x = 0, y = 0, width = 0, height = 0, stride = 0;
    bool enabled_yes = false;
    bool replace = false;
};

// Reads the parameter lines of one message into p; a name that the message
// does not take (not in `known`, a list of names ending in null) is answered
// and skipped.
void parse_parameters(Canvas* c, const char* message, char* lines, const char* const* known,
                      Parameters* p) {
    char* save = nullptr;
    for (char* line = strtok_r(lines, "\n", &save); line; line = strtok_r(nullptr, "\n", &save)) {
        char* word_save = nullptr;
        const char* name = strtok_r(line, " ", &word_save);
        if (!name) continue;
        const char* value = strtok_r(nullptr, " ", &word_save);
        bool ok = false;
        for (const char* const* k = known; *k && !ok; ++k) ok = strcmp(*k, name) == 0;
        // Only this line is dropped; the rest of the message is still read and carried out.
        if (!ok) {
            mf_errorf(c->context, c->handle, "Unrecognised parameter %s in %s to video_canvas.",
                      name, message);
            continue;
        }
        int32_t* number = strcmp(name, "x") == 0        ? &p->x
                          : strcmp(name, "y") == 0      ? &p->y
                          : strcmp(name, "width") == 0  ? &p->width
                          : strcmp(name, "height") == 0 ? &p->height
                          : strcmp(name, "stride") == 0 ? &p->stride
                                                        : nullptr;
        if (number) {
            int32_t parsed = 0;
            *number = value && vn_parse_s32(&parsed, value, strlen(value)) ? parsed : 0;
        } else if (strcmp(name, "enabled") == 0) {
            p->enabled_yes = value && strcmp(value, "yes") == 0;
        } else if (strcmp(name, "replace") == 0) {
            // The name alone sets the flag; a value after it is not looked at.
            p->replace = true;
        }
    }
}

// Makes a new black canvas, and what was drawn before is lost. On any error the old canvas stays
// in use. A missing format is taken as yuv420.
void on_configure(Canvas* c, const char* format, const Parameters& p) {
    if (format && strcmp(format, "yuv420") != 0) {
        const unsigned value = strcmp(format, "rgb32") == 0 ? 2 : 3;
        mf_errorf(c->context, c->handle,
                  "Bad surface format %u in configure message to video canvas.", value);
        return;
    }
    videosurface* made = nullptr;
    if (p.width <= 0 || p.height <= 0 ||
        videosurface_create_checked(VIDEOSURFACE_PIXEL_FORMAT_YUV420, p.width, p.height, 0,
                                    &made) != 0) {
        mf_errorf(c->context, c->handle,
                  "Bad surface dimensions %d x %d in configure message to video canvas.", p.width,
                  p.height);
        return;
    }
    videosurface_fill_black(made);
    replace_surface(c, made);
}

// Checks everything before allocating, so a refused bitmap leaves the canvas as it was. The data
// block is only read; its pixels are copied into a surface of our own first.
void on_bitmap(Canvas* c, const mf_data_block* data, const Parameters& p) {
    if (!c->surface) {
        mf_errorf(c->context, c->handle, "Bitmap message to video canvas with no surface.");
        return;
    }
    if (!data) {
        mf_errorf(c->context, c->handle, "Bitmap message to video canvas with no data.");
        return;
    }
    if (p.width <= 0 || p.height <= 0 || p.width > max_side || p.height > max_side) {
        mf_errorf(c->context, c->handle, "Bitmap %d x %d in bitmap message to video canvas.",
                  p.width, p.height);
        return;
    }
    // Counted in pixels, not bytes, and equal to the width when missing or not positive.
    const int32_t stride = p.stride <= 0 ? p.width : p.stride;
    // The block must have exactly this length, padding of the last row included: 50 rows with a
    // stride of 128 need 50 * 128 * 4 = 25600 bytes. The 64-bit product cannot wrap, whatever
    // stride the message gives.
    const uint64_t needed = uint64_t(uint32_t(p.height)) * uint32_t(stride) * 4;
    if (!data->data || data->length != needed || stride < p.width) {
        mf_errorf(c->context, c->handle,
                  "Bad bitmap data %p/%u for %d(%d) x %d bitmap in bitmap message to video canvas.",
                  static_cast<const void*>(data->data), data->length, stride, p.width, p.height);
        return;
    }
    videosurface* picture =
        videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, p.width, p.height, 0);
    if (!picture) return;
    // Row by row, since the rows in the message and those in the surface may be spaced
    // differently.
    for (int32_t r = 0; r < p.height; ++r) {
        memcpy(picture->rgb + static_cast<ptrdiff_t>(r) * picture->stride_rgb,
               data->data + static_cast<size_t>(r) * uint32_t(stride) * 4,
               static_cast<size_t>(p.width) * 4);
    }
    place_rgb(c->surface, picture, p.x, p.y);
    videosurface_destroy(picture);
}

// A width or height of 0 switches the window off and the whole canvas is sent again. Otherwise the
// sides must be even, because the window becomes a 4:2:0 picture of that size. A refused message
// leaves the earlier window in force. The new one shows at the next output.
void on_window(Canvas* c, const Parameters& p) {
    const bool on = p.width != 0 && p.height != 0;
    if (on && (p.width < 0 || p.height < 0 || p.width > max_side || p.height > max_side ||
               p.width % 2 != 0 || p.height % 2 != 0)) {
        mf_errorf(c->context, c->handle, "Bad window %d x %d in window message to video canvas.",
                  p.width, p.height);
        return;
    }
    c->window_x = p.x;
    c->window_y = p.y;
    c->window_width = p.width;
    c->window_height = p.height;
    c->window_on = on;
}

// With "replace" the decoded picture becomes the canvas, taking its size from the image, and no
// configure is needed before it. Without it the image is drawn at (x, y), or dropped silently when
// there is no canvas yet. Data that cannot be decoded is dropped silently too.
void on_image(Canvas* c, const mf_data_block* data, const Parameters& p) {
    if (!data || !data->data) {
        mf_errorf(c->context, c->handle, "Image message to video canvas with no data.");
        return;
    }
    videosurface* picture = videosurface_decode_jpeg(data->data, data->length);
    if (!picture) return;
    if (p.replace) {
        // The canvas owns the picture from here on, hence the return before the destroy below.
        replace_surface(c, picture);
        return;
    }
    if (c->surface) place_yuv(c->surface, picture, p.x, p.y);
    videosurface_destroy(picture);
}

// These lists do two jobs: they name the parameters a message takes, ended by null, and their
// addresses tell canvas_message which message it has. Two messages must therefore not share one
// list, even with the same names in it.
const char* const configure_names[] = {"width", "height", nullptr};
const char* const bitmap_names[] = {"width", "height", "stride", "x", "y", nullptr};
const char* const window_names[] = {"x", "y", "width", "height", nullptr};
const char* const image_names[] = {"replace", "x", "y", nullptr};
const char* const trace_names[] = {"enabled", nullptr};
const char* const no_names[] = {nullptr};

// The first line holds the message name and one optional word, the lines after it the parameters,
// as in "configure yuv420", "width 640", "height 480". The text is cut up in place.
void canvas_message(mf_context* context, mf_object* object, char* text, uint32_t,
                    mf_data_block* data) {
    Canvas* c = state_of(object);
    const mf_object_handle_t handle = mf_object_get_handle(object);
    char* lines = strchr(text, '\n');
    if (lines) *lines++ = '\0';
    char* first_save = nullptr;
    const char* name = strtok_r(text, " ", &first_save);
    const char* first_word = strtok_r(nullptr, " ", &first_save);
    if (!name) name = "";
    const char* const* known = strcmp(name, "configure") == 0 ? configure_names
                               : strcmp(name, "bitmap") == 0  ? bitmap_names
                               : strcmp(name, "window") == 0  ? window_names
                               : strcmp(name, "image") == 0   ? image_names
                               : strcmp(name, "trace") == 0   ? trace_names
                               : strcmp(name, "output") == 0  ? no_names
                                                              : nullptr;
    // Tested before the state, so an unknown message is answered even when the canvas could not be
    // created.
    if (!known) {
        mf_errorf(context, handle, "Unrecognised message %s to video_canvas.", name);
        mf_errorf(context, handle, "Unrecognised video canvas message.");
        return;
    }
    if (!c) return;
    Parameters p;
    // A message without parameter lines still needs a string to walk: strtok_r given null would go
    // on from a save pointer that has not been set. It is an array because strtok_r takes writable
    // text.
    char empty[1] = {'\0'};
    parse_parameters(c, name, lines ? lines : empty, known, &p);
    if (known == configure_names) {
        on_configure(c, first_word, p);
    } else if (known == bitmap_names) {
        on_bitmap(c, data, p);
    } else if (known == window_names) {
        on_window(c, p);
    } else if (known == image_names) {
        on_image(c, data, p);
    } else if (known == no_names) {
        output(context, object, c);
    }
    // trace: accepted, without effect.
}

// --- call table --------------------------------------------------------------------

void canvas_create(mf_context* context, mf_object* object) {
    Canvas* c = new (std::nothrow) Canvas;
    if (!c) {
        mf_errorf(context, mf_object_get_handle(object), "video_canvas: out of memory");
        return;
    }
    c->context = context;
    c->handle = mf_object_get_handle(object);
    mf_object_set_context(object, c);
    mf_object_set_activity(object, "canvas created");
}

void canvas_destroy(mf_context*, mf_object* object) {
    Canvas* c = state_of(object);
    if (!c) return;
    // Cleared first, so that the object no longer leads to the state being taken apart.
    mf_object_set_context(object, nullptr);
    for (const std::unique_ptr<Output>& o : c->outputs) {
        // Released while the outputs still exist, since the connection records are part of them
        // and go with the delete below.
        mf_video_output_connection_release(&o->connection);
    }
    replace_surface(c, nullptr);
    delete c;
}

// Makes an output the first time an index is asked for and answers the same record from then on,
// so any index is accepted. Null means there is no canvas or no memory.
mf_video_output_connection* canvas_output(mf_context*, mf_object* object, uint16_t index) {
    Canvas* c = state_of(object);
    if (!c) return nullptr;
    for (const std::unique_ptr<Output>& o : c->outputs) {
        if (o->index == index) return &o->connection;
    }
    std::unique_ptr<Output> made(new (std::nothrow) Output);
    if (!made) return nullptr;
    made->index = index;
    mf_video_output_connection_init(&made->connection);
    // Fetched before the move, which leaves made empty.
    mf_video_output_connection* connection = &made->connection;
    c->outputs.insert(c->outputs.begin(), std::move(made));
    return connection;
}

// Repeats the picture even when nothing has changed, so a consumer that connects later gets it
// within about 200 ms.
uint64_t canvas_periodic(mf_context* context, mf_object* object, uint64_t) {
    if (Canvas* c = state_of(object)) output(context, object, c);
    return output_period;
}

}  // namespace

// Filled by position, in the order of the structure's fields; nullptr marks the entries a canvas
// does not provide, such as inputs, as it only sends.
const mf_object_call_table mf_video_canvas_call_table = {
    "video_canvas", 0x102,           3000,    canvas_message, nullptr,        nullptr,
    nullptr,        canvas_periodic, nullptr, canvas_create,  canvas_destroy, nullptr,
    nullptr,        canvas_output,   nullptr, MF_KIND_VIDEO,
};

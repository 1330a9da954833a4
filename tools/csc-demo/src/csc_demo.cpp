// Script playback: the video window's timer path (window size, step, new
// received and camera pictures, render) on a moved media clock, with the
// pointer calls the window makes.
#include "tools/csc-demo/csc_demo.h"

#include "media/media_common/media_time.h"
#include "media/records/layout/layout.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/client_side_compose/client_side_compose.h"
#include "media/video/client_side_compose/client_side_compose_self_video.h"

#include <QJsonArray>

#include <algorithm>
#include <memory>

namespace CscDemo {

namespace {

// Microseconds, matching the 1000000 counts per second that play() registers: 30 ticks move the
// clock by 999990, just under a second.
constexpr uint64_t kTickUs = 33333;
// Shared by the whole process and not reset by play(), so a second script carries on from the time
// the first one reached and the clock does not jump back.
uint64_t g_now_us = 1000000000;
// Only tick() moves this value, so what a script shows does not depend on how fast the machine
// plays it.
uint64_t demoCounter() {
    return g_now_us;
}

struct SurfaceRelease {
    void operator()(videosurface* s) const { videosurface_destroy(s); }
};
using Surface = std::unique_ptr<videosurface, SurfaceRelease>;
struct LayoutRelease {
    void operator()(layout_info* li) const { layout_info_release(li); }
};
using Layout = std::unique_ptr<layout_info, LayoutRelease>;

// Opaque ARGB colours for panes whose script entry has no valid "colour"; setLayout picks by index
// modulo 9, so the tenth pane has the first colour again.
const QRgb kPalette[] = {0xFFC04040, 0xFF40A040, 0xFF4060C0, 0xFFC0A040, 0xFF40B0B0,
                         0xFFA050C0, 0xFFE08030, 0xFF808080, 0xFF60C0F0};

// stride_rgb counts 32-bit pixels, not bytes, so it can be added to the rgb pointer directly;
// pictureOf multiplies it by 4 where QImage wants bytes.
Surface solidPicture(int w, int h, QRgb colour) {
    Surface s(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, w, h, 0));
    for (int y = 0; y < h; ++y) std::fill_n(s->rgb + y * s->stride_rgb, w, colour);
    return s;
}

void fillRect(videosurface* s, int x, int y, int w, int h, QRgb colour) {
    const int x1 = std::min(s->width, x + w), y1 = std::min(s->height, y + h);
    for (int row = std::max(0, y); row < y1; ++row)
        std::fill(s->rgb + row * s->stride_rgb + std::max(0, x), s->rgb + row * s->stride_rgb + x1,
                  colour);
}

// Every other 64-pixel tile of the pane in the second colour, so that a zoom shows.
void checker(videosurface* s, const layout_pane& pane, QRgb colour) {
    // Odd rows start 64 pixels further right. In a pane 200 wide, row 0 has tiles at 0 and 128 and
    // row 1 at 64 and 192, the last one cut to 8 pixels.
    for (int y = 0; y < pane.h; y += 64)
        for (int x = (y / 64 % 2) * 64; x < pane.w; x += 128)
            fillRect(s, pane.x + x, pane.y + y, std::min(64, pane.w - x), std::min(64, pane.h - y),
                     colour);
}

uint32_t paneFlags(const QJsonArray& names) {
    // A pane has a uid unless "no-uid" is listed; no other name touches this bit, so the order of
    // names does not matter. Unknown names are ignored.
    uint32_t flags = LAYOUT_PANE_FLAG_HAS_UID;
    for (const QJsonValue& v : names) {
        const QString n = v.toString();
        if (n == "significant") flags |= LAYOUT_PANE_FLAG_SIGNIFICANT;
        if (n == "content") flags |= LAYOUT_PANE_FLAG_CONTENT;
        if (n == "border") flags |= LAYOUT_PANE_FLAG_BORDER;
        if (n == "no-uid") flags &= ~static_cast<uint32_t>(LAYOUT_PANE_FLAG_HAS_UID);
    }
    return flags;
}

// Holds the compositor's owner and the current input: received picture, layout and camera picture.
// step() changes that input or makes a pointer call, tick() hands the input to the compositor, and
// frame() reads back what it would draw. A new layout therefore shows only after a later "ticks"
// step.
class Player {
public:
    explicit Player(const QJsonObject& script) {
        const QJsonArray window = script.value("window").toArray();
        m_width = window.size() == 2 ? window[0].toInt() : 960;
        m_height = window.size() == 2 ? window[1].toInt() : 540;
        client_side_compose_set_window_size(csc(), m_width, m_height, nullptr, false, 0, 0);
        client_side_compose_set_running(csc(), true);
        // The self video stays off until a "camera" step supplies a picture and turns it on.
        client_side_compose_self_video_set_enabled(selfVideo(), false);
    }

    bool step(const QJsonObject& s, std::string* error);
    Frame frame();
    client_side_compose* csc() { return m_owner.csc(); }
    client_side_compose_self_video* selfVideo() {
        return client_side_compose_get_self_video(csc());
    }

private:
    bool setLayout(const QJsonObject& s, std::string* error);
    void tick();
    static int coordinate(const QJsonValue& v, int index) { return v.toArray()[index].toInt(); }

    CscTesting::TestOwner m_owner;
    int m_width, m_height;
    Surface m_picture;
    Layout m_layout;
    Surface m_camera;
};

// Builds the layout and paints the matching picture from the same pane entries, so that each
// pane's rectangle holds its own colour. Both are only stored here; tick() passes them on.
bool Player::setLayout(const QJsonObject& s, std::string* error) {
    const QJsonArray panes = s.value("layout").toArray();
    const QJsonArray size = s.value("picture").toArray();
    const int w = size.size() == 2 ? size[0].toInt() : m_width;
    const int h = size.size() == 2 ? size[1].toInt() : m_height;
    // Checked before any member changes, so a refused step leaves the previous picture and layout
    // in place. The limits also keep the narrowing casts of size and pane count below within
    // range.
    if (w < 16 || h < 16 || w > 4096 || h > 4096 || panes.size() > LAYOUT_MAX_PANES) {
        *error = "picture size or pane count out of range";
        return false;
    }
    // This dark grey remains wherever no pane is painted.
    m_picture = solidPicture(w, h, 0xFF101010);
    m_layout.reset(layout_info_create(static_cast<int>(panes.size())));
    layout_info* li = m_layout.get();
    li->flags = s.value("csc").toBool(true) ? LAYOUT_FLAG_CLIENT_SIDE_COMPOSE : 0;
    li->size_hint_w = static_cast<uint16_t>(w);
    li->size_hint_h = static_cast<uint16_t>(h);
    li->num_panes = static_cast<uint8_t>(panes.size());
    for (int i = 0; i < panes.size(); ++i) {
        const QJsonObject p = panes[i].toObject();
        layout_pane& pane = li->panes[i];
        pane = layout_pane{};
        // Without a "uid" the panes are numbered from 1 in script order.
        pane.uid = static_cast<uint32_t>(p.value("uid").toInt(i + 1));
        pane.x = static_cast<uint16_t>(p.value("x").toInt());
        pane.y = static_cast<uint16_t>(p.value("y").toInt());
        pane.w = static_cast<uint16_t>(p.value("w").toInt());
        pane.h = static_cast<uint16_t>(p.value("h").toInt());
        pane.flags = paneFlags(p.value("flags").toArray());
        const QJsonArray source = p.value("source").toArray();
        // Source information is flagged only when the script gives a size. A "source" of [1920,
        // 1080] on a 960 x 540 pane states that the picture was scaled down to half.
        if (source.size() == 2) {
            pane.flags |= LAYOUT_PANE_FLAG_HAS_SOURCE_INFO;
            pane.orig_w = static_cast<uint16_t>(source[0].toInt());
            pane.orig_h = static_cast<uint16_t>(source[1].toInt());
            pane.scale_w = pane.w;
            pane.scale_h = pane.h;
        }
        const QColor colour(p.value("colour").toString());
        const QRgb rgb = colour.isValid() ? colour.rgb() : kPalette[i % 9];
        // Panes are painted in script order, so where two overlap the later one's colour stays in
        // the picture.
        fillRect(m_picture.get(), pane.x, pane.y, pane.w, pane.h, rgb);
        // darker(150) divides the brightness by 1.5: a grey of 192 becomes 128.
        if (p.value("checker").toBool())
            checker(m_picture.get(), pane, QColor(rgb).darker(150).rgb());
    }
    // The hash comes last, once the flags, sizes and panes have their final values.
    layout_info_hash(li, true);
    return true;
}

void Player::tick() {
    // The clock moves before any compositor call, so everything within one tick sees the same
    // time.
    g_now_us += kTickUs;
    client_side_compose_set_window_size(csc(), m_width, m_height, nullptr, false, 0, 0);
    client_side_compose_step(csc(), 3000);
    // Before the first "layout" step there is no picture, and the compositor is stepped and
    // rendered without one.
    if (m_picture) {
        videosurface* p = m_picture.get();
        client_side_compose_texture* t = client_side_compose_texture_create(csc(), p, 1, 0, 0, 0);
        client_side_compose_texture_prepare(t, 0);
        // The coded size is rounded up to a multiple of 16: a height of 540 becomes (540 + 15) /
        // 16 * 16 = 544, while a width of 960 stays as it is.
        client_side_compose_new_surface(csc(), t, p->width, p->height, (p->width + 15) / 16 * 16,
                                        (p->height + 15) / 16 * 16, 1, 1, m_layout.get());
        // Gives up the reference from texture_create; a new texture is made around the same
        // surface on the next tick.
        client_side_compose_texture_release(t);
    }
    if (m_camera) {
        // The same camera surface is sent on each tick, so it needs a fresh timestamp to count as
        // a newer picture.
        m_camera->timestamp = media_time_90khz();
        client_side_compose_texture* t =
            client_side_compose_texture_create(csc(), m_camera.get(), 1, 0, 0, 0);
        client_side_compose_self_video_new_surface(selfVideo(), t, m_camera->width,
                                                   m_camera->height, m_camera->width,
                                                   m_camera->height, 1, 1);
        client_side_compose_texture_release(t);
        client_side_compose_self_video_update(selfVideo(), VIDEOSURFACE_PIXEL_FORMAT_RGB32);
    }
    client_side_compose_request_render(csc());
}

// The first key that matches in the order below decides the step; further step keys in the same
// object are ignored. "snapshot" is the exception: play() handles it after this returns, so it can
// accompany another key.
bool Player::step(const QJsonObject& s, std::string* error) {
    if (s.contains("layout")) return setLayout(s, error);
    if (s.contains("ticks")) {
        // The upper limit of 3000 ticks is about 100 seconds of media time.
        for (int i = std::clamp(s.value("ticks").toInt(), 0, 3000); i > 0; --i) tick();
    } else if (s.contains("press")) {
        client_side_compose_pointer_press(csc(), coordinate(s["press"], 0),
                                          coordinate(s["press"], 1));
    } else if (s.contains("pan")) {
        client_side_compose_pan(csc(), coordinate(s["pan"], 0), coordinate(s["pan"], 1));
    } else if (s.contains("release")) {
        client_side_compose_pointer_release(csc(), coordinate(s["release"], 0),
                                            coordinate(s["release"], 1),
                                            s.value("animate").toBool(), nullptr);
    } else if (s.contains("double_click")) {
        const int x = coordinate(s["double_click"], 0), y = coordinate(s["double_click"], 1);
        client_side_compose_pointer_press(csc(), x, y);
        // toggle_pane takes no coordinates, so the press before it has to supply the point; the
        // release then ends the gesture at the same place.
        client_side_compose_toggle_pane(csc(), false);
        client_side_compose_pointer_release(csc(), x, y, true, nullptr);
    } else if (s.contains("wheel")) {
        const int x = coordinate(s["at"], 0), y = coordinate(s["at"], 1);
        client_side_compose_pointer_press(csc(), x, y);
        // The wheel call has no coordinates either and relies on the press in the same way. A
        // factor that is not a number counts as 1.
        client_side_compose_wheel(csc(), static_cast<float>(s.value("wheel").toDouble(1)),
                                  s.value("relative").toBool(), true);
        client_side_compose_pointer_release(csc(), x, y, false, nullptr);
    } else if (s.contains("camera")) {
        const int w = std::clamp(coordinate(s["camera"], 0), 16, 1920);
        const int h = std::clamp(coordinate(s["camera"], 1), 16, 1080);
        const QColor colour(s.value("colour").toString());
        m_camera = solidPicture(w, h, colour.isValid() ? colour.rgb() : 0xFF30C060);
        client_side_compose_self_video_set_enabled(selfVideo(), true);
    } else if (s.contains("self_video_position")) {
        client_side_compose_self_video_set_position(
            selfVideo(), std::clamp(s.value("self_video_position").toInt(), 0, 3));
    } else if (!s.contains("snapshot")) {
        *error = "unknown step";
        return false;
    }
    return true;
}

// Returns a deep copy, because a QImage built on the surface's memory does not own it and the
// frame may be kept after the surface is gone. Without a texture, or in another pixel format, the
// result is a null image.
QImage pictureOf(const client_side_compose_texture* t) {
    const videosurface* s = t ? t->surface : nullptr;
    if (!s || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_RGB32) return QImage();
    return QImage(reinterpret_cast<const uchar*>(s->rgb), s->width, s->height, s->stride_rgb * 4,
                  QImage::Format_RGB32)
        .copy();
}

Frame Player::frame() {
    Frame f;
    for (const CscTesting::RenderedQuad& q : m_owner.frame()) {
        DrawnQuad d{q, pictureOf(q.texture), 0};
        // Quads without a readable picture are left out of the image and of the quad list alike,
        // so the two agree.
        if (d.source.isNull()) continue;
        // Texture coordinates run from 0 to 1: left 0.25 and right 0.75 on a 960-pixel picture
        // give column 480. The clamp below covers a centre at 1.0, which would fall one pixel past
        // the edge.
        const int cx = static_cast<int>((q.left + q.right) / 2 * d.source.width());
        const int cy = static_cast<int>((q.top + q.bottom) / 2 * d.source.height());
        d.sourceColour = d.source.pixel(std::clamp(cx, 0, d.source.width() - 1),
                                        std::clamp(cy, 0, d.source.height() - 1));
        f.quads.push_back(d);
    }
    uint8_t rgb[3];
    client_side_compose_background(csc(), rgb);
    f.image = draw(f.quads, QColor(rgb[0], rgb[1], rgb[2]), m_width, m_height);
    return f;
}

}  // namespace

QJsonArray quadsJson(const Frame& frame) {
    QJsonArray out;
    for (const DrawnQuad& d : frame.quads) {
        const CscTesting::RenderedQuad& q = d.quad;
        const char* kind = q.kind == CscTesting::QuadKind::Pane      ? "pane"
                           : q.kind == CscTesting::QuadKind::Overlay ? "overlay"
                                                                     : "self-video";
        // JSON numbers are doubles, which hold any 32-bit uid exactly.
        out.append(QJsonObject{{"x0", q.x0},
                               {"x1", q.x1},
                               {"y0", q.y0},
                               {"y1", q.y1},
                               {"alpha", q.alpha},
                               {"uid", static_cast<double>(q.uid)},
                               {"kind", kind},
                               {"colour", QColor(d.sourceColour).name()}});
    }
    return out;
}

bool play(const QJsonObject& script, Frame* last, const SnapshotHandler& snapshot,
          std::string* error) {
    media_time_set_counter(&demoCounter, 1000000);
    bool ok = true;
    {
        // The player lives in its own block between the two counter calls: the compositor is
        // created on the script's clock and is gone before that clock is taken away.
        Player player(script);
        for (const QJsonValue& v : script.value("steps").toArray()) {
            const QJsonObject s = v.toObject();
            if (!player.step(s, error)) {
                ok = false;
                break;
            }
            // Taken after the step has been applied, so "snapshot" beside "ticks" shows the state
            // at the end of those ticks.
            if (s.contains("snapshot") && snapshot)
                snapshot(s.value("snapshot").toString(), player.frame());
        }
        // On a bad step the caller's frame is left untouched and the reason is in error.
        if (ok && last) *last = player.frame();
    }
    media_time_set_counter(nullptr, 0);
    return ok;
}

}  // namespace CscDemo

/*
 * Builds the fake time, layouts, pictures and compositor access that the tests share. Time is one
 * global microsecond count that the media clock reads through counter(); Clock sets it and tick()
 * moves it together with the animation step. Pane lists become hashed layouts in makeLayout(),
 * which the grid and strip builders call, and feed() wraps a plain picture in a texture and hands
 * it to the compositor with such a layout.
 */
#include "media/video/client_side_compose/tests/csc_test_support.h"

#include "media/media_common/media_time.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace CscTest {

namespace {

// Global because the media clock takes a plain function pointer, which can carry no object. Two
// Clocks alive together would therefore share one time.
uint64_t g_now_us;
uint64_t counter() {
    return g_now_us;
}

}  // namespace

Clock::Clock(uint64_t start_ms) {
    // The time is set before the counter is installed, so no reader sees the value of an earlier
    // Clock.
    g_now_us = start_ms * 1000;
    media_time_set_counter(&counter, 1000000);
}

Clock::~Clock() {
    media_time_set_counter(nullptr, 0);
}

void Clock::advanceUs(uint64_t us) {
    g_now_us += us;
}

uint64_t Clock::ms() const {
    return g_now_us / 1000;
}

uint64_t Clock::ticks90k() const {
    // Multiplies before dividing and rounds down: 33333 us give 2999 units, not 3000.
    return g_now_us * 90 / 1000;
}

void SurfaceDeleter::operator()(videosurface* s) const {
    videosurface_destroy(s);
}

Layout makeLayout(int width, int height, const std::vector<PaneSpec>& panes, uint8_t flags) {
    Layout li(layout_info_create(static_cast<int>(panes.size())));
    li->flags = flags;
    li->size_hint_w = static_cast<uint16_t>(width);
    li->size_hint_h = static_cast<uint16_t>(height);
    li->num_panes = static_cast<uint8_t>(panes.size());
    for (size_t i = 0; i < panes.size(); ++i) {
        const PaneSpec& s = panes[i];
        layout_pane& p = li->panes[i];
        // Clears the fields that the lines below do not set, so that the hash does not depend on
        // old memory.
        p = layout_pane{};
        p.uid = s.uid;
        p.x = static_cast<uint16_t>(s.x);
        p.y = static_cast<uint16_t>(s.y);
        p.w = static_cast<uint16_t>(s.w);
        p.h = static_cast<uint16_t>(s.h);
        // With noUid the number is still stored but not marked as valid.
        p.flags = s.flags | (s.noUid ? 0u : static_cast<uint32_t>(LAYOUT_PANE_FLAG_HAS_UID));
        if (s.origW > 0) {
            p.flags |= LAYOUT_PANE_FLAG_HAS_SOURCE_INFO;
            p.orig_w = static_cast<uint16_t>(s.origW);
            p.orig_h = static_cast<uint16_t>(s.origH);
            // The scaled size is the pane's size in the picture: a 1920 x 1080 source in a 960 x
            // 540 pane has scale 960 x 540.
            p.scale_w = static_cast<uint16_t>(s.w);
            p.scale_h = static_cast<uint16_t>(s.h);
        }
    }
    // Has to come last, since the hash is taken over the finished layout.
    layout_info_hash(li.get(), true);
    return li;
}

Layout makeGrid(int width, int height, int rows, int columns) {
    // Uids count along the rows from 1. Positions multiply before dividing: three columns of 640
    // start at 0, 213 and 426, each 213 wide, so the last ends at 639.
    std::vector<PaneSpec> panes;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            panes.push_back(PaneSpec{static_cast<uint32_t>(r * columns + c + 1),
                                     c * width / columns, r * height / rows, width / columns,
                                     height / rows, LAYOUT_PANE_FLAG_SIGNIFICANT});
    return makeLayout(width, height, panes);
}

Layout makeSpeakerStrip(int width, int height, uint32_t main, const std::vector<uint32_t>& strip) {
    const int stripH = height / 4;
    std::vector<PaneSpec> panes{{main, 0, 0, width, height - stripH, LAYOUT_PANE_FLAG_SIGNIFICANT}};
    const int n = static_cast<int>(strip.size());
    // The strip panes carry no SIGNIFICANT flag, unlike the main one. An empty strip skips the
    // loop and so the division by n.
    for (int i = 0; i < n; ++i)
        panes.push_back(PaneSpec{strip[static_cast<size_t>(i)], i * width / n, height - stripH,
                                 width / n, stripH, 0});
    return makeLayout(width, height, panes);
}

Surface makeSurface(int width, int height, uint32_t colour) {
    Surface s(videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, width, height, 0));
    videosurface_fill(s.get(), colour);
    return s;
}

CscFixture::CscFixture() : m_owner(std::make_unique<CscTesting::TestOwner>()) {
    setWindow(640, 360);
    client_side_compose_set_running(csc(), true);
}

CscFixture::~CscFixture() {
    // The owner goes first, while m_clock still supplies the time.
    m_owner.reset();
}

void CscFixture::setWindow(int width, int height) {
    client_side_compose_set_window_size(csc(), width, height, nullptr, false, 0, 0);
}

void CscFixture::feed(layout_info* layout, int width, int height) {
    // Zero means the layout's own size, or 640 x 360 when there is no layout.
    if (width == 0) width = layout ? layout->size_hint_w : 640;
    if (height == 0) height = layout ? layout->size_hint_h : 360;
    Surface s = makeSurface(width, height);
    client_side_compose_texture* t = client_side_compose_texture_create(csc(), s.get(), 1, 0, 0, 0);
    client_side_compose_texture_prepare(t, 0);
    // The coded size is rounded up to multiples of 16: 360 becomes 368, 540 becomes 544, 640
    // stays.
    client_side_compose_new_surface(csc(), t, width, height, (width + 15) / 16 * 16,
                                    (height + 15) / 16 * 16, 1, 1, layout);
    // Gives up only the reference held here, after the compositor has had the texture.
    client_side_compose_texture_release(t);
}

void CscFixture::tick(int count) {
    for (int i = 0; i < count; ++i) {
        // The clock moves before the step, so the step sees the new time. No picture is fed here.
        m_clock.advanceUs(33333);
        client_side_compose_step(csc(), 3000);
    }
}

std::vector<client_side_compose_object*> CscFixture::objects() {
    std::vector<client_side_compose_object*> out;
    // Goes from the lowest layer up and includes objects that are fading out.
    for (int layer = 0; layer < CLIENT_SIDE_COMPOSE_NUM_LAYERS; ++layer)
        for (client_side_compose_object* o = client_side_compose_layer_head(csc(), layer); o;
             o = o->next)
            out.push_back(o);
    return out;
}

client_side_compose_object* CscFixture::byUid(uint32_t uid) {
    for (client_side_compose_object* o : objects())
        if ((o->flags & CLIENT_SIDE_COMPOSE_OBJECT_FLAG_HAS_UID) && o->uid == uid) return o;
    return nullptr;
}

std::vector<std::vector<uint8_t>> CscFixture::messagesOfType(int type) {
    std::vector<std::vector<uint8_t>> out;
    // Byte 8 holds the type; shorter messages are skipped. The results are copies and survive
    // clearRecords().
    for (const auto& m : m_owner->messages())
        if (m.size() > 8 && m[8] == type) out.push_back(m);
    return out;
}

}  // namespace CscTest

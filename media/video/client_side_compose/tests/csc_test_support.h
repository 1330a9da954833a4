// Helpers of the compositor tests: a movable media clock, layouts built
// from pane lists, picture textures and a fixture with a test owner.
#pragma once

#include "media/records/layout/layout.h"
#include "media/video/client_side_compose/client_side_compose.h"
#include "media/video/client_side_compose/testing/test_owner.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

struct videosurface;

namespace CscTest {

// Replaces the media clock for its lifetime; time moves only when told.
class Clock {
public:
    explicit Clock(uint64_t start_ms = 1000000);
    ~Clock();
    void advanceMs(uint64_t ms) { advanceUs(ms * 1000); }
    void advanceUs(uint64_t us);
    uint64_t ms() const;
    uint64_t ticks90k() const;
};

struct LayoutDeleter {
    void operator()(layout_info* li) const { layout_info_release(li); }
};
using Layout = std::unique_ptr<layout_info, LayoutDeleter>;

struct SurfaceDeleter {
    void operator()(videosurface* s) const;
};
using Surface = std::unique_ptr<videosurface, SurfaceDeleter>;

struct PaneSpec {
    uint32_t uid;
    int x, y, w, h;
    uint32_t flags;  // LAYOUT_PANE_FLAG_HAS_UID is added unless noUid
    bool noUid = false;
    int origW = 0, origH = 0;  // with source info when set
};

// A layout of width x height with the panes; flags default to smart-capable.
Layout makeLayout(int width, int height, const std::vector<PaneSpec>& panes,
                  uint8_t flags = LAYOUT_FLAG_CLIENT_SIDE_COMPOSE);
// Rows x columns equal significant panes with uids 1.., filling the picture.
Layout makeGrid(int width, int height, int rows, int columns);
// One large significant pane over a strip of small ones below it.
Layout makeSpeakerStrip(int width, int height, uint32_t main, const std::vector<uint32_t>& strip);

// An RGB32 picture filled with colour (0xAARRGGBB).
Surface makeSurface(int width, int height, uint32_t colour = 0xFF204060u);

class CscFixture : public ::testing::Test {
protected:
    CscFixture();
    ~CscFixture() override;

    client_side_compose* csc() { return m_owner->csc(); }
    CscTesting::TestOwner& owner() { return *m_owner; }
    // Window size without reset.
    void setWindow(int width, int height);
    // A picture of the layout's size (or width x height) through the owner's per-tick path.
    void feed(layout_info* layout, int width = 0, int height = 0);
    // One 33 ms timer tick: clock, step(3000).
    void tick(int count = 1);
    std::vector<client_side_compose_object*> objects();
    client_side_compose_object* byUid(uint32_t uid);
    std::vector<std::vector<uint8_t>> messagesOfType(int type);

    Clock m_clock;
    std::unique_ptr<CscTesting::TestOwner> m_owner;
};

}  // namespace CscTest

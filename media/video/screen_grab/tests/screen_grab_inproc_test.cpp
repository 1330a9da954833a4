// The in-process grabber's frame engine: period rule, conversion formula,
// change detection and the refreshed row, painting, and whole frames from a
// real X server (an Xvfb of the test's own) with a coded drawing.
#include "media/video/screen_grab/screen_grab_inproc.h"
#include "media/video/screen_grab/screen_grab_inproc_x11.h"

// gtest before Xlib: Xlib's None and Bool macros would rename gtest's own.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/media_common/media_diagnostics.h"
#include "media/records/videosurface/videosurface.h"
#include "media/video/screen_grab/tests/screen_grab_hint_hooks.h"
#include "platform/screen/screen_x11.h"
#include "platform/x11_connection/x11_connection.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

namespace {

struct Yuv {
    uint8_t y, u, v;
};

// The grabber's colour formula worked out for one pixel (chroma of a flat
// 2 x 2 group of that colour).
Yuv expected(uint8_t r, uint8_t g, uint8_t b) {
    auto clamp = [](int x) { return static_cast<uint8_t>(std::min(255, std::max(0, x))); };
    return {clamp((23 * r + 78 * g + 8 * b + 2112) >> 7),
            clamp((2 * (112 * b - 83 * g - 25 * r) + 65792) >> 9),
            clamp((2 * (112 * r - 101 * g - 9 * b) + 65792) >> 9)};
}

struct Frame {
    screen_grab_inproc_frame f{};
    ~Frame() {
        if (f.surface) videosurface_destroy(f.surface);
    }
};

std::vector<uint8_t> flat(int w, int h, uint32_t bgr) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = bgr & 0xff;
        pixels[i + 1] = (bgr >> 8) & 0xff;
        pixels[i + 2] = (bgr >> 16) & 0xff;
    }
    return pixels;
}

TEST(ScreenGrabInprocPeriod, FollowsTheAverageAndTheTradeOff) {
    struct Case {
        float avg_us;
        int option;
        uint32_t period;
    };
    const Case cases[] = {
        {5000, 0, 33333},  {5000, 1, 30000},   {5000, -1, 66666},   {20000, 0, 66666},
        {20000, 1, 33333}, {40000, 0, 100000}, {40000, -1, 200000}, {80000, 0, 160000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.period, screen_grab_inproc_period_us(c.avg_us, c.option))
            << c.avg_us << " " << c.option;
    EXPECT_FLOAT_EQ(33000.0f * 0.95f + 0.05f * 53000.0f, screen_grab_inproc_average(33000, 53000));
}

TEST(ScreenGrabInproc, WhiteGivesTheSkewedChroma) {
    screen_grab_inproc* grab = screen_grab_inproc_create();
    const std::vector<uint8_t> white = flat(16, 16, 0xffffff);
    Frame frame;
    ASSERT_EQ(0, screen_grab_inproc_convert(grab, white.data(), 64, 16, 16, 0, nullptr, &frame.f));
    EXPECT_EQ(233, frame.f.surface->y[0]);  // (109 * 255 + 2112) >> 7
    EXPECT_EQ(132, frame.f.surface->u[0]);
    EXPECT_EQ(130, frame.f.surface->v[0]);
    screen_grab_inproc_destroy(grab);
}

// Noise, at a size with partial blocks on the right and at the bottom: every
// luma and chroma sample is the rule's (rows averaged, then the two columns'
// terms summed), inside the capture and where the padding reads zeros; a
// change of one byte is found in its block alone. For each vector code the
// processor has (SSSE3, none).
TEST(ScreenGrabInproc, NoiseConvertsSampleForSampleByTheRule) {
    const int w = 53, h = 37;
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    uint32_t seed = 12345;
    for (uint8_t& p : pixels) {
        seed = seed * 1664525u + 1013904223u;
        p = static_cast<uint8_t>(seed >> 24);
    }
    auto at = [&](int x, int y, int ch) -> int {
        return x < w && y < h ? pixels[(static_cast<size_t>(y) * w + x) * 4 + ch] : 0;
    };
    auto avg = [](int p, int q) { return (p + q + 1) >> 1; };
    auto followsTheRule = [&](const videosurface* s) {
        for (int y = 0; y < s->height; ++y)
            for (int x = 0; x < s->width; ++x)
                if ((23 * at(x, y, 2) + 78 * at(x, y, 1) + 8 * at(x, y, 0) + 2112) >> 7 !=
                    s->y[y * s->stride_y + x]) {
                    ADD_FAILURE() << "luma " << x << "," << y;
                    return;
                }
        for (int y = 0; y < s->height / 2; ++y)
            for (int x = 0; x < s->width / 2; ++x) {
                int su = 0, sv = 0;
                for (int k = 0; k < 2; ++k) {
                    const int px = 2 * x + k;
                    const int b = avg(at(px, 2 * y, 0), at(px, 2 * y + 1, 0));
                    const int g = avg(at(px, 2 * y, 1), at(px, 2 * y + 1, 1));
                    const int r = avg(at(px, 2 * y, 2), at(px, 2 * y + 1, 2));
                    su += 112 * b - 83 * g - 25 * r;
                    sv += 112 * r - 101 * g - 9 * b;
                }
                if ((su + 65792) >> 9 != s->u[y * s->stride_uv + x] ||
                    (sv + 65792) >> 9 != s->v[y * s->stride_uv + x]) {
                    ADD_FAILURE() << "chroma " << x << "," << y;
                    return;
                }
            }
    };
    const std::vector<uint8_t> original = pixels;
    for (int level : {1, 0}) {
        if (screen_grab_inproc_set_vector_level(level) != level) continue;
        SCOPED_TRACE(level);
        pixels = original;
        screen_grab_inproc* grab = screen_grab_inproc_create();
        Frame frame;
        ASSERT_EQ(0, screen_grab_inproc_convert(grab, pixels.data(), static_cast<size_t>(w) * 4, w,
                                                h, 0, nullptr, &frame.f));
        ASSERT_EQ(64, frame.f.surface->width);
        ASSERT_EQ(48, frame.f.surface->height);
        followsTheRule(frame.f.surface);
        // One byte of block (1, 1) changes by enough to show in its reduced
        // form; frame 5 refreshes no row of these three.
        pixels[(static_cast<size_t>(20) * w + 21) * 4 + 1] ^= 0x80;
        Frame next;
        ASSERT_EQ(0, screen_grab_inproc_convert(grab, pixels.data(), static_cast<size_t>(w) * 4, w,
                                                h, 5, nullptr, &next.f));
        followsTheRule(next.f.surface);
        EXPECT_EQ(1u, next.f.changed_blocks);
        EXPECT_EQ(0, next.f.hints[1 * 4 + 1]);
        screen_grab_inproc_destroy(grab);
    }
    screen_grab_inproc_set_vector_level(-1);
}

TEST(ScreenGrabInproc, StillScreenHintsThreeButTheRefreshedRow) {
    screen_grab_inproc* grab = screen_grab_inproc_create();
    const std::vector<uint8_t> grey = flat(1366, 768, 0x808080);
    Frame first, second, third;
    ASSERT_EQ(0, screen_grab_inproc_convert(grab, grey.data(), 1366 * 4, 1366, 768, 0, nullptr,
                                            &first.f));
    EXPECT_EQ(1376, first.f.surface->width);  // padded; delivered as 1366 x 768
    EXPECT_EQ(1366, first.f.width);
    EXPECT_EQ(768, first.f.height);
    EXPECT_EQ(static_cast<uint32_t>(86 * 48), first.f.changed_blocks);
    for (uint32_t count : {1u, 2u}) {
        Frame& next = count == 1 ? second : third;
        ASSERT_EQ(0, screen_grab_inproc_convert(grab, grey.data(), 1366 * 4, 1366, 768, count,
                                                nullptr, &next.f));
        for (int by = 0; by < next.f.blocks_y; ++by)
            for (int bx = 0; bx < next.f.blocks_x; ++bx)
                ASSERT_EQ(by % 32 == static_cast<int>(count) ? 0 : 3,
                          next.f.hints[by * next.f.blocks_x + bx])
                    << bx << "," << by;
        EXPECT_EQ(first.f.surface->y[700 * first.f.surface->stride_y + 1000],
                  next.f.surface->y[700 * next.f.surface->stride_y + 1000]);
    }
    screen_grab_inproc_destroy(grab);
}

// A frame record given to call after call, as the grab thread keeps one:
// from the third frame on, a still screen's rows_changed names the refreshed
// rows alone (this frame's, and the last frame's going back to unchanged),
// with a still cursor too, and the hints are those of a record made fresh
// for the same call.
TEST(ScreenGrabInproc, KeptFrameRecordNamesOnlyTheRowsWhoseHintsChanged) {
    constexpr int kW = 200, kH = 600;  // 38 block rows: rows n and n + 32 refresh together
    screen_grab_inproc* kept_grab = screen_grab_inproc_create();
    screen_grab_inproc* fresh_grab = screen_grab_inproc_create();
    const std::vector<uint8_t> grey = flat(kW, kH, 0x808080);
    std::vector<uint32_t> arrow(12 * 20, 0xff102030u);
    const screen_grab_inproc_cursor cursor{90, 300, 12, 20, arrow.data(), 0};
    screen_grab_inproc_frame kept{};
    for (uint32_t n = 0; n < 40; ++n) {
        if (kept.surface) videosurface_destroy(kept.surface);
        kept.surface = nullptr;
        const std::vector<uint8_t> before = kept.hints;
        ASSERT_EQ(0, n == 0 ? screen_grab_inproc_convert(kept_grab, grey.data(), kW * 4, kW, kH, n,
                                                         &cursor, &kept)
                            : screen_grab_inproc_convert_unchanged(kept_grab, grey.data(), kW * 4,
                                                                   kW, kH, n, &cursor, &kept));
        Frame fresh;
        ASSERT_EQ(0, screen_grab_inproc_convert(fresh_grab, grey.data(), kW * 4, kW, kH, n, &cursor,
                                                &fresh.f));
        EXPECT_EQ(fresh.f.hints, kept.hints) << n;
        EXPECT_EQ(fresh.f.changed_blocks, kept.changed_blocks) << n;
        ASSERT_EQ(static_cast<size_t>(kept.blocks_y), kept.rows_changed.size());
        for (int r = 0; r < kept.blocks_y; ++r) {
            const size_t at = static_cast<size_t>(r) * kept.blocks_x;
            const bool differ =
                before.size() != kept.hints.size() ||
                !std::equal(kept.hints.begin() + at, kept.hints.begin() + at + kept.blocks_x,
                            before.begin() + at);
            const bool refreshed_now = n > 0 && r % 32 == static_cast<int>(n % 32);
            const bool refreshed_last = n > 1 && r % 32 == static_cast<int>((n - 1) % 32);
            // The first frame converts all; the second finds all unchanged
            // but its refreshed rows, which stay "changed".
            const bool named =
                n == 0 || (n == 1 ? !refreshed_now : refreshed_now || refreshed_last);
            EXPECT_EQ(named, kept.rows_changed[r] != 0) << n << " row " << r;
            EXPECT_EQ(differ || n == 0, kept.rows_changed[r] != 0) << n << " row " << r;
        }
    }
    if (kept.surface) videosurface_destroy(kept.surface);
    screen_grab_inproc_destroy(kept_grab);
    screen_grab_inproc_destroy(fresh_grab);
}

// Blocks marked clean are taken as unchanged without being read; a last
// frame no one else holds is rewritten in place.
TEST(ScreenGrabInproc, DirtyMaskSkipsCleanBlocksAndReusesALoneFrame) {
    screen_grab_inproc* grab = screen_grab_inproc_create();
    std::vector<uint8_t> pixels = flat(64, 64, 0x808080);
    Frame first;
    ASSERT_EQ(0,
              screen_grab_inproc_convert(grab, pixels.data(), 256, 64, 64, 0, nullptr, &first.f));
    const videosurface* lone = first.f.surface;
    const uint8_t grey = first.f.surface->y[0];
    videosurface_destroy(first.f.surface);
    first.f.surface = nullptr;
    // White in block (1, 1) and in block (2, 2); only (1, 1) is marked. The
    // frame count picks block row 3 as the refreshed one.
    const std::vector<uint8_t> white = flat(64, 64, 0xffffff);
    for (int y = 16; y < 48; ++y) std::memcpy(&pixels[y * 256 + 64], &white[0], 128);
    std::vector<uint8_t> dirty(16, 0);
    dirty[1 * 4 + 1] = 1;
    Frame second;
    ASSERT_EQ(0, screen_grab_inproc_convert_dirty(grab, pixels.data(), 256, 64, 64, 3, nullptr,
                                                  dirty.data(), &second.f));
    EXPECT_EQ(lone, second.f.surface);  // rewritten in place
    const videosurface* s = second.f.surface;
    EXPECT_EQ(233, s->y[20 * s->stride_y + 20]);   // marked: converted
    EXPECT_EQ(grey, s->y[36 * s->stride_y + 36]);  // not marked: as before
    EXPECT_EQ(0, second.f.hints[1 * 4 + 1]);
    EXPECT_EQ(3, second.f.hints[2 * 4 + 2]);
    EXPECT_EQ(0, second.f.hints[3 * 4 + 0]);  // the refreshed row
    EXPECT_EQ(1u + 4u, second.f.changed_blocks);
    screen_grab_inproc_destroy(grab);
}

// Told exactly which blocks changed, the engine gives the frames and hints
// it gives when it compares every block: over a run of random repaints and
// a cursor that stays, moves, changes and leaves (partly off the capture on
// every side), samples, hints and counts agree frame by frame.
TEST(ScreenGrabInproc, DirtyMarksGiveTheFramesOfAFullComparison) {
    constexpr int kW = 200, kH = 120, kBlocksX = (kW + 15) / 16, kBlocksY = (kH + 15) / 16;
    screen_grab_inproc* marked = screen_grab_inproc_create();
    screen_grab_inproc* full = screen_grab_inproc_create();
    std::vector<uint8_t> pixels = flat(kW, kH, 0x405060);
    std::vector<uint32_t> arrow(24 * 20);
    std::vector<uint32_t> other(24 * 20);
    for (size_t i = 0; i < arrow.size(); ++i) {
        arrow[i] = (static_cast<uint32_t>((i * 37) % 256) << 24) | 0x00ff8040u;
        other[i] = 0xff000000u | static_cast<uint32_t>(i * 9973);
    }
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
    };
    screen_grab_inproc_cursor cursor{50, 40, 24, 20, arrow.data(), 0};
    Frame a;
    for (uint32_t n = 0; n < 80; ++n) {
        std::vector<uint8_t> dirty(kBlocksX * kBlocksY, 0);
        // A repaint of a random rectangle, its blocks marked.
        if (next(3) != 0) {
            const int x = next(kW - 8), y = next(kH - 8), w = 1 + next(40), h = 1 + next(30);
            const uint8_t shade = static_cast<uint8_t>(next(256));
            for (int yy = y; yy < std::min(kH, y + h); ++yy)
                for (int xx = x; xx < std::min(kW, x + w); ++xx) {
                    pixels[(yy * kW + xx) * 4 + next(3)] = shade;
                    dirty[(yy / 16) * kBlocksX + xx / 16] = 1;
                }
        }
        switch (next(6)) {
            case 0:  // moves, partly off any side
                cursor.x = next(kW + 30) - 20;
                cursor.y = next(kH + 30) - 20;
                break;
            case 1:  // another image
                cursor.argb = cursor.argb == arrow.data() ? other.data() : arrow.data();
                break;
            default:  // stays
                break;
        }
        const bool hidden = next(8) == 0;
        Frame b;
        // The marked side keeps its frame record from call to call, as the
        // grab thread does; the rows it names changed cover every change.
        if (a.f.surface) videosurface_destroy(a.f.surface);
        a.f.surface = nullptr;
        const std::vector<uint8_t> before = a.f.hints;
        // A frame with nothing marked goes the way of an unchanged copy.
        const bool clear = std::all_of(dirty.begin(), dirty.end(), [](uint8_t d) { return !d; });
        const screen_grab_inproc_cursor* drawn = hidden ? nullptr : &cursor;
        ASSERT_EQ(0, clear ? screen_grab_inproc_convert_unchanged(marked, pixels.data(), kW * 4, kW,
                                                                  kH, n, drawn, &a.f)
                           : screen_grab_inproc_convert_dirty(marked, pixels.data(), kW * 4, kW, kH,
                                                              n, drawn, dirty.data(), &a.f))
            << n;
        ASSERT_EQ(0, screen_grab_inproc_convert_dirty(full, pixels.data(), kW * 4, kW, kH, n,
                                                      hidden ? nullptr : &cursor, nullptr, &b.f))
            << n;
        EXPECT_EQ(b.f.hints, a.f.hints) << n;
        EXPECT_EQ(b.f.changed_blocks, a.f.changed_blocks) << n;
        ASSERT_EQ(static_cast<size_t>(kBlocksY), a.f.rows_changed.size());
        for (int r = 0; r < kBlocksY; ++r) {
            const auto row = a.f.hints.begin() + r * kBlocksX;
            if (before.size() != a.f.hints.size() ||
                !std::equal(row, row + kBlocksX, before.begin() + r * kBlocksX)) {
                EXPECT_TRUE(a.f.rows_changed[r]) << n << " row " << r;
            }
        }
        const videosurface* sa = a.f.surface;
        const videosurface* sb = b.f.surface;
        int differ = 0;
        for (int y = 0; y < sa->height; ++y)
            for (int x = 0; x < sa->width; ++x) {
                differ += sa->y[y * sa->stride_y + x] != sb->y[y * sb->stride_y + x];
                if (x % 2 == 0 && y % 2 == 0) {
                    const int at_a = y / 2 * sa->stride_uv + x / 2;
                    const int at_b = y / 2 * sb->stride_uv + x / 2;
                    differ += sa->u[at_a] != sb->u[at_b] || sa->v[at_a] != sb->v[at_b];
                }
            }
        EXPECT_EQ(0, differ) << n;
    }
    screen_grab_inproc_destroy(marked);
    screen_grab_inproc_destroy(full);
}

// The refreshed row still catches a change the reduced form hides (a block
// taken as unchanged is converted on its row's turn, though marked clean
// since), while a block whose exact conversion the frame already holds and
// that stayed clean is refreshed without being read again.
TEST(ScreenGrabInproc, RefreshedRowConvertsStaleBlocksAndTakesExactOnesAsDone) {
    screen_grab_inproc* grab = screen_grab_inproc_create();
    std::vector<uint8_t> pixels = flat(64, 64, 0x808080);
    Frame first;
    ASSERT_EQ(0,
              screen_grab_inproc_convert(grab, pixels.data(), 256, 64, 64, 0, nullptr, &first.f));
    const uint8_t grey = first.f.surface->y[0];
    // Block (0, 2): rows alternately 112 and 144, whose reduced form is the
    // grey's (avg(avg(112, 144), avg(112, 144)) = 128): taken as unchanged.
    for (int y = 32; y < 48; ++y)
        for (int x = 0; x < 16; ++x)
            std::memset(&pixels[(static_cast<size_t>(y) * 64 + x) * 4], y % 2 ? 144 : 112, 3);
    std::vector<uint8_t> dirty(16, 0);
    dirty[2 * 4 + 0] = 1;
    Frame second;
    ASSERT_EQ(0, screen_grab_inproc_convert_dirty(grab, pixels.data(), 256, 64, 64, 1, nullptr,
                                                  dirty.data(), &second.f));
    EXPECT_EQ(3, second.f.hints[2 * 4 + 0]);
    EXPECT_EQ(grey, second.f.surface->y[33 * second.f.surface->stride_y + 5]);  // stale
    EXPECT_EQ(4u, second.f.changed_blocks);  // the refreshed row 1
    // Block (1, 2) turns white in the buffer without being marked: clean
    // blocks the frame holds exactly are not read, so it stays grey.
    for (int y = 32; y < 48; ++y)
        std::memset(&pixels[(static_cast<size_t>(y) * 64 + 16) * 4], 0xff, 16 * 4);
    std::fill(dirty.begin(), dirty.end(), 0);
    Frame third;
    ASSERT_EQ(0, screen_grab_inproc_convert_dirty(grab, pixels.data(), 256, 64, 64, 2, nullptr,
                                                  dirty.data(), &third.f));
    const videosurface* s = third.f.surface;
    for (int bx = 0; bx < 4; ++bx) EXPECT_EQ(0, third.f.hints[2 * 4 + bx]) << bx;
    EXPECT_EQ(4u, third.f.changed_blocks);
    EXPECT_EQ(expected(112, 112, 112).y, s->y[32 * s->stride_y + 5]);
    EXPECT_EQ(expected(144, 144, 144).y, s->y[33 * s->stride_y + 5]);
    EXPECT_EQ(grey, s->y[33 * s->stride_y + 20]);
    // Without a dirty map every block of the refreshed row is read.
    Frame fourth;
    ASSERT_EQ(0,
              screen_grab_inproc_convert(grab, pixels.data(), 256, 64, 64, 2, nullptr, &fourth.f));
    EXPECT_EQ(233, fourth.f.surface->y[33 * fourth.f.surface->stride_y + 20]);
    screen_grab_inproc_destroy(grab);
}

// A cursor drawn again at the same place over clean blocks leaves them
// unread (unchanged, as they would compare); once it moves, the blocks it
// covered are read again without being marked, and it shows at its new place.
TEST(ScreenGrabInproc, StillCursorOverCleanBlocksIsNotReadAgainButAMovedOneIs) {
    screen_grab_inproc* grab = screen_grab_inproc_create();
    std::vector<uint8_t> pixels = flat(64, 64, 0x808080);
    const std::vector<uint32_t> white(8 * 8, 0xffffffffu);
    screen_grab_inproc_cursor cursor{20, 20, 8, 8, white.data(), 0};
    Frame first;
    ASSERT_EQ(0,
              screen_grab_inproc_convert(grab, pixels.data(), 256, 64, 64, 0, &cursor, &first.f));
    const uint8_t grey = first.f.surface->y[0];
    const uint8_t drawn = first.f.surface->y[22 * first.f.surface->stride_y + 22];
    EXPECT_GT(drawn, grey + 100);  // the opaque white cursor
    // Block (1, 1) turns white beside the cursor in the buffer, unmarked; the
    // frame count refreshes none of the four block rows.
    for (int y = 16; y < 20; ++y)
        std::memset(&pixels[(static_cast<size_t>(y) * 64 + 16) * 4], 0xff, 4 * 4);
    const std::vector<uint8_t> clean(16, 0);
    Frame second;
    ASSERT_EQ(0, screen_grab_inproc_convert_dirty(grab, pixels.data(), 256, 64, 64, 5, &cursor,
                                                  clean.data(), &second.f));
    EXPECT_EQ(3, second.f.hints[1 * 4 + 1]);
    EXPECT_EQ(0u, second.f.changed_blocks);
    EXPECT_EQ(grey, second.f.surface->y[17 * second.f.surface->stride_y + 17]);  // not read
    EXPECT_EQ(drawn, second.f.surface->y[22 * second.f.surface->stride_y + 22]);
    cursor.x = cursor.y = 40;
    Frame third;
    ASSERT_EQ(0, screen_grab_inproc_convert_dirty(grab, pixels.data(), 256, 64, 64, 6, &cursor,
                                                  clean.data(), &third.f));
    const videosurface* s = third.f.surface;
    EXPECT_EQ(0, third.f.hints[1 * 4 + 1]);
    EXPECT_EQ(0, third.f.hints[2 * 4 + 2]);
    EXPECT_EQ(grey, s->y[22 * s->stride_y + 22]);                       // the cursor left
    EXPECT_EQ(expected(255, 255, 255).y, s->y[17 * s->stride_y + 17]);  // read again
    EXPECT_EQ(drawn, s->y[42 * s->stride_y + 42]);                      // the cursor's new place
    EXPECT_EQ(grey, s->y[52 * s->stride_y + 52]);
    screen_grab_inproc_destroy(grab);
}

// The delivered view: the same record from call to call while nobody else
// holds it, its frame rewritten in place under it; a view someone keeps
// stays as it was, and the next call gets a new frame and view. A capture
// of whole blocks is its own view and is rewritten in place just the same.
TEST(ScreenGrabInproc, ViewNobodyHoldsIsGivenAgainAndAKeptOneStays) {
    struct Case {
        int width, height;
    };
    for (const Case& c : {Case{200, 120}, Case{64, 64}}) {
        screen_grab_inproc* grab = screen_grab_inproc_create();
        std::vector<uint8_t> pixels = flat(c.width, c.height, 0x808080);
        const size_t stride = static_cast<size_t>(c.width) * 4;
        screen_grab_inproc_frame kept{};
        auto next = [&](uint32_t n) {
            if (kept.surface) videosurface_destroy(kept.surface);
            kept.surface = nullptr;
            EXPECT_EQ(0, screen_grab_inproc_convert(grab, pixels.data(), stride, c.width, c.height,
                                                    n, nullptr, &kept));
            return screen_grab_inproc_view(grab, &kept);
        };
        videosurface* first = next(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(c.width, first->width);
        EXPECT_EQ(c.height, first->height);
        const videosurface* frame = kept.surface;
        videosurface_destroy(first);
        videosurface* second = next(1);
        EXPECT_EQ(first, second) << c.width;        // the same record again
        EXPECT_EQ(frame, kept.surface) << c.width;  // rewritten in place
        const uint8_t grey = second->y[0];
        // Held on: the next frame is new, and the held one keeps its picture.
        std::fill(pixels.begin(), pixels.end(), 0xff);
        videosurface* third = next(2);
        EXPECT_NE(second, third) << c.width;
        EXPECT_NE(frame, kept.surface) << c.width;
        EXPECT_EQ(grey, second->y[0]) << c.width;
        EXPECT_EQ(expected(255, 255, 255).y, third->y[0]) << c.width;
        EXPECT_EQ(nullptr, screen_grab_inproc_view(grab, nullptr));
        videosurface_destroy(second);
        videosurface_destroy(third);
        if (kept.surface) videosurface_destroy(kept.surface);
        screen_grab_inproc_destroy(grab);
    }
}

// A cursor named by the previous call's serial is taken as that image
// without its pixels being compared; a new serial has them compared, and a
// changed image is drawn. Serial 0 always compares.
TEST(ScreenGrabInproc, CursorOfTheSameSerialIsNotComparedAgain) {
    screen_grab_inproc* grab = screen_grab_inproc_create();
    const std::vector<uint8_t> pixels = flat(64, 64, 0x808080);
    std::vector<uint32_t> image(8 * 8, 0xffffffffu);
    screen_grab_inproc_cursor cursor{20, 20, 8, 8, image.data(), 7};
    Frame first;
    ASSERT_EQ(0,
              screen_grab_inproc_convert(grab, pixels.data(), 256, 64, 64, 0, &cursor, &first.f));
    const uint8_t white = first.f.surface->y[22 * first.f.surface->stride_y + 22];
    std::fill(image.begin(), image.end(), 0xff000000u);  // black, the serial kept
    const std::vector<uint8_t> clean(16, 0);
    struct Case {
        uint32_t serial;
        bool drawn_again;
    };
    const Case cases[] = {{7, false}, {8, true}, {8, false}, {0, false}};
    uint32_t count = 5;  // refreshes none of the four block rows
    for (const Case& c : cases) {
        cursor.image_serial = c.serial;
        Frame next;
        ASSERT_EQ(0, screen_grab_inproc_convert_dirty(grab, pixels.data(), 256, 64, 64, count++,
                                                      &cursor, clean.data(), &next.f));
        EXPECT_EQ(c.drawn_again ? 0 : 3, next.f.hints[1 * 4 + 1]) << c.serial;
        EXPECT_EQ(c.serial == 7 ? white : expected(0, 0, 0).y,
                  next.f.surface->y[22 * next.f.surface->stride_y + 22])
            << c.serial;
    }
    screen_grab_inproc_destroy(grab);
}

TEST(ScreenGrabInproc, PaintsCheckerboardAndBlack) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, 0);
    for (int row = 0; row < 32; ++row) std::memset(s->y + row * s->stride_y, 0, 64);
    EXPECT_TRUE(screen_grab_inproc_checkerboard(s, 3, 1, 31, 17));  // becomes (2,0)-(32,18)
    EXPECT_EQ(112, s->y[0 * s->stride_y + 2]);
    EXPECT_EQ(144, s->y[0 * s->stride_y + 8]);
    EXPECT_EQ(144, s->y[8 * s->stride_y + 2]);
    EXPECT_EQ(112, s->y[17 * s->stride_y + 23]);
    EXPECT_EQ(144, s->y[17 * s->stride_y + 31]);
    EXPECT_EQ(0, s->y[18 * s->stride_y + 31]);  // below the rounded-up bottom: untouched
    EXPECT_EQ(128, s->u[8 * s->stride_uv + 15]);
    EXPECT_FALSE(screen_grab_inproc_checkerboard(s, 64, 0, 80, 16));
    EXPECT_TRUE(screen_grab_inproc_black(s, 40, 20, 200, 200));
    EXPECT_EQ(0, s->y[31 * s->stride_y + 63]);
    videosurface_destroy(s);
}

TEST(ScreenGrabInproc, RefusesBadCopies) {
    screen_grab_inproc* grab = screen_grab_inproc_create();
    const std::vector<uint8_t> pixels = flat(16, 16, 0);
    Frame frame;
    EXPECT_NE(0, screen_grab_inproc_convert(grab, pixels.data(), 60, 16, 16, 0, nullptr, &frame.f));
    EXPECT_NE(0, screen_grab_inproc_convert(grab, pixels.data(), 64, 0, 16, 0, nullptr, &frame.f));
    EXPECT_NE(0,
              screen_grab_inproc_convert(grab, pixels.data(), 64, 16, 5000, 0, nullptr, &frame.f));
    EXPECT_EQ(nullptr, frame.f.surface);
    screen_grab_inproc_destroy(grab);
}

// Ended with the process.
TestSupport::Xvfb g_xvfb;

constexpr int kLeft = 160, kTop = 96, kWidth = 96, kHeight = 64;

uint32_t coded(int x, int y) {
    return (static_cast<uint32_t>((x * 3 + y) & 0xff) << 16) |
           (static_cast<uint32_t>((y * 5 + x) & 0xff) << 8) |
           static_cast<uint32_t>((x * 7 + y * 11) & 0xff);
}

class ScreenGrabInprocX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (g_xvfb.display().empty())
            g_xvfb.start("1920x1080x24",
                         {"-nolisten", "tcp", "-noreset"});  // no reset between tests
    }
    void SetUp() override {
        ASSERT_FALSE(g_xvfb.display().empty()) << "Xvfb did not start";
        client = vn_x11_open_display(g_xvfb.display().c_str());
        ASSERT_NE(nullptr, client);
        ASSERT_EQ(0, screen_x11_open(g_xvfb.display().c_str(), &screen));
        grab = screen_grab_inproc_create();
        drawPattern();
    }
    void TearDown() override {
        screen_grab_inproc_destroy(grab);
        screen_x11_close(screen);
        vn_x11_close_display(client);
    }
    // The pattern in 2 x 2 flat groups, so each chroma sample has one colour.
    void drawPattern() {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        Window window = XCreateWindow(client, DefaultRootWindow(client), kLeft, kTop, kWidth,
                                      kHeight, 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect, &attributes);
        XMapRaised(client, window);
        XSync(client, False);
        XImage* image = XCreateImage(client, DefaultVisual(client, DefaultScreen(client)), 24,
                                     ZPixmap, 0, nullptr, kWidth, kHeight, 32, 0);
        ASSERT_NE(nullptr, image);
        image->data =
            static_cast<char*>(calloc(static_cast<size_t>(image->bytes_per_line) * kHeight, 1));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) XPutPixel(image, x, y, coded(x / 2, y / 2));
        XPutImage(client, window, DefaultGC(client, DefaultScreen(client)), image, 0, 0, 0, 0,
                  kWidth, kHeight);
        XSync(client, False);
        XDestroyImage(image);
        XWarpPointer(client, None, DefaultRootWindow(client), 0, 0, 0, 0, kLeft + 40, kTop + 30);
        XSync(client, False);
    }
    // Copies the window's rectangle and builds a frame, the cursor drawn in
    // when asked.
    bool capture(bool show_cursor, Frame* frame, screen_x11_cursor* cursor) {
        std::vector<uint8_t> pixels(kWidth * kHeight * 4);
        const screen_x11_rect rect{kLeft, kTop, kWidth, kHeight};
        if (screen_x11_grab(screen, &rect, pixels.data(), kWidth * 4, nullptr) != 0) return false;
        screen_grab_inproc_cursor placed{};
        if (show_cursor) {
            if (screen_x11_cursor_image(screen, cursor) != 0) return false;
            placed = {cursor->x - kLeft - cursor->xhot,
                      cursor->y - kTop - cursor->yhot,
                      cursor->width,
                      cursor->height,
                      cursor->argb.data(),
                      0};
        }
        if (frame->f.surface) videosurface_destroy(frame->f.surface);
        frame->f.surface = nullptr;
        return screen_grab_inproc_convert(grab, pixels.data(), kWidth * 4, kWidth, kHeight, 0,
                                          show_cursor ? &placed : nullptr, &frame->f) == 0;
    }
    // Pixels of the frame that differ from the drawing by the formula.
    int mismatches(const Frame& frame) {
        int bad = 0;
        const videosurface* s = frame.f.surface;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const uint32_t c = coded(x / 2, y / 2);
                const Yuv e = expected(c >> 16, (c >> 8) & 0xff, c & 0xff);
                bad += s->y[y * s->stride_y + x] != e.y;
                if (x % 2 == 0 && y % 2 == 0)
                    bad += s->u[y / 2 * s->stride_uv + x / 2] != e.u ||
                           s->v[y / 2 * s->stride_uv + x / 2] != e.v;
            }
        return bad;
    }

    Display* client = nullptr;
    screen_x11* screen = nullptr;
    screen_grab_inproc* grab = nullptr;
};

TEST_F(ScreenGrabInprocX11, FirstFrameEqualsTheDrawingWithoutCursor) {
    Frame frame;
    screen_x11_cursor cursor;
    EXPECT_TRUE(TestSupport::waitFor(
        [&] { return capture(false, &frame, &cursor) && mismatches(frame) == 0; }));
    EXPECT_EQ(kWidth, frame.f.width);
    EXPECT_EQ(kHeight, frame.f.height);
}

TEST_F(ScreenGrabInprocX11, CursorOnChangesOnlyPixelsUnderTheCursor) {
    Frame plain, with_cursor;
    screen_x11_cursor cursor;
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return capture(false, &plain, &cursor) && mismatches(plain) == 0; }));
    ASSERT_TRUE(capture(true, &with_cursor, &cursor));
    const int cx = cursor.x - kLeft - cursor.xhot, cy = cursor.y - kTop - cursor.yhot;
    int opaque_under = 0, changed_outside = 0;
    const videosurface* s = with_cursor.f.surface;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const bool inside =
                x >= cx && x < cx + cursor.width && y >= cy && y < cy + cursor.height;
            const bool differs =
                s->y[y * s->stride_y + x] != plain.f.surface->y[y * plain.f.surface->stride_y + x];
            if (!inside)
                changed_outside += differs;
            else if ((cursor.argb[(y - cy) * cursor.width + (x - cx)] >> 24) == 255)
                opaque_under += differs;
        }
    EXPECT_EQ(0, changed_outside);
    EXPECT_GT(opaque_under, 0);
    // The blocks the cursor covers are the ones converted anew.
    EXPECT_GT(with_cursor.f.changed_blocks, 0u);
    EXPECT_LT(with_cursor.f.changed_blocks,
              static_cast<uint32_t>(with_cursor.f.blocks_x * with_cursor.f.blocks_y));
}

// What the grab thread delivered, read on the test thread.
struct Delivered {
    std::mutex mutex;
    std::vector<std::pair<int, int>> sizes;
    int first_mismatches = -1;
};

int patternMismatches(const videosurface* s) {
    int bad = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t c = coded(x / 2, y / 2);
            bad += s->y[y * s->stride_y + x] != expected(c >> 16, (c >> 8) & 0xff, c & 0xff).y;
        }
    return bad;
}

void onFrame(void* context, videosurface* frame, const int*, const int*) {
    auto* delivered = static_cast<Delivered*>(context);
    std::lock_guard<std::mutex> guard(delivered->mutex);
    if (delivered->sizes.empty()) delivered->first_mismatches = patternMismatches(frame);
    delivered->sizes.emplace_back(frame->width, frame->height);
}

TEST_F(ScreenGrabInprocX11, GrabThreadDeliversTheTargetAndFollowsARetarget) {
    // The drawing is on the server before the grabber starts.
    Frame ready;
    screen_x11_cursor cursor;
    ASSERT_TRUE(TestSupport::waitFor(
        [&] { return capture(false, &ready, &cursor) && mismatches(ready) == 0; }));
    Delivered delivered;
    screen_grab_inproc_x11_params params{
        g_xvfb.display().c_str(), kLeft, kTop, kWidth, kHeight, false, 1, 0, 0};
    screen_grab_inproc_x11* grabber = nullptr;
    ASSERT_EQ(0, screen_grab_inproc_x11_create(&params, &delivered, onFrame, &grabber));
    EXPECT_TRUE(TestSupport::waitFor([&] { return screen_grab_inproc_x11_frames(grabber) >= 2; }));
    params = {nullptr, 1900, 1000, 31, 200,
              true,    0,    0,    0};  // odd width, mostly off the screen's bottom
    screen_grab_inproc_x11_retarget(grabber, &params);
    EXPECT_TRUE(TestSupport::waitFor([&] {
        std::lock_guard<std::mutex> guard(delivered.mutex);
        return !delivered.sizes.empty() && delivered.sizes.back() == std::make_pair(30, 200);
    }));
    screen_grab_inproc_x11_destroy(grabber);
    std::lock_guard<std::mutex> guard(delivered.mutex);
    EXPECT_EQ(0, delivered.first_mismatches);
    EXPECT_EQ(std::make_pair(kWidth, kHeight), delivered.sizes.front());
}

// The hint maps of the frames, copied on the grab thread.
struct Hinted {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> maps;
};

void keepHints(void* context, videosurface* frame, const int*, const int*) {
    auto* hinted = static_cast<Hinted*>(context);
    std::lock_guard<std::mutex> guard(hinted->mutex);
    hinted->maps.push_back(ScreenGrabTest::hintFlags(frame));
}

// Each frame carries its hint values as its hint map, of the capture's size
// in blocks: all changed at first, then unchanged (3) but the refreshed row.
TEST_F(ScreenGrabInprocX11, FramesCarryTheirHintsAsTheirMap) {
    ScreenGrabTest::installHintHooks();
    Hinted hinted;
    screen_grab_inproc_x11_params params{
        g_xvfb.display().c_str(), kLeft, kTop, kWidth, kHeight, false, 1, 0, 0};
    screen_grab_inproc_x11* grabber = nullptr;
    ASSERT_EQ(0, screen_grab_inproc_x11_create(&params, &hinted, keepHints, &grabber));
    EXPECT_TRUE(TestSupport::waitFor([&] { return screen_grab_inproc_x11_frames(grabber) >= 6; }));
    screen_grab_inproc_x11_destroy(grabber);
    std::lock_guard<std::mutex> guard(hinted.mutex);
    ASSERT_GE(hinted.maps.size(), 6u);
    const size_t blocks = (kWidth / 16) * (kHeight / 16);
    EXPECT_EQ(std::vector<uint8_t>(blocks, 0), hinted.maps[0]);
    // Frame n refreshes block row n % 32: rows 1 to 3 of this 4-row capture
    // on the second to fourth frames, none on the fifth and sixth.
    for (size_t n = 1; n < 6; ++n) {
        std::vector<uint8_t> expected(blocks, 3);
        if (n < 4) std::fill_n(expected.begin() + n * (kWidth / 16), kWidth / 16, 0);
        EXPECT_EQ(expected, hinted.maps[n]) << n;
    }
}

// The last frame's luma, copied on the grab thread.
struct LastFrame {
    std::mutex mutex;
    int frames = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> luma;
};

void keepLast(void* context, videosurface* frame, const int*, const int*) {
    auto* last = static_cast<LastFrame*>(context);
    std::lock_guard<std::mutex> guard(last->mutex);
    ++last->frames;
    last->width = frame->width;
    last->height = frame->height;
    last->luma.resize(static_cast<size_t>(frame->width) * frame->height);
    for (int y = 0; y < frame->height; ++y)
        std::memcpy(&last->luma[static_cast<size_t>(y) * frame->width],
                    frame->y + static_cast<size_t>(y) * frame->stride_y, frame->width);
}

// Level of the owner's "shared window obscured" line, or -1.
int obscuredLevel(uint64_t owner) {
    char text[8192];
    media_diagnostics_print(text, sizeof text, false);
    int level = -1;
    for (const char* line = text; *line;) {
        unsigned long long who = 0;
        unsigned ms = 0, kind = 0, lvl = 0, value = 0;
        if (std::sscanf(line, "%llu %u %u %u %u", &who, &ms, &kind, &lvl, &value) == 5 &&
            who == owner && kind == MEDIA_DIAG_SHARED_WINDOW_OBSCURED)
            level = static_cast<int>(lvl);
        const char* next = std::strchr(line, '\n');
        if (!next) break;
        line = next + 1;
    }
    return level;
}

class ScreenGrabInprocX11Window : public ScreenGrabInprocX11 {
protected:
    Window flatWindow(int left, int top, int width, int height, unsigned long pixel, long pid) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = pixel;
        Window window = XCreateWindow(client, DefaultRootWindow(client), left, top, width, height,
                                      0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel, &attributes);
        const Atom pid_atom = XInternAtom(client, "_NET_WM_PID", False);
        XChangeProperty(client, window, pid_atom, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&pid), 1);
        XMapRaised(client, window);
        XSync(client, False);
        return window;
    }
};

// Another process's window over the shared window shows as the checkerboard
// and raises "shared window obscured"; our own window over it stays as drawn.
TEST_F(ScreenGrabInprocX11Window, ForeignWindowIsCheckeredAndRaisesObscured) {
    const long own = static_cast<long>(getpid());
    const Window shared = flatWindow(400, 300, 256, 160, 0x204060, own);
    const Window foreign = flatWindow(448, 336, 64, 48, 0xffffff, own + 100000);
    const Window ours = flatWindow(600, 400, 32, 32, 0xffffff, own);
    LastFrame last;
    screen_grab_inproc_x11_params params{g_xvfb.display().c_str(),      0, 0, 0, 0, false, 1,
                                         static_cast<uint32_t>(shared), 0};
    screen_grab_inproc_x11* grabber = nullptr;
    ASSERT_EQ(0, screen_grab_inproc_x11_create(&params, &last, keepLast, &grabber));
    screen_grab_inproc_x11_set_diagnostics(grabber, true, 6060);
    EXPECT_TRUE(TestSupport::waitFor([&] {
        std::lock_guard<std::mutex> guard(last.mutex);
        return last.frames >= 2;
    }));
    {
        std::lock_guard<std::mutex> guard(last.mutex);
        ASSERT_EQ(256, last.width);
        ASSERT_EQ(160, last.height);
        auto at = [&](int x, int y) { return last.luma[static_cast<size_t>(y) * 256 + x]; };
        // The foreign window sits at (48, 36) of the shared one, 64 x 48.
        EXPECT_EQ(112, at(48, 36));
        EXPECT_EQ(144, at(56, 36));
        EXPECT_EQ(144, at(48, 44));
        EXPECT_EQ(112, at(56, 44));
        const Yuv white = expected(255, 255, 255), backdrop = expected(0x20, 0x40, 0x60);
        EXPECT_EQ(white.y, at(200 + 8, 100 + 8));  // our own window: drawn, not checkered
        EXPECT_EQ(backdrop.y, at(10, 10));
    }
    EXPECT_TRUE(TestSupport::waitFor([&] { return obscuredLevel(6060) == 2; }));
    XUnmapWindow(client, foreign);
    XSync(client, False);
    // The list is rebuilt every 16 frames, the condition cleared on every eighth.
    EXPECT_TRUE(TestSupport::waitFor([&] { return obscuredLevel(6060) == 0; }));
    screen_grab_inproc_x11_destroy(grabber);
    for (Window w : {ours, foreign, shared}) XDestroyWindow(client, w);
    XSync(client, False);
}

// After the first whole copy only the areas the server reports changed are
// copied again (a small area by itself, a large one by a whole copy with
// the changed blocks marked): a window repainted in a new colour shows in
// the frames, and the rest stays as it was.
TEST_F(ScreenGrabInprocX11Window, RepaintedAreaReachesTheFramesAfterTheFirstCopy) {
    struct Case {
        int width;
        int height;  // of the window at (100, 100) of the 320 x 240 capture
    };
    for (const Case& c : {Case{64, 64}, Case{200, 130}}) {
        SCOPED_TRACE(c.width);
        const long own = static_cast<long>(getpid());
        const Window painted = flatWindow(1200, 700, c.width, c.height, 0x204060, own);
        LastFrame last;
        screen_grab_inproc_x11_params params{
            g_xvfb.display().c_str(), 1100, 600, 320, 240, false, 1, 0, 0};
        screen_grab_inproc_x11* grabber = nullptr;
        ASSERT_EQ(0, screen_grab_inproc_x11_create(&params, &last, keepLast, &grabber));
        auto lumaAt = [&](int x, int y) {
            std::lock_guard<std::mutex> guard(last.mutex);
            return last.luma.empty() ? -1 : last.luma[static_cast<size_t>(y) * 320 + x];
        };
        const Yuv before = expected(0x20, 0x40, 0x60), after = expected(0xe0, 0x30, 0x10);
        EXPECT_TRUE(TestSupport::waitFor([&] { return lumaAt(130, 130) == before.y; }));
        const int outside = lumaAt(10, 10);
        int frames = 0;
        {
            std::lock_guard<std::mutex> guard(last.mutex);
            frames = last.frames;
        }
        // Some frames with nothing changed, then the repaint.
        EXPECT_TRUE(TestSupport::waitFor([&] {
            std::lock_guard<std::mutex> guard(last.mutex);
            return last.frames >= frames + 3;
        }));
        XSetWindowBackground(client, painted, 0xe03010);
        XClearWindow(client, painted);
        XSync(client, False);
        EXPECT_TRUE(TestSupport::waitFor([&] { return lumaAt(130, 130) == after.y; }));
        EXPECT_EQ(after.y, lumaAt(100 + c.width - 1, 100 + c.height - 1));
        EXPECT_EQ(outside, lumaAt(10, 10));
        EXPECT_EQ(outside, lumaAt(100 + c.width + 2, 100 + c.height + 2));
        screen_grab_inproc_x11_destroy(grabber);
        XDestroyWindow(client, painted);
        XSync(client, False);
    }
}

}  // namespace

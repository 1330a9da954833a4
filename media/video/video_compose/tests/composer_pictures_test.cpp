// Compositions a reviewer looks at: 1, 4 and 9 panes through the whole
// composer run with names on strips, borders, a highlighted speaker and an
// overlay image, written as PNG files in the test run folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/video/video_compose/composer.h"
#include "media/video/video_compose/tests/compose_png.h"
#include "media/video/video_compose/tests/composer_fixture.h"
#include "media/video/video_compose/tests/fake_font_service.h"
#include "media/video/video_compose/video_compose_resolution_chooser.h"
#include "media/video/videoutils/picofont.h"

namespace {

// Extends the fixture to nine panes with names, and gives each input a picture that can be told
// apart by eye.
class ComposerPictures : public Composer {
protected:
    // The test body calls this too, between grid sizes, so it must leave everything ready for
    // another SetUp. Texts go while the composer still exists, and inputs are disconnected up to
    // pane 8 because the base class stops at pane 3. Its second pass over the first four changes
    // nothing.
    void TearDown() override {
        for (int i = 0; i < 9; ++i) {
            video_compose_remove_text(m_c, i);
            if (mf_video_input_connection* in = video_compose_get_input(m_c, i))
                ComposeLinks::setConnected(in, false);
        }
        Composer::TearDown();
    }
    // A picture of its own colour with its name in the debug font.
    void feed(int index, int w, int h) {
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
        // The mask keeps each chroma value within its byte of the packed colour. For input 8, u is
        // 60 + 200 = 260, which wraps to 4 instead of spilling into v.
        const uint32_t u = static_cast<uint32_t>(60 + 25 * index) & 0xFF;
        const uint32_t v = static_cast<uint32_t>(200 - 17 * index) & 0xFF;
        // The colour is packed as alpha, v, u, y from the top byte down. Input 2 has u 110, v 166
        // and y 106, which gives 0xFFA66E6A.
        videosurface_fill(s,
                          0xFF000000u | v << 16 | u << 8 | static_cast<uint32_t>(90 + 8 * index));
        const std::string label = "input " + std::to_string(index);
        picofont_draw(s, label.c_str(), 8, 8, 0);
        s->timestamp = m_t;
        s->origin_time = g_ticks;
        s->source_width = static_cast<uint16_t>(w);
        s->source_height = static_cast<uint16_t>(h);
        mf_video_input_connection* in = video_compose_get_input(m_c, index);
        in->frame_entry(in->user, s);
        videosurface_destroy(s);
    }
    // Picture timestamp, which keeps rising over all three grid sizes although the composer is
    // replaced between them.
    uint64_t m_t = 0;
    FakeFonts m_fonts;  // outlives every composer of the test
};

// The overlay image: a white square with a dark centre.
videosurface* logo(void*, uint32_t, uint32_t) {
    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 48, 48, 0);
    // In the same packing both chroma values are 0x80, which is neutral, and the luma is 0xFF,
    // hence white. The new surface is returned with its reference, and nothing is kept here.
    videosurface_fill(s, 0xFF8080FFu);
    videosurface_set_rect(s, video_rect{12, 12, 24, 24}, 0xFF40C060u, nullptr);
    return s;
}

TEST_F(ComposerPictures, GridsWithNamesBordersAndOverlayAreWrittenAsPng) {
    for (const int n : {1, 2, 3}) {
        // The framework has already run SetUp once, so the first round replaces an unused
        // composer. The last round's composer is left for the framework's own TearDown.
        TearDown();
        SetUp();
        video_compose_set_font_context(m_c, &m_fonts.service);
        video_compose_set_blob_source(m_c, nullptr, logo);
        video_compose_set_blob(m_c, 1200, 20, 1, 1280, 720, 1);
        video_compose_set_highlight(m_c, 0, 6);
        resolution_choice hd{};  // a receiver that takes 720p at 30 fps
        hd.width = 1280;
        hd.height = 720;
        hd.standard = 1;
        hd.par_x = hd.par_y = 1;
        // 3003 ticks of 1/90000 second give 29.97 pictures a second. The limits below fit 720p
        // exactly: 80 by 45 macroblocks are 3600, and 30 such pictures a second make 108000.
        hd.picture_period = 3003;
        hd.max_framesize_in_macroblocks = 3600;
        hd.max_macroblocks_per_second = 108000;
        video_compose_resolution_chooser_add_choice(video_compose_get_resolution_chooser(m_c), &hd);
        connectOutput();
        for (int i = 0; i < n * n; ++i) {
            video_compose_create_pane(m_c, i);
            // Panes fill the grid row by row: with n = 3, pane 5 goes to column 2, row 1.
            video_compose_set_pane_geometry(m_c, i, n, n, i % n, i / n, 1, 1);
            ComposeLinks::setConnected(video_compose_get_input(m_c, i), true);
            video_compose_set_pane_uid(m_c, i, true, 100u + static_cast<uint32_t>(i));
            // Borders are drawn only where panes have neighbours, and pane 0 alone gets the
            // highlighted one.
            video_compose_set_pane_border(m_c, i, n > 1);
            video_compose_set_pane_highlight_border(m_c, i, n > 1 && i == 0);
            const std::string name = "Pane " + std::to_string(i);
            // The text goes in as 32-bit code points. The names are plain ASCII, so widening each
            // character is enough.
            const std::vector<uint32_t> text(name.begin(), name.end());
            video_compose_insert_text(m_c, i, text.data(), static_cast<int>(text.size()), 1, 0, 1,
                                      0, 255, 2);
        }
        int delivered = 0;
        // A run may give no picture, so up to 60 are tried. Each run adds at most one, so the
        // count stops at exactly 8.
        for (int run = 0; run < 60 && delivered < 8; ++run) {
            m_t += 3000;
            for (int i = 0; i < n * n; ++i) feed(i, 1280 / n, 720 / n);
            g_ticks += 3000;
            delivered += video_compose_run(m_c, 0, true, nullptr, g_ticks) ? 1 : 0;
        }
        ASSERT_EQ(delivered, 8) << n;
        const videosurface* out = m_consumer.last;
        ASSERT_NE(out->layout, nullptr);
        ASSERT_EQ(out->layout->num_panes, n * n);
        EXPECT_EQ(out->width, 1280);
        EXPECT_EQ(out->height, 720);
        // Edges are multiplied before they are divided, so neighbouring windows meet without gaps:
        // with n = 3 the columns start at 0, 426 and 853, and the last ends at 1280.
        for (int i = 0; i < n * n; ++i) {
            // The name sits on a strip at the bottom of the pane's window.
            const int x0 = out->width * (i % n) / n, x1 = out->width * (i % n + 1) / n;
            const int y1 = out->height * (i / n + 1) / n;
            // Counts bright pixels in the lowest quarter of the window. The fill colours reach a
            // luma of 154 at most, for pane 8, so they can't pass the threshold of 200, and the
            // label that feed draws sits near the top of the picture.
            int bright = 0;
            for (int y = y1 - out->height / n / 4; y < y1; ++y)
                for (int x = x0; x < x1; ++x)
                    bright += out->y[static_cast<ptrdiff_t>(y) * out->stride_y + x] > 200;
            EXPECT_GT(bright, 20) << n << "x" << n << ": the name of pane " << i;
        }
        const std::string png =
            writeComposePng(out, "compose_" + std::to_string(n * n) + "_panes_named");
        // An empty path is passed over without failing, so the test's verdict does not depend on
        // the file being written.
        if (!png.empty()) std::printf("composition: %s\n", png.c_str());
    }
}

}  // namespace

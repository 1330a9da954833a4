/*
 * Checks that graph_draw paints recorded series as a grid on a separate surface, and only for
 * names the configured pattern selects. A scratch folder shared by the suite holds the config
 * file; setPattern rewrites it and has the graph code read it again, so it must run before the
 * points it is meant to affect.
 */
#include "media/video/graph/graph.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/media_common/media_config.h"
#include "media/records/videosurface/videosurface.h"
#include "tools/test_support/scratch_folder.h"

namespace {

class Graphs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        videosurface_ensure_init();
        s_scratch = new TestSupport::ScratchFolder("graph_test");
        ASSERT_TRUE(s_scratch->made());
        s_folder = s_scratch->path();
        media_set_app_folder(s_folder.c_str());
        media_set_brand("Test");
    }
    static void TearDownTestSuite() {
        delete s_scratch;
        s_scratch = nullptr;
    }
    static void setPattern(const char* pattern) {
        FILE* f = fopen((s_folder + "/Testconfig.txt").c_str(), "w");
        // ASSERT leaves only this function, which must therefore return void; the calling test
        // goes on.
        ASSERT_NE(f, nullptr);
        if (pattern) fprintf(f, "graph = %s\n", pattern);
        fclose(f);
        graph_reload_pattern();
    }
    static videosurface* grey(int w, int h) {
        videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
        // Row by row, because a stride may be wider than the picture; luma 100 keeps the
        // background apart from the 128 the test looks for.
        for (int r = 0; r < h; ++r) memset(s->y + r * s->stride_y, 100, w);
        for (int r = 0; r < h / 2; ++r) {
            memset(s->u + r * s->stride_uv, 128, w / 2);
            memset(s->v + r * s->stride_uv, 128, w / 2);
        }
        return s;
    }
    static TestSupport::ScratchFolder* s_scratch;
    static std::string s_folder;
};

TestSupport::ScratchFolder* Graphs::s_scratch = nullptr;
std::string Graphs::s_folder;

TEST_F(Graphs, DrawnOnAGridOnlyWithAPattern) {
    setPattern(nullptr);
    videosurface* s = grey(300, 300);
    graph_add_point("gr_flat", nullptr, 5.0f, 0, 10);
    videosurface* same = graph_draw(s);
    EXPECT_EQ(same, s);  // nothing recorded, nothing drawn
    // The returned pointer counts as a reference of its own even when it equals s, so s stays
    // usable after this.
    videosurface_destroy(same);

    setPattern("gr_");
    for (int i = 0; i < 3; ++i) graph_add_point("gr_flat", nullptr, 5.0f, 0, 10);
    videosurface* one = graph_draw(s);
    ASSERT_NE(one, s);
    float lo = 0, hi = 0;
    ASSERT_TRUE(graph_last_scale("gr_flat", &lo, &hi));
    // A constant series has no height of its own, so the scale opens by 0.1 on either side of 5.
    EXPECT_NEAR(lo, 4.9f, 1e-4f);
    EXPECT_NEAR(hi, 5.1f, 1e-4f);
    // One graph: a 2 x 2 grid, the first cell's border at 15.
    EXPECT_EQ(one->y[50 * one->stride_y + 15], 128);
    EXPECT_EQ(s->y[50 * s->stride_y + 15], 100);  // the source untouched

    // Six graphs: a 3 x 3 grid, cells at 10 and 110.
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "gr_" + std::to_string(i);
        graph_add_point(name.c_str(), nullptr, static_cast<float>(i), GRAPH_MODE_ZERO_LINE, 10);
    }
    videosurface* six = graph_draw(s);
    // gr_flat and gr_1 to gr_5 make six; 300 / 3 gives cells 100 wide, with borders 10 pixels in
    // from 0 and from 100.
    EXPECT_EQ(six->y[50 * six->stride_y + 10], 128);
    EXPECT_EQ(six->y[50 * six->stride_y + 110], 128);
    EXPECT_NE(six->y[50 * six->stride_y + 15], 128);
    // Not followed by the pattern: never recorded.
    graph_add_point("other", nullptr, 1.0f, 0, 10);
    EXPECT_FALSE(graph_last_scale("other", &lo, &hi));
    for (videosurface* x : {one, six, s}) videosurface_destroy(x);
}

}  // namespace

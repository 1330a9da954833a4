// A font service for tests whose jobs complete at once: every glyph is 3/2
// of the size wide, the line as high as the size; the glyph bitmap shows
// the text in the debug font, white on black.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "media/video/video_compose/video_compose_text_decider.h"
#include "media/video/videoutils/picofont.h"
#include "media/video/videoutils/videoutils.h"

// The service table passes this object's address as the context of each callback, which of turns
// back into a FakeFonts. The object must therefore stay in place for as long as a composer uses
// the service. Tests can read the counters, or set refuse to make measuring fail.
struct FakeFonts {
    std::vector<int> extentSizes;
    int bitmapRequests = 0;
    bool refuse = false;

    static FakeFonts* of(void* c) { return static_cast<FakeFonts*>(c); }
    static vn_font_job* newJob(void*) { return new vn_font_job{}; }
    // A refusal returns before anything is recorded or written to the job. Otherwise six code
    // points at size 20 measure 6 * 20 * 3 / 2 = 180 wide and 20 high.
    static bool extent(void* c, int, int, const uint32_t*, int count, int size, int unscaled,
                       vn_font_job* job) {
        if (of(c)->refuse) return false;
        of(c)->extentSizes.push_back(unscaled);
        job->extent_width = count * size * 3 / 2;
        job->line_height = size;
        return true;
    }
    static bool ready(void*, vn_font_job* job, int) { return job != nullptr; }
    static bool bitmap(void* c, int, int, const uint32_t* code_points, int count, int size, int,
                       vn_font_job* job) {
        ++of(c)->bitmapRequests;
        // A job can be drawn more than once, so the earlier bitmap is released first.
        if (job->glyphs) videosurface_destroy(job->glyphs);
        // Both sides are rounded up to even numbers, since YUV420 halves its chroma planes: three
        // code points at size 15 give 67, hence 68, by 16.
        const int w = std::max(2, (count * size * 3 / 2 + 1) & ~1);
        const int h = std::max(2, (size + 1) & ~1);
        job->glyphs = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, 0);
        videosurface_fill(job->glyphs, VIDEOUTILS_BLACK_YUV);
        std::string text;
        for (int i = 0; i < count; ++i)
            text += static_cast<char>(picofont_glyph_char(static_cast<int>(code_points[i])));
        picofont_draw(job->glyphs, text.c_str(), 1, std::max(0, (h - 8) / 2), 0);
        job->glyph_w = w;
        job->glyph_h = h;
        return true;
    }
    // The job owns its bitmap, so both go together.
    static void freeJob(void*, vn_font_job* job) {
        if (job->glyphs) videosurface_destroy(job->glyphs);
        delete job;
    }
    vn_font_service service{this, newJob, extent, ready, bitmap, freeJob};
};

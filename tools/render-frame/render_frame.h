// render-frame IN.yuv W H --type T --size OWxOH [--quality Q] OUT.png: shows
// the first YUV420 frame of IN.yuv in a video display window of OW x OH
// that uses technique T ("planar", "stretchrect", "yuv", "rgb",
// "fallback"), and saves the window's real back buffer as OUT.png. The
// window's own compositor places the picture (letterboxed, not zoomed).
// Needs a display: Xvfb and LIBGL_ALWAYS_SOFTWARE=1 for Mesa's llvmpipe.
#pragma once

#include <string>
#include <vector>

namespace RenderFrame {

struct Options {
    std::string input, output, type;
    int width = 0, height = 0;        // of the input frame
    int outWidth = 0, outHeight = 0;  // of the window
    int quality = 1;                  // 0 low, 1 medium, 2 high
};

// False with the reason in error for arguments it cannot use.
bool parse(const std::vector<std::string>& args, Options* out, std::string* error);

// Runs with a QApplication made by the caller. 0 when the frame was saved,
// 2 when the driver does not offer the technique, 1 for other failures.
int run(const Options& options, std::string* error);

}  // namespace RenderFrame

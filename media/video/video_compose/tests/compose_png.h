// Writes a composed YUV420 picture as a PNG in the test run folder (through
// ffmpeg) for whoever reviews the compositions; answers the path, or an
// empty string when there is no run folder. A missing or failing ffmpeg
// fails the calling test.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/records/videosurface/videosurface.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/test_files.h"

inline std::string writeComposePng(const videosurface* s, const std::string& name) {
    const char* dir = std::getenv("VN_TEST_RUN_DIR");
    if (!dir || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) return {};
    std::vector<uint8_t> bytes;
    const auto rows = [&](const uint8_t* plane, int stride, int w, int h) {
        for (int y = 0; y < h; ++y)
            bytes.insert(bytes.end(), plane + static_cast<ptrdiff_t>(y) * stride,
                         plane + static_cast<ptrdiff_t>(y) * stride + w);
    };
    rows(s->y, s->stride_y, s->width, s->height);
    rows(s->u, s->stride_uv, s->width / 2, s->height / 2);
    rows(s->v, s->stride_uv, s->width / 2, s->height / 2);
    const std::string raw = std::string(dir) + "/" + name + ".yuv";
    const std::string png = std::string(dir) + "/" + name + ".png";
    EXPECT_TRUE(TestSupport::writeFile(raw, bytes)) << raw;
    EXPECT_TRUE(TestSupport::haveProgram("ffmpeg")) << "ffmpeg is needed to write " << png;
    const std::string command =
        "ffmpeg -hide_banner -nostdin -loglevel error -y -f rawvideo "
        "-pix_fmt yuv420p -s " +
        std::to_string(s->width) + "x" + std::to_string(s->height) + " -i " + raw + " " + png;
    EXPECT_EQ(TestSupport::runCommand(command), 0) << command;
    std::remove(raw.c_str());
    return png;
}

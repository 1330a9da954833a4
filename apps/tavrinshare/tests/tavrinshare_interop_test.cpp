// The helper's frame against ffmpeg's x11grab converting the same screen
// to yuv420p (BT.709, studio range): smooth ramps on the root of an Xvfb of
// the test's own, both captures compared by PSNR per plane. Both frames
// are left as PNG files in a folder the test prints, for a look.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "apps/tavrinshare/grab_app.h"
#include "apps/tavrinshare/tests/tavrinshare_test_support.h"
#include "media/video/screen_grab/screen_grab_block.h"
#include "platform/ipc/shared_block.h"
#include "tools/test_support/child_process.h"
#include "tools/test_support/wait_for.h"
#include "tools/test_support/xvfb.h"

namespace {

// The size is repeated as text in the Xvfb and ffmpeg arguments below, which must change with it.
// Both sides are even, so the chroma planes are exactly half as wide and high.
constexpr int W = 640;
constexpr int H = 480;

TestSupport::Xvfb g_interop_xvfb;

// Peak signal-to-noise ratio in dB over w x h samples, each plane with its own stride. Identical
// planes have an error of 0, which would divide by zero, and are reported as 99.
double psnr(const uint8_t* a, size_t a_stride, const uint8_t* b, size_t b_stride, int w, int h) {
    double sum = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double d = (double)a[y * a_stride + x] - (double)b[y * b_stride + x];
            sum += d * d;
        }
    }
    double mse = sum / ((double)w * h);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// True only if ffmpeg started, ended within 60 seconds and returned 0. -nostdin keeps it off the
// test's input, and -y lets it overwrite a file without asking.
bool runFfmpeg(const std::vector<std::string>& args, const std::string& log) {
    TestSupport::ChildProcess ffmpeg;
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ffmpeg.start(argv, {}, log) && ffmpeg.waitExit(std::chrono::seconds(60)) &&
           ffmpeg.exitStatus() == 0;
}

TEST(TavrinshareInterop, FrameMatchesFfmpegX11grabOfTheSameScreen) {
    ASSERT_TRUE(g_interop_xvfb.start("640x480x24")) << g_interop_xvfb.error();
    const std::string display = g_interop_xvfb.display();
    ASSERT_TRUE(paintRamps(display.c_str(), W, H));
    // Set before the helper starts, since its command line carries no display; ffmpeg is given the
    // display as an argument.
    setenv("DISPLAY", display.c_str(), 1);
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder =
        std::string(tmp ? tmp : "/tmp") + "/tavrinshare-interop-" + std::to_string(getpid());
    // Fails if the folder exists already, so files of an earlier run with the same process id are
    // never mixed in.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);

    ipc_shared_block block{};
    ASSERT_TRUE(ipc_shared_block_create("tavrin-grab", SCREEN_GRAB_BLOCK_SIZE, &block));
    // Atomic access to a word of the mapping, because the helper reads and writes it from another
    // process.
    auto word = [&](size_t offset) {
        return reinterpret_cast<std::atomic<uint32_t>*>(block.data + offset);
    };
    // Stored before the helper starts, since it compares this word with its last argument, 1e7, on
    // starting.
    word(SCREEN_GRAB_BLOCK_SHARED_ID)->store(0x1e7);
    TestSupport::ChildProcess helper;
    ASSERT_TRUE(helper.start({besideTheTests("tavrinshare"), "--block", block.name, "1e7"}, {},
                             folder + "/tavrinshare.log"));
    // The flag is never cleared here, so the helper leaves this frame alone and the planes can be
    // copied while it still runs.
    ASSERT_TRUE(TestSupport::waitFor([&] { return word(SCREEN_GRAB_BLOCK_FRAME_READY)->load(); }));
    screen_grab_frame_header header{};
    ASSERT_EQ(screen_grab_block_check(block.data, block.size, &header), 0);
    ASSERT_EQ(header.width, (uint32_t)W);
    ASSERT_EQ(header.height, (uint32_t)H);
    // Packed yuv420p as ffmpeg writes it: 307200 bytes of Y, then U at 307200 and V at 384000,
    // 76800 bytes each, 460800 in all.
    std::vector<uint8_t> ours((size_t)W * H * 3 / 2);
    // Copied row by row because the block's strides may be wider than the picture, while the
    // packed copy has no padding.
    for (int y = 0; y < H; ++y) {
        std::memcpy(&ours[(size_t)y * W],
                    block.data + SCREEN_GRAB_BLOCK_Y_PLANE + y * header.y_stride, W);
    }
    for (int y = 0; y < H / 2; ++y) {
        std::memcpy(&ours[(size_t)W * H + y * W / 2],
                    block.data + SCREEN_GRAB_BLOCK_U_PLANE + y * header.uv_stride, W / 2);
        std::memcpy(&ours[(size_t)W * H * 5 / 4 + y * W / 2],
                    block.data + SCREEN_GRAB_BLOCK_V_PLANE + y * header.uv_stride, W / 2);
    }
    block.data[GRAB_APP_STOP_REQUEST] = 1;
    EXPECT_TRUE(helper.waitExit(std::chrono::seconds(10)));
    ipc_shared_block_unlink(&block);
    ipc_shared_block_close(&block);

    const std::string theirs_path = folder + "/ffmpeg.yuv", ours_path = folder + "/tavrinshare.yuv";
    ASSERT_TRUE(runFfmpeg(
        {"-f", "x11grab", "-draw_mouse", "0", "-video_size", "640x480", "-i", display + "+0,0",
         "-frames:v", "1", "-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-f",
         "rawvideo", theirs_path},
        folder + "/ffmpeg.log"));
    std::ifstream in(theirs_path, std::ios::binary);
    std::vector<uint8_t> theirs((std::istreambuf_iterator<char>(in)), {});
    // This also keeps psnr from reading past the end of a short ffmpeg file.
    ASSERT_EQ(theirs.size(), ours.size());
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ffmpeg reads it for the PNG.
    std::ofstream(ours_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(ours.data()), (std::streamsize)ours.size());

    const double y = psnr(ours.data(), W, theirs.data(), W, W, H);
    const size_t q = (size_t)W * H / 4;
    const double u = psnr(&ours[(size_t)W * H], W / 2, &theirs[(size_t)W * H], W / 2, W / 2, H / 2);
    const double v =
        psnr(&ours[(size_t)W * H + q], W / 2, &theirs[(size_t)W * H + q], W / 2, W / 2, H / 2);
    std::printf("PSNR against ffmpeg x11grab: Y %.2f dB, U %.2f dB, V %.2f dB; frames in %s\n", y,
                u, v, folder.c_str());
    // 45 dB allows a mean squared error of about 2 (65025 / 2.06), and 35 dB one of about 20.
    EXPECT_GE(y, 45.0);
    EXPECT_GE(u, 35.0);
    EXPECT_GE(v, 35.0);
    // Raw video has no header, so the pixel format and size have to be given with each file.
    for (const char* name : {"tavrinshare", "ffmpeg"}) {
        EXPECT_TRUE(runFfmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size", "640x480",
                               "-i", folder + "/" + name + ".yuv", folder + "/" + name + ".png"},
                              folder + "/png.log"));
    }
}

}  // namespace

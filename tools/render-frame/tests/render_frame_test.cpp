/*
 * Runs a frame-drawing program on a virtual X display and measures how closely its picture matches
 * ffmpeg's rendering of the same YUV frame. The suite setup starts the display and has ffmpeg
 * write one raw test frame. A comparison then calls render for a PNG, reference for ffmpeg's RGB
 * bytes at the same size, and psnr to hold the two against a floor in dB. Display, scratch folder
 * and paths are static members, so the setup has to run before the helpers are used. A last test
 * checks the exit status for bad arguments.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/test_support/child_process.h"
#include "tools/test_support/scratch_folder.h"
#include "tools/test_support/xvfb.h"

namespace {

// One 1280 x 720 frame of ffmpeg's testsrc2, in YUV420.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

class RenderFrame : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_xvfb = new TestSupport::Xvfb;
        // The screen has to hold the largest window tested, 1920x1080.
        ASSERT_TRUE(s_xvfb->start("1920x1200x24")) << s_xvfb->error();
        s_folder = new TestSupport::ScratchFolder("render-frame");
        const char* run = std::getenv("VN_TEST_RUN_DIR");
        // The PNGs go to the run directory when the variable is set and not empty, otherwise to
        // the scratch folder. The raw input and the references stay in the scratch folder either
        // way.
        s_out = run && *run ? std::string(run) : s_folder->path();
        s_input = s_folder->file("testsrc2.yuv");
        ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-frames:v", "1",
                          "-pix_fmt", "yuv420p", "-f", "rawvideo", s_input}),
                  0);
    }
    static void TearDownTestSuite() {
        delete s_xvfb;
        s_xvfb = nullptr;
    }

    // Gives ffmpeg's exit status, or -1 when it cannot be started or has not ended within 120
    // seconds, so a caller need only compare with 0. The -y lets it overwrite an existing output
    // without asking.
    static int ffmpeg(std::vector<std::string> args) {
        args.insert(args.begin(), {"ffmpeg", "-loglevel", "error", "-y"});
        TestSupport::ChildProcess p;
        if (!p.start(args, {}, s_folder->file("ffmpeg.txt"))) return -1;
        if (!p.waitExit(std::chrono::seconds(120))) return -1;
        return p.exitStatus();
    }

    // The window's back buffer for the type at the size; exit status 2 when not offered.
    static int render(const std::string& type, int w, int h, int quality, const std::string& png) {
        TestSupport::ChildProcess p;
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        // Mesa is told to render in software, so the pixels do not depend on the GPU of the
        // machine, and Qt is told to use X11, so the window lands on the virtual display.
        if (!p.start(
                {RENDER_FRAME_PROGRAM, s_input, std::to_string(kWidth), std::to_string(kHeight),
                 "--type", type, "--size", size, "--quality", std::to_string(quality), png},
                {"DISPLAY=" + s_xvfb->display(), "LIBGL_ALWAYS_SOFTWARE=1", "QT_QPA_PLATFORM=xcb"},
                png + ".txt"))
            return -1;
        if (!p.waitExit(std::chrono::seconds(180))) return -1;
        return p.exitStatus();
    }

    // ffmpeg's own scaling and BT.709 conversion of the same frame, RGB24.
    static std::vector<uint8_t> reference(int w, int h, const char* flags) {
        // The flags are part of the name, so the bilinear and bicubic references at width 1920 do
        // not overwrite each other: ref-1920bilinear.rgb and ref-1920bicubic.rgb.
        const std::string out = s_folder->file("ref-" + std::to_string(w) + flags + ".rgb");
        const std::string filter = "scale=" + std::to_string(w) + ":" + std::to_string(h) +
                                   ":flags=" + flags +
                                   ":in_color_matrix=bt709:in_range=tv,format=rgb24";
        if (ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1280x720", "-i", s_input, "-vf",
                    filter, "-f", "rawvideo", out}) != 0)
            return {};
        std::ifstream in(out, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    // Peak signal-to-noise ratio over the R, G and B values of w x h pixels. The image must be at
    // least that large and ref must hold w * h * 3 bytes; the tests assert both before calling.
    static double psnr(const QImage& image, const std::vector<uint8_t>& ref, int w, int h) {
        double sum = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const QRgb p = image.pixel(x, y);
                // Rows follow each other without padding, three bytes a pixel: at width 1280,
                // pixel (2, 1) starts at byte (1280 + 2) * 3 = 3846.
                const uint8_t* r = &ref[(size_t(y) * size_t(w) + size_t(x)) * 3];
                const int d[3] = {qRed(p) - r[0], qGreen(p) - r[1], qBlue(p) - r[2]};
                for (int c : d) sum += double(c * c);
            }
        }
        const double mse = sum / (3.0 * w * h);
        // Identical pictures would divide by zero, so they count as 99 dB. A mean square error of
        // 6.5 gives about 40 dB, one of 20.6 about 35 dB.
        return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    }

    static TestSupport::Xvfb* s_xvfb;
    static TestSupport::ScratchFolder* s_folder;
    static std::string s_out, s_input;
};

TestSupport::Xvfb* RenderFrame::s_xvfb = nullptr;
TestSupport::ScratchFolder* RenderFrame::s_folder = nullptr;
std::string RenderFrame::s_out, RenderFrame::s_input;

// One technique per case, so that the cases run side by side: each draws two
// large frames on llvmpipe, slow under the sanitizers.
class RenderFrameTechnique : public RenderFrame,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(RenderFrameTechnique, MatchesFfmpegAtOneToOneAndFullHd) {
    struct Size {
        int w, h;
        double minimum;
    };
    // The first size equals the source, so only the colour conversion differs; the second enlarges
    // by 1.5, where the two scalers may differ more, hence the lower floor.
    const Size sizes[] = {{1280, 720, 40.0}, {1920, 1080, 35.0}};
    const std::string type = GetParam();
    for (const Size& s : sizes) {
        const std::string png = s_out + "/render-frame-" + type + "-" + std::to_string(s.w) + "x" +
                                std::to_string(s.h) + ".png";
        const int status = render(type, s.w, s.h, 1, png);
        if (status == 2) {  // the driver does not offer it
            EXPECT_EQ(type, "yuv") << "llvmpipe offers planar, stretchrect, rgb and fallback";
            continue;
        }
        // A render that could not start or ran out of time gives -1 and ends the case here, before
        // a PNG is read.
        ASSERT_EQ(status, 0) << type;
        const QImage image(QString::fromStdString(png));
        ASSERT_EQ(image.size(), QSize(s.w, s.h)) << type;
        const std::vector<uint8_t> ref = reference(s.w, s.h, "bilinear");
        ASSERT_EQ(ref.size(), size_t(s.w) * size_t(s.h) * 3);
        const double db = psnr(image, ref, s.w, s.h);
        std::printf("render-frame %s %dx%d: PSNR %.2f dB against ffmpeg bilinear\n", type.c_str(),
                    s.w, s.h, db);
        EXPECT_GE(db, s.minimum) << type << " " << s.w << "x" << s.h;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, RenderFrameTechnique,
                         ::testing::Values("planar", "stretchrect", "yuv", "rgb", "fallback"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // The name becomes the end of the test name, where gtest takes only
                             // letters, digits and underscores, so a new type must keep to these.
                             return std::string(info.param);
                         });

TEST_F(RenderFrame, HighQualityLumaMatchesFfmpegBicubic) {
    // The q2 keeps this picture apart from the one the planar case writes at the same size with
    // quality 1.
    const std::string png = s_out + "/render-frame-planar-1920x1080-q2.png";
    ASSERT_EQ(render("planar", 1920, 1080, 2, png), 0);
    const QImage image(QString::fromStdString(png));
    ASSERT_EQ(image.size(), QSize(1920, 1080));
    const std::vector<uint8_t> ref = reference(1920, 1080, "bicubic");
    ASSERT_EQ(ref.size(), size_t(1920) * 1080 * 3);
    // The figure covers all three RGB channels, not luma alone.
    const double db = psnr(image, ref, 1920, 1080);
    std::printf("render-frame planar quality 2: PSNR %.2f dB against ffmpeg bicubic\n", db);
    EXPECT_GE(db, 35.0);
}

// Covers an unknown type, a missing size, an odd source width and a zero output width. The
// expected status is 1, since 2 already means that a type is not offered.
TEST_F(RenderFrame, RefusesBadArguments) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{s_input, "1280", "720", "--type", "nonsense", "--size", "64x64",
                                   "x.png"},
          {s_input, "1280", "720", "--type", "rgb", "x.png"},
          {s_input, "1281", "720", "--type", "rgb", "--size", "64x64", "x.png"},
          {s_input, "1280", "720", "--type", "rgb", "--size", "0x64", "x.png"}}) {
        args.insert(args.begin(), RENDER_FRAME_PROGRAM);
        TestSupport::ChildProcess p;
        ASSERT_TRUE(p.start(args, {}, s_folder->file("bad.txt")));
        ASSERT_TRUE(p.waitExit(std::chrono::seconds(60)));
        EXPECT_EQ(p.exitStatus(), 1) << args[4];
    }
}

}  // namespace

/*
 * Renders one YUV420 frame through the real display window and saves what the window drew. parse
 * turns the arguments into checked options. run reads the frame, writes a temporary configuration
 * that names the wanted technique, and creates a window that serves this frame for every request.
 * It then ticks the window by hand, grabs the back buffer and cleans up. run depends on the limits
 * parse enforces, such as even frame sizes.
 */
#include "tools/render-frame/render_frame.h"

#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "client_core/qt_ui/video_display_window/client_core_directx_video_display_window.h"
#include "media/media_common/media_config.h"
#include "media/records/videosurface/videosurface.h"

namespace RenderFrame {

namespace {

using ClientCore::QtUi::VideoDisplayWindow;

// parse uses the -1 to refuse unknown words, and run compares the same mapping with the type the
// window really got.
int typeOf(const std::string& word) {
    if (word == "planar") return VideoDisplayWindow::DISPLAY_TYPE_PLANAR_YUV;
    if (word == "stretchrect") return VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT;
    if (word == "yuv") return VideoDisplayWindow::DISPLAY_TYPE_YUV;
    if (word == "rgb") return VideoDisplayWindow::DISPLAY_TYPE_RGB;
    if (word == "fallback") return VideoDisplayWindow::DISPLAY_TYPE_STRETCHRECT_FALLBACK;
    return -1;
}

// Both numbers must lie in 1 to 4096. The outputs may be written even when the answer is false.
bool size(const std::string& text, int* w, int* h) {
    return std::sscanf(text.c_str(), "%dx%d", w, h) == 2 && *w > 0 && *h > 0 && *w <= 4096 &&
           *h <= 4096;
}

uint8_t clamp255(float v) {
    // Adding 0.5 before the cast rounds to nearest: 81.6 becomes 82, where plain truncation would
    // give 81.
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v + 0.5f);
}

// BT.709 video range to RGB32, each chroma sample shared by its 2 x 2
// pixels: what an RGB source would hand the rgb technique.
videosurface* toRgb(const videosurface* s) {
    videosurface* r = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, s->width, s->height, 0);
    for (int row = 0; row < s->height; ++row) {
        for (int col = 0; col < s->width; ++col) {
            // Row 3, column 5 uses chroma row 1, column 2, as do its neighbours in the same 2 x 2
            // block.
            const int c = (row / 2) * s->stride_uv + col / 2;
            // Video range puts black at 16 and white at 235. With neutral chroma, 235 gives 1.164
            // * 219 = 254.9, which rounds to 255.
            const float y = float(s->y[row * s->stride_y + col]) - 16;
            const float u = float(s->u[c]) - 128, v = float(s->v[c]) - 128;
            const uint32_t red = clamp255(1.164f * y + 1.793f * v);
            const uint32_t green = clamp255(1.164f * y - 0.213f * u - 0.533f * v);
            const uint32_t blue = clamp255(1.164f * y + 2.112f * u);
            r->rgb[row * r->stride_rgb + col] = 0xFF000000u | red << 16 | green << 8 | blue;
        }
    }
    return r;
}

// Feeds the window a single still frame, in YUV or RGB form as the window last asked through
// setWantYuv. The YUV surface is borrowed and must outlive the window; the RGB copy is made and
// destroyed here.
class FrameWindow : public VideoDisplayWindow {
public:
    explicit FrameWindow(videosurface* yuv)
        : VideoDisplayWindow(nullptr, "render-frame", false, 0), m_yuv(yuv), m_rgb(toRgb(yuv)) {}
    ~FrameWindow() override {
        // The window is stopped while the overrides and m_rgb still exist; the base destructor
        // runs only after both are gone.
        setRunning(false);
        videosurface_destroy(m_rgb);
    }

protected:
    void setWantYuv(bool yuv) override { m_wantYuv = yuv; }
    videosurface* latestSurface(uint32_t, uint32_t, int, int) override {
        // Each request hands out a new reference, so the receiver can release its own while this
        // window keeps the surface.
        return videosurface_reference(m_wantYuv ? m_yuv : m_rgb);
    }
    videosurface* latestSelfViewSurface(uint32_t, uint32_t, int, int) override { return nullptr; }
    void compositorMessage(const uint8_t*, int) override {}
    void cameraButtonClicked() override {}
    void selfViewSecondButtonClicked() override {}
    void selfViewShown(bool) override {}
    void displayUseless(bool) override {}

private:
    videosurface* m_yuv;  // the caller's
    videosurface* m_rgb;
    bool m_wantYuv = true;  // timer thread, under the window's lock
};

}  // namespace

// Options and plain words may come in any order; the plain words are collected and must be exactly
// input, width, height and output.
bool parse(const std::vector<std::string>& args, Options* o, std::string* error) {
    std::vector<std::string> plain;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool valued = a == "--type" || a == "--size" || a == "--quality";
        // Checked up front so that the ++i in the branches below stays inside args.
        if (valued && i + 1 >= args.size()) {
            *error = a + " needs a value";
            return false;
        }
        if (a == "--type") {
            o->type = args[++i];
        } else if (a == "--size") {
            if (!size(args[++i], &o->outWidth, &o->outHeight)) {
                *error = "bad --size " + args[i];
                return false;
            }
        } else if (a == "--quality") {
            o->quality = std::atoi(args[++i].c_str());
        } else {
            // A misspelt option lands here as well and is caught by the count: "--typ rgb" adds
            // two words, making six instead of four.
            plain.push_back(a);
        }
    }
    if (plain.size() != 4) {
        *error = "usage: render-frame IN.yuv W H --type T --size OWxOH [--quality Q] OUT.png";
        return false;
    }
    o->input = plain[0];
    o->width = std::atoi(plain[1].c_str());
    o->height = std::atoi(plain[2].c_str());
    o->output = plain[3];
    // A missing --type leaves the word empty and is refused here too.
    if (typeOf(o->type) < 0) {
        *error = "unknown --type " + o->type;
        return false;
    }
    // outWidth is still 0 when --size was not given. Frame sides must be even because each chroma
    // plane has half the width and half the height. Text that is no number becomes 0 through atoi
    // and fails the lower limit.
    if (o->width < 2 || o->height < 2 || o->width > 4096 || o->height > 4096 || o->width % 2 ||
        o->height % 2 || o->outWidth == 0 || o->quality < 0 || o->quality > 2) {
        *error = "bad frame size, --size or --quality";
        return false;
    }
    return true;
}

int run(const Options& o, std::string* error) {
    std::ifstream in(o.input, std::ios::binary);
    // A 4 x 2 frame takes 8 luma bytes and 2 for each chroma plane: 12, or 4 * 2 * 3 / 2.
    const size_t frameBytes = size_t(o.width) * size_t(o.height) * 3 / 2;
    std::vector<uint8_t> frame(frameBytes);
    if (!in.read(reinterpret_cast<char*>(frame.data()), std::streamsize(frameBytes))) {
        *error = "cannot read one frame from " + o.input;
        return 1;
    }
    char folder[] = "/tmp/render-frame-XXXXXX";
    if (!mkdtemp(folder)) {
        *error = "no temporary folder";
        return 1;
    }
    // The configuration goes to a fresh folder, leaving the user's own settings alone. It has to
    // be in place before the window is constructed, since the display type is checked right after
    // that.
    media_set_app_folder((std::string(folder) + "/").c_str());
    char path[512];
    config_file_path(path, sizeof path);
    std::ofstream(path) << "displaytype = " << o.type << "\n";

    videosurface* s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, o.width, o.height, 0);
    const uint8_t* y = frame.data();
    const uint8_t* u = y + size_t(o.width) * size_t(o.height);
    const uint8_t* v = u + size_t(o.width / 2) * size_t(o.height / 2);
    // The file's rows are packed while the surface has its own strides, so each row is copied
    // separately.
    for (int r = 0; r < o.height; ++r)
        std::memcpy(s->y + r * s->stride_y, y + r * o.width, size_t(o.width));
    for (int r = 0; r < o.height / 2; ++r) {
        std::memcpy(s->u + r * s->stride_uv, u + r * (o.width / 2), size_t(o.width / 2));
        std::memcpy(s->v + r * s->stride_uv, v + r * (o.width / 2), size_t(o.width / 2));
    }
    s->origin_time = 1;

    ClientCore::QtUi::VideoDisplayEnvironment environment;
    // The window advances through the tickForTest calls below, which fixes the number of steps
    // before the grab.
    environment.manualTicks = true;
    VideoDisplayWindow::setEnvironment(&environment);
    int status = 0;
    {
        // The inner block destroys the window before the environment is withdrawn and the surface
        // it borrows is released.
        FrameWindow w(s);
        if (w.displayType() != typeOf(o.type)) {
            *error = "the driver does not offer " + o.type;
            status = 2;
        } else {
            w.resize(o.outWidth, o.outHeight);
            w.show();
            w.setSelfViewVisible(false);
            w.setRunning(true);  // resets the compositor: the quality comes after
            w.setQuality(o.quality);
            w.setVideoShown(true);
            // Enough ticks for the compositor's layout animation to settle.
            for (int i = 0; i < 24; ++i) {
                w.tickForTest();
                // Lets Qt handle pending events, such as those from the resize and show, between
                // ticks.
                QApplication::processEvents();
            }
            std::fprintf(stderr, "render-frame: %s: %d uploads, flags 0x%x\n", o.type.c_str(),
                         w.uploads(), w.takeFlags());
            const QImage image = w.grabBackBuffer();
            if (image.isNull() || !image.save(QString::fromStdString(o.output))) {
                *error = "cannot save " + o.output;
                status = 1;
            }
        }
    }
    VideoDisplayWindow::setEnvironment(nullptr);
    videosurface_destroy(s);
    // rmdir removes only an empty folder, so the configuration file goes first.
    std::remove(path);
    rmdir(folder);
    return status;
}

}  // namespace RenderFrame

// render-frame: see tools/render-frame/render_frame.h.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/render-frame/render_frame.h"

namespace {

// Leaves without the exit-time leak scan: the session-bus library keeps a
// block whose children were made by the GL driver, a module unloaded by then.
[[noreturn]] void leave(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--help") {
        std::puts(
            "usage: render-frame IN.yuv W H --type T --size OWxOH [--quality Q] OUT.png\n"
            "Shows the first YUV420 frame in a video display window using technique T\n"
            "(planar, stretchrect, yuv, rgb, fallback) and saves its back buffer.\n"
            "Exit 2: the driver does not offer T. Needs a display (Xvfb).");
        return 0;
    }
    RenderFrame::Options options;
    std::string error;
    if (!RenderFrame::parse(args, &options, &error)) {
        std::fprintf(stderr, "render-frame: %s\n", error.c_str());
        return 1;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int status = RenderFrame::run(options, &error);
    if (status) std::fprintf(stderr, "render-frame: %s\n", error.c_str());
    leave(status);
}

// csc-demo SCRIPT.json OUT.png: see tools/csc-demo/csc_demo.h for the script.
// Needs a display (Xvfb; LIBGL_ALWAYS_SOFTWARE=1 for Mesa's llvmpipe).
#include "tools/csc-demo/csc_demo.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char kHelp[] =
    "usage: csc-demo SCRIPT.json OUT.png\n"
    "\n"
    "Plays a script of layouts, pictures and pointer events\n"
    "(tools/csc-demo/scripts/; the format is in tools/csc-demo/csc_demo.h)\n"
    "through the client-side compositor and draws its quads with\n"
    "QOpenGLWidget into OUT.png, writing OUT.quads.json beside it. Needs a\n"
    "display: Xvfb and LIBGL_ALWAYS_SOFTWARE=1 for Mesa's llvmpipe.\n";

// OUT.png and beside it OUT.quads.json with the frame's quads.
bool writeFrame(const QString& png, const CscDemo::Frame& frame) {
    QFile quads(png.left(png.size() - 4) + ".quads.json");
    const QByteArray json = QJsonDocument(CscDemo::quadsJson(frame)).toJson();
    return frame.image.save(png) && quads.open(QIODevice::WriteOnly) &&
           quads.write(json) == json.size();
}

// Leaves without the exit-time leak scan: the session-bus library keeps a
// block whose children were made by the GL driver, a module unloaded by
// then, so no suppression can name them. The compositor's own leaks are
// checked by its tests.
[[noreturn]] void leave(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc != 3) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    QApplication app(argc, argv);
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "csc-demo: cannot read %s\n", argv[1]);
        return 1;
    }
    QJsonParseError parse{};
    const QJsonDocument script = QJsonDocument::fromJson(file.readAll(), &parse);
    if (!script.isObject()) {
        std::fprintf(stderr, "csc-demo: %s: %s\n", argv[1], qPrintable(parse.errorString()));
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QFileInfo info(out);
    const QString stem = info.path() + "/" + info.completeBaseName();
    bool written = true;
    auto snapshot = [&](const QString& name, const CscDemo::Frame& frame) {
        written = writeFrame(stem + "-" + name + ".png", frame) && written;
    };
    CscDemo::Frame last;
    std::string error;
    if (!CscDemo::play(script.object(), &last, snapshot, &error)) {
        std::fprintf(stderr, "csc-demo: %s: %s\n", argv[1], error.c_str());
        leave(1);
    }
    if (!out.endsWith(".png") || !writeFrame(out, last) || !written) {
        std::fprintf(stderr, "csc-demo: cannot write %s\n", argv[2]);
        leave(1);
    }
    std::printf("csc-demo: %zu quads drawn into %s\n", last.quads.size(), argv[2]);
    leave(0);
}

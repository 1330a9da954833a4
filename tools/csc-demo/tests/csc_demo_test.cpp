// csc-demo on an X server of the test's own: each script's pictures are
// drawn with QOpenGLWidget (Mesa's software renderer), and at the centre of
// every opaque quad that nothing covers the PNG shows the colour the quad's
// texture holds there.
#include "tools/test_support/child_process.h"
#include "tools/test_support/local_service.h"
#include "tools/test_support/xvfb.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Quad {
    double x0, x1, y0, y1, alpha;
    QRgb colour;
    QString kind;
};

// A missing file or one without a JSON array gives an empty list, so checkFrame returns 0 and the
// expected counts in the tests fail.
std::vector<Quad> readQuads(const QString& path) {
    QFile file(path);
    std::vector<Quad> quads;
    if (!file.open(QIODevice::ReadOnly)) return quads;
    for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).array()) {
        const QJsonObject o = v.toObject();
        quads.push_back(Quad{o["x0"].toDouble(), o["x1"].toDouble(), o["y0"].toDouble(),
                             o["y1"].toDouble(), o["alpha"].toDouble(),
                             QColor(o["colour"].toString()).rgb(), o["kind"].toString()});
    }
    return quads;
}

// Allows a difference of 6 in each channel: 0xC0 against 0xC6 passes, against 0xC7 it does not.
bool near(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= 6 && std::abs(qGreen(a) - qGreen(b)) <= 6 &&
           std::abs(qBlue(a) - qBlue(b)) <= 6;
}

// Checks the frame; returns how many quad centres were compared.
int checkFrame(const QString& png, std::vector<Quad>* quadsOut = nullptr) {
    const QImage image(png);
    EXPECT_FALSE(image.isNull()) << png.toStdString();
    // Dropping the four characters of ".png" gives the name under which the demo writes the quads
    // beside the picture.
    const std::vector<Quad> quads = readQuads(png.left(png.size() - 4) + ".quads.json");
    int checked = 0;
    for (size_t i = 0; i < quads.size(); ++i) {
        const Quad& q = quads[i];
        const int cx = static_cast<int>((q.x0 + q.x1) / 2),
                  cy = static_cast<int>((q.y0 + q.y1) / 2);
        // A translucent quad shows a mix with what lies beneath it, and a zoomed pane may have its
        // centre outside the window; neither can be compared.
        if (q.alpha < 0.999 || !image.rect().contains(cx, cy)) continue;
        bool covered = false;
        // Quads are listed in drawing order, so only later ones can cover this centre. The margin
        // of 3 takes in the two-pixel frame drawn outside bordered panes: a quad starting at x 480
        // counts as covering from 477.
        for (size_t j = i + 1; j < quads.size(); ++j)
            covered = covered || (quads[j].x0 - 3 <= cx && cx < quads[j].x1 + 3 &&
                                  quads[j].y0 - 3 <= cy && cy < quads[j].y1 + 3);
        if (covered) continue;
        EXPECT_TRUE(near(image.pixel(cx, cy), q.colour))
            << png.toStdString() << " quad " << i << " at " << cx << "," << cy << ": "
            << QColor(image.pixel(cx, cy)).name().toStdString() << " instead of "
            << QColor(q.colour).name().toStdString();
        ++checked;
    }
    if (quadsOut) *quadsOut = quads;
    return checked;
}

class CscDemo : public ::testing::Test {
protected:
    // One X server serves all tests of the suite; each run of the demo is a child process that
    // finds it through DISPLAY.
    static void SetUpTestSuite() {
        s_xvfb = new TestSupport::Xvfb;
        ASSERT_TRUE(s_xvfb->start("1280x1024x24"));
    }
    static void TearDownTestSuite() {
        delete s_xvfb;
        s_xvfb = nullptr;
    }
    // Runs the script; the PNGs land in the test's folder.
    QString run(const char* script) {
        // Snapshots are written beside the final picture with their name appended, such as
        // content-zoom-fitted.png, so the tests derive those paths from the one returned here.
        const std::string dir = TestSupport::makeTempFolder("csc-demo");
        const std::string out = dir + "/" + script + ".png";
        TestSupport::ChildProcess demo;
        EXPECT_TRUE(demo.start(
            {CSC_DEMO_PROGRAM, std::string(CSC_DEMO_SCRIPTS) + "/" + script + ".json", out},
            {"DISPLAY=" + s_xvfb->display(), "LIBGL_ALWAYS_SOFTWARE=1", "QT_QPA_PLATFORM=xcb"},
            dir + "/output.txt"));
        EXPECT_TRUE(demo.waitExit(std::chrono::seconds(120)));
        EXPECT_EQ(demo.exitStatus(), 0);
        return QString::fromStdString(out);
    }
    static TestSupport::Xvfb* s_xvfb;
};

TestSupport::Xvfb* CscDemo::s_xvfb = nullptr;

TEST_F(CscDemo, GridOfNinePanesShowsEachPaneColour) {
    std::vector<Quad> quads;
    // A count of nine means that no pane was skipped as covered, translucent or off the window.
    EXPECT_EQ(checkFrame(run("grid3x3"), &quads), 9);
    ASSERT_EQ(quads.size(), 9u);
    // The fifth quad is the middle one, whose column starts at a third of the 960-pixel window.
    EXPECT_DOUBLE_EQ(quads[4].x0, 320.0);
}

TEST_F(CscDemo, ContentPaneZoomsToTwiceItsSize) {
    const QString png = run("content-zoom");
    std::vector<Quad> fitted, zoomed;
    EXPECT_EQ(checkFrame(png.left(png.size() - 4) + "-fitted.png", &fitted), 3);
    // The zoomed content pane must keep its centre visible inside the window to be counted here.
    EXPECT_EQ(checkFrame(png, &zoomed), 3);
    ASSERT_FALSE(zoomed.empty());
    EXPECT_DOUBLE_EQ(fitted[0].x1 - fitted[0].x0, 960.0);
    EXPECT_DOUBLE_EQ(zoomed[0].x1 - zoomed[0].x0, 1920.0);
}

TEST_F(CscDemo, SelfVideoInEachCorner) {
    const QString png = run("self-video-corners");
    const QString stem = png.left(png.size() - 4);
    const char* corners[] = {"tl", "tr", "bl", "br"};
    // Expected left edges in the order of the names above: 28 for the left corners and 960 - 20 -
    // 208 + 8 = 740 for the right ones.
    const double x0[] = {20 + 8, 960 - 20 - 208 + 8, 20 + 8, 960 - 20 - 208 + 8};
    for (int i = 0; i < 4; ++i) {
        std::vector<Quad> quads;
        EXPECT_GE(checkFrame(stem + "-" + corners[i] + ".png", &quads), 2) << corners[i];
        ASSERT_FALSE(quads.empty());
        // The self video is expected last in drawing order, on top of the panes.
        EXPECT_EQ(quads.back().kind, "self-video");
        EXPECT_DOUBLE_EQ(quads.back().x0, x0[i]) << corners[i];
    }
}

}  // namespace

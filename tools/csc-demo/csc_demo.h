// Plays a script through a client-side compositor owned by the test owner
// and draws the last frame with the GL scene (a QApplication must exist,
// on a display: Xvfb in tests, LIBGL_ALWAYS_SOFTWARE=1 for Mesa llvmpipe).
//
// Script (JSON object):
//   "window": [w, h]                 window size (default 960 x 540)
//   "steps": [ ... ] in order, each an object with one of
//     "layout": [pane, ...]          the received picture from now on; a pane:
//        {"uid", "x", "y", "w", "h", "flags": ["significant", "content",
//         "border", "no-uid"], "source": [w, h], "colour": "#rrggbb",
//         "checker": true for 64-pixel tiles in a darker colour}
//        with "picture": [w, h] (default the window size) and "csc": false
//        for a layout without the client-side flag
//     "ticks": n                      n timer ticks of 33 ms (picture, step, render)
//     "press" / "pan" / "release": [x, y] ("animate": true on release)
//     "double_click": [x, y]          press, toggle, release with animate
//     "wheel": factor                 ("relative": true) around "at": [x, y]
//     "camera": [w, h]                camera pictures from now on ("colour")
//     "self_video_position": 0..3
//     "snapshot": "name"              also draws OUT-name.png
// Any thread that owns the QApplication; not reentrant.
#pragma once

#include "media/video/client_side_compose/testing/test_owner.h"

#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace CscDemo {

// A quad of the last frame with the colour its texture shows at its centre.
struct DrawnQuad {
    CscTesting::RenderedQuad quad;
    QImage source;      // the texture's picture
    QRgb sourceColour;  // its pixel under the texture coordinates' centre
};

struct Frame {
    QImage image;
    std::vector<DrawnQuad> quads;  // drawing order
};

// Called at each snapshot step with its name and the frame.
using SnapshotHandler = std::function<void(const QString& name, const Frame& frame)>;

// Plays the script; false with the reason in error for a script it cannot read.
bool play(const QJsonObject& script, Frame* last, const SnapshotHandler& snapshot,
          std::string* error);

// The frame's quads for checks: destination x0, x1, y0, y1, alpha, the
// colour expected at the centre ("#rrggbb") and the kind.
QJsonArray quadsJson(const Frame& frame);

// Draws a frame's quads over the background with the GL scene (null without GL).
QImage draw(const std::vector<DrawnQuad>& quads, QColor background, int width, int height);

}  // namespace CscDemo

// The Qt application the interface tests share (offscreen, settings in a
// folder of the test's own).
#pragma once

#include <QApplication>

namespace DeskoTest {
QApplication* application();
}

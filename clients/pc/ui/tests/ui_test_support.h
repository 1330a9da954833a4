// The Qt application the interface tests share (offscreen, settings in a
// folder of the test's own).
#pragma once

#include <QApplication>

namespace DeskoTest {
QApplication* application();
// The application plus the program's XMPP client, session layer, user
// models and event cannon, made once per process as main makes them.
void signInStack();
}

// The Qt application the interface tests share (offscreen, settings in a
// folder of the test's own).
#pragma once

#include <QApplication>

namespace DeskoTest {
QApplication* application();
// The application plus the program's XMPP client, session layer, user
// models and event cannon, made once per process as main makes them.
void signInStack();
// Ends whatever sign-in a case started: disconnects, waits (processing
// events) until the client is neither connecting nor connected and the
// models have signalled their end, then joins the ended connection's
// threads, so that no case leaves work running into the next. False when
// the wait timed out.
bool endSignIn();
}  // namespace DeskoTest

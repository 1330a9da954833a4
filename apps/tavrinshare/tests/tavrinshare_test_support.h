// The helper's tests' screens: an Xvfb of the test's own whose root is
// white, so that every pixel of a frame taken from it has known samples
// (Y 233, U 132, V 130), or shows ramps; its monitors; and where the helper
// program is.
#pragma once

#include <string>

#include "tools/test_support/xvfb.h"

// `name` in the folder of the test program (where tavrinshare is built).
std::string besideTheTests(const char* name);

// Starts `xvfb` with one screen of `screen` unless it runs already; false
// when it could not start or be painted.
bool startWhiteScreen(TestSupport::Xvfb* xvfb, const char* screen);

// Replaces the screen's monitor by two side by side: 600 and 766 pixels
// wide, the full height. False when the server cannot.
bool addMonitors(const char* display_name);

// Gives the screen's root smooth colour ramps over width x height: red
// grows to the right, green downwards, blue along the diagonal. False
// when the server refused.
bool paintRamps(const char* display_name, int width, int height);

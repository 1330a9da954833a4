// Stand-in for asking a window for its icon: the EWMH _NET_WM_ICON property
// of an X11 window, read from the X server (so a hung owner cannot make the
// caller wait). The property holds icons one after another, each as width,
// height and width * height ARGB pixels (32-bit items); the one picked is
// the smallest whose sides both reach the wanted size, else the largest.
//
// Reads go through the connection vn_window_icon_connect opened, else each
// opens its own ($DISPLAY); any thread may read. Finding the server's
// cookie (libXau) is not thread-safe: a program opens the shared connection
// before its other threads open displays, and reads then open none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct VnWindowIcon {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> argb;  // width * height pixels, rows top first (0xAARRGGBB)
};

// Sides above this are refused (the property is another program's data).
constexpr uint32_t kVnWindowIconMaxSide = 1024;

// Picks one icon from a property value of count items. False, out left
// empty, when no well-formed icon is found: a truncated icon, or a side of
// 0 or above kVnWindowIconMaxSide, ends the list (what came before counts).
bool vn_window_icon_pick(const uint32_t* items, size_t count, uint32_t wanted, VnWindowIcon* out);

// Opens (again: replaces) the connection later reads share, on display
// (null: $DISPLAY). Call it while no other thread of the process opens a
// display. False without a display (reads then open their own).
bool vn_window_icon_connect(const char* display = nullptr);
// Closes the shared connection (reads open their own again).
void vn_window_icon_disconnect();

// Reads window's icon. False without a display, a window or an icon.
bool vn_window_icon_read(uintptr_t window, uint32_t wanted, VnWindowIcon* out);

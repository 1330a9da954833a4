// Shows video surfaces on a display window (platform/display): the surface
// is taken as YUV420 and placed with its pixel ratio. The caller keeps its
// reference. Same thread as the display's show().
#pragma once

#include "platform/display/display.h"

struct videosurface;

// False when the surface is missing, cannot be taken as YUV420 or the
// display refuses its size; the display then keeps its last picture.
[[nodiscard]] bool video_display_show(DisplayInterface& display, videosurface* surface);

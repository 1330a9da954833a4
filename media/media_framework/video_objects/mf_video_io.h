// What the video_io object reaches the machine through: the camera capture
// backend, the window its "output" message opens and the hot-swap feed. By
// default V4L2 cameras (made on first use), the headless display (the
// framework's workers are no GUI thread; a host with a screen gives a factory
// that hands over a widget display) and udev's monitor. Tools and tests set
// their own before the first video_io object is made. Any thread; the setting
// is copied (the camera ops table too).
#pragma once

#include <functional>
#include <memory>

#include "media/media_common/hotswap_notify.h"
#include "platform/camera/camera_backend.h"
#include "platform/display/display.h"

struct mf_video_io_platform {
    const camera_backend_ops* camera = nullptr;  // null: V4L2 over libv4l2
    // title, client width, client height (0 x 0: the display's default).
    std::function<std::unique_ptr<DisplayInterface>(const char*, int, int)> display;
    std::function<std::unique_ptr<HotswapSource>()> hotswap;  // null: udev
};
void mf_video_io_set_platform(const mf_video_io_platform& platform);

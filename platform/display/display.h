// A window that shows YUV420 pictures, keeping their display proportions.
// Two forms: a Qt QOpenGLWidget converting YUV to RGB in a fragment shader
// (created, shown and destroyed on the GUI thread), and a headless form that
// keeps only the last picture's placement, for hosts without a screen.
// Owner: the caller of the factory.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/display/display_fit.h"

class QOpenGLWidget;

// One picture: three planes, borrowed for the duration of show().
struct display_frame {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int stride_y;
    int stride_uv;
    int width;
    int height;
    unsigned par_num;  // 0: square pixels
    unsigned par_den;
};

class DisplayInterface {
public:
    virtual ~DisplayInterface() = default;
    // Copies the picture and schedules a redraw; false for a picture
    // without planes or with a size outside 1..4096 (nothing changes then).
    // GUI thread for the widget form, any one thread for the headless form.
    [[nodiscard]] virtual bool show(const display_frame& frame) = 0;
    // Where the last picture is placed in the client area.
    virtual display_rect placement() const = 0;
    virtual int framesShown() const = 0;
    // The widget to place in a layout or show; null for the headless form.
    virtual QOpenGLWidget* widget() = 0;
};

// client_width x client_height: the client area (0 means 1280 x 720).
std::unique_ptr<DisplayInterface> createHeadlessDisplay(int client_width, int client_height);
std::unique_ptr<DisplayInterface> createWidgetDisplay(const char* title, int client_width,
                                                      int client_height);
// The widget display for callers off the GUI thread (the media framework's
// workers): made from any thread while a QApplication runs (null without
// one); the widget is made, shown and fed on the GUI thread by queued calls
// (each show() copies the picture), and destroyed there after the wrapper
// goes. Nothing waits for the GUI thread. widget() answers null.
std::unique_ptr<DisplayInterface> createGuiThreadDisplay(const char* title, int client_width,
                                                         int client_height);

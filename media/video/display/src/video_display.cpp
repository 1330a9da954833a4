/*
 * Hands a surface to a display as YUV420 planes and releases the converted surface only after
 * show() has returned, whatever the answer.
 */
#include "media/video/display/video_display.h"

#include "media/kernels/colourspace/videosurface_convert.h"
#include "media/records/videosurface/videosurface.h"

bool video_display_show(DisplayInterface& display, videosurface* surface) {
    if (!surface) return false;
    videosurface* yuv = videosurface_convert(surface, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    if (!yuv) return false;
    // The pixel ratio is read from the caller's surface, the rest from the converted one.
    const display_frame frame{yuv->y,        yuv->u,          yuv->v,
                              yuv->stride_y, yuv->stride_uv,  yuv->width,
                              yuv->height,   surface->par[0], surface->par[1]};
    const bool shown = display.show(frame);
    videosurface_destroy(yuv);
    return shown;
}

/*
 * Maps a video error code to a fixed English text with one switch. The results are string
 * literals, so the caller must not free them, and a code without a case gets the default text,
 * never null.
 */
#include "media/video/include/video_error.h"

const char* video_error_text(int code) {
    switch (code) {
        case VIDEO_OK:
            return "ok";
        case VIDEO_E_BAD_FORMAT:
            return "pixel format not allowed";
        case VIDEO_E_BAD_SIZE:
            return "picture size out of range";
        case VIDEO_E_BAD_WINDOW:
            return "window outside the picture";
        case VIDEO_E_NO_SURFACE:
            return "no surface";
        case VIDEO_E_UNSUPPORTED:
            return "conversion not supported";
        case VIDEO_E_NO_MEMORY:
            return "out of memory";
        case VIDEO_E_FILE:
            return "video file not written";
        default:
            return "unknown video error";
    }
}

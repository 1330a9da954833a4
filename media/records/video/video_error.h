// Result codes of the video-processing modules (surfaces, colour conversion,
// video utilities, video files). Functions that take sizes or windows from outside answer
// one of these instead of stopping the program; 0 is success. Range -5300 ..
// -5339 (row "video modules" of common/vn_error_codes/vn_error_ranges.h).
// Any thread.
#pragma once

enum : int {
    VIDEO_OK = 0,
    VIDEO_E_BAD_FORMAT = -5300,   // a pixel format that cannot be made or used here
    VIDEO_E_BAD_SIZE = -5301,     // zero, negative, unaligned or above 4096
    VIDEO_E_BAD_WINDOW = -5302,   // a window not wholly inside the picture
    VIDEO_E_NO_SURFACE = -5303,   // a required surface was missing
    VIDEO_E_UNSUPPORTED = -5304,  // a conversion pair that does not exist
    VIDEO_E_NO_MEMORY = -5305,    // an allocation failed
    VIDEO_E_FILE = -5306,         // a video file could not be written
};

// A short English text for a code; "unknown video error" for others.
inline const char* video_error_text(int code) {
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

// Result codes of the video-processing modules (surfaces, video files).
// Functions that take sizes or formats from outside answer a failure code
// instead of stopping the program; 0 is success. The kinds of failure are
// shared; the codes are not: each module has its own row
// (common/vn_error_codes/vn_error_kinds.h), so that a code seen in a log
// names the module that gave it. Each module's header has a helper giving
// its codes (videosurface_error(kind), videofile_error(kind)); callers
// compare against those, never against numbers. Any thread.
#pragma once

#include <cstddef>
#include <iterator>

#include "common/vn_error_codes/vn_error_kinds.h"

enum : int { VIDEO_OK = 0 };

// The failure kinds, each the offset of its code from the module's row.
enum class video_error_kind : int {
    bad_format = 0,   // a pixel format that cannot be made or used here
    bad_size = 1,     // zero, negative, unaligned or above 4096
    no_surface = 2,   // a required surface was missing
    unsupported = 3,  // a conversion pair that does not exist
    no_memory = 4,    // an allocation failed
    file = 5,         // a video file could not be written
};
inline constexpr int video_error_kinds = 6;

// The modules that answer these codes, in the order of video_error_rows.
enum class video_error_module : int {
    surfaces,
    files,
};
// Each module's row name in vn_error_ranges.
inline constexpr const char* video_error_rows[] = {"video surfaces", "video files"};
static_assert(std::size(video_error_rows) == static_cast<size_t>(video_error_module::files) + 1,
              "one row name per video module");
static_assert(vn_error_rows_hold(video_error_rows, std::size(video_error_rows), video_error_kinds),
              "a video module's row is missing or too small");

// The module's code for a kind (a constant expression).
constexpr int video_error_code(video_error_module module, video_error_kind kind) {
    return vn_error_kind_code(video_error_rows[static_cast<size_t>(module)],
                              static_cast<int>(kind));
}

// A fixed text naming the module and the kind ("video files: the file could
// not be written"); "ok" for VIDEO_OK, "unknown video error" for codes no
// video module gives.
inline const char* video_error_text(int code) {
    static const char* const kinds[video_error_kinds] = {
        "a pixel format that cannot be made or used here",  // bad_format
        "a picture size out of range",                      // bad_size
        "no surface given",                                 // no_surface
        "no conversion to the needed format",               // unsupported
        "out of memory",                                    // no_memory
        "the file could not be written",                    // file
    };
    if (code == VIDEO_OK) return "ok";
    static const VnErrorKindTexts texts(video_error_rows, std::size(video_error_rows), kinds,
                                        std::size(kinds));
    const char* text = texts.text(code);
    return text ? text : "unknown video error";
}

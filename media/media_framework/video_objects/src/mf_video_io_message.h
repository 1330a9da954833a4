// The video_io object's control messages and the records it builds from
// them. The first line names the message and may carry a text argument (the
// window title of "output", the camera name of "input"); every further line
// is a parameter name and its value. Unknown names are answered through the
// reply sink and skipped; nothing here ends the process. Pure: any thread.
#pragma once

#include <cstdint>

#include "media/video/camera/camera_reselect.h"

enum mf_video_io_kind : int {
    MF_VIO_UNKNOWN = 0,
    MF_VIO_OUTPUT,
    MF_VIO_INPUT,
    MF_VIO_INPUT_OFF,
    MF_VIO_ENUMERATE_DEVICES,
    MF_VIO_INPUT_CONTROL,
    MF_VIO_PROPERTY_PAGE,
    MF_VIO_DIAGNOSTICS,
    MF_VIO_RESOLUTION_CONTROL,
    MF_VIO_CAMERA_CONTROL,
    MF_VIO_FORCE_SIZE_HINT,
};

// Every parameter any of the messages defines.
enum mf_video_io_parameter : int {
    MF_VIO_P_WIDTH,
    MF_VIO_P_HEIGHT,
    MF_VIO_P_MUTED,
    MF_VIO_P_PARENT_WINDOW_HANDLE,
    MF_VIO_P_ENABLED,
    MF_VIO_P_CPU_TRADEOFF,
    MF_VIO_P_PREFER_16_9,
    MF_VIO_P_MAX_WIDTH,
    MF_VIO_P_MAX_HEIGHT,
    MF_VIO_P_MIN_WIDTH,
    MF_VIO_P_MIN_HEIGHT,
    MF_VIO_P_HARDWARE_ENCODE_ENABLED,
    MF_VIO_P_ZOOM_RELATIVE,
    MF_VIO_P_PAN_RELATIVE,
    MF_VIO_P_TILT_RELATIVE,
    MF_VIO_P_ZOOM_ABSOLUTE,
    MF_VIO_P_PAN_ABSOLUTE,
    MF_VIO_P_TILT_ABSOLUTE,
    MF_VIO_P_FACE_TRACKING,
    MF_VIO_P_COUNT,
};

// Words of yes/no parameters and of the enumerations: 0 not given, then the
// words in their order, then any other word.
enum : int { MF_VIO_YES = 1, MF_VIO_NO = 2, MF_VIO_OTHER_WORD = 3 };
enum : int { MF_VIO_LOW_CPU = 1, MF_VIO_BALANCED = 2, MF_VIO_HIGH_CPU = 3, MF_VIO_CPU_OTHER = 4 };
enum : int { MF_VIO_FACE_ON = 1, MF_VIO_FACE_OFF = 2, MF_VIO_FACE_OTHER = 3 };

struct mf_video_io_value {
    bool present;     // the line was found, whether or not its value parsed
    uint64_t number;  // unsigned forms; 0 when the word did not parse
    int32_t signed_number;
    int word;  // yes/no and enumerations
};

struct mf_video_io_message {
    int kind;
    char argument[128];  // the rest of the first line, cut to 127 characters
    mf_video_io_value values[MF_VIO_P_COUNT];

    bool has(int p) const { return values[p].present; }
    bool yes(int p) const { return values[p].word == MF_VIO_YES; }
    uint32_t u32(int p) const { return static_cast<uint32_t>(values[p].number); }
};

struct mf_video_io_reply {
    void* user;
    void (*text)(void* user, const char* text);  // one error text
};

// Parses text in place (writable, NUL-ended).
void mf_video_io_parse(char* text, const mf_video_io_reply& reply, mf_video_io_message* out);

// The camera control record, in the order the camera takes it.
struct mf_video_io_camera_control {
    uint8_t zoom_absolute_given;
    uint8_t zoom_relative_given;
    uint8_t pan_absolute_given;
    uint8_t pan_relative_given;
    uint8_t tilt_absolute_given;
    uint8_t tilt_relative_given;
    uint8_t face_tracking_given;
    uint8_t face_tracking_on;
    int32_t zoom;
    int32_t tilt;
    int32_t pan;
};
// Each given value sets its flag and the axis value; the absolute value wins
// over the relative one of the same axis.
mf_video_io_camera_control mf_video_io_control_record(const mf_video_io_message& m);

// The preferences the camera gets at start.
camera_preferences mf_video_io_default_preferences();
// "camera_resolution_control": each given value into the record. A limit
// above MF_VIO_MAX_LIMIT is answered through the reply sink and left out.
void mf_video_io_apply_resolution_control(const mf_video_io_message& m, camera_preferences* prefs,
                                          const mf_video_io_reply& reply);

// The largest window or forced-hint side a message may ask for, and the
// largest camera size limit.
enum : uint32_t { MF_VIO_MAX_SIDE = 4096, MF_VIO_MAX_LIMIT = 8192 };

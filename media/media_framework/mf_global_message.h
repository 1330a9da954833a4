// The global object's vocabulary: mf_global_message_parse turns the text of a
// message to object handle 0 into a message kind and a parameter record.
// The text is parsed in place (NULs are written into it). Errors go to the
// client as status type 3 for object 0. Pure apart from those reports: any
// thread, any number at once.
#pragma once

#include <cstdint>

#include "media/media_framework/media_framework.h"

struct mf_context;

enum : int {
    MF_GLOBAL_UNRECOGNISED = 0,
    MF_GLOBAL_CREATE = 1,
    MF_GLOBAL_DESTROY = 2,
    MF_GLOBAL_SYNCHRONIZE = 3,
    MF_GLOBAL_OBJECT_HANDLE_CHECKING = 4,
    MF_GLOBAL_CONNECT = 5,
    MF_GLOBAL_DISCONNECT = 6,
    MF_GLOBAL_LOAD_FONT = 7,
    MF_GLOBAL_DESTROY_FONT = 8,
    MF_GLOBAL_START_CONFIGURATION = 9,
    MF_GLOBAL_END_CONFIGURATION = 10,
    MF_GLOBAL_BLOB_UPLOAD = 11,
    MF_GLOBAL_BLOB_COPY = 12,
    MF_GLOBAL_BLOB_DESTROY = 13,
    MF_GLOBAL_BLOB_DOWNLOAD = 14,
    MF_GLOBAL_DEBUG = 15,
    MF_GLOBAL_SET_ACTIVITY = 16,
    MF_GLOBAL_RECORDING = 17,
    MF_GLOBAL_RECORDING_FILENAME = 18,
    MF_GLOBAL_KEY_VALUE_RESTORE = 19,
};

enum : uint32_t { MF_MAX_HANDLES = 16 };

// Enumerated words: 0 absent, 1..n the words in order, n + 1 any other word.
enum : int32_t { MF_FORMAT_IMAGE_ARGB = 1, MF_FORMAT_AUDIO_PCM16 = 2, MF_FORMAT_AUDIO_WAV = 3 };
enum : int32_t { MF_STATE_SLEEP = 1, MF_STATE_IDLE = 2, MF_STATE_RUNNING = 3 };
enum : int32_t { MF_YES = 1, MF_NO = 2 };

struct mf_global_parameters {
    const char* object_type;  // create: the type word ("" when absent)
    const char* object_name;  // create: the rest of the first line ("" when absent)
    const char* argument;     // load_font, debug, recording_filename: the rest of the first line
    mf_object_handle_t handle;
    int32_t priority;
    int32_t min_throttle_level;
    int32_t max_throttle_level;
    bool priority_present;
    bool min_throttle_level_present;
    bool max_throttle_level_present;
    mf_object_handle_t handles[MF_MAX_HANDLES];
    uint32_t handle_count;
    uint64_t mask;
    uint64_t bits;
    mf_object_handle_t producer_handle;
    uint16_t producer_index;
    mf_object_handle_t consumer_handle;
    uint16_t consumer_index;
    uint8_t font_index;
    int32_t format;
    uint32_t image_width, image_height, image_stride;
    bool image_width_present, image_height_present, image_stride_present;
    uint32_t audio_sample_rate, audio_num_channels;
    bool audio_sample_rate_present, audio_num_channels_present;
    mf_object_handle_t source_handle;
    mf_object_handle_t dest_handle;
    int32_t state;
    int32_t enabled;
};

// Answers the kind (0 when the name is not known). framework names the
// instance in error reports; context may be null when there is none (the
// reports are then dropped).
[[nodiscard]] int mf_global_message_parse(mf_context* context, mf_global_parameters* parameters,
                                          char* text, uint32_t text_length);

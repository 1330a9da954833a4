// The video_bitmapifier object's control messages: the first line names the
// message, each further line is a parameter name and its value words.
// Parsing reports unknown names through the reply sink and never ends the
// process; it runs on the object's worker (or a test's thread).
#pragma once

#include <cstdint>

enum mf_video_bitmapifier_kind : int {
    MF_VB_UNKNOWN = 0,
    MF_VB_CONFIGURE = 1,
    MF_VB_RESET = 2,
    MF_VB_DIAGNOSTICS = 3,
    MF_VB_AUTOMATIC_SCALING = 4,
    MF_VB_FORCE_SIZE_HINT = 5,
};

enum : int { MF_VB_MAX_FORMATS = 4 };

struct mf_video_bitmapifier_message {
    int kind;
    bool formats_present;
    int format_count;                     // words read, unknown ones included
    uint32_t formats[MF_VB_MAX_FORMATS];  // 0 for a word that names no format
    bool enabled_present;
    bool enabled;  // the word was exactly "yes"
    bool width_present;
    uint32_t width;
    bool height_present;
    uint32_t height;
};

struct mf_video_bitmapifier_reply {
    void* user;
    void (*text)(void* user, const char* text);  // one error text
};

// The surface format of a format word, 0 for any other.
uint32_t mf_video_bitmapifier_format_of(const char* word);

// Parses text in place (it must be writable and NUL-ended).
void mf_video_bitmapifier_parse(char* text, const mf_video_bitmapifier_reply& reply,
                                mf_video_bitmapifier_message* out);

// The video-loss condition a report sets after that many reports without a
// new picture.
struct mf_video_loss_condition {
    uint32_t level;
    uint32_t duration_ms;
};
mf_video_loss_condition mf_video_bitmapifier_loss(uint32_t reports_since_change);

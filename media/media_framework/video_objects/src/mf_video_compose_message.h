// The video_compose object's control messages: the first line names the
// message (and up to two first words), each further line is a parameter
// name and its values. Parsing gives the message kind (1..22 in table
// order, 0 for a name it lacks) and one value per parameter of that kind;
// applying hands the values to the composer, its resolution chooser and
// the object's bandwidth settings. Replies go to a sink. Both run on the
// object's worker (or a test's thread); nothing here ends the process.
#pragma once

#include <cstdint>

#include "media/media_framework/video_objects/src/mf_video_compose_bandwidth.h"

typedef struct video_compose video_compose;
struct resolution_choice;

enum mf_video_compose_form {
    MF_VC_U8,
    MF_VC_U16,
    MF_VC_U32,
    MF_VC_U64,
    MF_VC_S16,
    MF_VC_S32,
    MF_VC_HEX32,
    MF_VC_HEX64,
    MF_VC_PAIR16,  // up to two unsigned 16-bit values
    MF_VC_WORD,    // a keyword, kept as the word
    MF_VC_SWITCH,  // the name alone sets it
};

enum : int { MF_VC_MAX_PARAMETERS = 20, MF_VC_MESSAGE_KINDS = 22 };

struct mf_video_compose_value {
    bool present;
    int count;           // numbers read (MF_VC_PAIR16: 0..2)
    uint64_t number[2];  // numeric forms, sign-extended for the signed ones
    const char* word;    // MF_VC_WORD; "" when the line had no value
};

struct mf_video_compose_message {
    int kind;                 // 1..22, 0 unrecognised
    const char* first_word;   // "" when none
    const char* second_word;  // insert_text only; "" when none
    mf_video_compose_value values[MF_VC_MAX_PARAMETERS];
};

struct mf_video_compose_reply {
    void* user;
    void (*text)(void* user, const char* text);  // one error text
};

// The message name of a kind (1..22), null for any other.
const char* mf_video_compose_message_name(int kind);

// Parses text in place (it must be writable and NUL-ended).
void mf_video_compose_parse(char* text, const mf_video_compose_reply& reply,
                            mf_video_compose_message* out);

// The named parameter's value of the parsed kind; null when the kind has no
// such parameter.
const mf_video_compose_value* mf_video_compose_find(const mf_video_compose_message& message,
                                                    const char* name);

// What a message needs beyond the composer: the data block, the object's
// bandwidth settings and its throttle limits.
struct mf_video_compose_target {
    video_compose* composer;
    mf_video_compose_bandwidth* bandwidth;
    const uint8_t* data;  // null when the message came without one
    uint32_t data_length;
    void* user;  // for the callbacks below
    // set_throttle_level: each limit when present.
    void (*throttle_limits)(void* user, bool min_present, int min, bool max_present, int max);
    // snapshot: width x height (0 x 0 keeps the frame's size), aspect
    // "pad"/"crop"/"" and JPEG quality.
    void (*snapshot)(void* user, uint32_t width, uint32_t height, const char* aspect,
                     uint32_t quality);
    // trace: on with the mask, or off.
    void (*trace)(void* user, bool on, uint32_t mask);
};

// The chooser entry of a "resolution" message's values.
void mf_video_compose_choice(const mf_video_compose_message& message, resolution_choice* out);

void mf_video_compose_apply(const mf_video_compose_message& message,
                            const mf_video_compose_target& target,
                            const mf_video_compose_reply& reply);

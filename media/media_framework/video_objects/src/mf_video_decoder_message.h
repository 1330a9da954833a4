// The video_decoder object's control messages: the first line names the
// message (configure and tune keep the rest of that line as their text),
// each further line is a parameter name and its value. Parsing gives the
// message kind (1..18 in table order, 0 for a name it lacks) and one value
// per parameter of that kind, each with a presence flag. Replies go to a
// sink. Runs on the object's worker (or a test's thread); any text is
// accepted and nothing here ends the process.
#pragma once

#include <cstdint>

enum mf_video_decoder_kind : int {
    MF_VD_UNRECOGNISED = 0,
    MF_VD_CONFIGURE = 1,
    MF_VD_SSRC_FILTER,
    MF_VD_SRTP_CONFIGURE,
    MF_VD_SRTP_RESET,
    MF_VD_TUNE,
    MF_VD_FEC_CONFIGURE,
    MF_VD_ERROR_BEHAVIOUR,
    MF_VD_REPORT_RTP_LOSS_MASK,
    MF_VD_BEHAVIOUR,
    MF_VD_SNAPSHOT,
    MF_VD_OUTPUT_PANE,
    MF_VD_RTCP_LIPSYNC,
    MF_VD_LIPSYNC_LINK,
    MF_VD_TRACE,
    MF_VD_DIAGNOSTICS,
    MF_VD_FORCE_CODEC,
    MF_VD_WEBRTC_BANDWIDTH_ESTIMATION,
    MF_VD_SET_THROTTLE_LEVEL,
    MF_VD_KIND_COUNT = MF_VD_SET_THROTTLE_LEVEL,
};

enum : int { MF_VD_MAX_PARAMETERS = 5 };

struct mf_video_decoder_value {
    bool present;      // the line was there, whether or not its value parsed
    uint64_t number;   // numeric forms; the parameter's default when absent or unparsed
    const char* word;  // every form: the first word behind the name ("" when none)
};

struct mf_video_decoder_message {
    int kind;          // mf_video_decoder_kind
    const char* text;  // configure: the codec name; tune: the tuning text ("" when none)
    mf_video_decoder_value values[MF_VD_MAX_PARAMETERS];
};

struct mf_video_decoder_reply {
    void* user;
    void (*text)(void* user, const char* text);  // one error text
};

// The message name of a kind (1..18), null for any other.
const char* mf_video_decoder_message_name(int kind);

// Parses text in place (it must be writable and NUL-ended).
void mf_video_decoder_parse(char* text, const mf_video_decoder_reply& reply,
                            mf_video_decoder_message* out);

// The named parameter's value of the parsed kind; null when the kind has no
// such parameter (a programming error in the caller).
const mf_video_decoder_value* mf_video_decoder_find(const mf_video_decoder_message& message,
                                                    const char* name);
// True when the named parameter was given as the word "yes".
bool mf_video_decoder_yes(const mf_video_decoder_message& message, const char* name);
bool mf_video_decoder_given(const mf_video_decoder_message& message, const char* name);
uint64_t mf_video_decoder_number(const mf_video_decoder_message& message, const char* name);

/*
 * Cuts a control text into a message kind and a fixed array of parameter values, guided by
 * constant tables, and then answers lookups by parameter name. The parser writes NULs into the
 * caller's buffer, and the words and text it returns point into it, so the buffer must outlive the
 * parsed message. Table order ties parser and lookups together: the kind is the row index plus
 * one, and values[i] belongs to parameter i of that row. Bad input gives fallback values and reply
 * texts, not a failure result.
 */
#include "media/media_framework/video_objects/src/mf_video_decoder_message.h"

#include <cstring>

#include "common/text_utils/vn_printf.h"

namespace {

// The hex forms read base 16, the other numeric forms base 10. VD_WORD skips number parsing, so
// its number stays at the fallback.
enum vd_form { VD_U8, VD_U16, VD_U32, VD_U64, VD_S32, VD_HEX32, VD_HEX64, VD_WORD };

struct vd_parameter {
    const char* name;
    vd_form shape;
    uint64_t fallback;  // the value when absent or unparsed
};

struct vd_message_kind {
    const char* name;
    const vd_parameter* parameters;
    int count;
};

// Fills both the pointer and the count of a row from one name. It needs a real array, since sizeof
// on a pointer would give a wrong count.
#define VD_PARAMETERS(table) table, static_cast<int>(sizeof table / sizeof table[0])

// A fallback of 255 is also a value that VD_U8 accepts, so only the presence flag tells a sent 255
// from an absent line.
const vd_parameter vd_configure_parameters[] = {{"payload_type", VD_U8, 255},
                                                {"fec_payload_type", VD_U8, 255},
                                                {"bit_rate", VD_U32, 0},
                                                {"tip_video_refresh_byte", VD_WORD, 0}};
const vd_parameter vd_ssrc_filter_parameters[] = {
    {"mode", VD_WORD, 0}, {"ssrc", VD_HEX32, 0}, {"num_ssrc", VD_U32, 0}};
const vd_parameter vd_srtp_parameters[] = {
    {"ssrc", VD_HEX32, 0}, {"profile", VD_WORD, 0}, {"roc", VD_U32, 0}};
const vd_parameter vd_enabled_parameters[] = {{"enabled", VD_WORD, 0}};
const vd_parameter vd_error_parameters[] = {{"concealment", VD_WORD, 0}};
const vd_parameter vd_loss_mask_parameters[] = {{"enabled", VD_WORD, 0},
                                                {"per_frame_report", VD_WORD, 0}};
const vd_parameter vd_behaviour_parameters[] = {{"decode", VD_WORD, 0}};
const vd_parameter vd_snapshot_parameters[] = {{"width", VD_U32, 0},
                                               {"height", VD_U32, 0},
                                               {"preserve_aspect_ratio", VD_WORD, 0},
                                               {"quality", VD_U32, 75}};
const vd_parameter vd_pane_parameters[] = {{"producer_index", VD_U16, 0}, {"uid", VD_U32, 0}};
const vd_parameter vd_lipsync_parameters[] = {
    {"ntp_time", VD_HEX64, 0}, {"rtp_time", VD_HEX32, 0}, {"uid", VD_HEX64, 0}};
const vd_parameter vd_trace_parameters[] = {
    {"enabled", VD_WORD, 0}, {"mask", VD_HEX32, 0}, {"overlay_mvs", VD_WORD, 0}};
const vd_parameter vd_force_parameters[] = {{"payload_type", VD_U8, 0}};
const vd_parameter vd_estimation_parameters[] = {{"enabled", VD_WORD, 0},
                                                 {"absolute_sender_time_id", VD_U8, 0}};
const vd_parameter vd_throttle_parameters[] = {{"min_throttle_level", VD_S32, 0},
                                               {"max_throttle_level", VD_S32, 0}};

// Row order must match mf_video_decoder_kind shifted by one: row 0, "configure", is
// MF_VD_CONFIGURE = 1. A swapped row still compiles but gives messages the wrong kind, and a
// missing one leaves a null name for strcmp to read.
const vd_message_kind vd_kinds[MF_VD_KIND_COUNT] = {
    {"configure", VD_PARAMETERS(vd_configure_parameters)},
    {"ssrc_filter", VD_PARAMETERS(vd_ssrc_filter_parameters)},
    {"srtp_configure", VD_PARAMETERS(vd_srtp_parameters)},
    {"srtp_reset", nullptr, 0},
    {"tune", nullptr, 0},
    {"fec_configure", VD_PARAMETERS(vd_enabled_parameters)},
    {"error_behaviour", VD_PARAMETERS(vd_error_parameters)},
    {"report_rtp_loss_mask", VD_PARAMETERS(vd_loss_mask_parameters)},
    {"behaviour", VD_PARAMETERS(vd_behaviour_parameters)},
    {"snapshot", VD_PARAMETERS(vd_snapshot_parameters)},
    {"output_pane", VD_PARAMETERS(vd_pane_parameters)},
    {"rtcp_lipsync", VD_PARAMETERS(vd_lipsync_parameters)},
    {"lipsync_link", nullptr, 0},
    {"trace", VD_PARAMETERS(vd_trace_parameters)},
    {"diagnostics", VD_PARAMETERS(vd_enabled_parameters)},
    {"force_codec", VD_PARAMETERS(vd_force_parameters)},
    {"webrtc_bandwidth_estimation", VD_PARAMETERS(vd_estimation_parameters)},
    {"set_throttle_level", VD_PARAMETERS(vd_throttle_parameters)},
};

#undef VD_PARAMETERS

// values[] is indexed by table position, so a table may not exceed its 5 entries; configure is one
// of the two longest, with 4.
static_assert(sizeof vd_configure_parameters / sizeof vd_configure_parameters[0] <=
                  MF_VD_MAX_PARAMETERS,
              "parameters per message");

// Returns null when the text has no newline. A newline at the very end gives a pointer to an empty
// string, which the parser skips as a blank line.
char* vd_cut_line(char* text) {
    char* end = std::strchr(text, '\n');
    if (!end) return nullptr;
    *end = '\0';
    return end + 1;
}

// The word up to the next single space (cut in place); *cursor moves behind it.
char* vd_next_word(char** cursor) {
    char* p = *cursor;
    char* word = p;
    while (*p && *p != ' ') ++p;
    // Just one space is swallowed, so a doubled space makes the next word empty. At the end the
    // cursor stays on the NUL, and a further call returns "".
    if (*p) *p++ = '\0';
    *cursor = p;
    return word;
}

// Runs after the newline is cut, so that lines ending in CR LF compare equal to the table names.
void vd_trim_carriage_return(char* line) {
    const size_t length = std::strlen(line);
    if (length && line[length - 1] == '\r') line[length - 1] = '\0';
}

int vd_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 99 is above both bases, so one comparison in the caller rejects stray characters as well as
    // letters in a decimal number.
    return 99;
}

// The whole word as a number of the form; false when it is not one (empty,
// a stray character, or too large for the form).
bool vd_parse_number(const char* text, vd_form shape, uint64_t* out) {
    const bool hex = shape == VD_HEX32 || shape == VD_HEX64;
    const unsigned base = hex ? 16 : 10;
    bool negative = false;
    // A sign is taken for VD_S32 alone; in the other forms it fails as a stray character.
    if (shape == VD_S32 && (*text == '-' || *text == '+')) negative = *text++ == '-';
    // The prefix is optional. A bare "0x" leaves nothing behind it and fails the empty test below.
    if (hex && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    if (*text == '\0') return false;
    uint64_t value = 0;
    for (; *text; ++text) {
        const int digit = vd_digit_value(*text);
        if (digit >= static_cast<int>(base)) return false;
        // Tested before multiplying: otherwise a long digit string could wrap to a small value and
        // pass the limit.
        if (value > (UINT64_MAX - static_cast<uint64_t>(digit)) / base) return false;
        value = value * base + static_cast<uint64_t>(digit);
    }
    uint64_t limit = UINT64_MAX;
    switch (shape) {
        case VD_U8:
            limit = 0xFF;
            break;
        case VD_U16:
            limit = 0xFFFF;
            break;
        case VD_U32:
        case VD_HEX32:
            limit = 0xFFFFFFFFu;
            break;
        case VD_S32:
            // The magnitude is checked before negation, so -2147483648 passes and 2147483648 does
            // not.
            limit = negative ? 0x80000000u : 0x7FFFFFFFu;
            break;
        default:
            break;
    }
    if (value > limit) return false;
    // Negative values are kept sign-extended to 64 bits: -1 is stored as 0xFFFFFFFFFFFFFFFF, and a
    // cast to a signed type gives -1 back.
    if (negative) value = static_cast<uint64_t>(-static_cast<int64_t>(value));
    *out = value;
    return true;
}

void vd_send_reply(const mf_video_decoder_reply& reply, const char* format, const char* a,
                   const char* b) {
    if (!reply.text) return;
    // The text lives on this stack frame, so a sink that wants to keep it must copy it.
    char text[256];
    vn_snprintf(text, sizeof text, format, a, b);
    reply.text(reply.user, text);
}

const vd_message_kind* vd_kind_of(int kind) {
    return kind >= 1 && kind <= MF_VD_KIND_COUNT ? &vd_kinds[kind - 1] : nullptr;
}

}  // namespace

const char* mf_video_decoder_message_name(int kind) {
    const vd_message_kind* entry = vd_kind_of(kind);
    return entry ? entry->name : nullptr;
}

void mf_video_decoder_parse(char* text, const mf_video_decoder_reply& reply,
                            mf_video_decoder_message* out) {
    *out = mf_video_decoder_message{};
    // Keeps text non-null for every kind, also for an unrecognised message.
    out->text = "";
    char* rest = vd_cut_line(text);
    vd_trim_carriage_return(text);
    char* cursor = text;
    const char* name = vd_next_word(&cursor);
    for (int i = 0; i < MF_VD_KIND_COUNT; ++i) {
        if (std::strcmp(vd_kinds[i].name, name) == 0) out->kind = i + 1;
    }
    if (out->kind == MF_VD_UNRECOGNISED) {
        vd_send_reply(reply, "Unrecognised message %s to video_decoder.", name, "");
        vd_send_reply(reply, "Unrecognised video decoder message.\n", "", "");
        return;
    }
    // The cursor stands one space behind the name, so "configure X" leaves "X", and the rest of
    // the line may itself contain spaces.
    if (out->kind == MF_VD_CONFIGURE || out->kind == MF_VD_TUNE) out->text = cursor;
    const vd_message_kind& kind = vd_kinds[out->kind - 1];
    // Seeded before any line is read, so an absent parameter yields its fallback with present
    // false.
    for (int i = 0; i < kind.count; ++i) {
        out->values[i].number = kind.parameters[i].fallback;
        out->values[i].word = "";
    }
    // A kind without parameters leaves its further lines unread, so they cause no replies.
    while (kind.count > 0 && rest) {
        char* line = rest;
        rest = vd_cut_line(line);
        vd_trim_carriage_return(line);
        char* value_text = line;
        const char* parameter_name = vd_next_word(&value_text);
        if (*parameter_name == '\0') continue;
        int found = -1;
        for (int i = 0; i < kind.count; ++i) {
            if (std::strcmp(kind.parameters[i].name, parameter_name) == 0) found = i;
        }
        if (found < 0) {
            vd_send_reply(reply, "Unrecognised parameter %s in %s to video_decoder.",
                          parameter_name, kind.name);
            continue;
        }
        // A parameter on several lines: the last one wins, from its default.
        mf_video_decoder_value& value = out->values[found];
        const vd_parameter& p = kind.parameters[found];
        value.present = true;
        value.word = vd_next_word(&value_text);
        // Resets what an earlier line set: "quality 50" followed by "quality abc" gives 75, not
        // 50.
        value.number = p.fallback;
        uint64_t number = 0;
        if (p.shape != VD_WORD && vd_parse_number(value.word, p.shape, &number))
            value.number = number;
    }
}

const mf_video_decoder_value* mf_video_decoder_find(const mf_video_decoder_message& message,
                                                    const char* name) {
    const vd_message_kind* kind = vd_kind_of(message.kind);
    for (int i = 0; kind && i < kind->count; ++i) {
        if (std::strcmp(kind->parameters[i].name, name) == 0) return &message.values[i];
    }
    return nullptr;
}

// The comparison is exact: "Yes" and "1" both count as no.
bool mf_video_decoder_yes(const mf_video_decoder_message& message, const char* name) {
    const mf_video_decoder_value* value = mf_video_decoder_find(message, name);
    return value && value->present && std::strcmp(value->word, "yes") == 0;
}

bool mf_video_decoder_given(const mf_video_decoder_message& message, const char* name) {
    const mf_video_decoder_value* value = mf_video_decoder_find(message, name);
    return value && value->present;
}

// Gives the fallback for an absent or unparsed parameter, and 0 when the kind has no parameter of
// that name.
uint64_t mf_video_decoder_number(const mf_video_decoder_message& message, const char* name) {
    const mf_video_decoder_value* value = mf_video_decoder_find(message, name);
    return value ? value->number : 0;
}

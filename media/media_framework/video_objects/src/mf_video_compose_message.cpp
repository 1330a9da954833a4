/*
 * Parses one video_compose message from text into a kind number, up to two command words and typed
 * values. The first line holds the message name and command words, and later lines hold a
 * parameter name and its value. A table for the kind lists names and forms, and a value is stored
 * at its parameter's position there; mf_video_compose_find walks the same table to get back from
 * name to value. Parsing cuts the caller's text in place and the words point into it, so that
 * buffer must outlive the record.
 */
#include "media/media_framework/video_objects/src/mf_video_compose_message.h"

#include <cstdlib>
#include <cstring>

#include "common/text_utils/vn_printf.h"

namespace {

// The form decides how the text after the name is read: as a switch, a word, or one or two numbers
// of a given width and base.
struct parameter {
    const char* name;
    mf_video_compose_form form;
};

struct message_kind {
    const char* name;
    const parameter* parameters;
    int count;
};

// Expands to the pointer and the count together. It needs a real array, as sizeof on a pointer
// would give a wrong count.
#define VC_PARAMETERS(table) table, static_cast<int>(sizeof table / sizeof table[0])

const parameter resolution_parameters[] = {
    {"width", MF_VC_U16},
    {"height", MF_VC_U16},
    {"mpi", MF_VC_U8},
    {"pixel_aspect_ratio", MF_VC_PAIR16},
    {"picture_clock_frequency", MF_VC_PAIR16},
    {"max_framesize_in_macroblocks", MF_VC_U32},
    {"max_macroblocks_per_second", MF_VC_U32},
    {"max_static_macroblocks_per_second", MF_VC_U32},
    {"max_bitrate", MF_VC_U32},
    {"standard", MF_VC_WORD},
    {"magic_match_display_hint_size", MF_VC_SWITCH},
    {"magic_match_source_size", MF_VC_SWITCH},
};
const parameter selection_hint_parameters[] = {
    {"display_width", MF_VC_U32},
    {"display_height", MF_VC_U32},
    {"display_aspect_ratio", MF_VC_PAIR16},
    {"bit_rate", MF_VC_U32},
    {"stable_bit_rate", MF_VC_U32},
    {"flags", MF_VC_U32},
    {"dar_preference", MF_VC_WORD},
    {"max_fps", MF_VC_U32},
    {"bitrate_threshold_60fps", MF_VC_SWITCH},
};
// The position in a table is also the index into the message's values array, so that array must be
// at least as long as the longest table.
const parameter pane_parameters[] = {
    {"index", MF_VC_S32},
    {"x_denominator", MF_VC_S16},
    {"y_denominator", MF_VC_S16},
    {"width", MF_VC_S16},
    {"height", MF_VC_S16},
    {"x", MF_VC_S16},
    {"y", MF_VC_S16},
    {"input_mismatch_behaviour", MF_VC_WORD},
    {"type", MF_VC_WORD},
    {"layer", MF_VC_S16},
    {"alpha", MF_VC_U8},
    {"blanking_timeout", MF_VC_U32},
    {"uid", MF_VC_U32},
    {"clear_uid", MF_VC_SWITCH},
    {"border", MF_VC_WORD},
    {"highlight_border", MF_VC_WORD},
    {"focus_flag", MF_VC_WORD},
    {"loudest_speaker_flag", MF_VC_WORD},
    {"spacing_crop_x", MF_VC_U32},
    {"spacing_crop_y", MF_VC_U32},
};
const parameter insert_text_parameters[] = {
    {"index", MF_VC_S32},     {"text_encoding", MF_VC_WORD}, {"text_group", MF_VC_U32},
    {"font_index", MF_VC_U8}, {"font_index2", MF_VC_U8},     {"background", MF_VC_WORD},
};
const parameter index_parameters[] = {{"index", MF_VC_S32}};
const parameter buffering_parameters[] = {
    {"index", MF_VC_S32}, {"min_delay_ms", MF_VC_U32}, {"max_delay_ms", MF_VC_U32}};
const parameter location_parameters[] = {{"index", MF_VC_S32}, {"enabled", MF_VC_WORD}};
const parameter enabled_parameters[] = {{"enabled", MF_VC_WORD}};
const parameter snapshot_parameters[] = {{"width", MF_VC_U32},
                                         {"height", MF_VC_U32},
                                         {"preserve_aspect_ratio", MF_VC_WORD},
                                         {"quality", MF_VC_U32}};
const parameter blob_parameters[] = {
    {"handle", MF_VC_U64}, {"mode", MF_VC_WORD}, {"pane_index", MF_VC_S32}, {"x", MF_VC_S16},
    {"y", MF_VC_S16},      {"z", MF_VC_S16},     {"width", MF_VC_S16},      {"height", MF_VC_S16},
};
const parameter colour_parameters[] = {
    {"border", MF_VC_WORD},           {"highlight_border", MF_VC_WORD},
    {"background", MF_VC_WORD},       {"dock", MF_VC_WORD},
    {"border_argb", MF_VC_HEX32},     {"highlight_border_argb", MF_VC_HEX32},
    {"background_argb", MF_VC_HEX32}, {"dock_argb", MF_VC_HEX32},
};
const parameter render_parameters[] = {{"suspended", MF_VC_WORD}, {"resume_delay", MF_VC_U32}};
const parameter usage_hint_parameters[] = {
    {"client_encoder", MF_VC_SWITCH},  {"server_encoder", MF_VC_SWITCH},
    {"single_pane", MF_VC_SWITCH},     {"no_overlay", MF_VC_SWITCH},
    {"auto_crop", MF_VC_SWITCH},       {"fixed_framerate", MF_VC_SWITCH},
    {"freeform_layout", MF_VC_SWITCH}, {"resolution_switchup_delay", MF_VC_U32},
};
const parameter dock_parameters[] = {
    {"enabled", MF_VC_WORD}, {"y_denominator", MF_VC_S16}, {"y", MF_VC_S16}};
const parameter bandwidth_parameters[] = {
    {"automatic_limit", MF_VC_WORD}, {"manual_limit", MF_VC_WORD}, {"bit_rate", MF_VC_U32}};
const parameter trace_parameters[] = {{"enabled", MF_VC_WORD}, {"mask", MF_VC_HEX32}};
// Read in base 16, so the text 10 means 16.
const parameter timestamp_parameters[] = {{"time_90khz", MF_VC_HEX32}};
const parameter highlight_parameters[] = {{"style", MF_VC_WORD}, {"thickness", MF_VC_U32}};
const parameter throttle_parameters[] = {{"min_throttle_level", MF_VC_S32},
                                         {"max_throttle_level", MF_VC_S32}};

// The position plus 1 is the kind number the apply code switches on, so the order is fixed. A
// missing entry would leave a null name for strcmp to read.
const message_kind kinds[MF_VC_MESSAGE_KINDS] = {
    {"resolution", VC_PARAMETERS(resolution_parameters)},
    {"resolution_selection_hint", VC_PARAMETERS(selection_hint_parameters)},
    {"quality", nullptr, 0},
    {"pane", VC_PARAMETERS(pane_parameters)},
    {"insert_text", VC_PARAMETERS(insert_text_parameters)},
    {"remove_text", VC_PARAMETERS(index_parameters)},
    {"input_buffering_control", VC_PARAMETERS(buffering_parameters)},
    {"pane_location_report", VC_PARAMETERS(location_parameters)},
    {"throttling", VC_PARAMETERS(enabled_parameters)},
    {"snapshot", VC_PARAMETERS(snapshot_parameters)},
    {"blob_render", VC_PARAMETERS(blob_parameters)},
    {"default_colours", VC_PARAMETERS(colour_parameters)},
    {"render_control", VC_PARAMETERS(render_parameters)},
    {"usage_hint", VC_PARAMETERS(usage_hint_parameters)},
    {"dock", VC_PARAMETERS(dock_parameters)},
    {"bandwidth_optimization", VC_PARAMETERS(bandwidth_parameters)},
    {"client_backchannel_message", nullptr, 0},
    {"trace", VC_PARAMETERS(trace_parameters)},
    {"set_timestamp", VC_PARAMETERS(timestamp_parameters)},
    {"usage_reports", VC_PARAMETERS(enabled_parameters)},
    {"highlight_border", VC_PARAMETERS(highlight_parameters)},
    {"set_throttle_level", VC_PARAMETERS(throttle_parameters)},
};

#undef VC_PARAMETERS

// Returns the start of the following line, or null when this was the last. Text that ends in a
// newline yields one more, empty line.
char* cut_line(char* text) {
    char* end = std::strchr(text, '\n');
    if (!end) return nullptr;
    *end = '\0';
    return end + 1;
}

// Carriage return counts as blank, so lines ending in "\r\n" leave no stray character on their
// last word.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The next blank-separated word of *cursor (cut in place), "" at the end.
char* next_word(char** cursor) {
    char* p = *cursor;
    while (blank(*p)) ++p;
    char* word = p;
    while (*p && !blank(*p)) ++p;
    // Steps over the separator only if there is one, so the cursor never passes the terminator and
    // further calls keep returning "".
    if (*p) *p++ = '\0';
    *cursor = p;
    return word;
}

// Numbers are cut to the width of the form, not clamped: 300 as U8 gives 44, 70000 as U16 gives
// 4464. Text without leading digits gives 0.
uint64_t parse_number(const char* text, mf_video_compose_form form) {
    switch (form) {
        case MF_VC_S16:
            // Narrowed, then widened with its sign, so -3 stays -3 when read back as signed and
            // 40000 becomes -25536.
            return static_cast<uint64_t>(
                static_cast<int64_t>(static_cast<int16_t>(std::strtoll(text, nullptr, 10))));
        case MF_VC_S32:
            return static_cast<uint64_t>(
                static_cast<int64_t>(static_cast<int32_t>(std::strtoll(text, nullptr, 10))));
        case MF_VC_HEX32:
            return std::strtoull(text, nullptr, 16) & 0xFFFFFFFFu;
        case MF_VC_HEX64:
            return std::strtoull(text, nullptr, 16);
        case MF_VC_U8:
            return std::strtoull(text, nullptr, 10) & 0xFFu;
        case MF_VC_U16:
        case MF_VC_PAIR16:
            return std::strtoull(text, nullptr, 10) & 0xFFFFu;
        case MF_VC_U32:
            return std::strtoull(text, nullptr, 10) & 0xFFFFFFFFu;
        default:
            return std::strtoull(text, nullptr, 10);
    }
}

// Clears the slot first, so when a parameter is repeated the last line wins and nothing of the
// earlier one remains.
void read_value(char* rest, mf_video_compose_form form, mf_video_compose_value* value) {
    *value = mf_video_compose_value{};
    value->present = true;
    value->word = "";
    // A switch is on by being present; text after it is ignored.
    if (form == MF_VC_SWITCH) return;
    char* first = next_word(&rest);
    if (form == MF_VC_WORD) {
        value->word = first;
        return;
    }
    // A name without a number stays present with count 0 and number 0.
    if (*first == '\0') return;
    value->number[0] = parse_number(first, form);
    value->count = 1;
    if (form != MF_VC_PAIR16) return;
    char* second = next_word(&rest);
    if (*second == '\0') return;
    value->number[1] = parse_number(second, form);
    // Only a pair with both numbers reaches count 2, which lets callers detect a half-given one.
    value->count = 2;
}

// Client text is passed as an argument and not as the format, so a percent sign in it is not taken
// as a conversion. Formats may use fewer than two words; the extra argument is ignored.
void send_reply(const mf_video_compose_reply& reply, const char* format, const char* a,
                const char* b) {
    if (!reply.text) return;
    char text[256];
    vn_snprintf(text, sizeof text, format, a, b);
    reply.text(reply.user, text);
}

}  // namespace

// Kinds count from 1, as 0 stands for unrecognised; any number outside the table gives null.
const char* mf_video_compose_message_name(int kind) {
    return kind >= 1 && kind <= MF_VC_MESSAGE_KINDS ? kinds[kind - 1].name : nullptr;
}

void mf_video_compose_parse(char* text, const mf_video_compose_reply& reply,
                            mf_video_compose_message* out) {
    *out = mf_video_compose_message{};
    // Set before the early return, so the words are never null, even for an unrecognised message.
    out->first_word = "";
    out->second_word = "";
    // The first line is cut off before its words are read, so a missing command word cannot be
    // taken from the next line.
    char* rest = cut_line(text);
    char* cursor = text;
    const char* name = next_word(&cursor);
    for (int i = 0; i < MF_VC_MESSAGE_KINDS; ++i) {
        if (std::strcmp(kinds[i].name, name) == 0) out->kind = i + 1;
    }
    if (out->kind == 0) {
        send_reply(reply, "Unrecognised message %s to video_compose.", name, "");
        send_reply(reply, "Unrecognised video compose message.\n", "", "");
        return;
    }
    out->first_word = next_word(&cursor);
    // Kind 5 is insert_text, whose two words are the vertical and horizontal position. This number
    // has to follow the table if its order changes.
    if (out->kind == 5) out->second_word = next_word(&cursor);
    const message_kind& kind = kinds[out->kind - 1];
    // quality reads its first word only.
    while (kind.count > 0 && rest) {
        char* line = rest;
        rest = cut_line(line);
        char* value_text = line;
        const char* parameter_name = next_word(&value_text);
        // Blank lines are skipped without a reply.
        if (*parameter_name == '\0') continue;
        int found = -1;
        for (int i = 0; i < kind.count; ++i) {
            if (std::strcmp(kind.parameters[i].name, parameter_name) == 0) found = i;
        }
        if (found < 0) {
            // An unknown parameter costs only its own line; the lines after it are still read.
            send_reply(reply, "Unrecognised parameter %s in %s to video_compose.", parameter_name,
                       kind.name);
            continue;
        }
        read_value(value_text, kind.parameters[found].form, &out->values[found]);
    }
}

// Null means that the kind has no parameter of this name. A listed but absent parameter gives a
// value with present false, so callers have to test both.
const mf_video_compose_value* mf_video_compose_find(const mf_video_compose_message& message,
                                                    const char* name) {
    if (message.kind < 1 || message.kind > MF_VC_MESSAGE_KINDS) return nullptr;
    const message_kind& kind = kinds[message.kind - 1];
    for (int i = 0; i < kind.count; ++i) {
        if (std::strcmp(kind.parameters[i].name, name) == 0) return &message.values[i];
    }
    return nullptr;
}

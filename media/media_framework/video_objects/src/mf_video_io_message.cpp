/*
 * Parses a text message in place, then turns its values into camera settings. The first line holds
 * a message name and an optional argument, and each later line holds a parameter name and a value.
 * The name selects a row of a static table, whose parameter list decides which lines are accepted,
 * how each value is read and which slot it fills. The last functions work on an already parsed
 * message: one builds a camera control record, the other updates preferences that the caller
 * keeps.
 */
#include "media/media_framework/video_objects/src/mf_video_io_message.h"

#include <cstdio>
#include <cstring>

#include "common/data_structures/vn_number_parse.h"
#include "common/text_utils/vn_printf.h"

namespace video_io_message {

// Selects the branch in read_value. form_face has no case of its own there and is handled by the
// default branch, so a new form needs its own case or it is read as on/off.
enum form : int { form_u32, form_s32, form_u64, form_yes_no, form_cpu, form_face };

// One accepted parameter line. The parameter member indexes the values array of the parsed
// message, so it must stay within that array.
struct parameter_name {
    const char* name;
    int parameter;
    int form;
};

const parameter_name output_p[] = {{"width", MF_VIO_P_WIDTH, form_u32},
                                   {"height", MF_VIO_P_HEIGHT, form_u32}};
const parameter_name muted_p[] = {{"muted", MF_VIO_P_MUTED, form_yes_no}};
const parameter_name property_p[] = {
    {"parent_window_handle", MF_VIO_P_PARENT_WINDOW_HANDLE, form_u64}};
const parameter_name enabled_p[] = {{"enabled", MF_VIO_P_ENABLED, form_yes_no}};
const parameter_name resolution_p[] = {
    {"cpu_tradeoff", MF_VIO_P_CPU_TRADEOFF, form_cpu},
    {"prefer_16_9", MF_VIO_P_PREFER_16_9, form_yes_no},
    {"max_width", MF_VIO_P_MAX_WIDTH, form_u32},
    {"max_height", MF_VIO_P_MAX_HEIGHT, form_u32},
    {"min_width", MF_VIO_P_MIN_WIDTH, form_u32},
    {"min_height", MF_VIO_P_MIN_HEIGHT, form_u32},
    {"hardware_encode_enabled", MF_VIO_P_HARDWARE_ENCODE_ENABLED, form_yes_no}};
const parameter_name control_p[] = {{"zoom_relative", MF_VIO_P_ZOOM_RELATIVE, form_s32},
                                    {"pan_relative", MF_VIO_P_PAN_RELATIVE, form_s32},
                                    {"tilt_relative", MF_VIO_P_TILT_RELATIVE, form_s32},
                                    {"zoom_absolute", MF_VIO_P_ZOOM_ABSOLUTE, form_s32},
                                    {"pan_absolute", MF_VIO_P_PAN_ABSOLUTE, form_s32},
                                    {"tilt_absolute", MF_VIO_P_TILT_ABSOLUTE, form_s32},
                                    {"face_tracking", MF_VIO_P_FACE_TRACKING, form_face}};
// Names and slots may recur in several tables, as width does here and in output_p, because only
// the table of the current message is searched.
const parameter_name force_p[] = {{"enabled", MF_VIO_P_ENABLED, form_yes_no},
                                  {"width", MF_VIO_P_WIDTH, form_u32},
                                  {"height", MF_VIO_P_HEIGHT, form_u32}};

// One known message. With a count of 0 the parameters pointer is never read, and every non-empty
// parameter line is reported as unrecognised.
struct message_name {
    const char* name;
    int kind;
    const parameter_name* parameters;
    int count;
};

// Takes the array by reference so that its length is deduced. Adding a table row updates the
// count, and passing a plain pointer does not compile.
template <int N>
constexpr int count_of(const parameter_name (&)[N]) {
    return N;
}

const message_name messages[] = {
    {"output", MF_VIO_OUTPUT, output_p, count_of(output_p)},
    {"input", MF_VIO_INPUT, muted_p, count_of(muted_p)},
    {"input_off", MF_VIO_INPUT_OFF, nullptr, 0},
    {"enumerate_devices", MF_VIO_ENUMERATE_DEVICES, nullptr, 0},
    {"input_control", MF_VIO_INPUT_CONTROL, muted_p, count_of(muted_p)},
    {"show_camera_property_page", MF_VIO_PROPERTY_PAGE, property_p, count_of(property_p)},
    {"diagnostics", MF_VIO_DIAGNOSTICS, enabled_p, count_of(enabled_p)},
    {"camera_resolution_control", MF_VIO_RESOLUTION_CONTROL, resolution_p, count_of(resolution_p)},
    {"camera_control", MF_VIO_CAMERA_CONTROL, control_p, count_of(control_p)},
    {"force_size_hint", MF_VIO_FORCE_SIZE_HINT, force_p, count_of(force_p)},
};

// Formats into a local buffer, so a receiver that wants to keep the text must copy it before
// returning. A format with a single %s ignores the second string.
void reply_text(const mf_video_io_reply& reply, const char* format, const char* first,
                const char* second) {
    char text[256];
    vn_snprintf(text, sizeof text, format, first, second);
    if (reply.text) reply.text(reply.user, text);
}

// Answers a position counted from 1, leaving 0 for a value that was never read. In the yes/no list
// "no" gives 2 and "maybe" gives 3. The results are compared with MF_VIO word constants, so the
// order of the lists must agree with those.
int word_of(const char* word, const char* const* words, int count) {
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(word, words[i]) == 0) return i + 1;
    }
    return count + 1;
}

// The value of one parameter line: the first word behind the name. A word
// that does not parse leaves the value at its default of 0.
void read_value(const char* word, int form, mf_video_io_value* out) {
    *out = mf_video_io_value{};
    // Set before parsing, so "width abc" still counts as present, with the number 0.
    out->present = true;
    const size_t length = std::strlen(word);
    static const char* const yes_no[] = {"yes", "no"};
    static const char* const cpu[] = {"low_cpu", "balanced", "high_cpu"};
    static const char* const face[] = {"on", "off"};
    switch (form) {
        case form_u32: {
            uint32_t value = 0;
            if (length && vn_parse_u32_radix(&value, word, length, 10)) out->number = value;
            break;
        }
        case form_s32: {
            int32_t value = 0;
            if (length && vn_parse_s32(&value, word, length)) out->signed_number = value;
            break;
        }
        case form_u64: {
            // A handle takes the digits before the first other character.
            size_t digits = 0;
            while (digits < length && word[digits] >= '0' && word[digits] <= '9') ++digits;
            uint64_t value = 0;
            // "4660abc" gives 4660, while "0x12" stops after its first digit and gives 0.
            if (digits && vn_parse_u64_radix(&value, word, digits, 10)) out->number = value;
            break;
        }
        case form_yes_no:
            out->word = word_of(word, yes_no, 2);
            break;
        case form_cpu:
            out->word = word_of(word, cpu, 3);
            break;
        default:
            out->word = word_of(word, face, 2);
            break;
    }
}

// Splits off the text up to the separator (overwritten with a NUL); answers
// the rest or null.
char* split(char* text, char separator) {
    // Only the first separator is cut, so later ones stay in the rest. A separator at the very end
    // gives an empty rest, not null.
    char* at = std::strchr(text, separator);
    if (!at) return nullptr;
    *at = '\0';
    return at + 1;
}

void read_line(char* line, const message_name& message, const mf_video_io_reply& reply,
               mf_video_io_message* out) {
    // A line that starts with a space gets an empty name here and is dropped without a reply.
    char* rest = split(line, ' ');
    if (line[0] == '\0') return;  // a line without words
    for (int i = 0; i < message.count; ++i) {
        const parameter_name& p = message.parameters[i];
        if (std::strcmp(line, p.name) != 0) continue;
        const char* word = rest ? rest : "";
        // Cuts off further words, so "width 640 480" reads 640. With two spaces after the name the
        // word is empty.
        if (rest) split(rest, ' ');
        // read_value resets the slot first, so when a parameter is repeated the last line wins.
        read_value(word, p.form, &out->values[p.parameter]);
        return;
    }
    reply_text(reply, "Unrecognised parameter %s in %s to video_io.", line, message.name);
}

}  // namespace video_io_message

// Overwrites separators in the caller's text with NULs, so the buffer must be writable and is not
// reusable as a message. For null text or an unknown name, out keeps its default state.
void mf_video_io_parse(char* text, const mf_video_io_reply& reply, mf_video_io_message* out) {
    using namespace video_io_message;
    *out = mf_video_io_message{};
    if (!text) return;
    // The line must be cut before the argument. In "output\nwidth 640" the first space belongs to
    // the second line, and splitting there first would make "output\nwidth" the name.
    char* next = split(text, '\n');
    char* argument = split(text, ' ');
    const message_name* found = nullptr;
    for (const message_name& m : messages) {
        if (std::strcmp(text, m.name) == 0) found = &m;
    }
    if (!found) {
        reply_text(reply, "Unrecognised message %s to video_io.", text, "");
        return;
    }
    out->kind = found->kind;
    // The argument is all text after the first space, later spaces included, limited to the size
    // of the destination.
    if (argument) vn_snprintf(out->argument, sizeof out->argument, "%s", argument);
    while (next) {
        char* line = next;
        next = split(line, '\n');
        read_line(line, *found, reply, out);
    }
}

// Copies the given camera parameters into a zeroed record, with a flag beside each value to tell a
// given 0 from a missing one.
mf_video_io_camera_control mf_video_io_control_record(const mf_video_io_message& m) {
    mf_video_io_camera_control c{};
    struct axis {
        int absolute;
        int relative;
        uint8_t* absolute_given;
        uint8_t* relative_given;
        int32_t* value;
    };
    const axis axes[] = {
        {MF_VIO_P_ZOOM_ABSOLUTE, MF_VIO_P_ZOOM_RELATIVE, &c.zoom_absolute_given,
         &c.zoom_relative_given, &c.zoom},
        {MF_VIO_P_PAN_ABSOLUTE, MF_VIO_P_PAN_RELATIVE, &c.pan_absolute_given, &c.pan_relative_given,
         &c.pan},
        {MF_VIO_P_TILT_ABSOLUTE, MF_VIO_P_TILT_RELATIVE, &c.tilt_absolute_given,
         &c.tilt_relative_given, &c.tilt},
    };
    for (const axis& a : axes) {
        if (m.has(a.relative)) {
            *a.relative_given = 1;
            *a.value = m.values[a.relative].signed_number;
        }
        // Runs after the relative case because both share one value. With zoom_relative 5 and
        // zoom_absolute 100, both flags are set and zoom is 100.
        if (m.has(a.absolute)) {
            *a.absolute_given = 1;
            *a.value = m.values[a.absolute].signed_number;
        }
    }
    if (m.has(MF_VIO_P_FACE_TRACKING)) {
        c.face_tracking_given = 1;
        // An unlisted word is treated like "off": given, but not on.
        c.face_tracking_on = m.values[MF_VIO_P_FACE_TRACKING].word == MF_VIO_FACE_ON ? 1 : 0;
    }
    return c;
}

camera_preferences mf_video_io_default_preferences() {
    camera_preferences p{};
    p.min_width = 176;
    p.min_height = 144;
    p.max_width = 1920;
    p.max_height = 1080;
    // The same value that a balanced setting stores below, midway between -1 for low and 1 for
    // high.
    p.cpu_tradeoff = 0;
    p.prefer_16_9 = 1;  // no message changes this byte
    p.second_flag = 1;  // hardware encode allowed
    return p;
}

// Changes only what the message gives; other preferences keep their earlier values. Each limit is
// judged alone, so one that is out of range is reported and skipped while the rest still apply.
void mf_video_io_apply_resolution_control(const mf_video_io_message& m, camera_preferences* prefs,
                                          const mf_video_io_reply& reply) {
    switch (m.values[MF_VIO_P_CPU_TRADEOFF].word) {
        case MF_VIO_LOW_CPU:
            prefs->cpu_tradeoff = -1;
            break;
        case MF_VIO_BALANCED:
            prefs->cpu_tradeoff = 0;
            break;
        case MF_VIO_HIGH_CPU:
            prefs->cpu_tradeoff = 1;
            break;
        default:
            break;
    }
    struct limit {
        int parameter;
        const char* name;
        uint32_t* field;
    };
    const limit limits[] = {{MF_VIO_P_MAX_WIDTH, "max_width", &prefs->max_width},
                            {MF_VIO_P_MAX_HEIGHT, "max_height", &prefs->max_height},
                            {MF_VIO_P_MIN_WIDTH, "min_width", &prefs->min_width},
                            {MF_VIO_P_MIN_HEIGHT, "min_height", &prefs->min_height}};
    for (const limit& l : limits) {
        if (!m.has(l.parameter)) continue;
        if (m.values[l.parameter].number > MF_VIO_MAX_LIMIT) {
            // Formatted here because reply_text passes on strings only, and this message contains
            // a number.
            char text[256];
            vn_snprintf(text, sizeof text,
                        "video_io: %s %L64u is out of range in camera_resolution_control.", l.name,
                        m.values[l.parameter].number);
            if (reply.text) reply.text(reply.user, text);
            continue;
        }
        *l.field = m.u32(l.parameter);
    }
    if (m.has(MF_VIO_P_HARDWARE_ENCODE_ENABLED))
        prefs->second_flag = m.yes(MF_VIO_P_HARDWARE_ENCODE_ENABLED) ? 1 : 0;
}

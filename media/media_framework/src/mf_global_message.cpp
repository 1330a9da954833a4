// The global message parser: one table of message names and, per message, a
// table of parameters with their value forms and defaults.
#include "media/media_framework/mf_global_message.h"

#include <cstddef>
#include <cstring>

#include "common/data_structures/vn_number_parse.h"
#include "media/media_framework/mf_object.h"

namespace {

// Each form fixes both how store() reads the text and which C type it writes, so a table row must
// pair a form with a field of that type: uint64_t for HANDLE and HEX64, int32_t for SIGNED32 and
// the WORD_ forms. The compiler cannot check this pairing.
enum value_form {
    HANDLE,    // unsigned 64-bit decimal: the digits before the first non-digit
    HEX64,     // unsigned 64-bit hexadecimal, the same rule
    SIGNED32,  // decimal with optional '-', default kept when it does not parse
    UNSIGNED32,
    UNSIGNED16,
    UNSIGNED8,
    HANDLE_LIST,  // up to 16 handles
    WORD_FORMAT,
    WORD_STATE,
    WORD_ENABLED,
};

struct parameter {
    const char* name;
    value_form form;
    size_t offset;
    // Signed, because 0 is a valid offset and cannot stand for "no flag".
    ptrdiff_t present;  // offset of the present flag, or -1
};

// Turns a field name into its byte offset in mf_global_parameters, so that one store() can serve
// all the tables without code per field.
#define FIELD(f) offsetof(mf_global_parameters, f)
#define NO_FLAG (-1)

// A create that leaves these lines out gets priority 0, min_throttle_level 0 and
// max_throttle_level 6, as set at the top of mf_global_message_parse; the present flags tell an
// omitted line from one that gives the same number.
const parameter create_parameters[] = {
    {"handle", HANDLE, FIELD(handle), NO_FLAG},
    {"priority", SIGNED32, FIELD(priority), FIELD(priority_present)},
    {"min_throttle_level", SIGNED32, FIELD(min_throttle_level), FIELD(min_throttle_level_present)},
    {"max_throttle_level", SIGNED32, FIELD(max_throttle_level), FIELD(max_throttle_level_present)},
};
const parameter handle_parameters[] = {{"handle", HANDLE, FIELD(handle), NO_FLAG}};
const parameter handles_parameters[] = {{"handles", HANDLE_LIST, FIELD(handles), NO_FLAG}};
const parameter checking_parameters[] = {
    {"mask", HEX64, FIELD(mask), NO_FLAG},
    {"bits", HEX64, FIELD(bits), NO_FLAG},
};
// Serves both connect and disconnect. An index line that is left out leaves the index at 0 and has
// no flag, so "not given" and "0" look the same to the caller.
const parameter connect_parameters[] = {
    {"producer_handle", HANDLE, FIELD(producer_handle), NO_FLAG},
    {"producer_index", UNSIGNED16, FIELD(producer_index), NO_FLAG},
    {"consumer_handle", HANDLE, FIELD(consumer_handle), NO_FLAG},
    {"consumer_index", UNSIGNED16, FIELD(consumer_index), NO_FLAG},
};
const parameter load_font_parameters[] = {{"font_index", UNSIGNED8, FIELD(font_index), NO_FLAG}};
const parameter destroy_font_parameters[] = {
    {"font_index", UNSIGNED8, FIELD(font_index), NO_FLAG},
    {"handles", HANDLE_LIST, FIELD(handles), NO_FLAG},
};
// Image and audio fields are accepted together whatever the format says; the parser does not check
// that they fit it. The flags let the caller see which ones were sent.
const parameter blob_upload_parameters[] = {
    {"handle", HANDLE, FIELD(handle), NO_FLAG},
    {"format", WORD_FORMAT, FIELD(format), NO_FLAG},
    {"image_width", UNSIGNED32, FIELD(image_width), FIELD(image_width_present)},
    {"image_height", UNSIGNED32, FIELD(image_height), FIELD(image_height_present)},
    {"image_stride", UNSIGNED32, FIELD(image_stride), FIELD(image_stride_present)},
    {"audio_sample_rate", UNSIGNED32, FIELD(audio_sample_rate), FIELD(audio_sample_rate_present)},
    {"audio_num_channels", UNSIGNED32, FIELD(audio_num_channels),
     FIELD(audio_num_channels_present)},
};
const parameter blob_copy_parameters[] = {
    {"source_handle", HANDLE, FIELD(source_handle), NO_FLAG},
    {"dest_handle", HANDLE, FIELD(dest_handle), NO_FLAG},
};
const parameter set_activity_parameters[] = {{"state", WORD_STATE, FIELD(state), NO_FLAG}};
const parameter recording_parameters[] = {{"enabled", WORD_ENABLED, FIELD(enabled), NO_FLAG}};
#undef FIELD
#undef NO_FLAG

// Says what happens to the text behind the first blank of the message line: ignored, split into
// type and name, or kept whole.
enum argument_form { NO_ARGUMENT, TYPE_AND_NAME, REST_OF_LINE };

struct message {
    const char* name;
    argument_form argument;
    const parameter* parameters;  // null: further lines are ignored
    size_t parameter_count;
    // Used as a format string with one %s for the parameter name. It may be null only where
    // parameters is null, since the parser returns before using it there.
    const char* unrecognised;  // the parameter report of this message
};

// Fills two neighbouring members of message, the table and its length. It needs a real array; with
// a pointer the sizeof division would give a wrong count.
#define PARAMETERS(table) table, sizeof(table) / sizeof(table[0])

// The position of a row is part of the interface: the parser returns index + 1, so create is 1,
// destroy is 2 and key_value_restore is 19. Inserting or moving a row renumbers those behind it.
const message messages[] = {
    {"create", TYPE_AND_NAME, PARAMETERS(create_parameters),
     "Unrecognised parameter %s in create to global."},
    {"destroy", NO_ARGUMENT, PARAMETERS(handle_parameters),
     "Unrecognised parameter %s in destroy to global."},
    {"synchronize", NO_ARGUMENT, PARAMETERS(handles_parameters),
     "Unrecognised parameter %s in synchronize to global."},
    {"object_handle_checking", NO_ARGUMENT, PARAMETERS(checking_parameters),
     "Unrecognised parameter %s in object_handle_checking to global."},
    {"connect", NO_ARGUMENT, PARAMETERS(connect_parameters),
     "Unrecognised parameter %s in connect to global."},
    {"disconnect", NO_ARGUMENT, PARAMETERS(connect_parameters),
     "Unrecognised parameter %s in disconnect to global."},
    {"load_font", REST_OF_LINE, PARAMETERS(load_font_parameters),
     "Unrecognised parameter %s in load_font to global."},
    {"destroy_font", NO_ARGUMENT, PARAMETERS(destroy_font_parameters),
     "Unrecognised parameter %s in destroy_font to global."},
    {"start_configuration", NO_ARGUMENT, PARAMETERS(handles_parameters),
     "Unrecognised parameter %s in start_configuration to global."},
    {"end_configuration", NO_ARGUMENT, nullptr, 0, nullptr},
    {"blob_upload", NO_ARGUMENT, PARAMETERS(blob_upload_parameters),
     "Unrecognised parameter %s in blob_upload to global."},
    {"blob_copy", NO_ARGUMENT, PARAMETERS(blob_copy_parameters),
     "Unrecognised parameter %s in blob_copy to global."},
    {"blob_destroy", NO_ARGUMENT, PARAMETERS(handle_parameters),
     "Unrecognised parameter %s in blob_destroy to global."},
    {"blob_download", NO_ARGUMENT, PARAMETERS(handle_parameters),
     "Unrecognised parameter %s in blob_download to global."},
    {"debug", REST_OF_LINE, nullptr, 0, nullptr},
    {"set_activity", NO_ARGUMENT, PARAMETERS(set_activity_parameters),
     "Unrecognised parameter %s in set_activity to global."},
    {"recording", NO_ARGUMENT, PARAMETERS(recording_parameters),
     "Unrecognised parameter %s in recording to global."},
    {"recording_filename", REST_OF_LINE, nullptr, 0, nullptr},
    {"key_value_restore", NO_ARGUMENT, nullptr, 0, nullptr},
};
#undef PARAMETERS

// The value of the leading digits (wrapping like the reader it replaces
// never mattered: handles are at most 20 digits).
uint64_t leading_digits(const char* word, unsigned radix) {
    // Stops at the first character that is no digit in this radix: "12ab" gives 12 in radix 10,
    // and "1F" gives 31 in radix 16. An empty word gives 0, and so does a word with a sign in
    // front. No prefix is recognised, so "0x1F" yields 0 because x ends the number.
    uint64_t value = 0;
    for (const char* p = word; *p; ++p) {
        unsigned digit;
        if (*p >= '0' && *p <= '9') {
            digit = static_cast<unsigned>(*p - '0');
        } else if (*p >= 'a' && *p <= 'z') {
            digit = static_cast<unsigned>(*p - 'a' + 10);
        } else if (*p >= 'A' && *p <= 'Z') {
            digit = static_cast<unsigned>(*p - 'A' + 10);
        } else {
            break;
        }
        if (digit >= radix) break;
        value = value * radix + digit;
    }
    return value;
}

// Answers the 1-based position in the list, or count + 1 for an unknown word. With three formats,
// "audio_wav" gives 3 and "other" gives 4, while 0 remains from the initial clearing when the line
// was not sent at all.
int32_t word_value(const char* word, const char* const* words, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        if (std::strcmp(word, words[i]) == 0) return i + 1;
    }
    return count + 1;
}

// Splits off the next word at a single blank; answers the word and moves
// *rest behind the blank (or to the end).
char* next_word(char** rest) {
    char* word = *rest;
    // Only one blank is consumed, so two blanks in a row produce an empty word on the next call.
    // The text is cut in place, and the returned pointer lives as long as the caller's buffer.
    char* blank = std::strchr(word, ' ');
    if (blank) {
        *blank = '\0';
        *rest = blank + 1;
    } else {
        *rest = word + std::strlen(word);
    }
    return word;
}

// Writes one parameter line into the structure. values is the text behind the parameter name and
// is modified while it is split; a later line with the same name overwrites the earlier value.
void store(mf_global_parameters* parameters, const parameter& p, char* values) {
    char* base = reinterpret_cast<char*>(parameters);
    void* field = base + p.offset;
    // Set before the value is parsed, so the flag means that the line was sent, not that its
    // number was readable.
    if (p.present >= 0) *reinterpret_cast<bool*>(base + p.present) = true;
    if (p.form == HANDLE_LIST) {
        uint32_t count = 0;
        char* rest = values;
        // Handles beyond the limit are dropped without a report. For "12 34" the loop stores 12
        // and 34 and sets the count to 2; a doubled blank between them would add a handle of 0.
        while (*rest && count < MF_MAX_HANDLES) {
            char* word = next_word(&rest);
            parameters->handles[count++] = leading_digits(word, 10);
        }
        parameters->handle_count = count;
        return;
    }
    // The scalar forms use the first word only; text after a further blank is ignored.
    char* rest = values;
    const char* word = next_word(&rest);
    size_t length = std::strlen(word);
    switch (p.form) {
        case HANDLE:
            *static_cast<uint64_t*>(field) = leading_digits(word, 10);
            break;
        case HEX64:
            *static_cast<uint64_t*>(field) = leading_digits(word, 16);
            break;
        case SIGNED32: {
            int32_t value;
            // Parsing goes through a local, so a failed parse leaves the field with its default or
            // with the value of an earlier line. The unsigned forms below follow the same pattern.
            if (vn_parse_s32(&value, word, length)) *static_cast<int32_t*>(field) = value;
            break;
        }
        case UNSIGNED32: {
            uint32_t value;
            if (vn_parse_u32_radix(&value, word, length, 10))
                *static_cast<uint32_t*>(field) = value;
            break;
        }
        case UNSIGNED16: {
            uint16_t value;
            if (vn_parse_u16_radix(&value, word, length, 10))
                *static_cast<uint16_t*>(field) = value;
            break;
        }
        case UNSIGNED8: {
            uint8_t value;
            if (vn_parse_u8_radix(&value, word, length, 10)) *static_cast<uint8_t*>(field) = value;
            break;
        }
        case WORD_FORMAT: {
            // The order of the words defines the stored numbers, so new words belong at the end,
            // with the count below raised. That also moves the number that stands for an unknown
            // word.
            static const char* const words[] = {"image_argb", "audio_pcm16", "audio_wav"};
            *static_cast<int32_t*>(field) = word_value(word, words, 3);
            break;
        }
        case WORD_STATE: {
            static const char* const words[] = {"sleep", "idle", "running"};
            *static_cast<int32_t*>(field) = word_value(word, words, 3);
            break;
        }
        case WORD_ENABLED: {
            static const char* const words[] = {"yes", "no"};
            *static_cast<int32_t*>(field) = word_value(word, words, 2);
            break;
        }
        // Handled by the early return above; the case keeps the switch complete for all forms.
        case HANDLE_LIST:
            break;
    }
}

}  // namespace

// Returns the 1-based row of the message or MF_GLOBAL_UNRECOGNISED. The text is cut up in place
// and the string members of parameters may point into it, so it must be writable and outlive their
// use.
int mf_global_message_parse(mf_context* context, mf_global_parameters* parameters, char* text,
                            uint32_t text_length) {
    // Clearing comes first, so omitted parameters read as 0 or false. The strings then become
    // empty rather than null, and readers need no null check.
    std::memset(parameters, 0, sizeof *parameters);
    parameters->max_throttle_level = 6;
    parameters->object_type = "";
    parameters->object_name = "";
    parameters->argument = "";

    // The terminator goes to text[text_length], so the buffer must hold one byte more than
    // text_length. The string searches below rely on it to stop.
    char* end = text + text_length;
    *end = '\0';
    char* line_end = static_cast<char*>(std::memchr(text, '\n', text_length));
    char* next_line = nullptr;
    if (line_end) {
        *line_end = '\0';
        next_line = line_end + 1;
    }
    char* argument = nullptr;
    // Searched after the first line was cut off, so a blank in a later parameter line cannot be
    // mistaken for the start of the argument.
    char* blank = std::strchr(text, ' ');
    if (blank) {
        *blank = '\0';
        argument = blank + 1;
    }
    const message* found = nullptr;
    int kind = 0;
    for (size_t i = 0; i < sizeof messages / sizeof messages[0]; ++i) {
        if (std::strcmp(text, messages[i].name) == 0) {
            found = &messages[i];
            kind = static_cast<int>(i) + 1;
            break;
        }
    }
    if (!found) {
        if (context) mf_errorf(context, 0, "Unrecognised message %s to global.", text);
        return MF_GLOBAL_UNRECOGNISED;
    }
    // For "create alpha my name" the type becomes "alpha" and the name "my name", as only the
    // first blank splits. With no second word the name is empty.
    if (argument) {
        if (found->argument == TYPE_AND_NAME) {
            char* rest = argument;
            parameters->object_type = next_word(&rest);
            parameters->object_name = rest;
        } else if (found->argument == REST_OF_LINE) {
            parameters->argument = argument;
        }
    }
    // Leaves before any further line is read, so extra lines of these messages are not reported
    // either.
    if (!found->parameters) return kind;

    // The comparison with end covers a text that finishes with a newline: next_line then equals
    // end and there is no further line to read.
    while (next_line && next_line < end) {
        char* line = next_line;
        char* newline = std::strchr(line, '\n');
        if (newline) {
            *newline = '\0';
            next_line = newline + 1;
        } else {
            next_line = nullptr;
        }
        if (*line == '\0') continue;
        char* values = line;
        const char* name = next_word(&values);
        const parameter* match = nullptr;
        for (size_t i = 0; i < found->parameter_count; ++i) {
            if (std::strcmp(name, found->parameters[i].name) == 0) {
                match = &found->parameters[i];
                break;
            }
        }
        if (!match) {
            // An unknown parameter is reported if there is a context, then skipped; the remaining
            // lines still count and the message keeps its kind. Missing parameters are not
            // reported, so callers must judge the defaults themselves.
            if (context) mf_errorf(context, 0, found->unrecognised, name);
            continue;
        }
        store(parameters, *match, values);
    }
    return kind;
}

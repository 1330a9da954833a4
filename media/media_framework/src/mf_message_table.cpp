/*
 * Parses a text message, a "name argument" line followed by "name value" parameter lines, against
 * a table of message kinds. The caller's buffer is cut up in place by writing NULs, so the
 * argument and word values in the result point into it: the buffer must be writable and outlive
 * the result. The kind is settled first, because its entry supplies the parameter names and forms
 * for the lines below it.
 */
#include "media/media_framework/mf_message_table.h"

#include <cstdlib>
#include <cstring>

#include "media/media_framework/mf_object.h"

namespace {

char* next_line(char* text) {
    char* end = std::strchr(text, '\n');
    if (!end) return nullptr;
    *end = '\0';
    return end + 1;
}

void trim_end(char* text) {
    size_t length = std::strlen(text);
    while (length &&
           (text[length - 1] == '\r' || text[length - 1] == ' ' || text[length - 1] == '\t'))
        text[--length] = '\0';
}

// Splits "name value": the value starts after the blanks behind the name.
char* split_word(char* line) {
    char* space = line + std::strcspn(line, " \t");
    if (*space == '\0') return space;
    *space++ = '\0';
    while (*space == ' ' || *space == '\t') ++space;
    return space;
}

// Text that starts with no digits gives 0, as strtoull does, and nothing is reported. Values too
// wide for the form are cut to its low bits: 65537 as MF_MSG_U16 becomes 1.
uint64_t parse_number(const char* text, mf_msg_form form) {
    int base = (form == MF_MSG_HEX32 || form == MF_MSG_HEX64) ? 16 : 10;
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    if (form == MF_MSG_S32) {
        long long value = std::strtoll(text, nullptr, 10);
        // Sign-extends to 64 bits, so "-1" is stored as 0xFFFFFFFFFFFFFFFF and a cast back to
        // int32_t gives -1 again.
        return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
    }
    unsigned long long value = std::strtoull(text, nullptr, base);
    switch (form) {
        case MF_MSG_U16:
            return value & 0xFFFFu;
        case MF_MSG_U32:
        case MF_MSG_HEX32:
            return value & 0xFFFFFFFFu;
        default:
            return value;
    }
}

void set_value(mf_msg_value* value, const mf_msg_parameter& p, const char* text) {
    value->present = true;
    switch (p.form) {
        case MF_MSG_YESNO:
            value->number = std::strcmp(text, "yes") == 0  ? MF_MSG_YES
                            : std::strcmp(text, "no") == 0 ? MF_MSG_NO
                                                           : MF_MSG_OTHER;
            break;
        case MF_MSG_WORD:
            value->word = text;
            break;
        case MF_MSG_FLAG:
            value->number = 1;
            break;
        default:
            value->number = parse_number(text, p.form);
            break;
    }
}

}  // namespace

void mf_msg_parse(mf_context* context, uint64_t object, const char* object_type,
                  const mf_msg_kind* kinds, int kind_count, char* text, mf_msg* out) {
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    out->kind = -1;
    out->argument = "";
    char* rest = next_line(text);
    trim_end(text);
    char* argument = split_word(text);
    out->argument = argument;
    for (int i = 0; i < kind_count; ++i) {
        if (std::strcmp(kinds[i].name, text) == 0) out->kind = i;
    }
    if (out->kind < 0) {
        // The result keeps kind -1, with the argument set and no value present.
        mf_errorf(context, object, "Unrecognised message %s to %s.", text, object_type);
        return;
    }
    const mf_msg_kind& kind_entry = kinds[out->kind];
    while (rest && *rest) {
        char* line = rest;
        rest = next_line(line);
        trim_end(line);
        if (*line == '\0') continue;
        char* value = split_word(line);
        int found = -1;
        // The second bound keeps found within out->values, however many parameters a kind
        // declares.
        for (int i = 0; i < kind_entry.count && i < MF_MSG_MAX_PARAMETERS; ++i) {
            if (std::strcmp(kind_entry.parameters[i].name, line) == 0) found = i;
        }
        if (found < 0) {
            mf_errorf(context, object, "Unrecognised parameter %s in %s to %s.", line,
                      kind_entry.name, object_type);
            continue;
        }
        // A parameter given twice keeps its last value.
        set_value(&out->values[found], kind_entry.parameters[found], value);
    }
}

// Table-driven control messages of the object types: a table of message
// names and, per message, its parameters with their value forms. The first
// line is the message name, optionally followed by a blank and an argument
// (a codec word, a path, a device name: the rest of the line). Each further
// line is a parameter name and its value. Parsing writes into the text.
// Pure but for the error texts it sends; any thread.
#pragma once

#include <cstdint>

struct mf_context;

enum mf_msg_form {
    MF_MSG_U8,     // decimal; a value above 255 is kept and the caller checks it
    MF_MSG_U16,    // decimal, the low 16 bits
    MF_MSG_U32,    // decimal, the low 32 bits
    MF_MSG_U64,    // decimal
    MF_MSG_S32,    // decimal with an optional '-'
    MF_MSG_HEX32,  // hexadecimal (an optional 0x), the low 32 bits
    MF_MSG_HEX64,  // hexadecimal (an optional 0x)
    MF_MSG_YESNO,  // yes, no or any other word
    MF_MSG_WORD,   // the word itself
    MF_MSG_FLAG,   // on when the name stands first on a line, whatever follows
};

enum : int32_t { MF_MSG_YES = 1, MF_MSG_NO = 2, MF_MSG_OTHER = 3 };
enum : int { MF_MSG_MAX_PARAMETERS = 12 };

struct mf_msg_parameter {
    const char* name;
    mf_msg_form form;
};

struct mf_msg_kind {
    const char* name;
    const mf_msg_parameter* parameters;
    int count;
};

struct mf_msg_value {
    bool present;
    uint64_t number;   // numbers and MF_MSG_YES / NO / OTHER
    const char* word;  // MF_MSG_WORD
};

struct mf_msg {
    int kind;              // index into the table, -1 for a name it lacks
    const char* argument;  // the rest of the first line, "" when none
    mf_msg_value values[MF_MSG_MAX_PARAMETERS];

    bool has(int index) const { return values[index].present; }
    uint64_t number(int index, uint64_t otherwise) const {
        return values[index].present ? values[index].number : otherwise;
    }
    bool yes(int index) const {
        return values[index].present && values[index].number == MF_MSG_YES;
    }
};

// Parses the text; an unknown message name gives "Unrecognised message %s to
// <object_type>." and kind -1, an unknown parameter "Unrecognised parameter
// %s in <message> to <object_type>." (the rest is still read). A null
// context drops the texts (parsers under test).
void mf_msg_parse(mf_context* context, uint64_t object, const char* object_type,
                  const mf_msg_kind* kinds, int kind_count, char* text, mf_msg* out);

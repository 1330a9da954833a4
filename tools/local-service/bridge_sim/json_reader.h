// A strict JSON reader (RFC 8259) for the simulator's scenario files: every
// value keeps the line and column where it starts, so that the scenario
// reader can name the place of a value it refuses. Duplicate keys, trailing
// commas, comments, control characters in strings, lone surrogates and
// anything after the top value are refused.
// Plain functions and records; callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace BridgeSim {

struct JsonValue {
    enum Kind { NUL, BOOLEAN, NUMBER, STRING, ARRAY, OBJECT };
    Kind kind = NUL;
    bool boolean = false;
    double number = 0;
    bool integral = false;  // written without fraction or exponent
    std::string text;       // STRING (UTF-8), and NUMBER as written
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;  // in file order
    int line = 0;                                            // 1-based
    int column = 0;                                          // 1-based, in bytes

    const JsonValue* member(const std::string& key) const;
};

const char* jsonKindName(JsonValue::Kind kind);

// Reads one document. On failure returns false and sets *error to
// "LINE:COLUMN: what" (the place of the first offending byte).
bool parseJson(const std::string& text, JsonValue* out, std::string* error);

}  // namespace BridgeSim

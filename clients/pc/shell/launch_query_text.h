// The text of a launch query ("?url=...&passcode=...", handed to main or to
// the running instance): how it falls into pieces, and the form in which it
// may be logged. The link handler that stores the pieces and every log line
// that shows a query use these two, so that what is taken as a secret is
// exactly what a log line leaves out. Thread-safe (no state).
#pragma once

#include <cstddef>
#include <string>

namespace Desko {

// Calls piece(data, length) for each '&'-separated piece of text in order,
// empty ones included; a double-quoted run (up to the next '"', or to the
// end when none follows) belongs to its piece whole, '&' and all.
template <typename PieceFunction>
void forEachLaunchQueryPiece(const char* text, size_t length, PieceFunction&& piece) {
    size_t start = 0;
    bool quoted = false;
    for (size_t i = 0; i <= length; ++i) {
        if (i < length && text[i] == '"') quoted = !quoted;
        if (i == length || (text[i] == '&' && !quoted)) {
            piece(text + start, i - start);
            start = i + 1;
        }
    }
}

// text with the values of its "guestJid=", "guestPw=" and "passcode="
// pieces left out (the keys stay); a leading '?' is kept. Pieces as above.
std::string redactedLaunchText(const char* text, size_t length);
std::string redactedLaunchText(const char* text);  // NUL-terminated; null: ""

}  // namespace Desko

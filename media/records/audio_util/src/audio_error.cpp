/*
 * Turns an audio module's error code into text, after checking at compile time that the module
 * names and code rows fit together.
 */
#include "media/records/audio_util/audio_error.h"

#include <iterator>

namespace {

static_assert(std::size(audio_error_rows) == static_cast<size_t>(audio_error_module::decoder) + 1,
              "one row name per audio module");
static_assert(vn_error_rows_hold(audio_error_rows, std::size(audio_error_rows), audio_error_kinds),
              "an audio module's row is missing or too small");

// Indexed by kind, so the order must follow audio_error_kind.
const char* const kKindTexts[audio_error_kinds] = {
    "a null or out-of-range argument",            // invalid
    "out of memory",                              // no_memory
    "the library refused the rates",              // rates
    "the library refused the input or settings",  // refused
    "the output cannot take one frame",           // capacity
};

}  // namespace

const char* audio_error_text(int code) {
    if (code == AUDIO_OK) return "success";
    // Built on the first failing code and shared by later calls; C++ makes this initialisation
    // thread-safe.
    static const VnErrorKindTexts texts(audio_error_rows, std::size(audio_error_rows), kKindTexts,
                                        std::size(kKindTexts));
    const char* text = texts.text(code);
    return text ? text : "unknown audio error";
}

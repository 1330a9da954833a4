#include "media/records/audio_util/audio_error.h"

#include <iterator>
#include <string>

namespace {

constexpr size_t kModules = std::size(audio_error_rows);
static_assert(kModules == static_cast<size_t>(audio_error_module::decoder) + 1,
              "one row name per audio module");

// Every module has its row, and the row holds a code for every kind.
constexpr bool everyRowHoldsEveryKind() {
    for (const char* name : audio_error_rows) {
        const vn_error_range* range = vn_error_range_named(name);
        if (!range || range->first - (audio_error_kinds - 1) < range->last) return false;
    }
    return true;
}
static_assert(everyRowHoldsEveryKind(), "an audio module's row is missing or too small");

const char* const kUnknown = "unknown audio error";

const char* const kKindTexts[audio_error_kinds] = {
    "a null or out-of-range argument",            // invalid
    "out of memory",                              // no_memory
    "the library refused the rates",              // rates
    "the library refused the input or settings",  // refused
    "the output cannot take one frame",           // capacity
};

// "<module>: <kind>" for every module and kind, made once.
struct Texts {
    std::string text[kModules][audio_error_kinds];
    Texts() {
        for (size_t m = 0; m < kModules; ++m) {
            for (int k = 0; k < audio_error_kinds; ++k) {
                text[m][k] = std::string(audio_error_rows[m]) + ": " + kKindTexts[k];
            }
        }
    }
};

}  // namespace

const char* audio_error_text(int code) {
    if (code == AUDIO_OK) return "success";
    static const Texts texts;  // made once, on first use; any thread
    for (size_t m = 0; m < kModules; ++m) {
        const vn_error_range* range = vn_error_range_named(audio_error_rows[m]);
        if (!vn_error_range_contains(*range, code)) continue;
        const int kind = range->first - code;
        return kind < audio_error_kinds ? texts.text[m][kind].c_str() : kUnknown;
    }
    return kUnknown;
}

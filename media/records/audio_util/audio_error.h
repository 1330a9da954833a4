// Result codes of the audio modules below the stages' framework (the codec
// registry, the resampler, the codec modules, the audio decoder): 0 success,
// a negative code for a failure. The kinds of failure are shared; the codes
// are not: each module has its own row (common/vn_error_codes/vn_error_kinds.h),
// so that a code seen in a log names the module that gave it. Each module's
// header has a helper giving its codes (vn_opus_error(kind) and the like);
// callers compare against those, never against numbers. Any thread.
#pragma once

#include <cstddef>

#include "common/vn_error_codes/vn_error_kinds.h"

enum : int { AUDIO_OK = 0 };

// The failure kinds, each the offset of its code from the module's row.
enum class audio_error_kind : int {
    invalid = 0,    // a null or out-of-range argument
    no_memory = 1,  // a frame or record could not be allocated
    rates = 2,      // the resampler library refused the rates
    refused = 3,    // the codec library refused the input or settings
    capacity = 4,   // the output buffer cannot take one frame
};
inline constexpr int audio_error_kinds = 5;

// The modules that answer these codes, in the order of audio_error_rows.
enum class audio_error_module : int {
    connection,
    resampler,
    opus,
    speex,
    comfort_noise,
    dtmf,
    decoder,
};
// Each module's row name in vn_error_ranges.
inline constexpr const char* audio_error_rows[] = {
    "audio connection", "audio resampler", "opus codec", "speex codec", "comfort noise", "DTMF",
    "audio decoder",
};

// The module's code for a kind (a constant expression).
constexpr int audio_error_code(audio_error_module module, audio_error_kind kind) {
    return vn_error_kind_code(audio_error_rows[static_cast<size_t>(module)],
                              static_cast<int>(kind));
}

// A fixed text naming the module and the kind ("audio resampler: the library
// refused the rates"); "success" for AUDIO_OK, "unknown audio error" for codes
// no audio module gives.
const char* audio_error_text(int code);

// Result codes of the audio platform layer (endpoint platforms, wave
// drivers): 0 success, negatives in the range "audio platform"
// (-5200..-5299) of common/vn_error_codes/vn_error_ranges.h.
#pragma once

enum vn_audio_platform_error {
    VN_AUDIO_OK = 0,
    VN_AUDIO_E_INVALID = -5200,             // a null or out-of-range argument
    VN_AUDIO_E_NOT_FOUND = -5201,           // no such endpoint or no default
    VN_AUDIO_E_DEVICE_INVALIDATED = -5202,  // the endpoint went away
    VN_AUDIO_E_UNSUPPORTED_FORMAT = -5203,  // the engine does not take the format exactly
    VN_AUDIO_E_NOT_INITIALIZED = -5204,     // the stream was not initialised
    VN_AUDIO_E_WRONG_STATE = -5205,         // already initialised, started or a buffer held
    VN_AUDIO_E_BUFFER_SIZE = -5206,         // more frames asked than there is room for
    VN_AUDIO_E_BACKEND = -5207,             // the sound server refused or failed
    VN_AUDIO_E_UNSUPPORTED = -5208          // the backend has no such service
};
#define VN_AUDIO_ERROR_FIRST (-5299)
#define VN_AUDIO_ERROR_LAST (-5200)

// A fixed text for every code ("unknown audio platform error" for others).
const char* vn_audio_error_text(int code);

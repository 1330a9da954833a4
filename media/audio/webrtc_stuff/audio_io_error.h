// Result codes of the audio input/output object (webrtc_stuff): 0 success,
// negatives in the sub-range -5150..-5169 of the audio modules' range
// (-5100..-5199, common/vn_error_codes/vn_error_ranges.h).
#pragma once

enum audio_io_error_code {
    AUDIO_IO_OK = 0,
    AUDIO_IO_E_INVALID = -5150,     // a null or out-of-range argument
    AUDIO_IO_E_NO_MEMORY = -5151,   // a record could not be allocated
    AUDIO_IO_E_PROCESSING = -5152,  // the audio-processing library refused a setting
    AUDIO_IO_E_NOT_READY = -5153    // no processing engine yet
};
#define AUDIO_IO_ERROR_FIRST (-5169)
#define AUDIO_IO_ERROR_LAST (-5150)

// A fixed text for every code ("unknown audio io error" for others).
const char* audio_io_error_text(int code);

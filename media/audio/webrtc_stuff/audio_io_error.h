// Result codes of the audio input/output object (webrtc_stuff): 0 success,
// negatives in the row "audio io" (-5150..-5169,
// common/vn_error_codes/vn_error_ranges.h).
#pragma once

enum audio_io_error_code {
    AUDIO_IO_OK = 0,
    AUDIO_IO_E_INVALID = -5150,     // a null or out-of-range argument
    AUDIO_IO_E_NO_MEMORY = -5151,   // a record could not be allocated
    AUDIO_IO_E_PROCESSING = -5152,  // the audio-processing library refused a setting
    AUDIO_IO_E_NOT_READY = -5153    // no processing engine yet
};

// A fixed text for every code ("unknown audio io error" for others).
const char* audio_io_error_text(int code);

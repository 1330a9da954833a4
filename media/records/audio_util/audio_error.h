// Result codes of the audio modules (audio_util, audioframe,
// audio_connection, audiofifo, resampler, audio_resync_fifo): 0 success,
// negatives in the range "audio modules" (-5100..-5149) of
// common/vn_error_codes/vn_error_ranges.h. Callers compare against the names
// only.
#pragma once

enum audio_error_code {
    AUDIO_OK = 0,
    AUDIO_E_INVALID = -5100,        // a null or out-of-range argument
    AUDIO_E_NO_MEMORY = -5101,      // a frame or record could not be allocated
    AUDIO_E_RESAMPLER = -5102,      // the resampler library refused the rates
    AUDIO_E_NO_CODEC = -5103,       // no codec module accepts the codec
    AUDIO_E_NOT_CONNECTED = -5104,  // the connection has no peer
    AUDIO_E_CODEC = -5105,          // the codec library refused the input or settings
    AUDIO_E_CAPACITY = -5106        // the output buffer cannot take one frame
};

// A fixed text for every code ("unknown audio error" for others).
const char* audio_error_text(int code);

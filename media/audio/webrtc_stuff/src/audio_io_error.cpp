/*
 * Maps an audio_io result code to a constant English text; an unlisted code gets the default text,
 * so the result is never null and must not be freed.
 */
#include "media/audio/webrtc_stuff/audio_io_error.h"

const char* audio_io_error_text(int code) {
    switch (code) {
        case AUDIO_IO_OK:
            return "success";
        case AUDIO_IO_E_INVALID:
            return "invalid argument";
        case AUDIO_IO_E_NO_MEMORY:
            return "out of memory";
        case AUDIO_IO_E_PROCESSING:
            return "audio processing refused a setting";
        case AUDIO_IO_E_NOT_READY:
            return "audio processing not set up";
        default:
            return "unknown audio io error";
    }
}

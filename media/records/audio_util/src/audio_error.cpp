#include "media/records/audio_util/audio_error.h"

const char* audio_error_text(int code) {
    switch (code) {
        case AUDIO_OK:
            return "success";
        case AUDIO_E_INVALID:
            return "invalid argument";
        case AUDIO_E_NO_MEMORY:
            return "out of memory";
        case AUDIO_E_RESAMPLER:
            return "resampler refused the rates";
        case AUDIO_E_NO_CODEC:
            return "no codec module accepts the codec";
        case AUDIO_E_NOT_CONNECTED:
            return "not connected";
        case AUDIO_E_CODEC:
            return "the codec refused the input or settings";
        case AUDIO_E_CAPACITY:
            return "the output cannot take one frame";
        default:
            return "unknown audio error";
    }
}

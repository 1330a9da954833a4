/*
 * Turns an audio error code into a short English phrase for messages. The phrases are string
 * literals, so the caller may keep the pointer and must not free it.
 */
#include "platform/audio/audio_error.h"

const char* vn_audio_error_text(int code) {
    switch (code) {
        case VN_AUDIO_OK:
            return "success";
        case VN_AUDIO_E_INVALID:
            return "invalid argument";
        case VN_AUDIO_E_NOT_FOUND:
            return "no such audio endpoint";
        case VN_AUDIO_E_DEVICE_INVALIDATED:
            return "the audio endpoint went away";
        case VN_AUDIO_E_UNSUPPORTED_FORMAT:
            return "the audio format is not supported exactly";
        case VN_AUDIO_E_NOT_INITIALIZED:
            return "the audio stream is not initialised";
        case VN_AUDIO_E_WRONG_STATE:
            return "the audio stream is in the wrong state";
        case VN_AUDIO_E_BUFFER_SIZE:
            return "more audio frames asked than there is room for";
        case VN_AUDIO_E_BACKEND:
            return "the sound server failed";
        case VN_AUDIO_E_UNSUPPORTED:
            return "the audio backend has no such service";
        // Keeps the result from being null for a code not listed above, so callers can print it
        // unchecked.
        default:
            return "unknown audio platform error";
    }
}

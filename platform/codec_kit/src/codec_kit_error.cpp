/*
 * Maps the kit's result codes to fixed English texts. The answers are string literals, so they
 * stay valid for the whole run and the caller never frees them.
 */
#include "platform/codec_kit/codec_kit_error.h"

const char* codec_kit_error_text(int code) {
    switch (code) {
        case 0:
            return "success";
        case CODEC_KIT_E_INVALID:
            return "invalid argument";
        case CODEC_KIT_E_NO_CODEC:
            return "no such codec in the kit";
        case CODEC_KIT_E_UNSUPPORTED:
            return "codec settings not supported";
        case CODEC_KIT_E_NO_MEMORY:
            return "out of memory";
        case CODEC_KIT_E_LIBRARY:
            return "codec library failure";
        case CODEC_KIT_E_SHORT_INPUT:
            return "input shorter than one frame";
        case CODEC_KIT_E_CAPACITY:
            return "output too small for one frame";
        case CODEC_KIT_E_BAD_FRAME:
            return "frame length not accepted";
        // Catches positive values and unassigned codes such as -5408, so the result is never null.
        default:
            return "unknown codec kit code";
    }
}

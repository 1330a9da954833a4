// Result codes of the codec kit (platform/codec_kit) and of the media glue
// over it (media/kernels/ipp): 0 success, a negative code of the range -5400..-5499
// for a failure. Pure data, any thread.
#pragma once

enum {
    CODEC_KIT_E_INVALID = -5400,      // a null or out-of-range argument
    CODEC_KIT_E_NO_CODEC = -5401,     // no codec of that name in this kit
    CODEC_KIT_E_UNSUPPORTED = -5402,  // the codec exists, not with these settings
    CODEC_KIT_E_NO_MEMORY = -5403,
    CODEC_KIT_E_LIBRARY = -5404,      // the underlying library refused or failed
    CODEC_KIT_E_SHORT_INPUT = -5405,  // less input than one frame needs
    CODEC_KIT_E_CAPACITY = -5406,     // the output cannot take one more frame
    CODEC_KIT_E_BAD_FRAME = -5407,    // a frame of a length the codec does not take
};

// The text of a code; "unknown codec kit code" for any other value.
const char* codec_kit_error_text(int code);

// The video_bitmapifier messages over arbitrary bytes (the text runs to the
// first NUL). No message may read or write outside its text, give a format
// count above four or end the process.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/media_framework/video_objects/src/mf_video_bitmapifier_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t text_length = end ? static_cast<size_t>(end - data) : size;
    std::vector<char> text(data, data + text_length);
    text.push_back('\0');
    const mf_video_bitmapifier_reply reply{nullptr, [](void*, const char* t) {
                                               if (std::strlen(t) > 255) __builtin_trap();
                                           }};
    mf_video_bitmapifier_message message;
    mf_video_bitmapifier_parse(text.data(), reply, &message);
    if (message.kind < MF_VB_UNKNOWN || message.kind > MF_VB_FORCE_SIZE_HINT) __builtin_trap();
    if (message.format_count < 0 || message.format_count > MF_VB_MAX_FORMATS) __builtin_trap();
    return 0;
}

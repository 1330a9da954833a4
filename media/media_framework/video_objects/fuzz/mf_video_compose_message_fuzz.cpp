// The video_compose messages over arbitrary bytes, parsed and applied to one
// composer: the text runs to the first NUL, the rest is the data block. No
// message may read or write outside its text and data or end the process.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/media_common/media_block_allocator.h"
#include "media/media_framework/video_objects/src/mf_video_compose_message.h"
#include "media/video/video_compose/composer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static video_compose* composer = video_compose_create(get_default_block_allocator(), 2, "fuzz");
    static mf_video_compose_bandwidth bandwidth{};
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t text_length = end ? static_cast<size_t>(end - data) : size;
    std::vector<char> text(data, data + text_length);
    text.push_back('\0');
    const mf_video_compose_reply reply{nullptr, [](void*, const char* t) {
                                           if (std::strlen(t) > 255) __builtin_trap();
                                       }};
    mf_video_compose_message message;
    mf_video_compose_parse(text.data(), reply, &message);
    if (message.kind < 0 || message.kind > MF_VC_MESSAGE_KINDS) __builtin_trap();
    mf_video_compose_target target{};
    target.composer = composer;
    target.bandwidth = &bandwidth;
    if (end) {
        target.data = end + 1;
        target.data_length = static_cast<uint32_t>(size - text_length - 1);
    }
    mf_video_compose_apply(message, target, reply);
    return 0;
}

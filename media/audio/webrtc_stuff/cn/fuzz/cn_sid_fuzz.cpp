// Received comfort-noise payloads (SIDs of any length and content) into the
// decoder module, each followed by a request for noise: every packet is a
// length byte and that many payload bytes (an exact-size heap copy; length 0
// asks for noise only) and one byte choosing the output size (up to 1530
// bytes, past the 640-sample limit). Every call must answer within its
// buffers, never stop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio/webrtc_stuff/cn/webrtc_cn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    audio_codec_type type{};
    type.name = "cn";
    void* decoder = cn_decoder_create(&type);
    if (!decoder) __builtin_trap();
    size_t at = 0;
    while (at < size) {
        size_t length = data[at++];
        if (length > size - at) length = size - at;
        const std::vector<uint8_t> payload(data + at, data + at + length);
        at += length;
        const int outputBytes = at < size ? data[at++] * 6 : 320;
        std::vector<uint8_t> out(static_cast<size_t>(outputBytes));
        int used = -1;
        const int status =
            cn_decoder_process(decoder, payload.empty() ? nullptr : payload.data(),
                               static_cast<int>(length), nullptr, out.data(), outputBytes, &used);
        if (status == 0 && outputBytes > 0 && (used < 0 || used > outputBytes)) __builtin_trap();
    }
    cn_decoder_destroy(decoder);
    return 0;
}

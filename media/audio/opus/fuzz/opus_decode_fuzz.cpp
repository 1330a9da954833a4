// Received Opus payloads into the decoder module: the first byte picks the
// decoder's rate, then each packet is a length byte and that many payload
// bytes (an exact-size heap copy; length 0 asks for concealment) and one
// byte choosing the output capacity. Every call must answer within its
// buffers, never stop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio/opus/opus_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint32_t kRates[] = {8000, 12000, 16000, 24000, 48000};
    audio_codec_type type{};
    type.name = "opus";
    type.sample_rate = kRates[data[0] % 5];
    void* decoder = vn_opus_decoder_create(&type);
    if (!decoder) __builtin_trap();
    size_t at = 1;
    while (at < size) {
        size_t length = data[at++];
        if (length > size - at) length = size - at;
        const std::vector<uint8_t> payload(data + at, data + at + length);
        at += length;
        const int capacity = at < size ? data[at++] * 64 : 16384;
        std::vector<uint8_t> out(static_cast<size_t>(capacity));
        int used = -1, bytes = -1;
        const int status =
            vn_opus_decode(decoder, payload.empty() ? nullptr : payload.data(),
                           static_cast<int>(length), &used, out.data(), capacity, &bytes);
        if (status == 0 && (bytes < 0 || bytes > capacity || used > static_cast<int>(length)))
            __builtin_trap();
    }
    vn_opus_decoder_destroy(decoder);
    return 0;
}

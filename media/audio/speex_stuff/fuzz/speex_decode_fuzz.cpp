// Received Speex payloads into the decoder module: the first byte picks the
// mode (narrowband, wideband, ultra-wideband), then each packet is a length
// byte and that many payload bytes (an exact-size heap copy; length 0 asks
// for concealment) and one byte choosing the output capacity. Every call
// must answer within its buffers, never stop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio/speex_stuff/speex_interface.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const uint32_t kRates[] = {8000, 16000, 32000};
    audio_codec_type type{};
    type.name = "speex_wb";
    type.sample_rate = kRates[data[0] % 3];
    void* decoder = vn_speex_decoder_create(&type);
    if (!decoder) __builtin_trap();
    size_t at = 1;
    while (at < size) {
        size_t length = data[at++];
        if (length > size - at) length = size - at;
        const std::vector<uint8_t> payload(data + at, data + at + length);
        at += length;
        const int capacity = at < size ? data[at++] * 8 : 1280;
        std::vector<uint8_t> out(static_cast<size_t>(capacity));
        int used = -1, bytes = -1;
        const int status =
            vn_speex_decode(decoder, payload.empty() ? nullptr : payload.data(),
                            static_cast<int>(length), &used, out.data(), capacity, &bytes);
        if (status == 0 && (bytes < 0 || bytes > capacity || used > static_cast<int>(length)))
            __builtin_trap();
    }
    vn_speex_decoder_destroy(decoder);
    return 0;
}

// Speech decoding of received payloads: the first byte chooses the codec
// (G.711 A-law, mu-law, G.722, G.729A, G.723.1), then each packet is a
// length byte and that many payload bytes (an exact-size heap copy), and an
// output capacity chosen by one more byte. Every call must answer with
// counts inside its buffers, never stop.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "media/kernels/ipp/ipp_interface_audio.h"
#include "media/kernels/ipp/ipp_stuff.h"

namespace {

const char* const kNames[] = {"g711a", "g711u", "g722", "g729a", "g7231"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ipp_allocator_install(memory_allocator_provider_basic_create(16));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    audio_codec_type type{};
    type.name = kNames[data[0] % 5];
    const ipp_audio_codec_row* row = ipp_audio_codec_find(&type);
    type.sample_rate = row->sample_rate;
    type.bit_rate = (data[0] & 0x80) && row->bit_rate == 6300 ? 5300 : row->bit_rate;
    type.frame_size_ms = row->frame_size_ms;
    void* dec = ipp_audio_decoder_create(&type);
    if (!dec) return 0;
    size_t at = 1;
    while (at < size) {
        size_t length = data[at++];
        if (length > size - at) length = size - at;
        const std::vector<uint8_t> payload(data + at, data + at + length);
        at += length;
        const int capacity = at < size ? data[at++] * 16 : 4096;
        std::vector<uint8_t> out(static_cast<size_t>(capacity) + 1);
        int used = -1, bytes = -1;
        const int status =
            ipp_audio_decode(dec, payload.empty() ? nullptr : payload.data(),
                             static_cast<int>(length), &used, out.data(), capacity, &bytes);
        if (status == 0 &&
            (used < 0 || used > static_cast<int>(length) || bytes < 0 || bytes > capacity))
            __builtin_trap();
    }
    ipp_audio_decoder_destroy(dec);
    return 0;
}

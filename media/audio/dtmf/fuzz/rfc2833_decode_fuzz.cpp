// Received telephone-event payloads of any length into the decoder module,
// with an output capacity taken from the first byte. Every call must answer
// within its buffers, never stop.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/audio/dtmf/rfc2833.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    audio_codec_type type{};
    type.name = "rfc2833";
    void* decoder = rfc2833_decoder_create(&type);
    const int capacity = data[0] % 16;
    std::vector<uint8_t> payload(data + 1, data + size);  // exact-size copy
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    int used = -1;
    // A refusal leaves used at -1, which the check below allows.
    (void)rfc2833_decoder_process(decoder, payload.empty() ? nullptr : payload.data(),
                                  static_cast<int>(payload.size()), nullptr, out.data(), capacity,
                                  &used);
    if (used != -1 && used != RFC2833_RECORD_BYTES) __builtin_trap();
    rfc2833_decoder_destroy(decoder);
    return 0;
}

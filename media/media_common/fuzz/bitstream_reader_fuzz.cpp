// The bit reader over arbitrary bytes: a script in the first bytes chooses
// the reads (bits, skips, Exp-Golomb codes, alignment); nothing may be read
// outside the input and the counters must stay consistent.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/media_common/bitstream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    size_t script_length = data[0] % 32 + 1;
    if (script_length + 1 > size) {
        script_length = size - 1;
    }
    const uint8_t* script = data + 1;
    // An exact-size heap copy so AddressSanitizer sees any read past it.
    std::vector<uint8_t> input(data + 1 + script_length, data + size);
    int64_t bits = static_cast<int64_t>(input.size()) * 8 - (script[0] & 7);
    if (bits < 0) {
        bits = 0;
    }
    bitstream_reader r;
    bitstream_reader_init(&r, input.empty() ? nullptr : input.data(), bits);
    bool overflow = false;
    for (int round = 0; round < 8; ++round) {
        for (size_t i = 0; i < script_length; ++i) {
            uint8_t op = script[i];
            int n = op % 32 + 1;
            switch (op >> 5) {
                case 0:
                    bitstream_read_bits(&r, n);
                    break;
                case 1:
                    bitstream_skip_bits(&r, n);
                    break;
                case 2:
                    bitstream_read_ue_max(&r, 0xFFFFFFFFu);
                    break;
                case 3:
                    bitstream_read_ue_checked(&r, static_cast<uint32_t>(op), &overflow);
                    break;
                case 4:
                    bitstream_read_se(&r);
                    break;
                case 5:
                    bitstream_reader_align(&r, n);
                    break;
                default:
                    bitstream_read_bits(&r, 32);
                    break;
            }
            if (bitstream_bits_read(&r) + bitstream_bits_left(&r) != bits) {
                __builtin_trap();
            }
            if (bitstream_bits_left(&r) < 0 && !bitstream_reader_overrun(&r)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}

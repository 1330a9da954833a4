// The WAV parser over arbitrary images: it must answer a code for anything,
// and for a valid image point at samples inside it. The reader walks the
// samples found as it would play them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/audio/wav_file/vn_wav_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy so AddressSanitizer sees any read past it.
    std::vector<uint8_t> image(data, data + size);
    wav_info info;
    int code = wav_file_parse(image.empty() ? nullptr : image.data(), image.size(), &info);
    if (code != info.error || info.valid != (code == WAV_PARSE_OK)) abort();
    if (!info.valid) return 0;
    const uint8_t* end = image.data() + image.size();
    if (info.data < image.data() || info.data > end ||
        info.data_length > static_cast<size_t>(end - info.data)) {
        abort();
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < info.data_length; ++i) sum += info.data[i];
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}

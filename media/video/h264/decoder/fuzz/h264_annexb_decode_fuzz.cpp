// The byte-stream entry of the decoder: start codes, unescaping, parameter
// sets and slice headers over arbitrary bytes, with the control messages of
// user-data SEIs (hello acks and repair reports reach the repair buffer,
// whose reports go to a callback). The input is split in two
// calls at its first byte's position so that units straddle calls too.
#include <cstddef>
#include <cstdint>

#include "media/video/h264/decoder/h264_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    h264_decoder_params params{};
    params.codec_name = "h264";
    params.output = [](void*, const h264_decoder_output*) {};
    params.control_send = [](void*, const uint8_t*, size_t, uint32_t) {};
    h264_decoder* decoder = h264_decoder_create(&params);
    size_t split = size ? (size_t(data[0]) * size) / 256 : 0;
    h264_decoder_input first{data, split, nullptr};
    h264_decoder_input second{data + split, size - split, nullptr};
    h264_decoder_decode(decoder, &first);
    h264_decoder_decode(decoder, &second);
    h264_decoder_destroy(decoder);
    return 0;
}

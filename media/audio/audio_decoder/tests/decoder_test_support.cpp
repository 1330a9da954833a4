/*
 * Gives decoder tests a one-time codec set-up and hand-built RTP packets, whose header fields are
 * big-endian while samples keep host order.
 */
#include "media/audio/audio_decoder/tests/decoder_test_support.h"

#include <cstring>
#include <mutex>

#include "common/memory_allocator/memory_allocator.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/opus/opus_interface.h"
#include "media/audio/speex_stuff/speex_interface.h"
#include "media/audio/webrtc_stuff/cn/webrtc_cn.h"
#include "media/kernels/ipp/ipp_interface_audio.h"
#include "media/kernels/ipp/ipp_stuff.h"

namespace DecoderTestSupport {

void installCodecModules() {
    static std::once_flag once;
    // Concurrent callers wait here until the first has installed everything; later calls do
    // nothing.
    std::call_once(once, [] {
        ipp_allocator_install(memory_allocator_provider_basic_create(16));
        ipp_audio_install_modules();
        vn_opus_install_modules();
        vn_speex_install_modules();
        webrtc_cn_install_module();
        rfc2833_install_module();
    });
}

std::vector<uint8_t> pcmPacket(uint8_t payloadType, uint16_t sequence, uint32_t timestamp,
                               const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> bytes(12 + pcm.size() * 2);
    bytes[0] = 0x80;
    // A value of 128 or more would also set the marker bit.
    bytes[1] = payloadType;
    bytes[2] = static_cast<uint8_t>(sequence >> 8);
    bytes[3] = static_cast<uint8_t>(sequence);
    // High byte first: 0x01020304 fills bytes 4 to 7 with 1, 2, 3, 4.
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
    // Bytes 8 and 9 stay zero from the vector's construction.
    bytes[10] = 0x12;
    bytes[11] = 0x34;
    // An empty vector's data() may be null, which memcpy disallows even for zero bytes.
    if (!pcm.empty()) std::memcpy(bytes.data() + 12, pcm.data(), pcm.size() * 2);
    return bytes;
}

}  // namespace DecoderTestSupport

#include "media/audio/audio_decoder/tests/decoder_test_support.h"

#include <mutex>

#include "common/memory_allocator/memory_allocator.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/opus/opus_interface.h"
#include "media/audio/speex_stuff/speex_interface.h"
#include "media/audio/webrtc_stuff/cn/webrtc_cn.h"
#include "media/ipp/ipp_interface_audio.h"
#include "media/ipp/ipp_stuff.h"

namespace DecoderTestSupport {

void installCodecModules() {
    static std::once_flag once;
    std::call_once(once, [] {
        ipp_allocator_install(memory_allocator_provider_basic_create(16));
        ipp_audio_install_modules();
        vn_opus_install_modules();
        vn_speex_install_modules();
        webrtc_cn_install_module();
        rfc2833_install_module();
    });
}

}  // namespace DecoderTestSupport

// Every codec module installed as at start-up: the registries list them in
// order and hand each codec name to its own module.
#include <gtest/gtest.h>

#include <string>

#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/opus/opus_interface.h"
#include "media/audio/speex_stuff/speex_interface.h"
#include "media/audio/webrtc_stuff/cn/webrtc_cn.h"
#include "media/kernels/ipp/ipp_interface_audio.h"
#include "media/records/audio_connection/audio_codec.h"

namespace {

// The fixture installs the modules in SetUpTestSuite, which gtest runs once before the first test,
// because the registries keep them for the tests that follow. The tests only look names up and add
// no module of their own.
class CodecRegistry : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ipp_audio_install_modules();
        vn_speex_install_modules();
        vn_opus_install_modules();
        webrtc_cn_install_module();
        rfc2833_install_module();
    }
};

TEST_F(CodecRegistry, ListsEveryModuleInRegistryOrder) {
    char buffer[512];
    audio_decoder_list_codecs(buffer, sizeof buffer);
    // Each name is followed by a space, the last one included, so both expected strings end in
    // one.
    EXPECT_EQ(std::string(buffer),
              "g711a g711u g722 g7221 g7221c g728 g729a g7231 speex_nb speex_wb speex_uwb opus cn "
              "rfc2833 ");
    audio_encoder_list_codecs(buffer, sizeof buffer);
    // cn and rfc2833 are missing here because those two only decode.
    EXPECT_EQ(std::string(buffer),
              "g711a g711u g722 g7221 g7221c g728 g729a g7231 speex_nb speex_wb speex_uwb opus ");
}

TEST_F(CodecRegistry, EachNameReachesItsModule) {
    const struct {
        const char* name;
        uint32_t rate;
        const audio_codec_module* decoder;
        const audio_codec_module* encoder;  // null: no encoder takes it
    } cases[] = {
        {"speex_wb", 16000, &vn_speex_decoder_module, &vn_speex_encoder_module},
        {"opus", 48000, &vn_opus_decoder_module, &vn_opus_encoder_module},
        {"cn", 8000, &webrtc_cn_decoder_module, nullptr},
        {"rfc2833", 8000, &rfc2833_decoder_module, nullptr},
    };
    for (const auto& c : cases) {
        audio_codec_type type{};
        type.name = c.name;
        type.sample_rate = c.rate;
        type.bit_rate = 32000;
        type.frame_size_ms = 20;
        const audio_codec_module* module = nullptr;
        void* decoder = audio_codec_create_decoder(&type, &module, "dec");
        EXPECT_EQ(module, c.decoder) << c.name;
        // The context goes back to the module that made it. A failed creation leaves module null,
        // and then there is nothing to destroy.
        if (module) module->destroy(decoder);
        void* encoder = audio_codec_create_encoder(&type, &module, "enc");
        // For cn and rfc2833, module still holds the decoder module from the call above, so this
        // also checks that a failed encoder creation clears it.
        EXPECT_EQ(module, c.encoder) << c.name;
        if (module) module->destroy(encoder);
    }
    audio_codec_type unknown{};
    unknown.name = "amr";
    unknown.sample_rate = 8000;
    // Starts non-null on purpose: only then does the last check prove that an unknown name writes
    // null.
    const audio_codec_module* module = &vn_opus_decoder_module;
    EXPECT_EQ(audio_codec_create_decoder(&unknown, &module, ""), nullptr);
    EXPECT_EQ(module, nullptr);
}

}  // namespace

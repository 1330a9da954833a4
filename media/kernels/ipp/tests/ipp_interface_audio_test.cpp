#include "media/kernels/ipp/ipp_interface_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/kernels/ipp/ipp_stuff.h"
#include "platform/codec_kit/codec_kit_error.h"

namespace {

class IppAudio : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ipp_allocator_install(memory_allocator_provider_basic_create(16));
    }

    // A bitRate of 0 takes the rate from the table row. A name without a row yields a description
    // that holds nothing but the name, which the opus check relies on.
    static audio_codec_type typeOf(const char* name, uint32_t bitRate = 0) {
        audio_codec_type type{};
        type.name = name;
        for (const ipp_audio_codec_row& row : ipp_audio_codecs) {
            if (strcmp(row.name, name) == 0) {
                type.sample_rate = row.sample_rate;
                type.rtp_clock_rate = row.rtp_clock_rate;
                type.bit_rate = bitRate ? bitRate : row.bit_rate;
                type.frame_size_ms = row.frame_size_ms;
                type.frames_per_rtp_packet = row.frames_per_rtp_packet;
            }
        }
        return type;
    }
    // The decoder fills the local stats through the pointer in the control block, and the caller
    // gets a copy. A decoder that did not answer would leave valid at 0.
    static audio_codec_stats statsOf(void* decoder) {
        audio_codec_stats stats{};
        audio_codec_control control{};
        control.get_stats = 1;
        control.stats = &stats;
        ipp_audio_decoder_control(decoder, &control);
        return stats;
    }
};

TEST_F(IppAudio, CodesLieInTheKitRange) {
    const int codes[] = {CODEC_KIT_E_INVALID,   CODEC_KIT_E_NO_CODEC, CODEC_KIT_E_UNSUPPORTED,
                         CODEC_KIT_E_NO_MEMORY, CODEC_KIT_E_LIBRARY,  CODEC_KIT_E_SHORT_INPUT,
                         CODEC_KIT_E_CAPACITY,  CODEC_KIT_E_BAD_FRAME};
    EXPECT_EQ(vn_error_codes_check("codec kit", codes, std::size(codes), codec_kit_error_text), 0);
}

TEST_F(IppAudio, TableFindsRowsByNameOnly) {
    EXPECT_EQ(ipp_audio_codec_find(nullptr), nullptr);
    audio_codec_type opus = typeOf("opus");
    EXPECT_EQ(ipp_audio_codec_find(&opus), nullptr);
    EXPECT_EQ(ipp_audio_encoder_create(&opus), nullptr);
    audio_codec_type c = typeOf("g7221c");
    audio_codec_type w = typeOf("g7221");
    ASSERT_NE(ipp_audio_codec_find(&c), nullptr);
    // Both names lead to the same kit codec, so the name is what tells the two rows apart.
    EXPECT_STREQ(ipp_audio_codec_find(&c)->kit_codec, ipp_audio_codec_find(&w)->kit_codec);
    EXPECT_EQ(ipp_audio_codec_find(&c)->sample_rate, 32000u);
    // No library for these two: null at creation.
    for (const char* name : {"g7221", "g7221c", "g728"}) {
        audio_codec_type type = typeOf(name);
        EXPECT_EQ(ipp_audio_encoder_create(&type), nullptr) << name;
        EXPECT_EQ(ipp_audio_decoder_create(&type), nullptr) << name;
    }
    // Compares the complete string, so a change in the order of names fails as well.
    EXPECT_STREQ(ipp_audio_decoder_module.names, "g711a g711u g722 g7221 g7221c g728 g729a g7231");
}

TEST_F(IppAudio, G729PayloadOfTwentyTwoBytesIsTwoFramesAndSid) {
    audio_codec_type type = typeOf("g729a");
    void* dec = ipp_audio_decoder_create(&type);
    ASSERT_NE(dec, nullptr);
    // 22 bytes are given and the other five are zeros. The payload reads as 10 + 10 bytes of
    // speech and a 2-byte SID frame; each gives 10 ms, or 160 bytes of output.
    const uint8_t payload[27] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33,
                                 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0x41, 0x0f};
    std::vector<uint8_t> out(4000);
    int used = -1, bytes = -1;
    ASSERT_EQ(ipp_audio_decode(dec, payload, 22, &used, out.data(), 4000, &bytes), 0);
    EXPECT_EQ(used, 22);
    EXPECT_EQ(bytes, 3 * 160);
    // 20 bytes of frames and a 5-byte rest: the rest ends the call.
    ASSERT_EQ(ipp_audio_decode(dec, payload, 25, &used, out.data(), 4000, &bytes), 0);
    // The call still succeeds because two frames were decoded. used stops at 20, which tells the
    // caller that the 5-byte rest was not taken.
    EXPECT_EQ(used, 20);
    EXPECT_EQ(bytes, 2 * 160);
    const audio_codec_stats stats = statsOf(dec);
    EXPECT_EQ(stats.valid, 1u);
    // 3 frames from the first call and 2 from the second. The rest counts as a bad length and not
    // as a decoding error.
    EXPECT_EQ(stats.frames_ok, 5u);
    EXPECT_EQ(stats.frames_bad_length, 1u);
    EXPECT_EQ(stats.frames_error, 0u);
    ipp_audio_decoder_destroy(dec);
}

TEST_F(IppAudio, NoInputDecodesOneLostFrame) {
    for (const char* name : {"g711a", "g711u", "g722", "g729a", "g7231"}) {
        SCOPED_TRACE(name);
        audio_codec_type type = typeOf(name);
        void* dec = ipp_audio_decoder_create(&type);
        ASSERT_NE(dec, nullptr);
        std::vector<uint8_t> out(8000);
        int used = -1, bytes = -1;
        // A null payload of length 0 is a valid request that stands for a lost packet.
        ASSERT_EQ(ipp_audio_decode(dec, nullptr, 0, &used, out.data(), 8000, &bytes), 0);
        EXPECT_EQ(used, 0);
        // One frame of output, for example 8000 / 1000 x 30 x 2 = 480 bytes for G.723.1. Nothing
        // was read, so used is 0.
        EXPECT_EQ(bytes, static_cast<int>(type.sample_rate / 1000 * type.frame_size_ms * 2));
        ipp_audio_decoder_destroy(dec);
    }
}

TEST_F(IppAudio, FrameBytesFollowTheBitRate) {
    // (30 x 5300 + 4000) / 8000 = 20-byte G.723.1 frames: 40 bytes are two frames.
    audio_codec_type type = typeOf("g7231", 5300);
    void* dec = ipp_audio_decoder_create(&type);
    ASSERT_NE(dec, nullptr);
    uint8_t payload[40] = {};
    payload[0] = 0x01;  // rate bits: 5300 bit/s
    // The second frame starts at byte 20 and needs its own rate bits.
    payload[20] = 0x01;
    std::vector<uint8_t> out(4000);
    int used = 0, bytes = 0;
    ASSERT_EQ(ipp_audio_decode(dec, payload, 40, &used, out.data(), 4000, &bytes), 0);
    EXPECT_EQ(used, 40);
    // Each frame is 240 samples, or 480 bytes. With the 24-byte frames of 6300 bit/s, the 40 bytes
    // would not divide into two frames.
    EXPECT_EQ(bytes, 2 * 480);
    ipp_audio_decoder_destroy(dec);
}

TEST_F(IppAudio, CapacityIsCheckedBeforeEveryFrame) {
    audio_codec_type type = typeOf("g711a");
    void* enc = ipp_audio_encoder_create(&type);
    void* dec = ipp_audio_decoder_create(&type);
    ASSERT_NE(enc, nullptr);
    ASSERT_NE(dec, nullptr);
    // 80 ms of G.711 is 640 bytes: a 512-byte payload takes six whole frames.
    std::vector<int16_t> samples(640, 1000);
    std::vector<uint8_t> payload(512);
    int used = 0, bytes = 0;
    ASSERT_EQ(ipp_audio_encode(enc, reinterpret_cast<const uint8_t*>(samples.data()), 1280, &used,
                               payload.data(), 512, &bytes),
              0);
    // used counts input bytes. Six frames take 6 x 160 in and give 6 x 80 = 480 out; a seventh
    // would need 560 of the 512 bytes.
    EXPECT_EQ(used, 6 * 160);
    EXPECT_EQ(bytes, 480);
    // One byte less than a single frame. The error comes only when not even one frame fits; a
    // partly filled buffer is a success, as above.
    EXPECT_EQ(ipp_audio_encode(enc, reinterpret_cast<const uint8_t*>(samples.data()), 1280, &used,
                               payload.data(), 79, &bytes),
              CODEC_KIT_E_CAPACITY);
    EXPECT_EQ(bytes, 0);
    // Decoding: 480 bytes into room for two frames gives two; none fits in 100 bytes.
    std::vector<uint8_t> out(320);
    ASSERT_EQ(ipp_audio_decode(dec, payload.data(), 480, &used, out.data(), 320, &bytes), 0);
    // Room for two frames of 160 bytes, so just 2 x 80 bytes of the payload are taken and the
    // caller can go on from there.
    EXPECT_EQ(used, 160);
    EXPECT_EQ(bytes, 320);
    EXPECT_EQ(ipp_audio_decode(dec, payload.data(), 480, &used, out.data(), 100, &bytes),
              CODEC_KIT_E_CAPACITY);
    EXPECT_EQ(used, 0);
    ipp_audio_encoder_destroy(enc);
    ipp_audio_decoder_destroy(dec);
}

// A stand-in G.722.1 decoder: a frame decodes when its first word is 0xAB
// 0xCD in the kit's order, and fills its samples with 1000.
int orderedDecode(void*, const uint8_t* payload, int bytes, int, int16_t* samples, int capacity) {
    // A negative result marks the frame as failed, and the samples stay untouched.
    if (bytes < 2 || payload[0] != 0xAB || payload[1] != 0xCD) return -1;
    for (int i = 0; i < capacity; i++) samples[i] = 1000;
    return capacity;
}

struct OrderRun {
    int silent = 0;  // frames of silence among the good ones
    int good = 0;
    int failed = 0;
};

// Feeds the same 60-byte frame again and again. The call must return 0 and a full 640 bytes even
// for frames the kit rejects.
OrderRun decodeFrames(void* dec, const uint8_t* frame, int frames) {
    OrderRun run;
    std::vector<uint8_t> out(640);
    for (int i = 0; i < frames; i++) {
        int used = 0, bytes = 0;
        EXPECT_EQ(ipp_audio_decode(dec, frame, 60, &used, out.data(), 640, &bytes), 0);
        EXPECT_EQ(bytes, 640);
        int16_t first;
        memcpy(&first, out.data(), 2);
        if (first == 0) run.silent++;
    }
    return run;
}

TEST_F(IppAudio, G7221LearnsTheByteOrderOnACopy) {
    audio_codec_type type = typeOf("g7221");
    // 320 samples per frame, matching the 640 bytes that decodeFrames expects.
    const ipp_audio_kit_decoder kit = {nullptr, 320, orderedDecode, nullptr};
    void* dec = ipp_audio_decoder_create_over(&type, &kit);
    ASSERT_NE(dec, nullptr);
    // Network order swapped by the row: CD AB on the wire decodes at once.
    uint8_t frame[60] = {0xCD, 0xAB};
    const uint8_t original[2] = {0xCD, 0xAB};
    EXPECT_EQ(decodeFrames(dec, frame, 31).silent, 31);  // the first 31 good frames are silent
    // The 32nd good frame is the first one heard.
    EXPECT_EQ(decodeFrames(dec, frame, 1).silent, 0);
    EXPECT_EQ(memcmp(frame, original, 2), 0);  // the payload was not written
    EXPECT_EQ(statsOf(dec).frames_swap_corrected, 0u);

    // The other order: 30 failures flip the exchange, then 31 silent good frames.
    uint8_t other[60] = {0xAB, 0xCD};
    decodeFrames(dec, other, 30);
    EXPECT_EQ(statsOf(dec).frames_swap_corrected, 1u);
    EXPECT_EQ(statsOf(dec).frames_error, 30u);
    // The silent run starts over after a change of order, exactly as for a new decoder.
    EXPECT_EQ(decodeFrames(dec, other, 31).silent, 31);
    EXPECT_EQ(decodeFrames(dec, other, 1).silent, 0);
    ipp_audio_decoder_destroy(dec);
}

TEST_F(IppAudio, G7221StopsAfterFourChanges) {
    audio_codec_type type = typeOf("g7221c");
    const ipp_audio_kit_decoder kit = {nullptr, 640, orderedDecode, nullptr};
    void* dec = ipp_audio_decoder_create_over(&type, &kit);
    ASSERT_NE(dec, nullptr);
    // Both bytes are equal, so exchanging them changes nothing and neither order can ever decode.
    const uint8_t never[80] = {0x00, 0x00};  // (20 x 32000 + 4000) / 8000 = 80 bytes
    std::vector<uint8_t> out(1280);
    for (int i = 0; i < 400; i++) {
        int used = 0, bytes = 0;
        ASSERT_EQ(ipp_audio_decode(dec, never, 80, &used, out.data(), 1280, &bytes), 0);
    }
    // With one change per 30 failures, 400 frames would allow 13. The counter ends at 4, so a
    // stream that never decodes does not keep flipping the order, while the errors are still
    // counted in full.
    EXPECT_EQ(statsOf(dec).frames_swap_corrected, 4u);
    EXPECT_EQ(statsOf(dec).frames_error, 400u);
    ipp_audio_decoder_destroy(dec);
}

TEST_F(IppAudio, RegistryCreatesThroughTheKitSlot) {
    // The modules must be registered before the registry is asked to create a codec.
    ipp_audio_install_modules();
    audio_codec_type type = typeOf("g722");
    const audio_codec_module* module = nullptr;
    void* enc = audio_codec_create_encoder(&type, &module, "");
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(module, &ipp_audio_encoder_module);
    // The registry returns the module along with the codec, and the codec has to be destroyed
    // through that same module.
    module->destroy(enc);
    void* dec = audio_codec_create_decoder(&type, &module, "");
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(module, &ipp_audio_decoder_module);
    module->destroy(dec);
}

}  // namespace

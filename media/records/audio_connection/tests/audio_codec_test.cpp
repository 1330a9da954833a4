/*
 * Tests the codec registries with fake modules and the codec calculations with tables of worked
 * values. The fixture installs one fake per slot for the whole suite, and the registry tests then
 * check listing order, truncation, the choice of module and the name passed to a new codec. The
 * other tests need no installed module: they check the failure code's row, equality and hashing of
 * descriptions, loss hints and timestamp steps.
 */
#include "media/records/audio_connection/audio_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>

#include "common/vn_error_codes/vn_error_ranges.h"

namespace {

// Fake modules named like the real ones: each accepts the names it lists.
struct FakeCodec {
    const char* module;
    // Holds a copy of the text, so it can be checked after the control record is gone.
    std::string name_told;
};

// One type per slot number. The create function gets no module pointer, so each fake needs static
// functions of its own to know its names.
template <int Id>
struct Fake {
    static const char* names;
    static void* create(const audio_codec_type* type) {
        // Blanks around both the list and the wanted name make only whole names match: "g722" is
        // found as its own entry and not as the start of "g7221".
        std::string list = std::string(" ") + names + " ";
        if (list.find(std::string(" ") + type->name + " ") == std::string::npos) return nullptr;
        return new FakeCodec{names, ""};
    }
    static void destroy(void* codec) { delete static_cast<FakeCodec*>(codec); }
    static void control(void* codec, audio_codec_control* control) {
        if (control->set_name) static_cast<FakeCodec*>(codec)->name_told = control->name;
    }
};
template <>
const char* Fake<0>::names = "g711a g711u g722 g7221 g7221c g728 g729a g7231";
template <>
const char* Fake<1>::names = "speex_nb speex_wb speex_uwb";
template <>
const char* Fake<4>::names = "opus";
template <>
const char* Fake<5>::names = "cn";
template <>
const char* Fake<6>::names = "rfc2833";

// The static gives each Id one module at a fixed address, which the registry can keep and the
// tests can compare. process stays null, as no test here runs a codec.
template <int Id>
const audio_codec_module* fakeModule() {
    static audio_codec_module m = {Fake<Id>::create, Fake<Id>::destroy, nullptr, Fake<Id>::control,
                                   Fake<Id>::names};
    return &m;
}

class AudioCodecRegistry : public testing::Test {
protected:
    // The registries are global to the process and have no uninstall, so once per suite is enough.
    // Encoders get three fakes and decoders five, leaving slots 2 and 3 empty in both, so the
    // walks must also skip gaps.
    static void SetUpTestSuite() {
        EXPECT_EQ(0, audio_codec_install_encoder(AUDIO_CODEC_SLOT_KIT, fakeModule<0>()));
        EXPECT_EQ(0, audio_codec_install_encoder(AUDIO_CODEC_SLOT_SPEEX, fakeModule<1>()));
        EXPECT_EQ(0, audio_codec_install_encoder(AUDIO_CODEC_SLOT_OPUS, fakeModule<4>()));
        EXPECT_EQ(0, audio_codec_install_decoder(AUDIO_CODEC_SLOT_KIT, fakeModule<0>()));
        EXPECT_EQ(0, audio_codec_install_decoder(AUDIO_CODEC_SLOT_SPEEX, fakeModule<1>()));
        EXPECT_EQ(0, audio_codec_install_decoder(AUDIO_CODEC_SLOT_OPUS, fakeModule<4>()));
        EXPECT_EQ(0, audio_codec_install_decoder(AUDIO_CODEC_SLOT_COMFORT_NOISE, fakeModule<5>()));
        EXPECT_EQ(0, audio_codec_install_decoder(AUDIO_CODEC_SLOT_RFC2833, fakeModule<6>()));
    }
};

// The expected texts end in a blank because each module's names are followed by one.
TEST_F(AudioCodecRegistry, ListsModulesInRegistryOrder) {
    char buffer[512];
    int n = audio_decoder_list_codecs(buffer, sizeof buffer);
    EXPECT_STREQ(buffer,
                 "g711a g711u g722 g7221 g7221c g728 g729a g7231 speex_nb speex_wb speex_uwb "
                 "opus cn rfc2833 ");
    EXPECT_EQ(n, static_cast<int>(strlen(buffer)));
    audio_encoder_list_codecs(buffer, sizeof buffer);
    EXPECT_STREQ(buffer,
                 "g711a g711u g722 g7221 g7221c g728 g729a g7231 speex_nb speex_wb speex_uwb "
                 "opus ");
    char small[8];
    // Eight bytes hold seven characters and the terminator, so the text is cut within the second
    // name and the answer is 7, not the full length.
    EXPECT_EQ(audio_decoder_list_codecs(small, sizeof small), 7);
    EXPECT_STREQ(small, "g711a g");
}

// Each row names the module that should win. "cn" appears for both directions: decoders have a
// module for it, encoders don't, so there both the context and the module must come back null.
TEST_F(AudioCodecRegistry, TakesTheFirstModuleThatAccepts) {
    const struct {
        bool decoder;
        const char* codec;
        const audio_codec_module* module;  // null: none accepts
    } rows[] = {{true, "rfc2833", fakeModule<6>()},
                {true, "cn", fakeModule<5>()},
                {true, "g722", fakeModule<0>()},
                {false, "opus", fakeModule<4>()},
                {false, "cn", nullptr},
                {true, "nosuch", nullptr}};
    for (const auto& r : rows) {
        audio_codec_type type{};
        type.name = r.codec;
        const audio_codec_module* module = nullptr;
        // Decoders are created with a name and encoders with null, which the registry must turn
        // into the empty text before the fake copies it into a std::string.
        void* codec = r.decoder ? audio_codec_create_decoder(&type, &module, "dec 1")
                                : audio_codec_create_encoder(&type, &module, nullptr);
        EXPECT_EQ(module, r.module) << r.codec;
        EXPECT_EQ(codec != nullptr, r.module != nullptr) << r.codec;
        if (codec) {
            EXPECT_EQ(static_cast<FakeCodec*>(codec)->name_told, r.decoder ? "dec 1" : "");
            // Goes back to the module that made it, the only one that knows the context's type.
            module->destroy(codec);
        }
    }
    // The decoder slots run from 0 to 6, so 7 is the first one outside. The refused install leaves
    // the table as it was for the other tests.
    EXPECT_EQ(audio_codec_install_decoder(7, fakeModule<0>()),
              audio_connection_error(audio_error_kind::invalid));
}

TEST(AudioConnectionErrors, LieInTheModulesOwnRow) {
    // A failure code the module starts to use has to be added here to be checked.
    const int codes[] = {audio_connection_error(audio_error_kind::invalid)};
    EXPECT_EQ(vn_error_codes_check("audio connection", codes, std::size(codes), audio_error_text),
              0);
}

TEST(AudioCodecType, EqualsByNameTextAndEveryField) {
    // Two arrays, not two literals, since a compiler may merge equal literals into one address and
    // the test would no longer tell text from pointer comparison.
    char nameA[] = "opus";
    char nameB[] = "opus";
    audio_codec_type a{nameA, 48000, 48000, 32000, 20, 1, 0, AUDIO_STREAM_AUDIO, 0};
    audio_codec_type b = a;
    b.name = nameB;  // another address, the same text
    EXPECT_TRUE(audio_codec_type_equal(a, b));
    EXPECT_EQ(audio_codec_type_hash(a), audio_codec_type_hash(b));

    using Change = void (*)(audio_codec_type&);
    // Each entry alters a single field of a copy, the name once to another text and once to null.
    // A new field in the description needs an entry here, or leaving it out of the comparison
    // would go unnoticed.
    const Change changes[] = {
        [](audio_codec_type& t) { t.name = "speex_wb"; },
        [](audio_codec_type& t) { t.name = nullptr; },
        [](audio_codec_type& t) { t.sample_rate = 16000; },
        [](audio_codec_type& t) { t.rtp_clock_rate = 8000; },
        [](audio_codec_type& t) { t.bit_rate = 24000; },
        [](audio_codec_type& t) { t.frame_size_ms = 10; },
        [](audio_codec_type& t) { t.frames_per_rtp_packet = 2; },
        [](audio_codec_type& t) { t.unused_count = 1; },
        [](audio_codec_type& t) { t.stream_type_index = AUDIO_STREAM_COMFORT_NOISE; },
        [](audio_codec_type& t) { t.unused_byte = 1; },
    };
    for (size_t i = 0; i < sizeof changes / sizeof changes[0]; ++i) {
        audio_codec_type c = a;
        changes[i](c);
        // Both directions are tried, so a null name is met on the left as well as on the right.
        EXPECT_FALSE(audio_codec_type_equal(a, c)) << "change " << i;
        EXPECT_FALSE(audio_codec_type_equal(c, a)) << "change " << i;
        // Different descriptions may share a hash in general; these fixed values are expected not
        // to.
        EXPECT_NE(audio_codec_type_hash(a), audio_codec_type_hash(c)) << "change " << i;
    }
    audio_codec_type unnamed = a;
    unnamed.name = nullptr;
    EXPECT_TRUE(audio_codec_type_equal(unnamed, unnamed));
}

// The rows cover rounding and the cap: 128 gives 12928 / 256 = 50, 255 gives 25628 / 256 = 100,
// and 65535 would be far above 100 without the cap.
TEST(AudioCodecControl, LossHintBecomesAPercent) {
    const struct {
        uint16_t hint;
        int percent;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {128, 50}, {255, 100}, {256, 100}, {65535, 100}};
    for (const auto& c : cases) EXPECT_EQ(audio_codec_loss_percent(c.hint), c.percent) << c.hint;
}

TEST(AudioCodecControl, LossHintRisesHalfWayAndFallsSlowly) {
    int hint = 0;
    const int reports[] = {100, 100};
    const int expected[] = {50, 75};
    for (int i = 0; i < 2; ++i) {
        // Each result is fed back as the current hint: (0 + 100 + 1) / 2 = 50, then (50 + 100 + 1)
        // / 2 = 75.
        hint = audio_codec_smooth_loss_hint(hint, reports[i]);
        EXPECT_EQ(hint, expected[i]);
    }
    // A fall moves a sixteenth of the way: (75 x 15 + 0 + 8) / 16 = 1133 / 16 = 70.
    EXPECT_EQ(audio_codec_smooth_loss_hint(75, 0), 70);
    // (0 + 255 + 1) / 2 = 128; uncut, the report would have given 500.
    EXPECT_EQ(audio_codec_smooth_loss_hint(0, 1000), 128);  // cut to 255 first
    EXPECT_EQ(audio_codec_smooth_loss_hint(255, 255), 255);
}

// The last two rows are the zero cases: a clock of 0 falls back to the 160 samples, and a sample
// rate of 0 answers 0 instead of dividing by it.
TEST(AudioCodecType, PacketTimestampStep) {
    const struct {
        uint32_t rate;
        uint32_t clock;
        uint16_t frameMs;
        uint16_t frames;
        uint32_t step;
    } cases[] = {
        {48000, 48000, 20, 1, 960},  // Opus
        {16000, 8000, 20, 1, 160},   // G.722: half the samples
        {8000, 8000, 10, 2, 160},    // two G.711 frames
        {32000, 32000, 20, 1, 640}, {8000, 0, 20, 1, 160}, {0, 8000, 20, 1, 0},
    };
    for (const auto& c : cases) {
        // The name stays null, which is fine because the step is worked out from the numbers
        // alone.
        audio_codec_type type{};
        type.sample_rate = c.rate;
        type.rtp_clock_rate = c.clock;
        type.frame_size_ms = c.frameMs;
        type.frames_per_rtp_packet = c.frames;
        EXPECT_EQ(audio_codec_packet_timestamp_step(type), c.step) << c.rate << "/" << c.clock;
    }
}

}  // namespace

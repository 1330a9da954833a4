/*
 * Checks two things: how a codec name is looked up in the codec table, and what each kind of audio
 * object reports for input it does not know. The second test creates an object per type, sends it
 * bad messages, flushes, then counts the error texts recorded under that object's handle. A new
 * handle per case keeps the counts apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "media/media_framework/audio_objects/mf_audio_objects.h"
#include "media/media_framework/audio_objects/tests/mf_audio_test_support.h"
#include "tools/test_support/wait_for.h"

namespace T = AudioObjectsTest;

TEST(AudioCodecTable, FindsEntriesByExactName) {
    struct {
        const char* name;
        // The RTP clock is not always the sampling rate: g722 samples at 16 kHz but keeps a clock
        // of 8000.
        uint32_t rtp_clock;
        uint8_t stream;
    } cases[] = {{"g722", 8000, 0},
                 {"aac_ld", 90000, 0},
                 {"opus", 48000, 0},
                 {"cn", 8000, 1},
                 {"rfc2833", 8000, 2}};
    for (auto& c : cases) {
        const audio_codec_type* entry = audio_codec_find(c.name);
        ASSERT_NE(entry, nullptr) << c.name;
        EXPECT_EQ(entry->rtp_clock_rate, c.rtp_clock) << c.name;
        EXPECT_EQ(entry->stream_type_index, c.stream) << c.name;
        EXPECT_EQ(entry->unused_byte, 0) << c.name;
    }
    // A different case, a trailing space and a null name must each give null, not a near match.
    EXPECT_EQ(audio_codec_find("OPUS"), nullptr);
    EXPECT_EQ(audio_codec_find("opus "), nullptr);
    EXPECT_EQ(audio_codec_find(nullptr), nullptr);
}

// Unknown message names get the parser's text and then the object's; an
// unknown parameter is named with its message.
TEST(AudioObjectMessages, UnknownNamesGetBothTexts) {
    struct {
        const char* type;
        const char* object_text;
        // Null skips the parameter check for that type.
        const char* parameter_message;
    } cases[] = {
        {"audio_decoder", "Unrecognised audio decoder message.\n", "rfc6464"},
        {"audio_encoder", "Unrecognised audio encoder message.", "turn_data"},
        {"audio_mixer", "Unrecognised audio mixer message.", "min_delay"},
        {"audio_streamer", "Unrecognised audio streamer message.", "blob_play"},
        {"audio_file", "Unrecognised audio file message.", nullptr},
        {"audio_io", "Unrecognised audio I/O message.", "effects"},
    };
    for (auto& c : cases) {
        mf_object_handle_t h = T::newHandle();
        ASSERT_EQ(T::create(h, c.type), MF_OK) << c.type;
        T::send(h, "no_such_message\nx 1");
        if (c.parameter_message) T::send(h, std::string(c.parameter_message) + "\nbogus 3");
        // Flush before counting, so that the replies are in. The object's text is then expected
        // twice: once for no_such_message and once for the flush marker. The bogus parameter adds
        // none, since audio_file, which is sent no parameter, expects two as well.
        ASSERT_TRUE(T::flush(h, c.type)) << c.type;
        EXPECT_EQ(
            T::count(h, std::string("Unrecognised message no_such_message to ") + c.type + ".",
                     MF_STATUS_ERROR),
            1)
            << c.type;
        // Each flush marker draws the object's text too.
        EXPECT_EQ(T::count(h, c.object_text, MF_STATUS_ERROR), 2) << c.type;
        if (c.parameter_message) {
            EXPECT_EQ(T::count(h,
                               std::string("Unrecognised parameter bogus in ") +
                                   c.parameter_message + " to " + c.type + ".",
                               MF_STATUS_ERROR),
                      1)
                << c.type;
        }
        EXPECT_EQ(T::destroy(h), MF_OK);
    }
}

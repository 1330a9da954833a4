// Messages that break their contract are refused with an error text and
// change nothing; none of them ends the process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/media_framework/audio_objects/tests/mf_audio_test_support.h"

namespace T = AudioObjectsTest;

// Each row makes a fresh object of the given type, sends one message and expects the exact error
// text a set number of times. A new refusal text in an object needs a row here, and a changed
// wording breaks its row.
TEST(AudioObjectContracts, BrokenMessagesGetTheirErrorText) {
    const std::string key(30, '\x11');
    // Some texts carry computed sizes: a CSRC takes 4 bytes, so 2 need 8 and the four bytes of
    // "abcd" are too few, while 99 need 396.
    struct {
        const char* type;
        const char* message;
        const char* data;  // sent with the message when not null
        const char* error;
        int times = 1;  // the flush marker draws the object's own text once more
    } cases[] = {
        {"audio_decoder", "configure opus", nullptr,
         "Payload load type not set in audio decoder configure."},
        {"audio_decoder", "configure opus\npayload_type 300", nullptr,
         "Payload load type not set in audio decoder configure."},
        {"audio_decoder", "configure nocodec\npayload_type 96", nullptr,
         "Unknown codec nocodec in audio decoder."},
        {"audio_decoder", "srtp_configure\nprofile SRTP_AES_128_CM_SHA1_80", nullptr,
         "srtp_configure: a profile needs the key material as data"},
        {"audio_decoder", "srtp_configure\nroc 7", nullptr, "srtp_configure: roc needs ssrc"},
        {"audio_decoder", "lipsync_link", "short", "lipsync_link: the link record is 48 bytes"},
        {"audio_decoder", "record_to_wav_blob_start\nblob_handle 5\nsample_rate 400000", nullptr,
         "record_to_wav_blob_start: rate or length out of range"},
        {"audio_decoder",
         "record_to_wav_blob_start\nblob_handle 5\nmax_length_milliseconds 3600000", nullptr,
         "record_to_wav_blob_start: rate or length out of range"},
        {"audio_encoder", "configure opus", nullptr,
         "Payload load type not set in audio encoder configure."},
        {"audio_encoder", "configure\npayload_type 96", nullptr,
         "Unknown codec  in audio encoder."},
        {"audio_encoder", "rtp_configure\nnum_csrc 2", "abcd",
         "rtp_configure: 2 CSRCs need 8 data bytes"},
        {"audio_encoder", "rtp_configure\nnum_csrc 99", nullptr,
         "rtp_configure: 99 CSRCs need 396 data bytes"},
        {"audio_encoder", "srtp_configure\nprofile SRTP_AES_128_CM_SHA1_32", nullptr,
         "srtp_configure: a profile needs the key material as data"},
        {"audio_encoder", "dtmf_string\nmethod both", nullptr, "dtmf_string: no digits"},
        {"audio_encoder", "rfc5285_header_extension\nID 15", "x",
         "rfc5285_header_extension: bad ID or data"},
        {"audio_mixer", "configure\nmax_connections 4", nullptr,
         "Unrecognised audio mixer message.", 2},
        {"audio_mixer", "min_delay\nindex 99\ndelay_ms 40", nullptr,
         "audio_mixer: index 99 out of range"},
    };
    for (auto& c : cases) {
        // A new handle per row keeps the texts of one case out of the next one's count.
        mf_object_handle_t h = T::newHandle();
        ASSERT_EQ(T::create(h, c.type), MF_OK);
        // The data length comes from strlen, so rows in this table cannot carry zero bytes; a row
        // without data sends length 0.
        T::send(h, c.message, c.data, c.data ? static_cast<uint32_t>(std::strlen(c.data)) : 0);
        // The flush has to come before counting, as the message is handled by the object and its
        // error text may not be there yet. It also provokes the object's unrecognised-message text
        // itself, which is why the mixer's configure row expects 2: one from the message, one from
        // the marker.
        ASSERT_TRUE(T::flush(h, c.type));
        EXPECT_EQ(T::count(h, c.error, MF_STATUS_ERROR), c.times) << c.message;
        // Reached after a failed EXPECT too, while a failed ASSERT leaves the test at once.
        T::destroy(h);
    }
}

// Contracts kept: no error at all.
TEST(AudioObjectContracts, WellFormedMessagesAreQuiet) {
    // 30 bytes are what the AES_128_CM profiles take: a 16-byte master key followed by a 14-byte
    // salt.
    const std::string key(30, '\x22');
    struct {
        const char* type;
        const char* message;
        // A std::string with an explicit length, because the CSRC row holds zero bytes: two CSRCs
        // of 4 bytes make the 8 given there, and strlen would stop at the first.
        std::string data;
    } cases[] = {
        {"audio_decoder", "configure g722\npayload_type 9\nbit_rate 0", ""},
        {"audio_decoder", "configure none\npayload_type 9", ""},
        {"audio_decoder", "srtp_configure\nssrc 1a2b\nprofile SRTP_AES_128_CM_SHA1_80", key},
        {"audio_encoder", "rtp_configure\nnum_csrc 0", ""},
        {"audio_encoder", "rtp_configure\nnum_csrc 2\nssrc 99\nsequence_number 7",
         std::string("\0\0\0\1\0\0\0\2", 8)},
        {"audio_encoder", "dtmf_string\ncharacter_duration 0\nmethod both", "12"},
        {"audio_encoder", "configure g711u\npayload_type 0\nvad_enabled no", ""},
        {"audio_mixer", "usage_hint\ninput_index 2\nis_peer no", ""},
        {"audio_mixer", "audio_level\ninput_index 1\noutput_index 1\nmuted 1", ""},
        {"audio_streamer", "comfort_noise\nvolume 200", ""},
    };
    // Counts all error texts of the object instead of looking for one wording, so any unexpected
    // complaint fails the row.
    for (auto& c : cases) {
        mf_object_handle_t h = T::newHandle();
        ASSERT_EQ(T::create(h, c.type), MF_OK);
        // Empty data is sent as a null pointer, the same as a message without data.
        T::send(h, c.message, c.data.empty() ? nullptr : c.data.data(),
                static_cast<uint32_t>(c.data.size()));
        // Without a completed flush the count of two below would mean nothing, so a failure here
        // ends the test.
        ASSERT_TRUE(T::flush(h, c.type));
        // The flush marker's own two texts only.
        EXPECT_EQ(T::texts(h, MF_STATUS_ERROR).size(), 2u) << c.message;
        T::destroy(h);
    }
}

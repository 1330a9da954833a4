/*
 * Hands the audio error codes and their text lookup to the shared checker and expects zero back.
 */
#include "platform/audio/audio_error.h"

#include <gtest/gtest.h>

#include "common/vn_error_codes/vn_error_ranges.h"

TEST(AudioPlatformErrors, CodesLieInTheirRangeWithTextsOfTheirOwn) {
    // The count passed below comes from this array, nine now, so a new code is checked only once
    // it is listed here.
    const int codes[] = {VN_AUDIO_E_INVALID,
                         VN_AUDIO_E_NOT_FOUND,
                         VN_AUDIO_E_DEVICE_INVALIDATED,
                         VN_AUDIO_E_UNSUPPORTED_FORMAT,
                         VN_AUDIO_E_NOT_INITIALIZED,
                         VN_AUDIO_E_WRONG_STATE,
                         VN_AUDIO_E_BUFFER_SIZE,
                         VN_AUDIO_E_BACKEND,
                         VN_AUDIO_E_UNSUPPORTED};
    EXPECT_EQ(vn_error_codes_check("audio platform", codes, sizeof codes / sizeof codes[0],
                                   vn_audio_error_text),
              0);
}

/*
 * Passes the four encoder error codes, with the function that gives their texts, to the shared
 * check under the encoder's name and expects zero back.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "common/vn_error_codes/vn_error_ranges.h"
#include "media/video/h264/encoder/h264_picture_coder.h"

namespace {

TEST(H264EncoderErrors, CodesLieInTheirRowWithTextsOfTheirOwn) {
    const int codes[] = {H264_ENC_E_INVALID, H264_ENC_E_SIZE, H264_ENC_E_MEMORY,
                         H264_ENC_E_OVERFLOW};
    EXPECT_EQ(vn_error_codes_check("H.264 encoder", codes, std::size(codes),
                                   h264_encoder_error_text),
              0);
}

}  // namespace
